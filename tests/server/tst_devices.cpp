/*
 * Drives one account's devices through their whole life on a real test server: proving a key,
 * waiting as a login request, being approved, rejected or revoked. A sign-in starts with a ticket
 * from login, takes a challenge for that ticket and answers it with a proof; the reply then holds
 * either a session token or a pending request that a signed-in device must decide on. Each test
 * starts from a new server with one account and one active device, whose token acts as the
 * approver. The clock is moved by hand, so expiry is tested to the second.
 */
#include "server/passwords.h"
#include "tests/server/accountfixture.h"
#include "tests/support/testclock.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace AccountFixture;

namespace {
// Hashes the characters of the text, not the bytes that a hex nonce spells, and gives 64
// lower-case hex digits. The server's pairingDigest must be made the same way for the comparison
// to hold.
QString digest(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Sha256).toHex());
}

// Finds the first row with this key. With no match it returns an empty object, whose "status"
// reads as an empty string; tests use that to show that a row is gone.
QJsonObject rowOf(const QJsonArray& rows, const QString& key)
{
    for (const QJsonValue& v : rows)
        if (v.toObject().value(QStringLiteral("key")).toString() == key)
            return v.toObject();
    return {};
}

// A missing or non-string value reads as an empty string and so fails here. Upper-case digits fail
// too.
bool isHex64(const QJsonValue& v)
{
    return QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(v.toString()).hasMatch();
}
}

// Qt Test runs the private slots as tests, apart from the reserved names: initTestCase runs once,
// init and cleanup run around each test and each data row, and a slot ending in _data feeds the
// test of the same name.
class TestDevices : public QObject {
    Q_OBJECT

    std::unique_ptr<TestClock> m_clock;
    // The server is not handed the clock, yet its expiry times are compared with it, so the clock
    // has to be in place before the server starts.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<Client> m_client;
    // The device that signs the account up. It is active from the start, with no approval needed.
    Device m_first;
    QString m_uid;
    QString m_token; // the first device's session

    Client& client() { return *m_client; }
    // Names the account by uid. The tests for the second account sign in with a bare username
    // instead, so both forms are in use.
    QString identity() const { return QStringLiteral("uid:") + m_uid; }

    // A second device of the account, approved through its login request; its session token.
    QString addDevice(const Device& device)
    {
        // The first sign-in with a new key yields no session, just the request that the first
        // device approves next.
        const QJsonObject pending = client().signIn(identity(), device);
        if (errorOf(client().call(QStringLiteral("device_approve"), Client::action(pending), m_token)) != QLatin1String("ok"))
            return {};
        // Approval itself hands out no token, so the device signs in again to get one. The result
        // is empty if either step was refused, which callers can test for.
        return client().signIn(identity(), device).value(QStringLiteral("token")).toString();
    }

private Q_SLOTS:
    // The setting is static, so making it once covers the servers that init creates later.
    void initTestCase() { Passwords::setLightHashing(true); }
    // Because this also runs before each data row, a row that uses up a ticket or request cannot
    // affect the next one.
    void init()
    {
        m_clock = std::make_unique<TestClock>();
        m_server = std::make_unique<TestServer>();
        // On failure this leaves init at once, before a client is built on a server that did not
        // start, and Qt Test skips the test.
        QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
        m_client = std::make_unique<Client>(*m_server);
        // Takes a new key, since the test object, and with it this member, lives on from one test
        // to the next.
        m_first = Device();
        const QJsonObject account = client().signUp(QStringLiteral("alice"), m_first);
        m_uid = account.value(QStringLiteral("uid")).toString();
        m_token = account.value(QStringLiteral("token")).toString();
        // The later tests act through this token, so a failed sign-up is reported here rather than
        // as a puzzling error further on.
        QVERIFY(!m_token.isEmpty());
    }
    void cleanup()
    {
        // Undoes init in reverse, since the client was built on the server and the server runs by
        // the clock. Emptying the pointers also matters for the next init: assigning from
        // make_unique builds the new object before the old one is destroyed, so two clocks or
        // servers would briefly exist together.
        m_client.reset();
        m_server.reset();
        m_clock.reset();
    }

