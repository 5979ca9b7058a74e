/*
 * Checks the account recovery key from its text code to its use on a new device. A 32-byte seed
 * yields both the code shown to the user and the public key held by the server. pendingRecovery
 * loads or makes the sealed seed file, initializeRecovery compares it with the server's key,
 * records the key and shows the code, and acknowledgeRecoveryKey deletes the file. A new sign-in
 * resets the session's fields but not the file, which is how an unconfirmed code comes back. The
 * earlier tests set the client's state through ChatClientTestAccess; the last two talk to a test
 * server.
 */
#include "account/auth.h"
#include "account/recoverycode.h"
#include "core/base64.h"
#include "core/chatclient.h"
#include "core/devicevault.h"
#include "core/secrets.h"
#include "server/accountrecords.h"
#include "tests/support/accounts.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/files.h"
#include "tests/support/profile.h"
#include "tests/support/testserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

#include <sodium.h>

namespace {

const QString user = QStringLiteral("alice");
const QString password = Accounts::kPassword;
const QString badCode = QStringLiteral("账户恢复密钥格式或校验码错误。");
const QString unreadable = QStringLiteral("无法打开本机待保存的恢复密钥。");
const QString unsaved = QStringLiteral("无法保存本机恢复密钥。");
// Must not be empty: without an instance id initializeRecovery does nothing, as
// unknownServerInstanceTouchesNothing checks.
const QString serverInstance = QStringLiteral("0123456789abcdef0123456789abcdef");

// Computed outside this code base (Python: hashlib, base64, the cryptography package's Ed25519).
const QByteArray vectorSeed = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// After the 5-character prefix come 48 base64url characters, 36 bytes: the 32 seed bytes first,
// then 4 check bytes. "AAEC" is 00 01 02, the start of vectorSeed.
const QString vectorCode = QStringLiteral("ZDR1-AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh_lgg3s");
const QString vectorPublic = QStringLiteral("A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg=");

QByteArray randomBytes(int size)
{
    // The buffer may start uninitialized because the next line fills all of it.
    QByteArray bytes(size, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return bytes;
}

QString recoveryKeyOf(const QByteArray& seed)
{
    // Only the public half is wanted, so the secret that signingKey returns is wiped at once. The
    // result is standard base64, the form in which the server holds the key.
    QByteArray publicKey;
    QByteArray secret = Recovery::signingKey(seed, publicKey);
    wipe(secret);
    return QString::fromLatin1(publicKey.toBase64());
}

using TestFiles::readAll;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as failure. Leaving the function closes the file, which flushes it
    // before a caller reads it.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

int modeOf(const QString& path)
{
    struct stat st {};
    // The mask drops the file type bits: 0100600 becomes 0600. -1 cannot be a masked mode, so a
    // missing file never passes for one.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString lastOf(const QSignalSpy& spy)
{
    // Gives the first argument of the latest emission, or a null string when there was none, so it
    // can also serve as the text of a QVERIFY2.
    return spy.isEmpty() ? QString() : spy.last().at(0).toString();
}

// A client in the state the sign-in leaves it in when it reaches the recovery step, without a
// server: own uid, device key, store file in the account folder and the server's instance id.
struct SignedIn {
    // Declared before the client, so it is there when the client is built and goes away after it.
    TempProfile profile;
    ChatClient client;
    ChatClientTestAccess access{client};
    QSignalSpy failed{&client, &ChatClient::failed};
    QSignalSpy shown{&client, &ChatClient::recoveryKeyGenerated};
    // Stays the same across signIn() calls; otherwise a seed file sealed in one session would not
    // open in the next.
    QByteArray key = randomBytes(32);
    QString uid = QStringLiteral("100000000001");

    SignedIn()
    {
        client.configure(QStringLiteral("127.0.0.1"), 1, QString());
        // The seed file and the store both go into this folder, so it has to exist before either
        // is written.
        QDir().mkpath(client.deviceDirectory(user));
        signIn(QString());
    }

    // A (new) sign-in at which the server reports `serverKey` as the account's recovery key.
    void signIn(const QString& serverKey)
    {
        // The reset comes first because the setters below fill in the fields of the new session.
        client.clearSession();
        // Building from pointer and size makes a deep copy; passing key itself could share its
        // buffer, since QByteArray is implicitly shared.
        access.setDeviceKey(QByteArray(key.constData(), key.size())); // the reset wipes its own copy
        access.setUid(uid);
        access.setStorePath(client.deviceDirectory(user) + QStringLiteral("/store.box"));
        access.setServerInstance(serverInstance);
        access.setRecoveryKey(serverKey);
    }

    QString seedPath() const { return client.deviceDirectory(user) + QStringLiteral("/recovery-pending.box"); }
};

}

class TestRecovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // sodium_init() returns 1 when the library was already initialized, so every result from 0 up
    // is a success.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void codeMatchesIndependentComputation()
    {
        QCOMPARE(Recovery::recoveryCode(vectorSeed), vectorCode);
        QCOMPARE(Recovery::seedFromCode(vectorCode), vectorSeed);
        QCOMPARE(recoveryKeyOf(vectorSeed), vectorPublic);
        // The marker shows that a refused seed, here 31 bytes instead of 32, leaves the output
        // parameter as it was.
        QByteArray publicKey = "untouched";
        QVERIFY(Recovery::signingKey(vectorSeed.left(31), publicKey).isEmpty());
        QCOMPARE(publicKey, QByteArray("untouched"));
    }

    void codeRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::newRow("zeros") << QByteArray(32, '\0');
        QTest::newRow("all ones, every sextet 63") << QByteArray(32, '\xff');
        // fb ef be is the bit pattern 111110 four times, which encodes as four dashes. Ten repeats
        // give 30 bytes and 40 dashes; two zero bytes fill the seed up to 32.
        QTest::newRow("every sextet 62") << QByteArray::fromHex("fbefbe").repeated(10) + QByteArray(2, '\0');
        QTest::newRow("random") << randomBytes(32);
    }

