/*
 * Tests device sign-in, from the key proof alone up to the whole exchange with a test server. The
 * first tests feed fixed vectors and tables of replies straight to Auth and SignIn. The later ones
 * start a server and run a client, or raw requests, through login, device_challenge and
 * device_prove: login gives a ticket, the ticket and a device key get a challenge, and a right
 * proof gets a token. Server hooks record requests and replace or delay replies, which lets a test
 * see where a chain stopped.
 */
#include "account/auth.h"
#include "account/signin.h"
#include "core/chatclient.h"
#include "core/devicevault.h"
#include "core/secrets.h"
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

// Lets an outcome be a column of a data table, where QtTest stores the values by their meta type.
Q_DECLARE_METATYPE(SignIn::Outcome)

namespace {

// Failure texts as the client reports them, compared whole. Which one arrives tells whether the
// chain ended at the login reply or at the challenge.
const QString unsupportedIdentity = QStringLiteral("服务器未提供受支持的设备身份证明。");
const QString invalidChallenge = QStringLiteral("设备认证挑战无效。");

// A vector made outside libsodium (OpenSSL X25519 derive, then HMAC-SHA-256).
const QByteArray vectorDeviceSecret =
    QByteArray::fromHex("a8abababababababababababababababababababababababababababababab6b");
// Standard Base64 with "/" inside and "=" at the end, so the refusal rows can derive a URL-safe
// and an unpadded form from a value that otherwise works.
const QString vectorEphemeral = QStringLiteral("tb6oI9nJ/1dgkcVLfFlsCuKWiE8OFQKQ6IRV1/umEm8=");
const QString vectorChallenge = QStringLiteral("zendra-challenge/4f1c");
const QByteArray vectorProof = "3ITob8Tzsq4Yeuse3/ZLcYX2AJDWWzwpnrhLtYqxAx4=";

// Takes JSON values and not strings, so a row can pass a number or null. "ok" stays true, which
// leaves the two members as the only reason for a refusal.
QJsonObject challengeReply(const QJsonValue& ephemeral, const QJsonValue& challenge)
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("ephemeral"), ephemeral}, {QStringLiteral("challenge"), challenge}};
}

// A new random X25519 pair for each object. The arrays get their full size before the constructor
// body runs, because libsodium writes straight into their buffers.
struct KeyPair {
    QByteArray publicKey = QByteArray(crypto_box_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_box_SECRETKEYBYTES, '\0');
    KeyPair()
    {
        crypto_box_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                           reinterpret_cast<unsigned char*>(secretKey.data()));
    }
    // The public key as requests and replies carry it: padded standard Base64.
    QString key() const { return QString::fromLatin1(publicKey.toBase64()); }
};

// The proof as the server side computes it: its ephemeral secret against the device's public key.
QByteArray serverSideProof(const KeyPair& ephemeral, const QByteArray& devicePublic, const QByteArray& challenge)
{
    // Either side reaches the same X25519 secret from its own secret key and the other's public
    // key. Those 32 raw bytes are the HMAC key, with no derivation step between. An exchange
    // libsodium refuses gives an empty proof.
    unsigned char shared[crypto_scalarmult_BYTES];
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    if (crypto_scalarmult(shared, reinterpret_cast<const unsigned char*>(ephemeral.secretKey.constData()),
                          reinterpret_cast<const unsigned char*>(devicePublic.constData()))
        != 0)
        return {};
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(challenge.constData()),
                           quint64(challenge.size()), shared);
    return QByteArray(reinterpret_cast<const char*>(mac), sizeof mac).toBase64();
}

using Device = TestDevice;

// Sends a request without a client, so a test can choose members a client would not send. The
// operation and protocol version are added to its own copy of the members.
QJsonObject call(TestServer& server, const QString& op, QJsonObject members)
{
    members.insert(QStringLiteral("op"), op);
    members.insert(QStringLiteral("v"), 1);
    return server.call(members);
}

}