    void challengeIsFreshEachTime()
    {
        const QString ticket = client().login(identity()).value(QStringLiteral("ticket")).toString();
        const QJsonObject a = client().challenge(ticket, m_first);
        // Same ticket and same device as the line before, so a difference between the replies can
        // only come from the server making new values.
        const QJsonObject b = client().challenge(ticket, m_first);
        QCOMPARE(errorOf(a), QStringLiteral("ok"));
        // A missing member would decode to an empty array and fail on its size.
        QCOMPARE(QByteArray::fromBase64(a.value(QStringLiteral("ephemeral")).toString().toLatin1()).size(), 32);
        const QByteArray challenge = a.value(QStringLiteral("challenge")).toString().toUtf8();
        QVERIFY(challenge.size() >= 1 && challenge.size() <= 256);
        QVERIFY(a.value(QStringLiteral("ephemeral")) != b.value(QStringLiteral("ephemeral")));
        QVERIFY(a.value(QStringLiteral("challenge")) != b.value(QStringLiteral("challenge")));
        // Only the newest challenge of a ticket counts.
        QCOMPARE(errorOf(client().prove(ticket, a, proof(m_first, a))), QStringLiteral("invalid_proof"));
    }

    void proofIsChecked_data()
    {
        // Names the one thing to damage in an otherwise correct exchange; empty leaves it intact.
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<QString>("code");
        QTest::newRow("right proof") << QString() << QStringLiteral("ok");
        QTest::newRow("one bit off") << QStringLiteral("bit") << QStringLiteral("invalid_proof");
        QTest::newRow("another device's key") << QStringLiteral("device") << QStringLiteral("invalid_proof");
        QTest::newRow("over another challenge text") << QStringLiteral("text") << QStringLiteral("invalid_proof");
        QTest::newRow("challenge member changed") << QStringLiteral("member") << QStringLiteral("invalid_proof");
        QTest::newRow("proof unpadded") << QStringLiteral("unpadded") << QStringLiteral("invalid_proof");
        QTest::newRow("no proof") << QStringLiteral("none") << QStringLiteral("invalid_proof");
        // A ticket the server does not know has its own code, unlike a bad proof under a valid
        // ticket.
        QTest::newRow("unknown ticket") << QStringLiteral("ticket") << QStringLiteral("invalid_ticket");
    }
    void proofIsChecked()
    {
        QFETCH(QString, spoil);
        QFETCH(QString, code);
        QString ticket = client().login(identity()).value(QStringLiteral("ticket")).toString();
        QJsonObject c = client().challenge(ticket, m_first);
        // A default-made Device has a key of its own, so the proof is well made but by a key that
        // the challenge was not issued for. The proof is taken before the changes below, which the
        // "member" case depends on.
        QString text = proof(spoil == QLatin1String("device") ? Device() : m_first, c);
        if (spoil == QLatin1String("bit")) {
            QByteArray mac = QByteArray::fromBase64(text.toLatin1());
            // Flips the lowest bit of the sixth byte, for example 0x40 to 0x41. Length and base64
            // form stay correct, so the refusal must come from comparing the value.
            mac[5] = char(mac[5] ^ 0x01);
            text = QString::fromLatin1(mac.toBase64());
        } else if (spoil == QLatin1String("text")) {
            // The proof covers a text with an added 'x' while the untouched challenge is sent.
            QJsonObject other = c;
            other.insert(QStringLiteral("challenge"), QString(c.value(QStringLiteral("challenge")).toString() + u'x'));
            text = proof(m_first, other);
        } else if (spoil == QLatin1String("member")) {
            // The reverse of the case above: the proof matches what the server issued, but the
            // challenge sent back with it has an extra 'x'.
            c.insert(QStringLiteral("challenge"), QString(c.value(QStringLiteral("challenge")).toString() + u'x'));
        } else if (spoil == QLatin1String("unpadded")) {
            // Cuts the last character. A 32-byte value, for instance, takes 44 base64 characters
            // ending in one '=', and a lenient decoder would read the same bytes without it, so
            // the server has to insist on the exact form.
            text.chop(1);
        } else if (spoil == QLatin1String("none")) {
            text.clear();
        } else if (spoil == QLatin1String("ticket")) {
            ticket = QString(64, u'a');
        }
        const QJsonObject reply = client().prove(ticket, c, text);
        QCOMPARE(errorOf(reply), code);
        // The follow-up depends on the outcome. The unknown ticket case has none, as there is no
        // ticket to try again.
        if (code == QLatin1String("ok")) {
            QVERIFY(!reply.value(QStringLiteral("token")).toString().isEmpty());
            // The ticket gave its one session.
            const QJsonObject again = client().challenge(ticket, m_first);
            QCOMPARE(errorOf(again), QStringLiteral("invalid_ticket"));
        } else if (code == QLatin1String("invalid_proof")) {
            // A challenge takes one proof: the right one after a wrong one is too late.
            QCOMPARE(errorOf(client().prove(ticket, c, proof(m_first, c))), QStringLiteral("invalid_proof"));
        }
    }