    void codeRoundTrip()
    {
        QFETCH(QByteArray, seed);
        const QString code = Recovery::recoveryCode(seed);
        // 5 prefix characters plus 48 for 36 bytes. 36 is a multiple of 3, so base64 needs no
        // padding.
        QCOMPARE(code.size(), 53);
        QVERIFY(code.startsWith(QStringLiteral("ZDR1-")));
        static const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{48}$"));
        QVERIFY2(urlSafe.match(code.mid(5)).hasMatch(), qPrintable(code));
        QCOMPARE(Recovery::seedFromCode(code), seed);
        // As typed or pasted: blanks and a line end around it.
        QCOMPARE(Recovery::seedFromCode(QStringLiteral("  ") + code + QStringLiteral("\t\n")), seed);
    }

    void refusedCodes_data()
    {
        QTest::addColumn<QString>("code");

        QString flipped = vectorCode;
        // Index 52 is the last of 53 characters. The condition makes sure the character really
        // changes: the final "s" becomes "A", while an "A" would become "B".
        flipped[52] = flipped[52] == u'A' ? u'B' : u'A';
        QString seedChanged = vectorCode;
        // This character carries the low two bits of seed byte 3. Turning "w" into "A" changes
        // that byte from 03 to 00, and the check bytes no longer fit.
        seedChanged[10] = seedChanged[10] == u'A' ? u'B' : u'A';
        const QString dashes = Recovery::recoveryCode(QByteArray::fromHex("fbefbe").repeated(10) + QByteArray(2, '\0'));
        // 256 one bits fill 42 whole sextets, so this code holds at least 42 underscores;
        // vectorCode has only one.
        const QString underscores = Recovery::recoveryCode(QByteArray(32, '\xff'));

        QTest::newRow("check byte changed") << flipped;
        QTest::newRow("seed byte changed") << seedChanged;
        QTest::newRow("lower-case prefix") << QStringLiteral("zdr1-") + vectorCode.mid(5);
        QTest::newRow("other version") << QStringLiteral("ZDR2-") + vectorCode.mid(5);
        QTest::newRow("52 characters") << vectorCode.chopped(1);
        QTest::newRow("54 characters") << vectorCode + u'A';
        QTest::newRow("standard alphabet plus") << QString(dashes).replace(u'-', u'+');
        // A decoder that took both alphabets would get the same bytes from this text, so the
        // alphabet itself has to be checked.
        QTest::newRow("standard alphabet slash") << QString(underscores).replace(u'_', u'/');
        // Still 53 characters long, so the length check alone would let it through.
        QTest::newRow("padding inside") << vectorCode.chopped(1) + u'=';
        // Replaces one character, 20 + 1 + 32 = 53, to keep the length right. Blanks are dropped
        // only at the ends, not within the code.
        QTest::newRow("blank inside") << vectorCode.left(20) + u' ' + vectorCode.mid(21);
        QTest::newRow("prefix only") << QStringLiteral("ZDR1-");
        QTest::newRow("empty") << QString();
    }

