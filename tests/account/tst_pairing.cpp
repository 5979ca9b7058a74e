/*
 * Tests how a new device asks to join an account by showing a link, and how a device already
 * signed in reads that link and approves it. Most tests need no server: a server reply is handed
 * straight to one client, which emits a link, and a second client holding a matching device list
 * inspects it. Rejection tests start from a valid link, reply or field set and spoil it in one
 * respect, so that a refusal has a single cause. The tests share the fixed ids, keys and times
 * below, and those that depend on expiry create a TestClock before any client. The last test runs
 * the whole exchange against a TestServer.
 */
#include "account/auth.h"
#include "account/pairing.h"
#include "core/chatclient.h"
#include "core/devicevault.h"
#include "core/secrets.h"
#include "server/accountrecords.h"
#include "tests/support/accounts.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/loginfixture.h"
#include "tests/support/profile.h"
#include "tests/support/testclock.h"
#include "tests/support/testserver.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <sodium.h>

#include <memory>

namespace {

using Items = QList<QPair<QString, QString>>;

// Expiry is checked against this value, so the tests that use it hold a TestClock while links are
// made and read.
const qint64 now = 1760000000; // TestClock's start
// Comes to 1760000600, which linkIsWrittenFullyEncoded spells out as text in the link it expects.
const qint64 expiry = now + 600;
const QString serverId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString uid = QStringLiteral("100000000042");
// 44 Base64 characters with one padding sign, which makes 32 bytes. Its four plus signs become
// "%2B" in a link, and several tests rely on their being there.
const QString newKey = QStringLiteral("Pn8M++GpXdLG8g+bvq9MGiDPe9jg8f+zrB4PR9CynF0="); // a "+" in it
const QString ownKey = QStringLiteral("A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg=");
const QString nonce = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
const QString host = QStringLiteral("chat.example");
// The port is also written out as ":8443" in items() and in the expected labels and link, so those
// have to change along with it.
const quint16 port = 8443;
// Compared word for word with the text of the failed signal in approvedDeviceSignsIn, so rewording
// the message in the client breaks that test.
const QString expired = QStringLiteral("配对凭证已过期，或账号、设备及服务器不匹配。");

// Hashes the characters of the text, not the bytes its hex digits stand for: a nonce of 64 digits
// goes in as 64 bytes, not 32.
QString sha256Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Sha256).toHex());
}

// The seven items of a valid link, in the order the client writes them and not yet
// percent-encoded. linkOf() does the encoding, so a test can change a plain value first.
Items items(const QString& origin = host + QStringLiteral(":8443"))
{
    return {{QStringLiteral("v"), QStringLiteral("1")},   {QStringLiteral("serverId"), serverId},
            {QStringLiteral("origin"), origin},           {QStringLiteral("uid"), uid},
            {QStringLiteral("key"), newKey},              {QStringLiteral("nonce"), nonce},
            {QStringLiteral("expires"), QString::number(expiry)}};
}

// Works on its own copy of the list and keeps the item order. A name that isn't in the list
// changes nothing, so a misspelt name would leave a valid link behind.
Items with(Items list, const QString& name, const QString& value)
{
    for (auto& item : list)
        if (item.first == name)
            item.second = value;
    return list;
}

Items without(Items list, const QString& name)
{
    list.removeIf([&](const QPair<QString, QString>& item) { return item.first == name; });
    return list;
}