    void ticketRunsOut()
    {
        const QString ticket = client().login(identity()).value(QStringLiteral("ticket")).toString();
        const QJsonObject c = client().challenge(ticket, m_first);
        // Moves to exactly 300 seconds, where the ticket is already refused. A challenge taken in
        // time does not extend it, and no new one can be had.
        m_clock->advanceSeconds(300);
        QCOMPARE(errorOf(client().prove(ticket, c, proof(m_first, c))), QStringLiteral("invalid_ticket"));
        QCOMPARE(errorOf(client().challenge(ticket, m_first)), QStringLiteral("invalid_ticket"));
    }

    void newDeviceWaitsAsALoginRequest()
    {
        const Device second;
        const QJsonObject pending = client().signIn(identity(), second);
        QCOMPARE(errorOf(pending), QStringLiteral("ok"));
        QCOMPARE(pending.value(QStringLiteral("pending")), QJsonValue(true));
        // No version was passed to signIn, so this is the pairing used by default;
        // approveByLinkNonce also asks for version 1.
        QCOMPARE(pending.value(QStringLiteral("pairingVersion")), QJsonValue(2));
        QVERIFY(isHex64(pending.value(QStringLiteral("requestId"))));
        QVERIFY(isHex64(pending.value(QStringLiteral("pairingNonce"))));
        QCOMPARE(pending.value(QStringLiteral("uid")).toString(), m_uid);
        QCOMPARE(pending.value(QStringLiteral("key")).toString(), second.key());
        // A request lasts 600 seconds, twice the 300 at which ticketRunsOut finds a ticket
        // refused. The exact comparison needs the clock to stand still between the request and
        // this line.
        QCOMPARE(pending.value(QStringLiteral("expires")).toInteger(), m_clock->seconds() + 600);
        // The second login made here leaves the waiting request alone: the list below still shows
        // the same requestId.
        QCOMPARE(pending.value(QStringLiteral("serverId")).toString(), client().login(identity()).value(QStringLiteral("serverId")).toString());
        QVERIFY(!pending.contains(QStringLiteral("token")));

        const QJsonArray rows = client().devices(m_token);
        QCOMPARE(rows.size(), 2);
        // Order counts in these checks: the active first device comes before the waiting one.
        QCOMPARE(rows.at(0).toObject().value(QStringLiteral("key")).toString(), m_first.key());
        const QJsonObject row = rows.at(1).toObject();
        QCOMPARE(row.value(QStringLiteral("key")).toString(), second.key());
        QCOMPARE(row.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        QCOMPARE(row.value(QStringLiteral("pairingVersion")), QJsonValue(2));
        QCOMPARE(row.value(QStringLiteral("requestId")), pending.value(QStringLiteral("requestId")));
        QCOMPARE(row.value(QStringLiteral("expires")), pending.value(QStringLiteral("expires")));
        QCOMPARE(row.value(QStringLiteral("deviceName")).toString(), QStringLiteral("Test Mac"));
        QCOMPARE(row.value(QStringLiteral("platform")).toString(), QStringLiteral("macos"));
        QCOMPARE(row.value(QStringLiteral("confirmed")), QJsonValue(false));
        // The list carries the nonce's digest, never the nonce: approving by link takes the link.
        QCOMPARE(row.value(QStringLiteral("pairingDigest")).toString(), digest(pending.value(QStringLiteral("pairingNonce")).toString()));
        QVERIFY(!row.contains(QStringLiteral("pairingNonce")));
        QVERIFY(!row.contains(QStringLiteral("ticket")));

        // Asking again replaces the request rather than adding one.
        const QJsonObject again = client().signIn(identity(), second);
        QVERIFY(again.value(QStringLiteral("requestId")) != pending.value(QStringLiteral("requestId")));
        QCOMPARE(client().devices(m_token).size(), 2);
        // The replaced request can no longer be approved, even with all its original details, so
        // an old link stops working once the device asks again.
        QCOMPARE(errorOf(client().call(QStringLiteral("device_approve"), Client::action(pending), m_token)), QStringLiteral("invalid_pairing"));
    }

    void approvedRequestSignsIn()
    {
        const Device second;
        const QJsonObject pending = client().signIn(identity(), second);
        // Sent without a token, because the waiting device has no session yet; what identifies it
        // is taken from its own pending reply.
        QCOMPARE(client().call(QStringLiteral("pair_status"), Client::own(pending)).value(QStringLiteral("status")).toString(),
                 QStringLiteral("pending"));
        QCOMPARE(errorOf(client().call(QStringLiteral("device_approve"), Client::action(pending), m_token)), QStringLiteral("ok"));
        QCOMPARE(client().call(QStringLiteral("pair_status"), Client::own(pending)).value(QStringLiteral("status")).toString(),
                 QStringLiteral("approved"));
        // The device proves its key once more, and this time the reply is a session instead of a
        // request.
        const QJsonObject session = client().signIn(identity(), second);
        QCOMPARE(errorOf(session), QStringLiteral("ok"));
        QCOMPARE(session.value(QStringLiteral("device")).toString(), second.key());
        // Arrays compare in order, so the approved device must follow the one that signed up.
        QCOMPARE(session.value(QStringLiteral("devices")).toArray(), QJsonArray({m_first.key(), second.key()}));
        const QJsonObject row = rowOf(client().devices(m_token), second.key());
        QCOMPARE(row.value(QStringLiteral("status")).toString(), QStringLiteral("active"));
        // Once active, the row drops the details that belonged to the request.
        QVERIFY(!row.contains(QStringLiteral("requestId")));
        QVERIFY(!row.contains(QStringLiteral("pairingDigest")));
    }

    void approveByLinkNonce_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("nonce"); // "right", "digest", "other", "upper", "none"
        // Seconds that pass between the request and its approval.
        QTest::addColumn<qint64>("wait");
        QTest::addColumn<QString>("code");
        QTest::newRow("link nonce") << 2 << QStringLiteral("right") << qint64(0) << QStringLiteral("ok");
        // With a life of 600 seconds, a request is still good at 599 and refused at 600, as the
        // next row shows.
        QTest::newRow("link nonce, last second") << 2 << QStringLiteral("right") << qint64(599) << QStringLiteral("ok");
        QTest::newRow("expired") << 2 << QStringLiteral("right") << qint64(600) << QStringLiteral("invalid_pairing");
        // Any session of the account can read the digest from the device list, so accepting it
        // would make the link pointless.
        QTest::newRow("the listed digest") << 2 << QStringLiteral("digest") << qint64(0) << QStringLiteral("invalid_pairing");
        QTest::newRow("another nonce") << 2 << QStringLiteral("other") << qint64(0) << QStringLiteral("invalid_pairing");
        QTest::newRow("upper-case nonce") << 2 << QStringLiteral("upper") << qint64(0) << QStringLiteral("invalid_pairing");
        // In version 2 the key alone is not enough, as the device list shows it as well.
        QTest::newRow("login request without a nonce") << 2 << QStringLiteral("none") << qint64(0)
                                                       << QStringLiteral("invalid_pairing");
        // The older pairing's device is also approved by its key, once the user compared it.
        QTest::newRow("version 1, link nonce") << 1 << QStringLiteral("right") << qint64(0) << QStringLiteral("ok");
        QTest::newRow("version 1, key alone") << 1 << QStringLiteral("none") << qint64(0) << QStringLiteral("ok");
        QTest::newRow("version 1, key alone, expired") << 1 << QStringLiteral("none") << qint64(600)
                                                       << QStringLiteral("invalid_pairing");
        // The nonce may be left out in version 1, but one that is given must be right; a wrong one
        // is not ignored in favour of the key.
        QTest::newRow("version 1, another nonce") << 1 << QStringLiteral("other") << qint64(0)
                                                  << QStringLiteral("invalid_pairing");
        QTest::newRow("version 1, the listed digest") << 1 << QStringLiteral("digest") << qint64(0)
                                                      << QStringLiteral("invalid_pairing");
    }
    void approveByLinkNonce()
    {
        QFETCH(int, version);
        QFETCH(QString, nonce);
        QFETCH(qint64, wait);
        QFETCH(QString, code);
        const Device second;
        const QJsonObject pending = client().signIn(identity(), second, kPassword, version);
        QCOMPARE(pending.value(QStringLiteral("pairingVersion")), QJsonValue(version));
        const QString real = pending.value(QStringLiteral("pairingNonce")).toString();
        // Starts with the key alone. "none" matches no branch below and is sent like this.
        QJsonObject request{{QStringLiteral("key"), second.key()}};
        if (nonce == QLatin1String("right"))
            request.insert(QStringLiteral("pairingNonce"), real);
        else if (nonce == QLatin1String("digest"))
            request.insert(QStringLiteral("pairingNonce"), digest(real));
        else if (nonce == QLatin1String("other"))
            request.insert(QStringLiteral("pairingNonce"), QString(64, u'0'));
        else if (nonce == QLatin1String("upper"))
            request.insert(QStringLiteral("pairingNonce"), real.toUpper());
        // Time passes after the request is made and before it is approved, so the wait counts
        // against the request's own expiry.
        m_clock->advanceSeconds(wait);
        QCOMPARE(errorOf(client().call(QStringLiteral("device_approve"), request, m_token)), code);
        // Looks at what the attempt left behind. Success gives "active"; a wrong nonce at wait 0
        // leaves the request "pending" for another try; at wait 600 the row has gone, so its
        // status reads as empty. The first device's own session must outlast the wait for this
        // call to work.
        QCOMPARE(rowOf(client().devices(m_token), second.key()).value(QStringLiteral("status")).toString(),
                 code == QLatin1String("ok") ? QStringLiteral("active") : wait >= 600 ? QString() : QStringLiteral("pending"));
    }