    // A wrong code never starts a sign-in: no session reset, nothing sent.
    void refusedCodes()
    {
        QFETCH(QString, code);
        // An empty result is the only sign of refusal; there is no separate error value.
        QVERIFY(Recovery::seedFromCode(code).isEmpty());

        TempProfile profile;
        ChatClient client;
        client.configure(QStringLiteral("127.0.0.1"), 1, QString());
        QSignalSpy failed(&client, &ChatClient::failed);
        // Compared after the call: an unchanged generation shows that recoverDevice did not reset
        // the session.
        const qint64 generation = client.sessionGeneration();
        client.recoverDevice(QStringLiteral("username:alice"), password, code);
        // Checked without running the event loop, so the refusal has to happen inside
        // recoverDevice itself.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(lastOf(failed), badCode);
        QCOMPARE(client.sessionGeneration(), generation);
    }

    // Made once, kept sealed and shown at every sign-in until the user confirms, then gone.
    void seedFileLifecycle()
    {
        SignedIn d;
        QByteArray seed;
        // The last argument says whether a missing seed may be made. With false, a missing file is
        // a normal answer and reports no failure.
        QVERIFY(!d.access.pendingRecovery(user, d.key, seed, false));
        QVERIFY(d.failed.isEmpty());

        QVERIFY(d.access.pendingRecovery(user, d.key, seed, true));
        QCOMPARE(seed.size(), 32);
        // Only the owner may read or write the file, although its content is sealed as well.
        QCOMPARE(modeOf(d.seedPath()), 0600);
        const QByteArray sealed = readAll(d.seedPath());
        // Sealing adds 40 bytes, so the file has 72.
        QCOMPARE(sealed.size(), 32 + 40);
        QVERIFY(!sealed.contains(seed));
        QByteArray again;
        // Allowed to make a seed, but one exists: it must be read back and the file left alone. A
        // second seed would not match a key already sent to the server.
        QVERIFY(d.access.pendingRecovery(user, d.key, again, true));
        QCOMPARE(again, seed);
        QCOMPARE(readAll(d.seedPath()), sealed);

        // The key went out with registration; the sign-in that follows shows its code.
        const QString code = Recovery::recoveryCode(seed);
        const QString recoveryKey = recoveryKeyOf(seed);
        // The server now reports the key of the pending seed, and that match is what lets
        // initializeRecovery show the code.
        d.signIn(recoveryKey);
        d.access.initializeRecovery(user, password);
        QCOMPARE(d.shown.size(), 1);
        QCOMPARE(lastOf(d.shown), code);
        QCOMPARE(d.access.pendingRecoveryFile(), d.seedPath());
        QCOMPARE(d.client.accountStore().value(QStringLiteral("accountRecoveryPublic")).toString(), recoveryKey);
        QCOMPARE(d.client.ownProfile().value(QStringLiteral("recoveryKey")).toString(), recoveryKey);
        QVERIFY(QFile::exists(d.seedPath()));

        // Not confirmed before the session ended: shown again.
        d.signIn(recoveryKey);
        // The reset forgets which file is waiting for confirmation, but the file itself stays on
        // disk.
        QVERIFY(d.access.pendingRecoveryFile().isEmpty());
        d.client.acknowledgeRecoveryKey(); // nothing shown in this session yet
        QVERIFY(QFile::exists(d.seedPath()));
        d.access.initializeRecovery(user, password);
        QCOMPARE(d.shown.size(), 2);
        QCOMPARE(lastOf(d.shown), code);

        d.client.acknowledgeRecoveryKey();
        QVERIFY(!QFile::exists(d.seedPath()));
        QVERIFY(d.access.pendingRecoveryFile().isEmpty());
        // A repeated confirmation has nothing left to delete and must not report a failure; the
        // last check of this test covers that.
        d.client.acknowledgeRecoveryKey();

        // Saved by the user: later sign-ins neither show nor make a seed.
        d.signIn(recoveryKey);
        // The server has a key and the file is gone. Making a new seed here would produce a code
        // that does not belong to the server's key.
        d.access.initializeRecovery(user, password);
        QCOMPARE(d.shown.size(), 2);
        QVERIFY(!QFile::exists(d.seedPath()));
        QVERIFY2(d.failed.isEmpty(), qPrintable(lastOf(d.failed)));
    }

