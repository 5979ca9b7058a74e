/*
 * Drives a chat client through loading, approving and revoking the devices of an account, and
 * checks what it stores, signals and sends. A test starts from an Account, which brings up a
 * server and a signed-in owner device, then acts through the owner's client and reads the result
 * from its list, its signal spies and the requests the server recorded. Server hooks can replace,
 * delay or cut off a reply, so the client also meets answers the server would not give by itself.
 * Hooks and spies keep what they have seen, so tests reset them just before the step they measure.
 */
#include "account/auth.h"
#include "core/chatclient.h"
#include "server/accountrecords.h"
#include "server/passwords.h"
#include "tests/support/clientrequests.h"
#include "tests/support/testdevice.h"
#include "tests/support/accounts.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/profile.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

#include <sodium.h>

#include <memory>

namespace {

// Compared character for character with the text the client reports, so a change of wording in the
// client has to be made here too.
const QString invalidKey = QStringLiteral("设备公钥无效。");
const QString revokedHere = QStringLiteral("本机已撤销，请从受信设备核对。");
const QString pickPending = QStringLiteral("请选择待批准设备。");
const QString invalidDevice = QStringLiteral("设备无效。");


// Gives n repeated over 32 bytes as padded standard Base64, 44 characters long. k(7), for example,
// is "BwcH" ten times and then "Bwc=". It has the form of a device key without belonging to a
// device of the account.
QString k(int n)
{
    return QString::fromLatin1(QByteArray(32, char(n)).toBase64());
}

// The key and status arguments win over members of the same name in more, which is a copy, so the
// caller's object stays as it was.
QJsonObject row(const QString& key, const QString& status, QJsonObject more = {})
{
    more.insert(QStringLiteral("key"), key);
    more.insert(QStringLiteral("status"), status);
    return more;
}

QJsonObject listReply(const QJsonArray& rows)
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("devices"), rows}};
}

// Returns the first match, or an empty object when the key is not listed. Reading a member of that
// empty object gives an empty string, so a status check fails on a missing row without a separate
// test.
QJsonObject rowOf(const QJsonArray& devices, const QString& key)
{
    for (const QJsonValue& v : devices)
        if (v.toObject().value(QStringLiteral("key")).toString() == key)
            return v.toObject();
    return {};
}

// The spy is attached after the TestDevice base has been built, because it needs the base's client
// to exist. It therefore also counts the signals of sign-up and sign-in until clearSpies() is
// called.
struct Device : TestDevice {
    using TestDevice::TestDevice;
    QSignalSpy changed{&client, &ChatClient::changed};

    // One device_list exchange to its end.
    bool refresh()
    {
        // True means the exchange is over, not that it succeeded: a refused or broken reply also
        // lowers the flag. Callers look at failed, changed or the list to learn the outcome. The
        // wait relies on the flag being up by the time refreshDevices() returns.
        client.refreshDevices();
        return QTest::qWaitFor([&] { return !access.deviceListInFlight(); }, 10000);
    }
    void clearSpies()
    {
        failed.clear();
        changed.clear();
    }
};

// An account "alice" with its first device signed in.
struct Account {
    // The order of these members matters: owner is built from server, and uid is filled by
    // signedUp(), which uses both. Destruction runs the other way, so the client goes before the
    // server it talks to.
    TestServer server;
    Device owner{server};
    QString uid = signedUp();

    // Signed up, and what the sign-in chained settled: those steps announce their own first
    // loads, which no test here counts as its own.
    QString signedUp()
    {
        // An empty result stands for a failed sign-up as well as for follow-up work that did not
        // settle. Tests check uid first and print the owner's last failure.
        const QString id = Accounts::signUp(server, owner.client, QStringLiteral("alice"));
        return id.isEmpty() || !Accounts::settled(owner.client) ? QString() : id;
    }

    // Calls the server with the owner's token but without going through the owner's client, so the
    // client does not see the reply. Members named op, v or token in the argument are overwritten.
    QJsonObject raw(const QString& op, QJsonObject members)
    {
        members.insert(QStringLiteral("op"), op);
        members.insert(QStringLiteral("v"), 1);
        members.insert(QStringLiteral("token"), owner.access.token());
        return server.call(members);
    }

