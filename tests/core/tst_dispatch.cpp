/*
 * Checks how ChatClient::rpc treats refusals and transport failures: the waiting times it records,
 * the session it drops, the signals it emits and the lines it logs. Each test gets a test clock
 * and a fixture that holds a profile, a server and a client. Most tests script the server's reply
 * for one operation, send that operation and wait for its callback, then compare the code with the
 * failed signal and the client's log. Session and rate limit state is set directly through the
 * test access class, which avoids a sign-in exchange.
 */
#include "core/chatclient.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/testclock.h"
#include "tests/support/serverfixture.h"

#include <QSignalSpy>
#include <QtTest>

#include <limits>

namespace {
// The form in which the server says no: ok is false, and error holds the code that the client
// hands to the error callback.
QJsonObject refusal(const QString& code)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}};
}

// The name is inserted last, so it wins over an "op" among the members.
QJsonObject op(const QString& name, const QJsonObject& members = {})
{
    QJsonObject r = members;
    r.insert(QStringLiteral("op"), name);
    return r;
}
}

class TestDispatch : public QObject {
    Q_OBJECT

    std::unique_ptr<TestClock> clock;
    // Owns the profile, server and client. The three raw pointers below lead into it and are valid
    // from init until cleanup resets it.
    std::unique_ptr<ServerFixture> f;
    TempProfile* profile = nullptr;
    TestServer* server = nullptr;
    ChatClient* client = nullptr;

    // Sends one request and waits until one of its callbacks ran; returns the error code or
    // "<ok>" for success.
    QString send(const QJsonObject& request, ChatClient::RequestFlags flags = ChatClient::RequestFlag::None)
    {
        // A local refusal runs its callback before rpc returns; done is then already set and the
        // wait ends at once. After five seconds without a callback the result is a mark that no
        // error code equals.
        bool done = false;
        QString result;
        ChatClientTestAccess(*client).rpc(
            request, [&](const QJsonObject&) { done = true; result = QStringLiteral("<ok>"); },
            [&](QString code) { done = true; result = code; }, flags);
        if (!QTest::qWaitFor([&] { return done; }, 5000))
            return QStringLiteral("<no callback>");
        return result;
    }

