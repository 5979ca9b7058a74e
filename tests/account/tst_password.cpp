/*
 * Drives password changes from a signed-in client against a test server and checks both ends: the
 * client's signals and session state, and the server's login answers and recorded requests. Each
 * test builds its own TwoDevices, which writes a known password hash into the account record
 * before any change is asked for. An accepted change must end the desktop's session at once and
 * the laptop's at its next request. A change that is not offered or is refused must leave the
 * session and the old password usable.
 */
#include "core/chatclient.h"
#include "server/accountrecords.h"
#include "server/passwords.h"
#include "tests/support/directpeer.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString oldPassword = QStringLiteral("correct horse battery staple");
// Has 29 characters and differs from oldPassword, so it meets the 12 to 128 character rule quoted
// in refusedChange_data.
const QString newPassword = QStringLiteral("another horse, another staple");
const QString unsupported = QStringLiteral("此服务器尚未提供修改密码功能。");

// One account on the reference server with a known password and two signed-in devices.
struct TwoDevices {
    // Members are built in this order: the desktop needs the server, and the laptop needs both.
    // They are destroyed in reverse, so the server outlives its clients.
    TestServer server;
    DirectPeer desktop{server, QStringLiteral("alice")};
    DirectPeer laptop{server, desktop};
    QStringList desktopSignals; // the desktop's session signals, in order

    TwoDevices()
    {
        // The record is changed as a local value; the server sees the new hash only after put().
        QJsonObject account = AccountRecords::find(server.state(), desktop.uid);
        account.insert(QStringLiteral("password"), Passwords::hash(oldPassword));
        AccountRecords::put(server.state(), account);
        // The braced list needs one common pair type, so a signal can be added only if its
        // signature matches the others.
        for (auto [signal, name] : {std::pair{&ChatClient::savedCredentialRevoked, "savedCredentialRevoked"},
                                    std::pair{&ChatClient::passwordChanged, "passwordChanged"},
                                    std::pair{&ChatClient::changed, "changed"}})
            QObject::connect(&desktop.client, signal, &desktop.client,
                             [this, name] { desktopSignals.append(QString::fromLatin1(name)); });
    }

    bool passwordWorks(const QString& password)
    {
        // Asks the server with a login by uid, so the answer does not depend on the state of
        // either client. A missing or non-boolean "ok" counts as false.
        const QJsonObject reply = server.call({{QStringLiteral("op"), QStringLiteral("login")},
                                               {QStringLiteral("v"), 1},
                                               {QStringLiteral("identity"), QString(QStringLiteral("uid:") + desktop.uid)},
                                               {QStringLiteral("password"), password}});
        return reply.value(QStringLiteral("ok")).toBool();
    }
    // Background work of the session may signal changed() at any time; the password signals
    // come only from a change.
    QStringList passwordSignals() const
    {
        // Filters a copy, because changeSignsEveryDeviceOut needs the full order, including
        // changed().
        QStringList own = desktopSignals;
        own.removeAll(QStringLiteral("changed"));
        return own;
    }
    qsizetype changeRequests() { return server.hooks().requests(QStringLiteral("account_password")).size(); }
};

}