    void revokedDeviceIsTurnedAway()
    {
        const Device second;
        const QString secondToken = addDevice(second);
        QVERIFY(!secondToken.isEmpty());
        // A second session for the same device, to show that revoking reaches both and not just
        // the latest.
        const QString secondAgain = client().signIn(identity(), second).value(QStringLiteral("token")).toString();
        QCOMPARE(client().call(QStringLiteral("device_revoke"), {{QStringLiteral("key"), second.key()}}, m_token), ok());

        // Every session of that device hears why once, then is gone; the revoker's stays.
        QCOMPARE(errorOf(client().call(QStringLiteral("device_list"), {}, secondToken)), QStringLiteral("device_revoked"));
        // The first refusal used up the notice, so the same token is now treated like any unknown
        // one.
        QCOMPARE(errorOf(client().call(QStringLiteral("device_list"), {}, secondToken)), QStringLiteral("unauthorized"));
        // The other session still has its own notice to give, although the first one's is spent,
        // and it gives it for a different operation.
        QCOMPARE(errorOf(client().call(QStringLiteral("logout"), {}, secondAgain)), QStringLiteral("device_revoked"));
        QCOMPARE(errorOf(client().call(QStringLiteral("device_list"), {}, m_token)), QStringLiteral("ok"));
        // The row is kept as "revoked" rather than removed, unlike that of a rejected request.
        QCOMPARE(rowOf(client().devices(m_token), second.key()).value(QStringLiteral("status")).toString(), QStringLiteral("revoked"));
        // Nor does it come back by signing in again.
        QCOMPARE(errorOf(client().signIn(identity(), second)), QStringLiteral("device_revoked"));
    }