    // Returns the log without the first field of each line, so comparisons do not depend on it: "X
    // send ok" becomes "send ok". In a line without a space indexOf gives -1, and mid(0) keeps it
    // whole. A log that cannot be opened counts as empty.
    QStringList logLines() const
    {
        QFile log(profile->path() + QStringLiteral("/client.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QByteArray& line : log.readAll().split('\n'))
            if (!line.isEmpty())
                lines << QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
        return lines;
    }

    // Creates the session on the server and puts the token and user id straight into the client,
    // so no request is sent and nothing is logged.
    void signIn()
    {
        ChatClientTestAccess access(*client);
        access.setSessionToken(server->createSession(QStringLiteral("100000000001")));
        access.setUid(QStringLiteral("100000000001"));
    }

private Q_SLOTS:
    void init()
    {
        // Created before the fixture, so the clock is in place when the client is constructed;
        // cleanup takes them down in the reverse order.
        clock = std::make_unique<TestClock>();
        f = std::make_unique<ServerFixture>();
        profile = &f->profile;
        server = &f->server;
        client = &f->client;
        // A failed check in init makes Qt Test skip the test function, so a server that did not
        // start is reported here and not as a row of timeouts.
        QVERIFY2(server->ok(), qPrintable(server->error()));
    }
    void cleanup()
    {
        f.reset();
        clock.reset();
    }

    void rateLimitsAreRecordedAndEnforced_data()
    {
        // key is the entry under which the wait must be recorded: the operation alone, or the
        // operation, a colon and the gid or peer from the request. seconds is the wait the client
        // settles on.
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("seconds");
        const QJsonObject group{{QStringLiteral("gid"), QStringLiteral("g1")}};
        // Takes the reply by value, so each row extends its own copy.
        auto with = [](QJsonObject r, const char* k, QJsonValue v) { r.insert(QLatin1String(k), v); return r; };
        QTest::newRow("retryAfter 0 becomes 1") << with(refusal(QStringLiteral("rate_limited")), "retryAfter", 0)
                                                << op(QStringLiteral("send")) << QStringLiteral("send") << 1;
        // Without a usable number from the server the wait is 2 seconds.
        QTest::newRow("retryAfter missing") << refusal(QStringLiteral("rate_limited")) << op(QStringLiteral("send"))
                                            << QStringLiteral("send") << 2;
        QTest::newRow("retryAfter not whole") << with(refusal(QStringLiteral("rate_limited")), "retryAfter", 2.5)
                                              << op(QStringLiteral("send")) << QStringLiteral("send") << 2;
        // The reply carries no number, so the wait comes from the group's own policy in the store,
        // 30 seconds for g1.
        QTest::newRow("slow mode from the group") << refusal(QStringLiteral("slow_mode"))
                                                  << op(QStringLiteral("group_send"), group)
                                                  << QStringLiteral("group_send:g1") << 30;
        // g9 is not among the stored groups, so there is no policy to read and the default of 2
        // applies.
        QTest::newRow("slow mode unknown group") << refusal(QStringLiteral("slow_mode"))
                                                 << op(QStringLiteral("group_send"), {{QStringLiteral("gid"), QStringLiteral("g9")}})
                                                 << QStringLiteral("group_send:g9") << 2;
        // A number in the reply is used as it is when it lies within the limits, and the peer
        // takes the place of the gid in the key.
        QTest::newRow("slow mode by peer") << with(refusal(QStringLiteral("slow_mode")), "retryAfter", 7)
                                           << op(QStringLiteral("send"), {{QStringLiteral("peer"), QStringLiteral("p1")}})
                                           << QStringLiteral("send:p1") << 7;
        // Beyond any integer: absent, not a cast of an out-of-range double.
        QTest::newRow("retryAfter 1e300") << with(refusal(QStringLiteral("rate_limited")), "retryAfter", 1e300)
                                          << op(QStringLiteral("send")) << QStringLiteral("send") << 2;
        QTest::newRow("retryAfter -1e300") << with(refusal(QStringLiteral("rate_limited")), "retryAfter", -1e300)
                                           << op(QStringLiteral("send")) << QStringLiteral("send") << 2;
        QTest::newRow("slowSeconds 1e300") << refusal(QStringLiteral("slow_mode"))
                                           << op(QStringLiteral("group_send"), {{QStringLiteral("gid"), QStringLiteral("g2")}})
                                           << QStringLiteral("group_send:g2") << 2;
        // A wait near 2^63 once held the op for the rest of the session; the server's word
        // counts for an hour at most, from either source.
        QTest::newRow("retryAfter near 2^63") << with(refusal(QStringLiteral("rate_limited")), "retryAfter", 9223372036854775000LL)
                                              << op(QStringLiteral("send")) << QStringLiteral("send") << 3600;
        // 3601 is the first whole number above the cap of 3600, so it pins down the limit itself.
        QTest::newRow("retryAfter past an hour") << with(refusal(QStringLiteral("slow_mode")), "retryAfter", 3601)
                                                 << op(QStringLiteral("send"), {{QStringLiteral("peer"), QStringLiteral("p1")}})
                                                 << QStringLiteral("send:p1") << 3600;
        // A policy of 86400 seconds is cut to 3600, so the cap holds for stored groups as well as
        // for replies.
        QTest::newRow("slowSeconds of a day") << refusal(QStringLiteral("slow_mode"))
                                              << op(QStringLiteral("group_send"), {{QStringLiteral("gid"), QStringLiteral("g3")}})
                                              << QStringLiteral("group_send:g3") << 3600;
    }
    void rateLimitsAreRecordedAndEnforced()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QJsonObject, request);
        QFETCH(QString, key);
        QFETCH(int, seconds);
        ChatClientTestAccess access(*client);
        access.setContactsLoaded(true);
        access.setGroupsLoaded(true);
        // Supplies the policies that the slow mode rows read: g1 with 30, g2 with a number beyond
        // any integer and g3 with a full day. g9 is left out on purpose.
        access.setStoreMember(QStringLiteral("groups"),
                              QJsonArray{QJsonObject{{QStringLiteral("gid"), QStringLiteral("g1")},
                                                     {QStringLiteral("policy"), QJsonObject{{QStringLiteral("slowSeconds"), 30}}}},
                                         QJsonObject{{QStringLiteral("gid"), QStringLiteral("g2")},
                                                     {QStringLiteral("policy"), QJsonObject{{QStringLiteral("slowSeconds"), 1e300}}}},
                                         QJsonObject{{QStringLiteral("gid"), QStringLiteral("g3")},
                                                     {QStringLiteral("policy"), QJsonObject{{QStringLiteral("slowSeconds"), 86400}}}}});
        const QString name = request.value(QStringLiteral("op")).toString();
        server->hooks().setReply(name, reply);
        QSignalSpy failed(client, &ChatClient::failed);

        QCOMPARE(send(request), reply.value(QStringLiteral("error")).toString());
        // The entry is a point in time and not a duration: a wait of 30 recorded at second T is
        // stored as T + 30.
        QCOMPARE(access.rateLimits().value(key), clock->seconds() + seconds);
        // The wording for a refusal by the server; the local refusal further down has its own.
        QCOMPARE(failed.last().value(0).toString(), QStringLiteral("发送受限，%1 秒后可重试。").arg(seconds));

        // Refused locally, before rpc returns and without a request.
        server->hooks().setRecording(true);
        bool refused = false;
        // Calls rpc directly, because the send helper waits and would also accept a callback that
        // came late. refused must be set by the time rpc returns.
        client->rpc(request, [](const QJsonObject&) {}, [&](QString code) { refused = code == QLatin1String("rate_limited"); });
        QVERIFY(refused);
        QCOMPARE(failed.last().value(0).toString(), QStringLiteral("请在 %1 秒后重试。").arg(seconds));

        // Once the second comes the call goes through again.
        clock->advanceSeconds(seconds);
        // Drops the scripted reply, so the answer below comes from the server's own handling and
        // proves that the request was really sent.
        server->hooks().reset();
        // "send" and "group_send" exist on the server, which refuses this test session's caller;
        // the rest are unknown.
        const bool known = name == QLatin1String("send") || name == QLatin1String("group_send");
        QCOMPARE(send(request), known ? QStringLiteral("unauthorized") : QStringLiteral("unknown_operation"));
    }