// QtTest pairs a test with its table by the "_data" suffix, not by position, so the two may stand
// apart. Each test that needs a server starts its own, and no account carries over to the next.
class TestAuth : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // sodium_init returns 1 when the library is already set up and -1 on failure, so 0 and 1
        // both pass.
        QVERIFY(sodium_init() >= 0);
        Passwords::setLightHashing(true);
    }

    void proofMatchesIndependentComputations()
    {
        // The fixed vector guards against a mistake that prove and serverSideProof might share,
        // which the comparison below could not show.
        QCOMPARE(Auth::prove(vectorDeviceSecret, challengeReply(vectorEphemeral, vectorChallenge)), vectorProof);

        // The challenge is MACed as the text it is, even when it reads as Base64.
        const KeyPair device, ephemeral;
        for (const QString& challenge : {QStringLiteral("QUJD"), QStringLiteral("挑战 ✓")}) {
            const QJsonObject reply = challengeReply(ephemeral.key(), challenge);
            const QByteArray proof = Auth::prove(device.secretKey, reply);
            // An HMAC-SHA-256 value has 32 bytes, which make 44 Base64 characters with the
            // padding.
            QCOMPARE(proof.size(), 44);
            QCOMPARE(proof, serverSideProof(ephemeral, device.publicKey, challenge.toUtf8()));
            // The proof depends on the key and the reply alone, so a second call must repeat it
            // exactly.
            QCOMPARE(Auth::prove(device.secretKey, reply), proof);
        }
    }

    void proofRefusesWhatCannotBeAnswered_data()
    {
        QTest::addColumn<QJsonValue>("ephemeral");
        QTest::addColumn<QJsonValue>("challenge");
        QTest::addColumn<int>("keySize");
        QTest::addColumn<bool>("answered");

        const QString fine = QStringLiteral("c");
        // The vector has no "+", so replacing "/" is enough to make it URL-safe.
        QString urlSafe = vectorEphemeral;
        urlSafe.replace(u'/', u'_');
        QString broken = vectorEphemeral;
        // QByteArray::fromBase64 skips such a character by default. This row holds only if the
        // ephemeral key is decoded strictly.
        broken.insert(20, u'\n');
        const QString shortKey = QString::fromLatin1(QByteArray(31, 'e').toBase64());
        const QString zeroKey = QString::fromLatin1(QByteArray(32, '\0').toBase64()); // a low-order point

        // The limit counts UTF-8 bytes and includes 256. This is the one row that gets an answer,
        // which shows that the others fail for their own fault and not for the shared values.
        QTest::newRow("256 bytes") << QJsonValue(vectorEphemeral) << QJsonValue(QString(256, u'x')) << 32 << true;
        QTest::newRow("257 bytes") << QJsonValue(vectorEphemeral) << QJsonValue(QString(257, u'x')) << 32 << false;
        // Each of these characters takes three bytes in UTF-8, so 100 of them make 300 bytes: over
        // the limit in bytes, though far below it in characters.
        QTest::newRow("100 Chinese characters")
            << QJsonValue(vectorEphemeral) << QJsonValue(QString(100, QChar(0x6311))) << 32 << false;
        QTest::newRow("empty challenge") << QJsonValue(vectorEphemeral) << QJsonValue(QString()) << 32 << false;
        QTest::newRow("challenge a number") << QJsonValue(vectorEphemeral) << QJsonValue(1234) << 32 << false;
        QTest::newRow("ephemeral unpadded") << QJsonValue(vectorEphemeral.chopped(1)) << QJsonValue(fine) << 32 << false;
        QTest::newRow("ephemeral URL-safe") << QJsonValue(urlSafe) << QJsonValue(fine) << 32 << false;
        QTest::newRow("ephemeral with a line break") << QJsonValue(broken) << QJsonValue(fine) << 32 << false;
        QTest::newRow("ephemeral of 31 bytes") << QJsonValue(shortKey) << QJsonValue(fine) << 32 << false;
        QTest::newRow("ephemeral missing") << QJsonValue() << QJsonValue(fine) << 32 << false;
        QTest::newRow("ephemeral of low order") << QJsonValue(zeroKey) << QJsonValue(fine) << 32 << false;
        QTest::newRow("device key of 31 bytes") << QJsonValue(vectorEphemeral) << QJsonValue(fine) << 31 << false;
    }

    void proofRefusesWhatCannotBeAnswered()
    {
        QFETCH(QJsonValue, ephemeral);
        QFETCH(QJsonValue, challenge);
        QFETCH(int, keySize);
        QFETCH(bool, answered);
        // left(32) is the whole vector secret; left(31) makes the short device key of the last
        // row.
        const QByteArray proof = Auth::prove(vectorDeviceSecret.left(keySize), challengeReply(ephemeral, challenge));
        // Only whether a proof exists is compared here; its value is covered by the test above.
        QCOMPARE(!proof.isEmpty(), answered);
    }

    void deviceNameRule_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("sent");

        // The "-" and "." are allowed characters, so this name comes back unchanged in the rows
        // that fall back to it.
        const QString host = QStringLiteral("Tom-MacBook.local");
        QTest::newRow("blanks around") << QStringLiteral("  Büro-Mac (2) ") << host << QStringLiteral("Büro-Mac (2)");
        QTest::newRow("tab and punctuation") << QStringLiteral("Tom's\tMac!") << host << QStringLiteral("Tom's Mac");
        QTest::newRow("line break inside") << QStringLiteral("Mac\nBook") << host << QStringLiteral("Mac Book");
        // The host name stands in only for a blank input. A name that had characters but loses
        // them all in cleaning becomes "linux" instead.
        QTest::newRow("only removed punctuation") << QStringLiteral("!?@#$%") << host << QStringLiteral("linux");
        // Names are cut to 24 UTF-16 units.
        QTest::newRow("30 letters") << QString(30, u'a') << host << QString(24, u'a');
        // These are 26 units. The cut leaves 23 letters and the space, and that space stays:
        // blanks at the ends go before the cut, not after it.
        QTest::newRow("space left last by the cut")
            << QString(23, u'b') + QStringLiteral(" cd") << host << QString(23, u'b') + u' ';
        QTest::newRow("Chinese and other numbers") << QStringLiteral("张三的电脑²") << host << QStringLiteral("张三的电脑²");
        QTest::newRow("symbol outside the basic plane is one space")
            << QStringLiteral("Mac\U0001F600Pro") << host << QStringLiteral("Mac Pro");
        // Such a letter takes two UTF-16 units and must be judged as one character, not as two
        // halves.
        QTest::newRow("letter outside the basic plane kept whole")
            << QStringLiteral("x\U0001D400y") << host << QStringLiteral("x\U0001D400y");
        // 23 letters and a two-unit letter make 25 units. The cut at 24 would keep half of the
        // last letter, so that half is dropped and 23 units remain.
        QTest::newRow("cut through a letter outside the basic plane")
            << QString(23, u'c') + QStringLiteral("\U0001D400") << host << QString(23, u'c');
        // Here the cut leaves 22 letters, the space and half a letter. Dropping the half also
        // takes the space before it, unlike the plain cut above.
        QTest::newRow("blank left last by dropping the half letter")
            << QString(22, u'c') + QStringLiteral(" \U0001D400") << host << QString(22, u'c');
        QTest::newRow("empty takes the host name") << QString() << host << host;
        QTest::newRow("blank takes the host name") << QStringLiteral(" \t ") << host << host;
        // A refused character turns into a space and does not vanish: "build#7" becomes "build 7".
        QTest::newRow("host name is cleaned too") << QString() << QStringLiteral("build#7 box") << QStringLiteral("build 7 box");
        QTest::newRow("no host name") << QString() << QString() << QStringLiteral("linux");
    }

    // Which turn a proof reply takes; only JSON true and the integer 2 count.
    void proofReplyOutcome_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("seed");
        QTest::addColumn<SignIn::Outcome>("outcome");
        // The rows fix the order of the choice. Without a true "pending" it is a session, seed or
        // not; then a seed means recovery, whatever the version; only then does the version tell a
        // login request from a pairing link.
        const QJsonObject pending{{QStringLiteral("pending"), true}};
        QJsonObject request = pending;
        request.insert(QStringLiteral("pairingVersion"), 2);
        QJsonObject textVersion = pending;
        textVersion.insert(QStringLiteral("pairingVersion"), QStringLiteral("2"));
        QTest::newRow("session") << QJsonObject{{QStringLiteral("token"), QStringLiteral("t")}} << false << SignIn::Outcome::Session;
        QTest::newRow("session with a seed") << QJsonObject{{QStringLiteral("pending"), false}} << true << SignIn::Outcome::Session;
        QTest::newRow("pending as text is no wait") << QJsonObject{{QStringLiteral("pending"), QStringLiteral("true")}} << false
                                                    << SignIn::Outcome::Session;
        QTest::newRow("login request") << request << false << SignIn::Outcome::LoginRequest;
        QTest::newRow("pairing link") << pending << false << SignIn::Outcome::PairingWait;
        QTest::newRow("version as text is a pairing link") << textVersion << false << SignIn::Outcome::PairingWait;
        QTest::newRow("recovery") << pending << true << SignIn::Outcome::RecoveryProof;
        QTest::newRow("recovery over a login request") << request << true << SignIn::Outcome::RecoveryProof;
    }

    void proofReplyOutcome()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, seed);
        QFETCH(SignIn::Outcome, outcome);
        QCOMPARE(SignIn::classify(reply, seed), outcome);
    }

    void deviceNameRule()
    {
        QFETCH(QString, given);
        QFETCH(QString, host);
        QFETCH(QString, sent);
        QCOMPARE(Auth::deviceName(given, host), sent);
    }

    void signInGetsSession()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        const QString uid = Accounts::registerUser(server, d.client, QStringLiteral("alice"));
        QVERIFY(!uid.isEmpty());

        QVERIFY2(Accounts::signIn(d.client, QStringLiteral("username:alice")), qPrintable(d.lastFailure()));
        QCOMPARE(d.client.uid(), uid);
        QVERIFY(d.client.hasSession());
        const QString key = d.client.publicKey();

        // value(0) gives an empty object when no request was recorded, so a missing request fails
        // the comparisons below and does not crash the test.
        const QJsonObject login = server.hooks().requests(QStringLiteral("login")).value(0);
        QCOMPARE(login.value(QStringLiteral("identity")).toString(), QStringLiteral("username:alice"));
        QCOMPARE(login.value(QStringLiteral("password")).toString(), Accounts::kPassword);
        const QJsonObject challenge = server.hooks().requests(QStringLiteral("device_challenge")).value(0);
        QCOMPARE(challenge.value(QStringLiteral("key")).toString(), key);
        const QJsonObject prove = server.hooks().requests(QStringLiteral("device_prove")).value(0);
        // Checked before the comparison, because two missing tickets would be equal as well.
        QVERIFY(!challenge.value(QStringLiteral("ticket")).toString().isEmpty());
        QCOMPARE(prove.value(QStringLiteral("ticket")), challenge.value(QStringLiteral("ticket")));
        QCOMPARE(prove.value(QStringLiteral("pairingVersion")), QJsonValue(2));
        // This build is the Linux one: a trusted device's card names it so.
        QCOMPARE(prove.value(QStringLiteral("platform")).toString(), QStringLiteral("linux"));
        // The name depends on the machine running the test, so the expected text comes from the
        // same rule with an empty name.
        QCOMPARE(prove.value(QStringLiteral("deviceName")).toString(), Auth::deviceName(QString()));
        QCOMPARE(prove.value(QStringLiteral("proof")).toString().size(), 44);

        // The session keeps the device key once the sign-in chain and its copies are gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Objects given to deleteLater are destroyed by now, without waiting for the event loop. A
        // key that lived only in one of them would be lost here.
        QCOMPARE(d.client.publicKey(), key);

        // The account is named by the server's reply, so a sign-in by uid finds the same device key.
        server.hooks().reset();
        QVERIFY2(Accounts::signIn(d.client, QStringLiteral("uid:") + uid), qPrintable(d.lastFailure()));
        QCOMPARE(d.client.publicKey(), key);
        // The hooks were reset before this second sign-in, so index 0 is its own challenge request
        // and not the first one's.
        QCOMPARE(server.hooks().requests(QStringLiteral("device_challenge")).value(0).value(QStringLiteral("key")).toString(), key);
    }

    void serverRejectsWrongProof()
    {
        TestServer server;
        QVERIFY(server.ok());
        const KeyPair device;
        QVERIFY(call(server, QStringLiteral("register"),
                     {{QStringLiteral("username"), QStringLiteral("bob")},
                      {QStringLiteral("password"), Accounts::kPassword},
                      {QStringLiteral("key"), device.key()}})
                    .value(QStringLiteral("ok"))
                    .toBool());
        const QString ticket = call(server, QStringLiteral("login"),
                                    {{QStringLiteral("identity"), QStringLiteral("username:bob")},
                                     {QStringLiteral("password"), Accounts::kPassword}})
                                   .value(QStringLiteral("ticket"))
                                   .toString();
        QVERIFY(!ticket.isEmpty());
        // Each call fetches a new challenge for the same ticket and hands the whole reply to
        // proofFor, so the proof always belongs to the challenge it is sent with.
        const auto answer = [&](const std::function<QByteArray(const QJsonObject&)>& proofFor) {
            const QJsonObject challenge = call(server, QStringLiteral("device_challenge"),
                                               {{QStringLiteral("ticket"), ticket}, {QStringLiteral("key"), device.key()}});
            return call(server, QStringLiteral("device_prove"),
                        {{QStringLiteral("pairingVersion"), 2},
                         {QStringLiteral("platform"), QStringLiteral("macos")},
                         {QStringLiteral("deviceName"), QStringLiteral("test")},
                         {QStringLiteral("ticket"), ticket},
                         {QStringLiteral("challenge"), challenge.value(QStringLiteral("challenge"))},
                         {QStringLiteral("proof"), QString::fromLatin1(proofFor(challenge))}});
        };

        const QJsonObject wrong = answer([&](const QJsonObject& challenge) {
            // The bit is flipped in the decoded MAC. The result is still 32 bytes in valid Base64,
            // so the server has to refuse it for its value and not for its form.
            QByteArray mac = QByteArray::fromBase64(Auth::prove(device.secretKey, challenge));
            mac[0] = char(mac[0] ^ 1);
            return mac.toBase64();
        });
        QCOMPARE(wrong.value(QStringLiteral("error")).toString(), QStringLiteral("invalid_proof"));
        QVERIFY(!wrong.contains(QStringLiteral("token")));

        // The ticket is the one used for the refused proof: a wrong answer does not use up the
        // login, and a right answer to a new challenge still gets a token.
        const QJsonObject right =
            answer([&](const QJsonObject& challenge) { return Auth::prove(device.secretKey, challenge); });
        QVERIFY(right.value(QStringLiteral("ok")).toBool());
        QVERIFY(!right.value(QStringLiteral("token")).toString().isEmpty());
    }

    void unusableLoginReplyStopsTheChain_data()
    {
        QTest::addColumn<QJsonObject>("reply");

        const QString key = QString::fromLatin1(QByteArray(32, char(0xfb)).toBase64()); // "+" and "/"
        QString urlSafe = key;
        urlSafe.replace(u'+', u'-').replace(u'/', u'_');
        QString broken = key;
        broken.insert(22, u'\n');
        // A complete login reply. Each row changes or removes one member of it, so that member
        // alone must stop the chain.
        const QJsonObject good{{QStringLiteral("ok"), true},
                               {QStringLiteral("username"), QStringLiteral("alice")},
                               {QStringLiteral("uid"), QStringLiteral("100000000001")},
                               {QStringLiteral("ticket"), QString(64, u'a')},
                               {QStringLiteral("key"), key}};
        const auto with = [&](const QString& member, const QJsonValue& value) {
            QJsonObject r = good;
            if (value.isUndefined())
                r.remove(member);
            else
                r.insert(member, value);
            return r;
        };
        QTest::newRow("key unpadded") << with(QStringLiteral("key"), key.chopped(1));
        QTest::newRow("key URL-safe") << with(QStringLiteral("key"), urlSafe);
        QTest::newRow("key with a line break") << with(QStringLiteral("key"), broken);
        QTest::newRow("key missing") << with(QStringLiteral("key"), QJsonValue::Undefined);
        // The same digits as the valid uid, so only the JSON type is wrong.
        QTest::newRow("uid a number") << with(QStringLiteral("uid"), 100000000001.0);
        QTest::newRow("user name missing") << with(QStringLiteral("username"), QJsonValue::Undefined);
        QTest::newRow("ticket empty") << with(QStringLiteral("ticket"), QString());
    }

    void unusableLoginReplyStopsTheChain()
    {
        QFETCH(QJsonObject, reply);
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        // The hook supplies the login reply, so no account has to be registered for this test.
        server.hooks().setReply(QStringLiteral("login"), reply);
        ClientRequests sent(d.client);

        d.client.authenticateDevice(QStringLiteral("username:alice"), Accounts::kPassword, false, {}, {});
        // Runs the event loop until the client has its answer. The checks below would pass too
        // early if made before that.
        QTRY_COMPARE(sent.answered(QStringLiteral("login")), 1);
        QCOMPARE(d.failed.size(), 1);
        QCOMPARE(d.lastFailure(), unsupportedIdentity);
        QCOMPARE(sent.begun(QStringLiteral("device_challenge")), 0);
        QVERIFY(d.client.uid().isEmpty());
        // Nothing of this device was set up for an account the server did not vouch for.
        QVERIFY(!QFileInfo::exists(d.client.deviceDirectory(QStringLiteral("alice"))));
    }

    void unusableChallengeStopsTheChain_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        // Both rows are replies for which prove gives no proof, as the table above shows; here the
        // client has to turn that into a failure.
        QTest::newRow("ephemeral unpadded") << challengeReply(vectorEphemeral.chopped(1), QStringLiteral("c"));
        QTest::newRow("challenge too long") << challengeReply(vectorEphemeral, QString(257, u'c'));
    }

    void unusableChallengeStopsTheChain()
    {
        QFETCH(QJsonObject, reply);
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        QVERIFY(!Accounts::registerUser(server, d.client, QStringLiteral("alice")).isEmpty());
        // The account is real and its login succeeds; only the next reply is replaced, so the
        // failure can come from the challenge alone.
        server.hooks().setReply(QStringLiteral("device_challenge"), reply);
        ClientRequests sent(d.client);

        d.client.authenticateDevice(QStringLiteral("username:alice"), Accounts::kPassword, false, {}, {});
        QTRY_COMPARE(sent.answered(QStringLiteral("device_challenge")), 1);
        QCOMPARE(d.failed.size(), 1);
        QCOMPARE(d.lastFailure(), invalidChallenge);
        QCOMPARE(sent.begun(QStringLiteral("device_prove")), 0);
        // The login reply had already named the account, but the client takes on a uid only when
        // the sign-in is complete.
        QVERIFY(d.client.uid().isEmpty());
    }

    void wrongPasswordRejectsTheCredential()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        QVERIFY(!Accounts::registerUser(server, d.client, QStringLiteral("alice")).isEmpty());
        QSignalSpy rejected(&d.client, &ChatClient::credentialRejected);

        d.client.authenticateDevice(QStringLiteral("username:alice"), QStringLiteral("not the password at all"), false,
                                    {}, {});
        QTRY_COMPARE(d.failed.size(), 1);
        // A refused password raises its own signal besides the general failure, and each of them
        // just once.
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(d.lastFailure(), QStringLiteral("服务器返回 invalid_credentials"));
        // Without a ticket there is nothing to ask a challenge for, so the chain ends at the
        // login.
        QVERIFY(server.hooks().requests(QStringLiteral("device_challenge")).isEmpty());
    }

    // Each attempt starts a new session generation: the older attempt's replies are dropped.
    void newerAttemptDropsTheOlder()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        QVERIFY(!Accounts::registerUser(server, d.client, QStringLiteral("alice")).isEmpty());
        QSignalSpy rejected(&d.client, &ChatClient::credentialRejected);
        // Keeps the first answer back long enough for the second attempt to start before it
        // arrives.
        server.hooks().setDelay(QStringLiteral("login"), 300);

        d.client.authenticateDevice(QStringLiteral("username:alice"), QStringLiteral("a wrong password here"), false,
                                    {}, {});
        // The first request must have reached the server before the next attempt begins, or the
        // count of two below would not show that the attempts overlapped.
        QTRY_COMPARE(server.hooks().requests(QStringLiteral("login")).size(), 1); // its answer is on the way
        QVERIFY2(Accounts::signIn(d.client, QStringLiteral("username:alice")), qPrintable(d.lastFailure()));
        QCOMPARE(server.hooks().requests(QStringLiteral("login")).size(), 2);
        // Two logins but one challenge: only the newer attempt went on from its reply.
        QCOMPARE(server.hooks().requests(QStringLiteral("device_challenge")).size(), 1);
        // The first password was wrong, yet neither its rejection nor a failure may surface once a
        // newer attempt has replaced it.
        QVERIFY(rejected.isEmpty());
        QVERIFY(d.failed.isEmpty());
    }

    // The re-login after an approval passes the kept password, which the session reset at the
    // start of the attempt wipes in place.
    void passwordSurvivesTheSessionReset()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        QVERIFY(!Accounts::registerUser(server, d.client, QStringLiteral("alice")).isEmpty());
        d.access.keepLoginSecrets(QString(), Accounts::kPassword);

        // The argument is the very password the reset wipes, so the attempt needs its own copy
        // before resetting. The request recorded by the server shows below that the full text was
        // sent.
        d.client.authenticateDevice(QStringLiteral("username:alice"), d.access.keptPassword(), false, {}, {});
        // Checked before the event loop runs again, so the wipe must happen inside the call
        // itself.
        QVERIFY(d.access.keptPassword().isEmpty());
        QVERIFY2(Accounts::settleSignIn(d.client, d.failed), qPrintable(d.lastFailure()));
        QCOMPARE(server.hooks().requests(QStringLiteral("login")).value(0).value(QStringLiteral("password")).toString(),
                 Accounts::kPassword);
    }

    void newDeviceWaitsForApproval()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device owner(server);
        // The account needs a device of its own first; the second device then has to wait for
        // approval and gets no session.
        QVERIFY(!Accounts::signUp(server, owner.client, QStringLiteral("alice")).isEmpty());
        Device second(server);
        QSignalSpy requested(&second.client, &ChatClient::deviceRequested);
        server.hooks().reset();

        // The blanks and "!" show that a name typed by the user passes through the same cleaning
        // as in deviceNameRule.
        second.client.requestDevice(QStringLiteral("username:alice"), Accounts::kPassword, QStringLiteral(" Büro Mac! "));
        QTRY_COMPARE(requested.size(), 1);
        // The signal carries the waiting device's public key, which must be its own and not the
        // owner's.
        const QString key = requested.first().at(0).toString();
        QVERIFY(!key.isEmpty());
        QVERIFY(key != owner.client.publicKey());
        // Waiting is neither a session nor a failure: no uid is set and nothing is reported as
        // failed.
        QVERIFY(second.client.uid().isEmpty());
        QVERIFY(second.failed.isEmpty());
        const QJsonObject prove = server.hooks().requests(QStringLiteral("device_prove")).value(0);
        QCOMPARE(prove.value(QStringLiteral("deviceName")).toString(), QStringLiteral("Büro Mac"));
        QCOMPARE(server.hooks().requests(QStringLiteral("device_challenge")).value(0).value(QStringLiteral("key")).toString(),
                 key);
    }
};

// Needs no display, but still creates the application object whose event loop the waiting checks
// and the network use.
QTEST_GUILESS_MAIN(TestAuth)
#include "tst_auth.moc"