    // A failed deletion can be confirmed again; a file someone else removed counts as deleted, or
    // the user could never confirm.
    void acknowledgeFailureThenFileGone()
    {
        SignedIn d;
        QByteArray seed;
        QVERIFY(d.access.pendingRecovery(user, d.key, seed, true));
        d.signIn(recoveryKeyOf(seed));
        d.access.initializeRecovery(user, password);
        QCOMPARE(d.shown.size(), 1);

        // Something that will not go away as a file does, even for a privileged user.
        QVERIFY(QFile::remove(d.seedPath()));
        // Puts a folder with a subfolder at the seed path. It cannot be unlinked like a file, nor
        // removed as a folder while it has content.
        QVERIFY(QDir().mkpath(d.seedPath() + QStringLiteral("/inside")));
        d.client.acknowledgeRecoveryKey();
        QCOMPARE(lastOf(d.failed), QStringLiteral("无法清除本机待交付的恢复密钥。"));
        // The path is kept after the failure; without it the second confirmation would have
        // nothing to act on.
        QCOMPARE(d.access.pendingRecoveryFile(), d.seedPath());

        QVERIFY(QDir(d.seedPath()).removeRecursively());
        d.failed.clear();
        d.client.acknowledgeRecoveryKey();
        QVERIFY(d.failed.isEmpty());
        QVERIFY(d.access.pendingRecoveryFile().isEmpty());
    }

    void seedFileThatDoesNotOpen_data()
    {
        QTest::addColumn<QByteArray>("content"); // sealed under the device key unless "foreign"
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<bool>("seal");
        // 985 bytes plus 40 for sealing make 1025, one over the limit.
        QTest::newRow("over 1024 bytes, sealed") << randomBytes(1025 - 40) << false << true;
        QTest::newRow("under another device key") << randomBytes(32) << true << true;
        // This row and the next open correctly under the device key, so only the check for exactly
        // 32 bytes can refuse them.
        QTest::newRow("31-byte seed") << randomBytes(31) << false << true;
        QTest::newRow("33-byte seed") << randomBytes(33) << false << true;
        // One byte less than the 40 that sealing adds, so it cannot even hold an empty sealed
        // message.
        QTest::newRow("truncated") << randomBytes(39) << false << false;
        // An empty file must not be treated like a missing one, or a new seed would be written
        // over it.
        QTest::newRow("empty") << QByteArray() << false << false;
    }