    // A send to p1 is held by two entries, the one for the whole operation and the one for that
    // peer. They end after 1 and 3 seconds, and the message must name 3.
    void theLaterOfTheTwoEntriesCounts()
    {
        ChatClientTestAccess access(*client);
        access.setRateLimit(QStringLiteral("send"), clock->seconds() + 1);
        access.setRateLimit(QStringLiteral("send:p1"), clock->seconds() + 3);
        QSignalSpy failed(client, &ChatClient::failed);
        QCOMPARE(send(op(QStringLiteral("send"), {{QStringLiteral("peer"), QStringLiteral("p1")}})), QStringLiteral("rate_limited"));
        QCOMPARE(failed.last().value(0).toString(), QStringLiteral("请在 3 秒后重试。"));
        // No line in the log: the request was stopped before it went out, and local refusals are
        // not logged.
        QVERIFY(logLines().isEmpty());
    }

    void sessionDropCodes_data()
    {
        // dropped means that the client gives up its session, revoked that it also reports the
        // saved credential as no longer valid.
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("withSession");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<QString>("name"); // the op refused
        const QString find = QStringLiteral("friend_find");
        QTest::newRow("unauthorized") << QStringLiteral("unauthorized") << true << true << false << find;
        QTest::newRow("device_revoked") << QStringLiteral("device_revoked") << true << true << false << find;
        // The one code here that does both: the session ends, and savedCredentialRevoked is
        // emitted because the stored password no longer works.
        QTest::newRow("password_changed") << QStringLiteral("password_changed") << true << true << true << find;
        // Without a session there is nothing to drop, so the same code is an ordinary failure and
        // the saved credential is left alone.
        QTest::newRow("password_changed, no session") << QStringLiteral("password_changed") << false << false << false << find;
        QTest::newRow("unauthorized, no session") << QStringLiteral("unauthorized") << false << false << false << find;
        QTest::newRow("other code") << QStringLiteral("nope") << true << false << false << find;
        // A background poll is what usually meets a revoked device: the end is said all the same.
        QTest::newRow("device_revoked on a silent op") << QStringLiteral("device_revoked") << true << true << false
                                                       << QStringLiteral("typing");
        QTest::newRow("unauthorized on a muted op") << QStringLiteral("unauthorized") << true << true << false
                                                    << QStringLiteral("push_register");
    }
    void sessionDropCodes()
    {
        QFETCH(QString, code);
        QFETCH(bool, withSession);
        QFETCH(bool, dropped);
        QFETCH(bool, revoked);
        QFETCH(QString, name);
        if (withSession)
            signIn();
        server->hooks().setReply(name, refusal(code));
        QSignalSpy changed(client, &ChatClient::changed);
        QSignalSpy revokedSpy(client, &ChatClient::savedCredentialRevoked);
        QSignalSpy failed(client, &ChatClient::failed);
        // The caller gets the code even when the session was dropped on the way.
        QCOMPARE(send(op(name)), code);
        // Exactly one changed signal for a drop and none otherwise; a second one would make
        // listeners refresh twice.
        QCOMPARE(changed.count(), dropped ? 1 : 0);
        QCOMPARE(revokedSpy.count(), revoked ? 1 : 0);
        // The user id is empty either because the session was dropped or because the test never
        // signed in.
        QCOMPARE(client->uid().isEmpty(), dropped || !withSession);
        // One message in every row. For typing and push_register this is the exception, since
        // their other refusals emit no failed signal.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.last().value(0).toString(), QStringLiteral("服务器返回 %1").arg(code));
    }