class TestPassword : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The change signs this device out after revoking its saved password; the account's other
    // device is signed out at its next request.
    void changeSignsEveryDeviceOut()
    {
        TwoDevices d;
        QVERIFY(d.server.ok());
        // Attached before the change, so the final count of 1 would also expose a signal that came
        // too early.
        QSignalSpy laptopRevoked(&d.laptop.client, &ChatClient::savedCredentialRevoked);

        d.desktop.client.changePassword(oldPassword, newPassword);
        QTRY_VERIFY(d.desktop.client.uid().isEmpty());
        // Cuts off earlier changed() signals: changed, savedCredentialRevoked, passwordChanged,
        // changed is compared from its second entry on. If the revocation is missing, indexOf()
        // gives -1, mid() returns the whole list and the comparison fails.
        QCOMPARE(d.desktopSignals.mid(d.desktopSignals.indexOf(QStringLiteral("savedCredentialRevoked"))),
                 (QStringList{QStringLiteral("savedCredentialRevoked"), QStringLiteral("passwordChanged"),
                              QStringLiteral("changed")}));
        QVERIFY(!d.desktop.client.hasSession());
        QCOMPARE(d.desktop.failed.count(), 0);
        const QJsonObject sent = d.server.hooks().requests(QStringLiteral("account_password")).value(0);
        QCOMPARE(sent.value(QStringLiteral("password")).toString(), oldPassword);
        QCOMPARE(sent.value(QStringLiteral("newPassword")).toString(), newPassword);
        QVERIFY(d.passwordWorks(newPassword));
        QVERIFY(!d.passwordWorks(oldPassword));

        QVERIFY(!d.laptop.client.uid().isEmpty());
        d.laptop.client.refresh();
        QTRY_VERIFY(d.laptop.client.uid().isEmpty());
        QCOMPARE(laptopRevoked.count(), 1);
        QCOMPARE(d.laptop.lastFailure(), QStringLiteral("服务器返回 password_changed"));
    }

    // Only a ping that offers the feature leads to the change.
    void serverWithoutTheFeature_data()
    {
        QTest::addColumn<QJsonObject>("ping");
        const QJsonObject base{{QStringLiteral("ok"), true}, {QStringLiteral("v"), 1},
                               {QStringLiteral("auth"), QStringLiteral("device-proof-v1")}};
        // Each row differs from base in one field. The text "true" and the number 1 are values a
        // loose conversion would accept; only a JSON true may count.
        QJsonObject no = base, text = base, number = base;
        no.insert(QStringLiteral("changePassword"), false);
        text.insert(QStringLiteral("changePassword"), QStringLiteral("true"));
        number.insert(QStringLiteral("changePassword"), 1);
        QTest::newRow("absent") << base;
        QTest::newRow("false") << no;
        QTest::newRow("text") << text;
        QTest::newRow("number") << number;
    }
    void serverWithoutTheFeature()
    {
        QFETCH(QJsonObject, ping);
        TwoDevices d;
        // Set after both devices are signed in, so it affects only the pings that follow.
        d.server.hooks().setReply(QStringLiteral("ping"), ping);
        d.desktop.client.changePassword(oldPassword, newPassword);
        QTRY_COMPARE(d.desktop.failed.count(), 1);
        QCOMPARE(d.desktop.lastFailure(), unsupported);
        // Zero requests shows that the client stopped after the ping, rather than being refused by
        // the server.
        QCOMPARE(d.changeRequests(), 0);
        QVERIFY(d.passwordSignals().isEmpty());
        QVERIFY(d.desktop.client.hasSession());
        QVERIFY(d.passwordWorks(oldPassword));
    }

    // A refused change keeps the session and the saved password, and says why.
    void refusedChange_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("message");
        const QString weak = QStringLiteral("请使用与旧密码不同的 12 至 128 个字符，且不能只含空格或包含控制字符。");
        QTest::newRow("wrong current") << QStringLiteral("not the password at all") << newPassword
                                       << QStringLiteral("当前密码不正确。");
        // The first value has 5 characters, under the minimum of 12. In the next row the 28
        // characters are long enough, so only being equal to the old password is wrong.
        QTest::newRow("too short") << oldPassword << QStringLiteral("short") << weak;
        QTest::newRow("unchanged") << oldPassword << oldPassword << weak;
    }
    void refusedChange()
    {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, message);
        TwoDevices d;
        d.desktop.client.changePassword(current, next);
        QTRY_COMPARE(d.desktop.failed.count(), 1);
        QCOMPARE(d.desktop.lastFailure(), message);
        // One request in every row: the client sends even a new password that is too short, and
        // does not retry after the refusal.
        QCOMPARE(d.changeRequests(), 1);
        QVERIFY(d.passwordSignals().isEmpty());
        QVERIFY(d.desktop.client.hasSession());
        QVERIFY(d.passwordWorks(oldPassword));
    }

    void signedOutDoesNothing()
    {
        TwoDevices d;
        d.desktop.client.logout();
        // Must follow logout(), so that requests and failures from signing in and out do not count
        // below.
        d.server.hooks().reset();
        d.desktop.failed.clear();
        d.desktop.client.changePassword(oldPassword, newPassword);
        // A ping sent after it: once answered, a ping of the change would have arrived first.
        QSignalSpy tested(&d.desktop.client, &ChatClient::connectionTested);
        d.desktop.client.testConnection();
        QVERIFY(tested.wait(10000));
        // The one ping belongs to testConnection(); a change that had started would make it two.
        QCOMPARE(d.server.hooks().requests(QStringLiteral("ping")).size(), 1);
        QCOMPARE(d.changeRequests(), 0);
        QCOMPARE(d.desktop.failed.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPassword)
#include "tst_password.moc"