// Written independently of the client: every reserved character percent-encoded.
QString linkOf(const Items& list, const QString& head = QStringLiteral("zendra://device-pair"))
{
    // The colon of the origin comes out as "%3A" here, whereas the client writes it bare. The
    // accepted rows of inspect() therefore show that the reader takes the encoded form too.
    QStringList parts;
    for (const auto& [name, value] : list)
        parts.append(name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return head + u'?' + parts.join(u'&');
}

// A row of the account's device list as the trusted device sees it. It carries either the nonce
// itself or only the SHA-256 of it, and inspectPairing has to match a link against both forms.
QJsonObject pendingRow(bool withNonce = false, const QString& status = QStringLiteral("pending"))
{
    QJsonObject row{{QStringLiteral("key"), newKey}, {QStringLiteral("status"), status}, {QStringLiteral("expires"), expiry}};
    if (withNonce)
        row.insert(QStringLiteral("pairingNonce"), nonce);
    else
        row.insert(QStringLiteral("pairingDigest"), sha256Hex(nonce));
    return row;
}

// The proof reply that keeps the new device waiting.
QJsonObject pendingReply()
{
    return {{QStringLiteral("ok"), true},          {QStringLiteral("pending"), true},
            {QStringLiteral("pairingVersion"), 1}, {QStringLiteral("pairingNonce"), nonce},
            {QStringLiteral("uid"), uid},          {QStringLiteral("key"), newKey},
            {QStringLiteral("expires"), expiry},   {QStringLiteral("serverId"), serverId}};
}

// One client under its own profile on a server it need not reach.
struct Client {
    // Members are built in this order and destroyed in reverse, so the profile is there before the
    // client and outlives it, and the access object and the spy never refer to a client that is
    // gone.
    TempProfile profile;
    ChatClient client;
    ChatClientTestAccess access{client};
    QSignalSpy ready{&client, &ChatClient::pairingReady};
    explicit Client(const QString& server = host) { client.configure(server, port, QString()); }
};

// A signed-in trusted device of the account whose device list holds the new device's request.
struct Trusted : Client {
    // Sets directly what a sign-in would otherwise bring: the account, the server's id and the
    // device list. A test can pass another row to spoil only the request, while the device's own
    // active entry stays the same.
    explicit Trusted(const QString& server = host, const QJsonObject& row = pendingRow())
        : Client(server)
    {
        access.setUid(uid);
        access.setServerInstance(serverId);
        access.setDeviceList(QJsonArray{
            QJsonObject{{QStringLiteral("key"), ownKey}, {QStringLiteral("status"), QStringLiteral("active")}}, row});
    }
};

// What inspectPairing returns for an accepted link. The version, server id and origin are checked
// but not handed back.
QJsonObject summary()
{
    return {{QStringLiteral("uid"), uid},
            {QStringLiteral("key"), newKey},
            {QStringLiteral("expires"), expiry},
            {QStringLiteral("nonce"), nonce}};
}

}

