/*
 * Runs a client against a local test server to check how it judges the ping reply and how it turns
 * the service_policy reply into a statement for the user. Each test gets a fresh fixture from
 * init, sets a canned reply where it needs one, starts the request and waits for the signal that
 * carries the result or the error text. Tests without a canned reply use the server's own answer.
 */
#include "core/chatclient.h"
#include "tests/support/serverfixture.h"

#include <QSignalSpy>
#include <QtTest>

class TestServerCheck : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerFixture> f;
    // These three point into the fixture and are valid only between init and cleanup.
    TempProfile* profile = nullptr;
    TestServer* server = nullptr;
    ChatClient* client = nullptr;

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<ServerFixture>();
        profile = &f->profile;
        server = &f->server;
        client = &f->client;
        QVERIFY2(server->ok(), qPrintable(server->error()));
    }
    void cleanup()
    {
        f.reset();
    }

    void theReferenceServerQualifies()
    {
        QSignalSpy tested(client, &ChatClient::connectionTested);
        client->testConnection();
        QVERIFY(tested.wait(5000));
    }

    void otherProtocolsAreRefused_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        // Each row departs from version 1 with "device-proof-v1" in one point, so a refusal can
        // only come from that point.
        QTest::newRow("version 2") << QJsonObject{{"ok", true}, {"v", 2}, {"auth", "device-proof-v1"}};
        QTest::newRow("other auth") << QJsonObject{{"ok", true}, {"v", 1}, {"auth", "password"}};
        QTest::newRow("no version") << QJsonObject{{"ok", true}, {"auth", "device-proof-v1"}};
    }
    void otherProtocolsAreRefused()
    {
        QFETCH(QJsonObject, reply);
        server->hooks().setReply(QStringLiteral("ping"), reply);
        QSignalSpy tested(client, &ChatClient::connectionTested);
        QSignalSpy failed(client, &ChatClient::failed);
        client->testConnection();
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.value(0).value(0).toString(), QStringLiteral("协议版本不兼容。"));
        QCOMPARE(tested.count(), 0);
    }

    void statementIsFilledSafely()
    {
        // The operator's "%4" would be swallowed if the values were filled in by chained arg
        // calls. The fractional 7.5 and the backup period left out both show as 0 days, while 9
        // shows as given.
        server->hooks().setReply(QStringLiteral("service_policy"),
                                 {{"ok", true}, {"policy", QJsonObject{{"operator", "A %4 B"}, {"historyDays", 7.5}, {"evidenceDays", 9}}}});
        QSignalSpy received(client, &ChatClient::servicePolicyReceived);
        client->requestServicePolicy();
        QVERIFY(received.wait(5000));
        const QString expected = QStringLiteral(
            "服务器 127.0.0.1（端口 %1）\n运营者：A %4 B\n运营地区：运营者尚未公布\n投诉渠道：运营者尚未公布\n处理与复核：运营者尚未公布"
            "\n\n在线聊天密文保留 0 天，本服灾难恢复备份保留 0 天，举报材料保留 9 天。\n\n"
            "登录后可从「帮助」举报用户或群，并在账号处置页面申诉。");
        // QString::arg replaces the lowest numbered marker, so the port takes %1 and the
        // operator's %4 stays as text.
        QCOMPARE(received.value(0).value(0).toString(), expected.arg(server->port())); // %4 of the operator kept
    }

    void missingStatement_data()
    {
        QTest::addColumn<QJsonValue>("policy");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("not an object") << QJsonValue(QStringLiteral("x"));
        QTest::newRow("empty") << QJsonValue(QJsonObject());
    }
    void missingStatement()
    {
        QFETCH(QJsonValue, policy);
        QJsonObject reply{{"ok", true}};
        // The undefined row leaves the member out of the reply altogether.
        if (!policy.isUndefined())
            reply.insert(QStringLiteral("policy"), policy);
        server->hooks().setReply(QStringLiteral("service_policy"), reply);
        QSignalSpy failed(client, &ChatClient::failed);
        client->requestServicePolicy();
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.value(0).value(0).toString(), QStringLiteral("该服务器没有提供运营说明。"));
    }

    void referenceServerStatement()
    {
        QSignalSpy received(client, &ChatClient::servicePolicyReceived);
        client->requestServicePolicy();
        QVERIFY(received.wait(5000));
        QVERIFY(received.value(0).value(0).toString().contains(QStringLiteral("运营者：本机参考服务器")));
    }
};

QTEST_GUILESS_MAIN(TestServerCheck)
#include "tst_servercheck.moc"