    void revokeOwnDeviceAndTheLastOne()
    {
        // Here the account has one active device, and revoking it would leave nobody able to
        // approve another.
        QCOMPARE(errorOf(client().call(QStringLiteral("device_revoke"), {{QStringLiteral("key"), m_first.key()}}, m_token)),
                 QStringLiteral("last_device"));
        const Device second;
        const QString secondToken = addDevice(second);
        // With two devices active, one may revoke itself. The call still gets its normal reply;
        // the session ends for the calls after it.
        QCOMPARE(client().call(QStringLiteral("device_revoke"), {{QStringLiteral("key"), second.key()}}, secondToken), ok());
        QCOMPARE(errorOf(client().call(QStringLiteral("device_list"), {}, secondToken)), QStringLiteral("device_revoked"));
        // A key the account has never seen is told apart from a known one. The first device's
        // token still works, as the other device revoked only itself.
        QCOMPARE(errorOf(client().call(QStringLiteral("device_revoke"), {{QStringLiteral("key"), Device().key()}}, m_token)),
                 QStringLiteral("not_found"));
    }

    void rejectAndRevokeEndPendingRequests()
    {
        const Device second, third;
        const QJsonObject a = client().signIn(identity(), second);
        const QJsonObject b = client().signIn(identity(), third);
        // Both calls end a request that is still waiting, but with different results: rejecting
        // closes this one request, while revoking bars the key.
        QCOMPARE(client().call(QStringLiteral("device_reject"), Client::action(a), m_token), ok());
        QCOMPARE(client().call(QStringLiteral("device_revoke"), {{QStringLiteral("key"), third.key()}}, m_token), ok());
        // The waiting devices can still ask after their requests and learn which of the two
        // happened.
        QCOMPARE(client().call(QStringLiteral("pair_status"), Client::own(a)).value(QStringLiteral("status")).toString(),
                 QStringLiteral("rejected"));
        QCOMPARE(client().call(QStringLiteral("pair_status"), Client::own(b)).value(QStringLiteral("status")).toString(),
                 QStringLiteral("revoked"));
        const QJsonArray rows = client().devices(m_token);
        // Rejecting leaves no row behind, which fits with the device being free to ask again.
        QVERIFY(rowOf(rows, second.key()).isEmpty());
        QCOMPARE(rowOf(rows, third.key()).value(QStringLiteral("status")).toString(), QStringLiteral("revoked"));
        // A rejected device may ask again; a revoked one may not.
        QCOMPARE(client().signIn(identity(), second).value(QStringLiteral("pending")), QJsonValue(true));
        QCOMPARE(errorOf(client().signIn(identity(), third)), QStringLiteral("device_revoked"));
    }