    // Signs a second device in: it asks to join, the owner approves its login request (directly
    // on the server, as the login-request screen will) and it signs in again.
    QString addSecondDevice(Device& second)
    {
        // The refresh has to come after the join request, since the request id needed for the
        // approval is read from the new row in the owner's list.
        const QString key = Accounts::requestDevice(second.client, QStringLiteral("username:alice"), QStringLiteral("Second"));
        if (key.isEmpty() || !owner.refresh())
            return {};
        const QJsonObject pending = rowOf(owner.client.devices(), key);
        const QJsonObject approved = raw(QStringLiteral("device_approve"),
                                         {{QStringLiteral("requestId"), pending.value(QStringLiteral("requestId"))},
                                          {QStringLiteral("key"), key},
                                          {QStringLiteral("uid"), uid},
                                          {QStringLiteral("serverId"), AccountRecords::serverId(server.state())}});
        // The second sign-in can only work once the approval is in place. Failure at any step
        // gives an empty key. The owner's list may still hold the row from before the approval, so
        // a test that needs it active refreshes first.
        if (!approved.value(QStringLiteral("ok")).toBool() || !Accounts::signIn(second.client, QStringLiteral("username:alice"))
            || !Accounts::settled(owner.client))
            return {};
        return key;
    }
};

}