// Qt Test runs the private slots in turn. Where a slot has a partner ending in _data, it runs once
// for each row the partner adds.
class TestPairing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the other tests. sodium_init returns 0 the first time, 1 if the library was
    // already set up and -1 on failure, hence the test for zero or more.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void endpointLabel_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("label");
        QTest::newRow("name") << QStringLiteral("chat.example") << QStringLiteral("chat.example:8443");
        QTest::newRow("upper-case name") << QStringLiteral("Chat.Example") << QStringLiteral("chat.example:8443");
        QTest::newRow("IPv4") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1:8443");
        // The blanks around the address are dropped and the brackets are not doubled.
        QTest::newRow("IPv6 in brackets") << QStringLiteral(" [::1] ") << QStringLiteral("[::1]:8443");
        // A bare IPv6 address gains brackets, since without them its last group could not be told
        // from the port.
        QTest::newRow("IPv6 bare") << QStringLiteral("fe80::1") << QStringLiteral("[fe80::1]:8443");
    }

    void endpointLabel()
    {
        QFETCH(QString, configured);
        QFETCH(QString, label);
        Client c(configured);
        QCOMPARE(c.client.endpointLabel(), label);
    }

    void fieldForms_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("nonceText");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("uidText");
        QTest::addColumn<bool>("valid");

        QString urlSafe = newKey;
        // The key has no slash, so replacing the plus signs is enough to give its URL-safe
        // spelling.
        urlSafe.replace(u'+', u'-');
        QTest::newRow("well formed") << serverId << nonce << newKey << uid << true;
        QTest::newRow("uid of one digit") << serverId << nonce << newKey << QStringLiteral("7") << true;
        // The uid has 12 digits already, so one more takes it just past the limit.
        QTest::newRow("uid of 13 digits") << serverId << nonce << newKey << uid + u'1' << false;
        QTest::newRow("uid empty") << serverId << nonce << newKey << QString() << false;
        QTest::newRow("uid with a letter") << serverId << nonce << newKey << QStringLiteral("10000000004a") << false;
        QTest::newRow("server id upper-case") << serverId.toUpper() << nonce << newKey << uid << false;
        QTest::newRow("server id of 31 digits") << serverId.chopped(1) << nonce << newKey << uid << false;
        QTest::newRow("server id of 33 digits") << serverId + u'0' << nonce << newKey << uid << false;
        QTest::newRow("nonce upper-case") << serverId << nonce.toUpper() << newKey << uid << false;
        QTest::newRow("nonce of 63 digits") << serverId << nonce.chopped(1) << newKey << uid << false;
        // Without the padding sign the remaining 43 characters still decode to 32 bytes, so this
        // spelling is accepted.
        QTest::newRow("key without its padding") << serverId << nonce << newKey.chopped(1) << uid << true;
        QTest::newRow("key's plus read as a blank") << serverId << nonce << QString(newKey).replace(u'+', u' ') << uid << false;
        QTest::newRow("key URL-safe") << serverId << nonce << urlSafe << uid << false;
        // 31, 32 and 33 bytes all take 44 Base64 characters when padded. This row and the next
        // therefore fail only if the decoded length is checked, not the length of the text.
        QTest::newRow("key of 31 bytes") << serverId << nonce << QString::fromLatin1(QByteArray(31, 'k').toBase64()) << uid
                                         << false;
        QTest::newRow("key of 33 bytes") << serverId << nonce << QString::fromLatin1(QByteArray(33, 'k').toBase64()) << uid
                                         << false;
    }

    void fieldForms()
    {
        QFETCH(QString, server);
        QFETCH(QString, nonceText);
        QFETCH(QString, key);
        QFETCH(QString, uidText);
        QFETCH(bool, valid);
        QCOMPARE(PairingLink::validFields(server, nonceText, key, uidText), valid);
    }

    // Item order, full encoding and the "+" of the key written as "%2B".
    void linkIsWrittenFullyEncoded()
    {
        TestClock clock;
        Client fresh;
        // The second argument is the key the client asked with. The reply has to name the same
        // one, or no link is made.
        fresh.access.pairChallenge(pendingReply(), newKey);
        QCOMPARE(fresh.ready.size(), 1);
        const QString link = fresh.ready.first().at(0).toString();
        // The colon in the origin stays bare, while the key's plus and padding signs are encoded.
        // The text is written out in full so that a change in order or encoding shows up here even
        // if writer and reader change together.
        QCOMPARE(link, QStringLiteral("zendra://device-pair?v=1&serverId=0123456789abcdef0123456789abcdef"
                                      "&origin=chat.example:8443&uid=100000000042"
                                      "&key=Pn8M%2B%2BGpXdLG8g%2Bbvq9MGiDPe9jg8f%2BzrB4PR9CynF0%3D"
                                      "&nonce=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
                                      "&expires=1760000600"));
        QCOMPARE(fresh.access.shownPairingLink(), link);
        // Ending the session must also withdraw the link, which would otherwise stay on show for a
        // request the client has dropped.
        fresh.client.clearSession();
        QVERIFY(fresh.access.shownPairingLink().isEmpty());
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("host name") << host;
        QTest::newRow("upper-case host name") << QStringLiteral("CHAT.example");
        QTest::newRow("IPv6 address") << QStringLiteral("[::1]");
        // The percent sign before the zone must itself be encoded in the link and come back as a
        // single percent sign, or the origins will differ.
        QTest::newRow("IPv6 with a zone") << QStringLiteral("fe80::1%eth0");
    }

    // What the new device shows, the trusted device reads back, "+" of the key included.
    void roundTrip()
    {
        QFETCH(QString, server);
        TestClock clock;
        Client fresh(server);
        Trusted trusted(server);
        fresh.access.pairChallenge(pendingReply(), newKey);
        QCOMPARE(fresh.ready.size(), 1);
        const QString link = fresh.ready.first().at(0).toString();
        // A reader that treats the query as form data would turn a raw plus into a blank and so
        // spoil the key.
        QVERIFY2(!link.contains(u'+'), qPrintable(link));
        QCOMPARE(trusted.client.inspectPairing(link), summary());
        // The same server named another way is another origin.
        Trusted other(QStringLiteral("127.0.0.2"));
        // This client has the same account, server id and device list as the first, so only the
        // origin can cause the refusal.
        QCOMPARE(other.client.inspectPairing(link), QJsonObject());
    }

    void challengeThatDoesNotQualify_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        // The expiry must lie after the current second; a request that ends exactly now gives no
        // link.
        QTest::newRow("expires now") << QStringLiteral("expires") << QJsonValue(now);
        // The number is the right one but comes as a string, and it is not converted.
        QTest::newRow("expires as text") << QStringLiteral("expires") << QJsonValue(QString::number(expiry));
        QTest::newRow("another device's key") << QStringLiteral("key") << QJsonValue(ownKey);
        QTest::newRow("nonce upper-case") << QStringLiteral("pairingNonce") << QJsonValue(nonce.toUpper());
        QTest::newRow("no server id") << QStringLiteral("serverId") << QJsonValue();
        QTest::newRow("uid of 13 digits") << QStringLiteral("uid") << QJsonValue(uid + u'1');
        // The same digits as the valid uid, but as a JSON number; the uid has to arrive as a
        // string.
        QTest::newRow("uid as a number") << QStringLiteral("uid") << QJsonValue(100000000042.0);
    }

    // Each row alters one member of a reply that would otherwise produce a link. Both outlets are
    // checked, because a link must be neither announced by the signal nor kept for display.
    void challengeThatDoesNotQualify()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        TestClock clock;
        Client fresh;
        QJsonObject reply = pendingReply();
        if (value.isUndefined())
            reply.remove(member);
        else
            reply.insert(member, value);
        fresh.access.pairChallenge(reply, newKey);
        QCOMPARE(fresh.ready.size(), 0);
        QVERIFY(fresh.access.shownPairingLink().isEmpty());
    }

    void inspect_data()
    {
        QTest::addColumn<QString>("link");
        // Seconds to move the clock forward before the link is read.
        QTest::addColumn<qint64>("advance");
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("accepted");

        const QString good = linkOf(items());
        const QJsonObject row = pendingRow();
        QTest::newRow("well formed") << good << qint64(0) << row << true << true;
        // At 599 seconds the clock reads 1760000599, one second short of the expiry, and the link
        // still holds.
        QTest::newRow("a second before expiry") << good << qint64(599) << row << true << true;
        QTest::newRow("row carries the nonce itself") << good << qint64(0) << pendingRow(true) << true << true;

        // At 600 seconds the clock equals the expiry, and the link is refused. The bound is
        // exclusive, as it is when the link is made.
        QTest::newRow("expiry is now") << good << qint64(600) << row << true << false;
        QTest::newRow("signed out") << good << qint64(0) << row << false << false;
        QTest::newRow("version 2") << linkOf(with(items(), QStringLiteral("v"), QStringLiteral("2"))) << qint64(0) << row
                                   << true << false;
        // QUrl lower-cases scheme and host as it parses, so a check on the parsed URL alone would
        // let this row and the next one through.
        QTest::newRow("upper-case scheme") << linkOf(items(), QStringLiteral("ZENDRA://device-pair")) << qint64(0) << row
                                           << true << false;
        QTest::newRow("upper-case authority") << linkOf(items(), QStringLiteral("zendra://Device-Pair")) << qint64(0)
                                              << row << true << false;
        QTest::newRow("authority with a port") << linkOf(items(), QStringLiteral("zendra://device-pair:80")) << qint64(0)
                                               << row << true << false;
        QTest::newRow("other scheme") << linkOf(items(), QStringLiteral("https://device-pair")) << qint64(0) << row << true
                                      << false;
        QTest::newRow("a path") << linkOf(items(), QStringLiteral("zendra://device-pair/")) << qint64(0) << row << true
                                << false;
        QTest::newRow("a fragment") << good + QStringLiteral("#x") << qint64(0) << row << true << false;
        // The seven known items must be the only ones; an unknown extra is refused, not ignored.
        QTest::newRow("an eighth item") << good + QStringLiteral("&note=1") << qint64(0) << row << true << false;
        QTest::newRow("an item missing") << linkOf(without(items(), QStringLiteral("expires"))) << qint64(0) << row << true
                                         << false;
        QTest::newRow("broken percent-encoding") << QString(good).replace(QStringLiteral("v=1"), QStringLiteral("v=%G1"))
                                                 << qint64(0) << row << true << false;
        QTest::newRow("origin with another port") << linkOf(items(QStringLiteral("chat.example:8444"))) << qint64(0) << row
                                                  << true << false;
        // The client lower-cases its own configured host but compares the origin in a link as it
        // is spelled, so a difference in case alone is enough to refuse it.
        QTest::newRow("origin spelled otherwise") << linkOf(items(QStringLiteral("CHAT.EXAMPLE:8443"))) << qint64(0)
                                                  << row << true << false;
        // The id is 32 valid hex digits, so it passes the check of its form and is refused only
        // because it isn't this server's.
        QTest::newRow("another server") << linkOf(with(items(), QStringLiteral("serverId"), QString(32, u'e')))
                                        << qint64(0) << row << true << false;
        QTest::newRow("another account") << linkOf(with(items(), QStringLiteral("uid"), QStringLiteral("100000000043")))
                                         << qint64(0) << row << true << false;
        // The first of these two rows has the blank encoded, the second has it raw. Neither may be
        // quietly turned back into a plus.
        QTest::newRow("key's plus turned into a blank") << QString(good).replace(QStringLiteral("%2B"), QStringLiteral("%20"))
                                                        << qint64(0) << row << true << false;
        QTest::newRow("key's plus left a raw blank") << QString(good).replace(QStringLiteral("%2B"), QStringLiteral(" "))
                                                     << qint64(0) << row << true << false;
        // The row holds the nonce itself here, so the refusal does not rest merely on upper-case
        // text having another digest.
        QTest::newRow("nonce upper-case") << linkOf(with(items(), QStringLiteral("nonce"), nonce.toUpper())) << qint64(0)
                                          << pendingRow(true) << true << false;
        // Well formed at 64 hex digits, but its digest is not the one in the row.
        QTest::newRow("nonce of another request") << linkOf(with(items(), QStringLiteral("nonce"), QString(64, u'a')))
                                                  << qint64(0) << row << true << false;
        // Still in the future, so the link has not run out; it is refused because its expiry must
        // equal the one in the device list.
        QTest::newRow("expiry a second off the row's")
            << linkOf(with(items(), QStringLiteral("expires"), QString::number(expiry + 1))) << qint64(0) << row << true
            << false;
        QTest::newRow("expiry not a number") << linkOf(with(items(), QStringLiteral("expires"), QStringLiteral("soon")))
                                             << qint64(0) << row << true << false;
        // Only a pending request can be approved, so a link that matches in all else is of no use
        // once the device is active.
        QTest::newRow("device approved already") << good << qint64(0) << pendingRow(false, QStringLiteral("active"))
                                                 << true << false;
    }

    void inspect()
    {
        QFETCH(QString, link);
        QFETCH(qint64, advance);
        QFETCH(QJsonObject, row);
        QFETCH(bool, signedIn);
        QFETCH(bool, accepted);
        TestClock clock;
        clock.advanceSeconds(advance);
        Trusted trusted(host, row);
        // Only the uid is cleared. The server id and device list stay, so the missing sign-in is
        // the one reason to refuse.
        if (!signedIn)
            trusted.access.setUid({});
        // A refusal gives an empty object and no reason, so the rows can tell only whether a link
        // was accepted.
        QCOMPARE(trusted.client.inspectPairing(link), accepted ? summary() : QJsonObject());
    }

    // The bound is on the link as scanned, whatever makes it long.
    void lengthBound()
    {
        TestClock clock;
        Client shortest(QStringLiteral("h.example"));
        shortest.access.pairChallenge(pendingReply(), newKey);
        QCOMPARE(shortest.ready.size(), 1);
        // Measured rather than written down, so the test keeps working if other parts of the link
        // change length.
        const qsizetype base = shortest.ready.first().at(0).toString().size();
        for (const qsizetype length : {qsizetype(1500), qsizetype(1501)}) {
            // The host "h.example" has 9 characters and ".example" has 8. Each further letter adds
            // one character to the link, as letters are not encoded. With a base of 254, a link of
            // 1500 needs 1247 letters before ".example": a host of 1255, which is 1246 longer than
            // the short one.
            const QString longHost = QString(9 + length - base - 8, u'h') + QStringLiteral(".example");
            Client fresh(longHost);
            Trusted trusted(longHost);
            fresh.access.pairChallenge(pendingReply(), newKey);
            // The link is still made at 1501 characters; it is the reading side that applies the
            // bound.
            QCOMPARE(fresh.ready.size(), 1);
            const QString link = fresh.ready.first().at(0).toString();
            QCOMPARE(link.size(), length);
            QCOMPARE(trusted.client.inspectPairing(link), length <= 1500 ? summary() : QJsonObject());
        }
    }

    // A new device kept waiting shows its link; the trusted device approves it with the nonce in
    // it, trusts it at once, and the new device signs in.
    void approvedDeviceSignsIn()
    {
        // Declared before the clients, so the server is destroyed after them.
        TestServer server;
        QVERIFY(server.ok());
        TempProfile first;
        ChatClient trusted;
        server.configure(trusted);
        ChatClientTestAccess trustedAccess(trusted);
        QSignalSpy trustedFailed(&trusted, &ChatClient::failed);
        const QString account = Accounts::signUp(server, trusted, QStringLiteral("alice"));
        QVERIFY(!account.isEmpty());
        // inspectPairing compares the link's server id with the one the client holds, so the id is
        // taken from the server's own records if the client has none yet.
        if (trustedAccess.serverInstance().isEmpty()) // until the sign-in records it
            trustedAccess.setServerInstance(AccountRecords::serverId(server.state()));

        TempProfile second;
        ChatClient fresh;
        server.configure(fresh);
        // The spy has to be in place before the request is made, or it would miss the signal.
        QSignalSpy ready(&fresh, &ChatClient::pairingReady);
        const LoginFixture::LinkRequest request = LoginFixture::requestByLink(server, fresh);
        const QJsonObject& pending = request.pending;
        const QString& devicePublic = request.key;
        QCOMPARE(ready.size(), 1);
        const QString link = ready.first().at(0).toString();
        QCOMPARE(request.link, link);

        // Reads the list afresh on each call, so the retrying checks below see the refreshed
        // devices. A key that isn't listed gives an empty object, whose status is an empty string,
        // and the check goes on waiting.
        const auto rowOf = [&](const QString& key) {
            for (const QJsonValue& row : trusted.devices())
                if (row.toObject().value(QStringLiteral("key")).toString() == key)
                    return row.toObject();
            return QJsonObject();
        };
        trusted.refreshDevices();
        // The refresh is answered later, and inspectPairing can only match the link once the
        // pending row has arrived.
        QTRY_COMPARE(rowOf(devicePublic).value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        const QJsonObject inspected = trusted.inspectPairing(link);
        QCOMPARE(inspected.value(QStringLiteral("key")).toString(), devicePublic);
        QCOMPARE(inspected.value(QStringLiteral("uid")).toString(), account);

        // A link of another request for the same device is refused before anything is sent.
        const QString nonceText = pending.value(QStringLiteral("pairingNonce")).toString();
        // 64 letters "b" are valid hex digits, so this nonce has the right form. Key, account and
        // expiry still match, and only the nonce gives the link away.
        trusted.approvePairing(QString(link).replace(nonceText, QString(64, u'b')));
        // Checked without waiting: the refusal is reported before approvePairing returns.
        QCOMPARE(trustedFailed.size(), 1);
        QCOMPARE(trustedFailed.last().at(0).toString(), expired);
        QVERIFY(server.hooks().requests(QStringLiteral("device_approve")).isEmpty());

        // The refused attempt must not have used up the request, so the genuine link still works.
        trusted.approvePairing(link);
        QTRY_COMPARE(rowOf(devicePublic).value(QStringLiteral("status")).toString(), QStringLiteral("active"));
        // value(0) gives an empty object if no request was recorded, so the comparisons below fail
        // instead of reading past the end of the list.
        const QJsonObject approve = server.hooks().requests(QStringLiteral("device_approve")).value(0);
        QCOMPARE(approve.value(QStringLiteral("key")).toString(), devicePublic);
        QCOMPARE(approve.value(QStringLiteral("pairingNonce")).toString(), nonceText);
        // Approval also records the key on the trusted device's side, in a list of verified keys
        // kept under the account's uid.
        QVERIFY(trusted.accountStore()
                    .value(QStringLiteral("verifiedDevices"))
                    .toObject()
                    .value(account)
                    .toArray()
                    .contains(QJsonValue(devicePublic)));
        // Still the one failure from the altered link, so the real approval reported none.
        QCOMPARE(trustedFailed.size(), 1);

        // This sign-in comes after the approval because the device was only pending until then.
        QVERIFY(Accounts::signIn(fresh, QStringLiteral("username:alice")));
        QCOMPARE(fresh.uid(), account);
        // The client must keep the key it made its request with; a new key would be a device
        // nobody has approved.
        QCOMPARE(fresh.publicKey(), devicePublic);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPairing)
#include "tst_pairing.moc"