    void messagesByCode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        // The same code reads differently by operation: on lookup it means that no such account
        // was found, elsewhere the general message with the bare code is used.
        QTest::newRow("not_found on lookup") << QStringLiteral("lookup") << refusal(QStringLiteral("not_found")) << QStringLiteral("未找到该账号");
        QTest::newRow("not_found elsewhere") << QStringLiteral("contacts") << refusal(QStringLiteral("not_found")) << QStringLiteral("服务器返回 not_found");
        QTest::newRow("weak_password") << QStringLiteral("account_password") << refusal(QStringLiteral("weak_password"))
                                       << QStringLiteral("请使用与旧密码不同的 12 至 128 个字符，且不能只含空格或包含控制字符。");
        // invalid_credentials on a password change concerns the current password typed in; the
        // same code on login gets the general message.
        QTest::newRow("wrong current password") << QStringLiteral("account_password") << refusal(QStringLiteral("invalid_credentials"))
                                                << QStringLiteral("当前密码不正确。");
        QTest::newRow("request_limit") << QStringLiteral("request") << refusal(QStringLiteral("request_limit")) << QStringLiteral("待处理的好友申请已满，请稍后再试。");
        QTest::newRow("invalid_source") << QStringLiteral("request") << refusal(QStringLiteral("invalid_source")) << QStringLiteral("申请来源已失效，请重新查找该账号。");
        QTest::newRow("no_request") << QStringLiteral("accept") << refusal(QStringLiteral("no_request")) << QStringLiteral("好友申请已变更，请刷新后重试。");
        QTest::newRow("invalid_evidence") << QStringLiteral("report") << refusal(QStringLiteral("invalid_evidence"))
                                          << QStringLiteral("所选消息无法在服务器上核对，请重新选择证据。");
        QTest::newRow("blocked") << QStringLiteral("send") << refusal(QStringLiteral("blocked")) << QStringLiteral("已屏蔽联系，操作未送达。");
        // A missing error member gives an empty code, so the general message ends right after its
        // trailing space.
        QTest::newRow("no error member") << QStringLiteral("send") << QJsonObject{{QStringLiteral("ok"), false}} << QStringLiteral("服务器返回 ");
    }
    void messagesByCode()
    {
        QFETCH(QString, name);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        server->hooks().setReply(name, reply);
        QSignalSpy failed(client, &ChatClient::failed);
        send(op(name));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.last().value(0).toString(), message);
        // The log names the operation and not the code, so each row expects the same form, such as
        // "lookup failed".
        QCOMPARE(logLines(), QStringList{name + QStringLiteral(" failed")});
    }

    void quietFailures_data()
    {
        // None of these refusals may emit failed. logged separates those that still leave a line
        // in the log from those that leave no trace.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("logged");
        QTest::newRow("groups unknown") << QStringLiteral("groups") << QStringLiteral("unknown_operation") << false;
        QTest::newRow("recalls invalid") << QStringLiteral("recalls") << QStringLiteral("invalid_input") << false;
        QTest::newRow("stranger_inbox unknown") << QStringLiteral("stranger_inbox") << QStringLiteral("unknown_operation") << false;
        // An arbitrary code, so push_settings is silent because of the operation; the groups and
        // relay rows pair the operation with one particular code.
        QTest::newRow("push") << QStringLiteral("push_settings") << QStringLiteral("whatever") << false;
        QTest::newRow("relay offline") << QStringLiteral("relay_put") << QStringLiteral("relay_offline") << false;
        QTest::newRow("relay not found") << QStringLiteral("relay_get") << QStringLiteral("not_found") << false;
        // The same code that is kept out of the log for groups is logged here, so silence towards
        // the user and silence in the log are decided separately.
        QTest::newRow("typing") << QStringLiteral("typing") << QStringLiteral("unknown_operation") << true;
        QTest::newRow("receipts") << QStringLiteral("receipts") << QStringLiteral("unknown_operation") << true;
        QTest::newRow("history_grant") << QStringLiteral("history_grant") << QStringLiteral("x") << true;
    }
    void quietFailures()
    {
        QFETCH(QString, name);
        QFETCH(QString, code);
        QFETCH(bool, logged);
        server->hooks().setReply(name, refusal(code));
        QSignalSpy failed(client, &ChatClient::failed);
        QCOMPARE(send(op(name)), code); // the caller still hears of it
        QCOMPARE(failed.count(), 0);
        QCOMPARE(logLines(), logged ? QStringList{name + QStringLiteral(" failed")} : QStringList{});
    }

    // Follows one log through successes and transport failures, so the order of the calls matters:
    // each expected list builds on the lines before it.
    void logLinesAndTheRepeatFilter()
    {
        server->hooks().setReply(QStringLiteral("send"), {{QStringLiteral("ok"), true}});
        server->hooks().setReply(QStringLiteral("sync"), {{QStringLiteral("ok"), true}});
        QCOMPARE(send(op(QStringLiteral("send"))), QStringLiteral("<ok>"));
        QCOMPARE(send(op(QStringLiteral("sync"))), QStringLiteral("<ok>"));
        // Two calls succeeded but one line is expected: a successful sync, which runs in the
        // background, is not logged.
        QCOMPARE(logLines(), QStringList{QStringLiteral("send ok")});

        // An unreachable server: background operations say so once, others every time.
        client->configure(server->host(), 1, server->caFile());
        QSignalSpy failed(client, &ChatClient::failed);
        send(op(QStringLiteral("sync")));
        send(op(QStringLiteral("sync")));
        send(op(QStringLiteral("ping")));
        send(op(QStringLiteral("ping")));
        // Four failures but three signals: the second sync repeats the first and is held back,
        // while both pings are reported.
        QCOMPARE(failed.count(), 3);
        // mid(1) skips the "send ok" line from the first part. The repeated sync is missing from
        // the log too, so the filter covers both log and signal.
        QCOMPARE(logLines().mid(1), QStringList({QStringLiteral("sync transport failed (0)"),
                                                 QStringLiteral("ping transport failed (0)"),
                                                 QStringLiteral("ping transport failed (0)")}));
    }

    // The same refusal of the same operation is sent twice, and only the SignIn flag differs.
    // Without it a mistyped password in another dialog would be taken for a rejected saved
    // credential.
    void credentialRejectedOnlyForTheSignInChain()
    {
        server->hooks().setReply(QStringLiteral("login"), refusal(QStringLiteral("invalid_credentials")));
        QSignalSpy rejected(client, &ChatClient::credentialRejected);
        QSignalSpy failed(client, &ChatClient::failed);
        QCOMPARE(send(op(QStringLiteral("login"))), QStringLiteral("invalid_credentials"));
        QCOMPARE(rejected.count(), 0); // e.g. the re-authentication of an account deletion
        QCOMPARE(send(op(QStringLiteral("login")), ChatClient::RequestFlag::SignIn), QStringLiteral("invalid_credentials"));
        // The spy counts across both calls, so 1 means that the flagged call alone emitted the
        // signal.
        QCOMPARE(rejected.count(), 1);
        // The flag adds the signal but does not replace the message, which is still the general
        // one.
        QCOMPARE(failed.last().value(0).toString(), QStringLiteral("服务器返回 invalid_credentials"));
    }
};

// Runs without a display. The moc file has to be included below because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestDispatch)
#include "tst_dispatch.moc"