// Each test builds its own Account; what initTestCase() sets up is all they share.
class TestDeviceList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // sodium_init() returns 0 the first time, 1 if the library was already set up and -1 on
        // failure, so both 0 and 1 pass. The hashing mode is set here because every test signs up
        // with a password.
        QVERIFY(sodium_init() >= 0);
        Passwords::setLightHashing(true);
    }

    void signInListsThisDevice()
    {
        Account a;
        QVERIFY2(!a.uid.isEmpty(), qPrintable(a.owner.lastFailure()));
        const QString own = a.owner.client.publicKey();

        // No refresh is asked for here: the list must already have been loaded by the sign-in.
        const QJsonArray devices = a.owner.client.devices();
        QCOMPARE(devices.size(), 1);
        const QJsonObject mine = devices.first().toObject();
        QCOMPARE(mine.value(QStringLiteral("key")).toString(), own);
        QCOMPARE(mine.value(QStringLiteral("id")).toString(), own);
        // Comparing JSON values also proves that the member exists. A missing one is undefined,
        // which differs from true, false and an empty string alike.
        QCOMPARE(mine.value(QStringLiteral("current")), QJsonValue(true));
        QCOMPARE(mine.value(QStringLiteral("label")), QJsonValue(QString()));
        QCOMPARE(mine.value(QStringLiteral("status")).toString(), QStringLiteral("active"));
        // value(0) gives an empty object when nothing was recorded, so a missing request fails the
        // comparison instead of reading past the end of the list.
        QCOMPARE(a.server.hooks().requests(QStringLiteral("device_list")).value(0).value(QStringLiteral("pairingVersion")),
                 QJsonValue(2));
    }

    void newDeviceShowsAsPending()
    {
        Account a;
        QVERIFY2(!a.uid.isEmpty(), qPrintable(a.owner.lastFailure()));
        Device second(a.server);
        const QString key = Accounts::requestDevice(second.client, QStringLiteral("username:alice"), QStringLiteral("Second Mac"));
        QVERIFY2(!key.isEmpty(), qPrintable(second.lastFailure()));

        a.owner.clearSpies();
        // The sign-in's other refreshes may still signal meanwhile; a screen needs a changed()
        // after which the list shows the new device.
        QObject guard;
        int showing = 0;
        // Counts just those signals at which the new row can already be read, so a changed() sent
        // before the list is updated does not satisfy the test. guard is destroyed before the
        // account, which cuts the connection before the client shuts down.
        QObject::connect(&a.owner.client, &ChatClient::changed, &guard,
                         [&] { showing += rowOf(a.owner.client.devices(), key).isEmpty() ? 0 : 1; });
        QVERIFY(a.owner.refresh());
        QVERIFY(showing >= 1);
        const QJsonObject pending = rowOf(a.owner.client.devices(), key);
        QCOMPARE(pending.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        // toBool() would turn a missing member into false and hide its absence, hence the
        // comparison with a JSON value.
        QCOMPARE(pending.value(QStringLiteral("current")), QJsonValue(false));
        QCOMPARE(pending.value(QStringLiteral("deviceName")).toString(), QStringLiteral("Second Mac"));
        QCOMPARE(pending.value(QStringLiteral("pairingVersion")).toInt(), 2);
        // Only active devices receive what this account sends.
        const QJsonObject profile = a.owner.client.ownProfile();
        QCOMPARE(profile.value(QStringLiteral("devices")).toArray(), QJsonArray{a.owner.client.publicKey()});
        QCOMPARE(profile.value(QStringLiteral("uid")).toString(), a.uid);

        // A login request is decided by its request id, never with a pairing link's nonce.
        a.server.hooks().reset();
        // Only the key is passed in; the client takes the request id from the row it stored in the
        // refresh above.
        a.owner.client.approveDevice(key);
        QTRY_COMPARE(a.server.hooks().requests(QStringLiteral("device_approve")).size(), 1);
        const QJsonObject approval = a.server.hooks().requests(QStringLiteral("device_approve")).first();
        // Checked first because two missing ids would compare as equal in the next line.
        QVERIFY(!pending.value(QStringLiteral("requestId")).toString().isEmpty());
        QCOMPARE(approval.value(QStringLiteral("requestId")), pending.value(QStringLiteral("requestId")));
        QVERIFY(!approval.contains(QStringLiteral("pairingNonce")));
        QVERIFY(a.owner.failed.isEmpty());
    }

    // A device that showed a pairing link: the row carries the link's nonce, which goes back as is.
    void approvePairedDevice()
    {
        Account a;
        QVERIFY2(!a.uid.isEmpty(), qPrintable(a.owner.lastFailure()));
        // Plays the joining device by hand, without a ChatClient: a random 32-byte secret gives
        // the public key, and the same secret later signs the server's challenge.
        QByteArray secret(32, Qt::Uninitialized);
        randombytes_buf(secret.data(), size_t(secret.size()));
        const QString key = QString::fromLatin1(DeviceVault::publicKey(secret).toBase64());
        // Unlike Account::raw() this adds no token, since the joining device has no session yet.
        const auto call = [&](const QString& op, QJsonObject members) {
            members.insert(QStringLiteral("op"), op);
            members.insert(QStringLiteral("v"), 1);
            return a.server.call(members);
        };
        // Each step feeds the next: the login gives a ticket, the ticket and key give a challenge,
        // and the proof over that challenge leaves the device pending with a nonce.
        const QString ticket = call(QStringLiteral("login"), {{QStringLiteral("identity"), QStringLiteral("username:alice")},
                                                             {QStringLiteral("password"), Accounts::kPassword}})
                                   .value(QStringLiteral("ticket"))
                                   .toString();
        const QJsonObject challenge =
            call(QStringLiteral("device_challenge"), {{QStringLiteral("ticket"), ticket}, {QStringLiteral("key"), key}});
        const QJsonObject proved = call(QStringLiteral("device_prove"),
                                        {{QStringLiteral("pairingVersion"), 1},
                                         {QStringLiteral("ticket"), ticket},
                                         {QStringLiteral("challenge"), challenge.value(QStringLiteral("challenge"))},
                                         {QStringLiteral("proof"), QString::fromLatin1(Auth::prove(secret, challenge))}});
        const QString nonce = proved.value(QStringLiteral("pairingNonce")).toString();
        QVERIFY2(proved.value(QStringLiteral("pending")).toBool() && !nonce.isEmpty(),
                 QJsonDocument(proved).toJson().constData());

        // This server lists only the nonce's digest; a server that lists the nonce looks like this.
        QJsonArray rows = a.raw(QStringLiteral("device_list"), {}).value(QStringLiteral("devices")).toArray();
        // toObject() returns a copy, so the edited row has to be put back into the array.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QJsonObject r = rows.at(i).toObject();
            if (r.value(QStringLiteral("key")).toString() == key)
                r.insert(QStringLiteral("pairingNonce"), nonce);
            rows.replace(i, r);
        }
        a.server.hooks().setReply(QStringLiteral("device_list"), listReply(rows));
        QVERIFY(a.owner.refresh());
        QCOMPARE(rowOf(a.owner.client.devices(), key).value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        // Must come before the approval. The prepared list still shows the device as pending, and
        // if it stayed in force the wait for "active" below would run out.
        a.server.hooks().reset();

        a.owner.client.approveDevice(key);
        QTRY_COMPARE(rowOf(a.owner.client.devices(), key).value(QStringLiteral("status")).toString(),
                     QStringLiteral("active"));
        const QJsonObject approve = a.server.hooks().requests(QStringLiteral("device_approve")).value(0);
        QCOMPARE(approve.value(QStringLiteral("key")).toString(), key);
        QCOMPARE(approve.value(QStringLiteral("pairingNonce")).toString(), nonce);
        // Its messages are accepted at once.
        QVERIFY(a.owner.client.trusts(a.uid, key, a.owner.access.accountKey()));
        // Two entries: the owner and the device just approved, which was left out while it was
        // pending.
        QCOMPARE(a.owner.client.ownProfile().value(QStringLiteral("devices")).toArray().size(), 2);
        QVERIFY2(a.owner.failed.isEmpty(), qPrintable(a.owner.lastFailure()));
    }

    void approveNeedsAPendingRow_data()
    {
        // The three rows are a listed key that is not pending, a well-formed key that is not
        // listed, and a client without a session. All three must end in the same message.
        QTest::addColumn<QString>("which");
        QTest::newRow("this device, active") << QStringLiteral("own");
        QTest::newRow("not listed") << QStringLiteral("unlisted");
        QTest::newRow("signed out") << QStringLiteral("signed out");
    }

    void approveNeedsAPendingRow()
    {
        QFETCH(QString, which);
        Account a;
        QVERIFY2(!a.uid.isEmpty(), qPrintable(a.owner.lastFailure()));
        // The owner's key is read while the session still exists; the signed-out case uses it too.
        QString key = which == QLatin1String("unlisted") ? k(7) : a.owner.client.publicKey();
        if (which == QLatin1String("signed out"))
            a.owner.client.clearSession();
        a.server.hooks().reset();
        ClientRequests began(a.owner.client);

        a.owner.client.approveDevice(key);
        // There is no waiting here, so the refusal has to be reported before approveDevice()
        // returns. The count of begun requests shows that it was decided in the client, not by the
        // server.
        QCOMPARE(a.owner.lastFailure(), pickPending);
        QCOMPARE(began.begun(QStringLiteral("device_approve")), 0);
    }

    void revokedDeviceIsSignedOutOnItsNextRequest()
    {
        Account a;
        QVERIFY2(!a.uid.isEmpty(), qPrintable(a.owner.lastFailure()));
        Device second(a.server);
        const QString key = a.addSecondDevice(second);
        QVERIFY2(!key.isEmpty(), qPrintable(second.lastFailure() + a.owner.lastFailure()));
        QVERIFY(a.owner.refresh());
        QCOMPARE(rowOf(a.owner.client.devices(), key).value(QStringLiteral("status")).toString(), QStringLiteral("active"));
        QCOMPARE(rowOf(second.client.devices(), key).value(QStringLiteral("current")), QJsonValue(true));

        // The owner revokes another device, so its own session has to survive, and the key drops
        // out of the profile's device list again.
        a.owner.client.revokeDevice(key);
        QTRY_COMPARE(rowOf(a.owner.client.devices(), key).value(QStringLiteral("status")).toString(),
                     QStringLiteral("revoked"));
        QCOMPARE(a.server.hooks().requests(QStringLiteral("device_revoke")).value(0).value(QStringLiteral("key")).toString(), key);
        QVERIFY(!a.owner.client.uid().isEmpty());
        QCOMPARE(a.owner.client.ownProfile().value(QStringLiteral("devices")).toArray(), QJsonArray{a.owner.client.publicKey()});

        // Cleared so that the changed() expected below comes from the loss of the session and not
        // from the earlier sign-in.
        second.clearSpies();
        second.client.refreshDevices();
        QTRY_VERIFY(second.client.uid().isEmpty());
        QVERIFY(!second.client.hasSession());
        QVERIFY(!second.changed.isEmpty());
        QVERIFY(second.client.devices().isEmpty());
    }

    void revokingThisDeviceEndsItsSession()
    {
        Account a;
        QVERIFY2(!a.uid.isEmpty(), qPrintable(a.owner.lastFailure()));
        // A second active device is needed because the server refuses to revoke the last one, as
        // the next test shows.
        Device second(a.server);
        QVERIFY2(!a.addSecondDevice(second).isEmpty(), qPrintable(second.lastFailure() + a.owner.lastFailure()));
        const QString own = a.owner.client.publicKey();
        a.owner.clearSpies();

        a.owner.client.revokeDevice(own);
        QTRY_VERIFY(a.owner.client.uid().isEmpty());
        QVERIFY(!a.owner.client.hasSession());
        // The end of the session is announced once, and without a failure, because the user asked
        // for it on this device.
        QCOMPARE(a.owner.changed.size(), 1);
        QVERIFY(a.owner.failed.isEmpty());

        // The other device carries on and sees this one revoked.
        QVERIFY(second.refresh());
        QVERIFY(!second.client.uid().isEmpty());
        QCOMPARE(rowOf(second.client.devices(), own).value(QStringLiteral("status")).toString(), QStringLiteral("revoked"));
    }

    void revokeRefusedOnTheServerChangesNothing()
    {
        Account a;
        QVERIFY2(!a.uid.isEmpty(), qPrintable(a.owner.lastFailure()));
        const QJsonArray before = a.owner.client.devices();
        a.owner.clearSpies();

        a.owner.client.revokeDevice(a.owner.client.publicKey()); // the last active device stays
        // The refusal comes from the server, so it has to be waited for. Its code, last_device,
        // appears in the message, while session and list stay as they were.
        QTRY_COMPARE(a.owner.failed.size(), 1);
        QCOMPARE(a.owner.lastFailure(), QStringLiteral("服务器返回 last_device"));
        QVERIFY(!a.owner.client.uid().isEmpty());
        QCOMPARE(a.owner.client.devices(), before);
    }

    void revokeNeedsACanonicalKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("signedIn");
        // Bytes of 0xfb encode as "+/v7" over and over, so both characters that differ in the
        // URL-safe alphabet occur and the replacement really changes the text.
        QString urlSafe = QString::fromLatin1(QByteArray(32, char(0xfb)).toBase64());
        urlSafe.replace(u'+', u'-').replace(u'/', u'_');
        // The key is well formed here, so only the missing session can cause the refusal.
        QTest::newRow("signed out") << k(7) << false;
        QTest::newRow("unpadded") << k(7).chopped(1) << true;
        QTest::newRow("URL-safe") << urlSafe << true;
        // 31 bytes also encode to 44 characters, the same length as a real key, so checking the
        // length of the text would not be enough.
        QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, 'x').toBase64()) << true;
    }

    void revokeNeedsACanonicalKey()
    {
        QFETCH(QString, key);
        QFETCH(bool, signedIn);
        Account a;
        QVERIFY2(!a.uid.isEmpty(), qPrintable(a.owner.lastFailure()));
        if (!signedIn)
            a.owner.client.clearSession();
        a.server.hooks().reset();
        ClientRequests began(a.owner.client);

        a.owner.client.revokeDevice(key);
        // Read without waiting: the key is refused inside revokeDevice(), before a request begins.
        QCOMPARE(a.owner.lastFailure(), invalidDevice);
        QCOMPARE(began.begun(QStringLiteral("device_revoke")), 0);
    }

    void refreshRejectsAReplyWithAnInvalidKey_data()
    {
        // The column holds a QJsonValue and not an object because one case is a bare string in
        // place of a row.
        QTest::addColumn<QJsonValue>("bad");
        const QString plain = k(0xfb);
        QString urlSafe = plain;
        urlSafe.replace(u'+', u'-').replace(u'/', u'_');
        QString broken = plain;
        // A decoder that skips unknown characters would still get the right 32 bytes from this
        // text, so the case shows that the text itself must be canonical.
        broken.insert(22, u'\n');
        QTest::newRow("URL-safe alphabet") << QJsonValue(row(urlSafe, QStringLiteral("active")));
        QTest::newRow("padding missing") << QJsonValue(row(plain.chopped(1), QStringLiteral("active")));
        QTest::newRow("line break") << QJsonValue(row(broken, QStringLiteral("active")));
        QTest::newRow("key missing") << QJsonValue(QJsonObject{{QStringLiteral("status"), QStringLiteral("active")}});
        QTest::newRow("row not an object") << QJsonValue(plain);
    }

    void refreshRejectsAReplyWithAnInvalidKey()
    {
        QFETCH(QJsonValue, bad);
        Account a;
        QVERIFY2(!a.uid.isEmpty(), qPrintable(a.owner.lastFailure()));
        const QJsonArray before = a.owner.client.devices();
        // This device is listed correctly as active next to the bad row. One bad row must reject
        // the whole reply, and the failure cannot be mistaken for this device having lost its
        // access.
        a.server.hooks().setReply(QStringLiteral("device_list"),
                                  listReply({row(a.owner.client.publicKey(), QStringLiteral("active")), bad}));
        a.owner.clearSpies();

        QVERIFY(a.owner.refresh());
        QCOMPARE(a.owner.lastFailure(), invalidKey);
        QCOMPARE(a.owner.client.devices(), before);
        QVERIFY(a.owner.changed.isEmpty());
        QVERIFY(!a.owner.client.uid().isEmpty());

        // The flag is down again: the next good reply is taken.
        a.server.hooks().reset();
        // The reset dropped the prepared reply and the recorded requests, so exactly one new
        // request is expected.
        QVERIFY(a.owner.refresh());
        QCOMPARE(a.server.hooks().requests(QStringLiteral("device_list")).size(), 1);
    }

    void refreshSignsOutWhenThisDeviceIsNotActive_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("ownStatus"); // empty: this device not in the list
        QTest::newRow("empty list") << listReply({}) << QString();
        QTest::newRow("no devices member") << QJsonObject{{QStringLiteral("ok"), true}} << QString();
        QTest::newRow("only another device") << listReply({row(k(7), QStringLiteral("active"))}) << QString();
        // The reply stays empty in these two cases because the owner's key does not exist until
        // the test has signed up; the test builds the list from ownStatus.
        QTest::newRow("this device pending") << QJsonObject() << QStringLiteral("pending");
        QTest::newRow("this device revoked") << QJsonObject() << QStringLiteral("revoked");
    }

    void refreshSignsOutWhenThisDeviceIsNotActive()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, ownStatus);
        Account a;
        QVERIFY2(!a.uid.isEmpty(), qPrintable(a.owner.lastFailure()));
        if (!ownStatus.isEmpty())
            reply = listReply({row(k(7), QStringLiteral("active")), row(a.owner.client.publicKey(), ownStatus)});
        // The sign-in's cascade commits as it goes: its changes are not the session's end.
        QVERIFY(Accounts::settled(a.owner.client));
        // Set only after the sign-in has settled, so that the sign-in's own list loads do not
        // receive this reply and end the session too early.
        a.server.hooks().setReply(QStringLiteral("device_list"), reply);
        // Both signals go into one list because their order matters, which two separate spies
        // could not show.
        QStringList events;
        connect(&a.owner.client, &ChatClient::changed, this, [&] { events << QStringLiteral("changed"); });
        connect(&a.owner.client, &ChatClient::failed, this, [&](const QString& m) { events << m; });

        QVERIFY(a.owner.refresh());
        // One changed() comes first and the message follows it, with nothing else before, between
        // or after.
        QCOMPARE(events, (QStringList{QStringLiteral("changed"), revokedHere}));
        QVERIFY(a.owner.client.uid().isEmpty());
        QVERIFY(!a.owner.client.hasSession());
        QVERIFY(a.owner.client.devices().isEmpty());
        // The connections are bound to the test object, which outlives this function, while the
        // lambdas write to the local events, so they are cut before it goes away.
        disconnect(&a.owner.client, nullptr, this, nullptr);
    }

    void refreshSignalsOnlyWhenTheListChanges()
    {
        Account a;
        QVERIFY2(!a.uid.isEmpty(), qPrintable(a.owner.lastFailure()));
        const QString own = a.owner.client.publicKey();
        // None of the lists used here holds a pending device, so this signal must stay silent
        // throughout.
        QSignalSpy requestsChanged(&a.owner.client, &ChatClient::loginRequestsChanged);
        const QJsonArray rows{row(own, QStringLiteral("active"), {{QStringLiteral("deviceName"), QStringLiteral("Mac")}}),
                              row(k(7), QStringLiteral("revoked"))};
        a.server.hooks().setReply(QStringLiteral("device_list"), listReply(rows));
        a.owner.clearSpies();

        QVERIFY(a.owner.refresh());
        QCOMPARE(a.owner.changed.size(), 1);
        const QJsonArray listed = a.owner.client.devices();
        QCOMPARE(listed.size(), 2);
        // The reply held only key and status for this row; the client adds id, equal to the key,
        // along with current and an empty label.
        QCOMPARE(listed.at(1).toObject(),
                 row(k(7), QStringLiteral("revoked"),
                     {{QStringLiteral("id"), k(7)}, {QStringLiteral("current"), false}, {QStringLiteral("label"), QString()}}));

        // The same reply a second time leaves the count at 1. The spy is not cleared between
        // steps, so the counts add up.
        QVERIFY(a.owner.refresh());
        QCOMPARE(a.owner.changed.size(), 1);

        QJsonArray renamed = rows;
        // Only the device name differs, which is enough to count as a change and brings the total
        // to 2.
        renamed.replace(0, row(own, QStringLiteral("active"), {{QStringLiteral("deviceName"), QStringLiteral("Mac 2")}}));
        a.server.hooks().setReply(QStringLiteral("device_list"), listReply(renamed));
        QVERIFY(a.owner.refresh());
        QCOMPARE(a.owner.changed.size(), 2);
        QVERIFY(requestsChanged.isEmpty());
        QVERIFY(a.owner.failed.isEmpty());
    }

    void oneRefreshAtATime()
    {
        Account a;
        QVERIFY2(!a.uid.isEmpty(), qPrintable(a.owner.lastFailure()));
        a.server.hooks().reset();
        // The delay keeps the first request open while the next two calls are made, so three calls
        // lead to one request.
        a.server.hooks().setDelay(QStringLiteral("device_list"), 200);

        a.owner.client.refreshDevices();
        a.owner.client.refreshDevices();
        QVERIFY(a.owner.refresh());
        QCOMPARE(a.server.hooks().requests(QStringLiteral("device_list")).size(), 1);

        // A failed request lets the next one go out.
        a.server.hooks().setClose(QStringLiteral("device_list"));
        // refresh() still returns true, because the dropped connection ends the exchange. It is
        // reported as a failure but does not sign the client out.
        QVERIFY(a.owner.refresh());
        QVERIFY(!a.owner.failed.isEmpty());
        QVERIFY(!a.owner.client.uid().isEmpty());
        QVERIFY(a.owner.refresh());
        // Nothing was reset since the start: one request for the three joined calls, one that was
        // cut off and one after it make 3.
        QCOMPARE(a.server.hooks().requests(QStringLiteral("device_list")).size(), 3);
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop without a GUI. The moc
// include below is needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDeviceList)
#include "tst_devicelist.moc"