    void atMostEightActiveDevices()
    {
        // Starts at 2 because the device from init is the first; seven more make eight. The number
        // is printed if that device could not be added.
        for (int i = 2; i <= 8; ++i)
            QVERIFY2(!addDevice(Device()).isEmpty(), qPrintable(QString::number(i)));
        const QJsonObject ninth = client().signIn(identity(), Device());
        // The limit is applied on approval: the ninth device could still sign in and wait, and it
        // is the approver who is told.
        QCOMPARE(errorOf(client().call(QStringLiteral("device_approve"), Client::action(ninth), m_token)), QStringLiteral("device_limit"));
        const QJsonObject session = client().signIn(identity(), m_first);
        // Still eight, so the refused device was not added and its waiting request is not counted.
        QCOMPARE(session.value(QStringLiteral("devices")).toArray().size(), 8);
    }

    void oneAccountCannotTouchAnothersDevices()
    {
        const Device bobFirst, bobSecond;
        const QJsonObject bob = client().signUp(QStringLiteral("bob"), bobFirst);
        const QJsonObject bobPending = client().signIn(QStringLiteral("bob"), bobSecond);
        QCOMPARE(bobPending.value(QStringLiteral("pending")), QJsonValue(true));

        // Alice names Bob's request as it is, then as if it were her own.
        QJsonObject asHerOwn = Client::action(bobPending);
        // Swaps in Alice's uid and keeps the rest of Bob's request.
        asHerOwn.insert(QStringLiteral("uid"), m_uid);
        for (const QString& op : {QStringLiteral("device_approve"), QStringLiteral("device_reject"), QStringLiteral("pair_offer")}) {
            // The two forms fail differently: naming Bob's account is "forbidden" to Alice's
            // session, while under her own uid there is no such request, hence "invalid_pairing".
            QCOMPARE(errorOf(client().call(op, Client::action(bobPending), m_token)), QStringLiteral("forbidden"));
            QCOMPARE(errorOf(client().call(op, asHerOwn, m_token)), QStringLiteral("invalid_pairing"));
        }
        // Key and nonce are both right here, but the request names no account, so it is looked up
        // under the caller's and not found.
        QCOMPARE(errorOf(client().call(QStringLiteral("device_approve"),
                                       {{QStringLiteral("key"), bobSecond.key()},
                                        {QStringLiteral("pairingNonce"), bobPending.value(QStringLiteral("pairingNonce"))}},
                                       m_token)),
                 QStringLiteral("invalid_pairing"));
        // The same answer as for a key that does not exist, so Alice cannot learn from it that the
        // key belongs to someone else.
        QCOMPARE(errorOf(client().call(QStringLiteral("device_revoke"), {{QStringLiteral("key"), bobFirst.key()}}, m_token)),
                 QStringLiteral("not_found"));

        // The refusals must also have changed nothing: Alice gained no row, and Bob's devices keep
        // the states they had before.
        const QJsonArray aliceRows = client().devices(m_token);
        QCOMPARE(aliceRows.size(), 1);
        const QJsonArray bobRows = client().devices(bob.value(QStringLiteral("token")).toString());
        QCOMPARE(rowOf(bobRows, bobFirst.key()).value(QStringLiteral("status")).toString(), QStringLiteral("active"));
        QCOMPARE(rowOf(bobRows, bobSecond.key()).value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        QCOMPARE(rowOf(bobRows, bobSecond.key()).value(QStringLiteral("username")).toString(), QStringLiteral("bob"));
    }

    void signedInOpsNeedASession()
    {
        // Each call is sent without a token and with just a key, even where an operation would
        // need other fields. The expected "unauthorized" therefore also shows that the session is
        // checked before the request's contents.
        for (const QString& op : {QStringLiteral("device_list"), QStringLiteral("device_approve"), QStringLiteral("device_revoke"),
                                  QStringLiteral("device_reject"), QStringLiteral("pair_offer"), QStringLiteral("recovery_set"),
                                  QStringLiteral("account_password"), QStringLiteral("account_delete"), QStringLiteral("logout")})
            QCOMPARE(errorOf(client().call(op, {{QStringLiteral("key"), m_first.key()}})), QStringLiteral("unauthorized"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because a Q_OBJECT class defined in a .cpp needs its generated code in the same translation
// unit.
QTEST_GUILESS_MAIN(TestDevices)
#include "tst_devices.moc"