    void seedFileThatDoesNotOpen()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, foreign);
        QFETCH(bool, seal);
        SignedIn d;
        // The foreign key is random and kept nowhere, so the client has no way to open the file.
        const QByteArray bytes = seal ? DeviceVault::sealCache(content, foreign ? randomBytes(32) : d.key) : content;
        QVERIFY(writeFile(d.seedPath(), bytes));

        QByteArray seed;
        // Making a seed is allowed here, yet a file that does not open must not be replaced: the
        // server may already hold the key of the seed inside it.
        QVERIFY(!d.access.pendingRecovery(user, d.key, seed, true));
        QCOMPARE(lastOf(d.failed), unreadable);

        // Neither a server without a key nor one with a key gets anything, and the file stays.
        d.failed.clear();
        d.signIn(QString());
        d.access.initializeRecovery(user, password);
        QCOMPARE(lastOf(d.failed), unreadable);
        QCOMPARE(d.shown.size(), 0);
        QCOMPARE(readAll(d.seedPath()), bytes);
    }

    void seedFileThatCannotBeWritten()
    {
        SignedIn d;
        // rmdir() removes only empty folders, so this also shows that SignedIn has written no file
        // so far.
        QVERIFY(QDir().rmdir(d.client.deviceDirectory(user)));
        // A file in the folder's place blocks the write for every user, which permission bits
        // would not do for a privileged one.
        QVERIFY(writeFile(d.client.deviceDirectory(user), "not a folder"));
        QByteArray seed;
        QVERIFY(!d.access.pendingRecovery(user, d.key, seed, true));
        QCOMPARE(lastOf(d.failed), unsaved);
        // A seed that could not be saved must not be handed out, or its key could be registered
        // while its code is lost.
        QVERIFY(seed.isEmpty());
    }

    // The server holds the key of a seed this device does not have: nothing to show or send.
    void otherKeyOnServerLeavesFileAlone()
    {
        SignedIn d;
        QByteArray seed;
        QVERIFY(d.access.pendingRecovery(user, d.key, seed, true));
        const QByteArray before = readAll(d.seedPath());
        // The key of a fresh random seed, so it does not match the one in the file.
        d.signIn(recoveryKeyOf(randomBytes(32)));
        d.access.initializeRecovery(user, password);
        QCOMPARE(d.shown.size(), 0);
        QVERIFY(d.failed.isEmpty());
        QCOMPARE(readAll(d.seedPath()), before);
        // The store does not record the server's key either, since this device cannot show a code
        // for it.
        QVERIFY(!d.client.accountStore().contains(QStringLiteral("accountRecoveryPublic")));
    }

    void unknownServerInstanceTouchesNothing()
    {
        SignedIn d;
        // Takes back the id set by SignedIn. The server key is empty too, so with an id this call
        // would go on to make a seed.
        d.access.setServerInstance({});
        d.access.initializeRecovery(user, password);
        QVERIFY(!QFile::exists(d.seedPath()));
        QCOMPARE(d.shown.size(), 0);
    }

    // The commit carries the key to the store; a code the store never recorded is not shown.
    void failedCommitShowsNothing()
    {
        SignedIn d;
        QByteArray seed;
        QVERIFY(d.access.pendingRecovery(user, d.key, seed, true));
        d.signIn(recoveryKeyOf(seed));
        // The folder "missing" is not there, so the store cannot be written and the commit fails.
        d.access.setStorePath(d.client.deviceDirectory(user) + QStringLiteral("/missing/store.box"));
        d.access.initializeRecovery(user, password);
        QCOMPARE(d.shown.size(), 0);
        // No path is pending, so a confirmation in this session could not delete the seed. The
        // file stays for a later sign-in.
        QVERIFY(d.access.pendingRecoveryFile().isEmpty());
        QVERIFY(QFile::exists(d.seedPath()));
    }

    // An account without a key (made by a client that had none) gets one with recovery_set at
    // sign-in; a refusal keeps the seed, and the next sign-in offers the same key again.
    void registersKeyWithServer()
    {
        TestServer server;
        QVERIFY(server.ok());
        TempProfile profile;
        ChatClient client;
        server.configure(client);
        ChatClientTestAccess access(client);
        QSignalSpy shown(&client, &ChatClient::recoveryKeyGenerated);
        QSignalSpy failed(&client, &ChatClient::failed);
        const QString uid = Accounts::registerUser(server, client, user);
        QVERIFY(!uid.isEmpty());
        // The case under test needs an account without a key; otherwise the client would have
        // nothing to register.
        QVERIFY(AccountRecords::find(server.state(), uid).value(QStringLiteral("recoveryKey")).toString().isEmpty());

        // Set before the sign-in, because the sign-in itself may already send recovery_set.
        server.hooks().setReply(QStringLiteral("recovery_set"),
                                {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("invalid_credentials")}});
        client.authenticateDevice(QStringLiteral("username:") + user, password, false, QByteArray(), QString());
        // Ends on success or failure, so that a refused sign-in reports its message instead of
        // running into the timeout.
        QTRY_VERIFY(!client.uid().isEmpty() || !failed.isEmpty());
        QVERIFY2(!client.uid().isEmpty(), qPrintable(lastOf(failed)));
        // Until the sign-in takes its recovery step itself, this test takes it in its place.
        const bool signInRegisters = !access.serverInstance().isEmpty();
        // Relies on signInRegisters being read once, after the first sign-in. Asking again would
        // give another answer, because the else branch sets the instance id itself.
        const auto nextSignIn = [&] {
            if (signInRegisters) {
                client.authenticateDevice(QStringLiteral("username:") + user, password, false, QByteArray(), QString());
            } else {
                access.setServerInstance(AccountRecords::serverId(server.state()));
                access.initializeRecovery(user, password);
            }
        };
        if (!signInRegisters)
            nextSignIn();
        QTRY_COMPARE(server.hooks().requests(QStringLiteral("recovery_set")).size(), 1);
        QTRY_VERIFY(!failed.isEmpty());
        const QJsonObject refused = server.hooks().requests(QStringLiteral("recovery_set")).value(0);
        QCOMPARE(refused.value(QStringLiteral("password")).toString(), password);
        const QString offered = refused.value(QStringLiteral("recoveryKey")).toString();
        QCOMPARE(Base64::decodeCanonical(offered).size(), 32);
        QCOMPARE(shown.size(), 0);
        // After the refusal the client must not act as if the account had a key: nothing is shown
        // and no confirmation is pending.
        QVERIFY(access.recoveryKey().isEmpty());
        QVERIFY(access.pendingRecoveryFile().isEmpty());
        QVERIFY(QFile::exists(client.deviceDirectory(user) + QStringLiteral("/recovery-pending.box")));

        // Drops the prepared refusal and the recorded requests. The server now decides for itself,
        // and value(0) below is the new request.
        server.hooks().reset();
        nextSignIn();
        QTRY_COMPARE(shown.size(), 1);
        // The same key as before shows that the seed came from the kept file and was not made
        // anew.
        QCOMPARE(server.hooks().requests(QStringLiteral("recovery_set")).value(0).value(QStringLiteral("recoveryKey")).toString(),
                 offered);

        // Closes the circle: the code shown to the user leads back to the seed whose public key
        // the server has stored.
        const QByteArray seed = Recovery::seedFromCode(lastOf(shown));
        QCOMPARE(recoveryKeyOf(seed), offered);
        QCOMPARE(AccountRecords::find(server.state(), uid).value(QStringLiteral("recoveryKey")).toString(), offered);
        QCOMPARE(client.accountStore().value(QStringLiteral("accountRecoveryPublic")).toString(), offered);
        QCOMPARE(client.ownProfile().value(QStringLiteral("recoveryKey")).toString(), offered);
        QCOMPARE(access.pendingRecoveryFile(), client.deviceDirectory(user) + QStringLiteral("/recovery-pending.box"));
    }

    // A device that lost every trusted device proves the recovery key and is let in.
    void recoveredDeviceBecomesActive()
    {
        TestServer server;
        QVERIFY(server.ok());
        TempProfile first;
        ChatClient trusted;
        server.configure(trusted);
        ChatClientTestAccess trustedAccess(trusted);
        QSignalSpy shown(&trusted, &ChatClient::recoveryKeyGenerated);
        const QString uid = Accounts::signUp(server, trusted, user);
        QVERIFY(!uid.isEmpty());
        // An empty instance id means the sign-in did not take the recovery step, so it is run here
        // with the server's real id.
        if (trustedAccess.serverInstance().isEmpty()) {
            trustedAccess.setServerInstance(AccountRecords::serverId(server.state()));
            trustedAccess.initializeRecovery(user, password);
        }
        QTRY_COMPARE(shown.size(), 1);
        const QString code = lastOf(shown);
        // Confirming deletes the first device's seed file; from here on the test works from the
        // code alone.
        trusted.acknowledgeRecoveryKey();

        TempProfile second;
        ChatClient fresh;
        server.configure(fresh);
        ChatClientTestAccess freshAccess(fresh);
        QSignalSpy failed(&fresh, &ChatClient::failed);
        QSignalSpy requested(&fresh, &ChatClient::deviceRequested);
        QSignalSpy authenticated(&fresh, &ChatClient::authenticated);
        const QString identity = QStringLiteral("username:") + user;
        // Counted beforehand to find the right request later: after 3 earlier logins, the first
        // one sent by recoverDevice is at index 3.
        const qsizetype loginsBefore = server.hooks().requests(QStringLiteral("login")).size();
        fresh.recoverDevice(identity, password, QStringLiteral(" ") + code + u'\n');
        // Waits for whichever comes first: signed in, waiting for approval as a new device, or
        // failed. The branch below handles the second case.
        QTRY_VERIFY(!authenticated.isEmpty() || !requested.isEmpty() || !failed.isEmpty());
        QVERIFY2(failed.isEmpty(), qPrintable(lastOf(failed)));
        const QJsonObject login = server.hooks().requests(QStringLiteral("login")).value(loginsBefore);
        QCOMPARE(login.value(QStringLiteral("identity")).toString(), identity);

        if (authenticated.isEmpty()) {
            // The sign-in does not prove the key yet: the steps it will take, driven from here.
            const QByteArray seed = Recovery::seedFromCode(code);
            QString devicePublic;
            QString ticket;
            const QJsonObject pending = Accounts::provePending(server, fresh, user, 2, devicePublic, password, &ticket);
            QCOMPARE(pending.value(QStringLiteral("pending")), QJsonValue(true));
            const QString nonce = pending.value(QStringLiteral("pairingNonce")).toString();
            // Five lines joined by newlines, with none at the end. They tie the signature to this
            // server, account, device key and pairing nonce, so it does not fit another pairing.
            // The server must build the same bytes, so order and separators matter.
            const QByteArray text = QStringList{QStringLiteral("Zendra recovery v1"),
                                                pending.value(QStringLiteral("serverId")).toString(), uid,
                                                devicePublic, nonce}
                                        .join(u'\n')
                                        .toUtf8();
            QByteArray publicKey;
            QByteArray secret = Recovery::signingKey(seed, publicKey);
            // An Ed25519 signature always has crypto_sign_BYTES bytes, so the buffer is sized up
            // front and no length is asked for in the call.
            QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
            crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                                 reinterpret_cast<const unsigned char*>(text.constData()), quint64(text.size()),
                                 reinterpret_cast<const unsigned char*>(secret.constData()));
            wipe(secret);

            bool proved = false;
            freshAccess.rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("recovery_prove")},
                                        {QStringLiteral("ticket"), ticket},
                                        {QStringLiteral("key"), devicePublic},
                                        {QStringLiteral("pairingNonce"), nonce},
                                        {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())}},
                            [&](const QJsonObject&) {
                                proved = true;
                                // Runs only once the server has accepted the proof. The seed goes
                                // along with this sign-in, which uses the uid instead of the user
                                // name.
                                fresh.authenticateDevice(QStringLiteral("uid:") + uid, password, true, seed, QString());
                            },
                            nullptr, ChatClient::RequestFlag::None);
            QTRY_VERIFY(proved || !failed.isEmpty());
            QVERIFY2(failed.isEmpty(), qPrintable(lastOf(failed)));
        }
        QVERIFY2(Accounts::settleSignIn(fresh, failed), qPrintable(lastOf(failed)));
        QCOMPARE(fresh.uid(), uid);

        const QJsonArray devices = AccountRecords::find(server.state(), uid).value(QStringLiteral("devices")).toArray();
        bool active = false;
        // Key and status have to match in the same row; an active first device must not make up
        // for a pending new one.
        for (const QJsonValue& row : devices)
            active |= row.toObject().value(QStringLiteral("key")).toString() == fresh.publicKey()
                && row.toObject().value(QStringLiteral("status")).toString() == QLatin1String("active");
        QVERIFY(active);
        // Different keys show that the second client was added as a device of its own and did not
        // take over the first one's identity.
        QVERIFY(fresh.publicKey() != trusted.publicKey());
    }
};

QTEST_GUILESS_MAIN(TestRecovery)
#include "tst_recovery.moc"
