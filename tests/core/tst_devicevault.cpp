/*
 * Exercises DeviceVault from four sides: sealed caches, public key derivation, file saving, and
 * keys kept in a secret store. Before each test an in-memory store is installed globally and also
 * held by the fixture, so a test can call DeviceVault and then read or plant items in the same
 * store directly. Failure tests install another store in its place, and cleanup uninstalls
 * whichever is current. The cache tests rely on one layout, a 24-byte nonce, then a 16-byte tag
 * and the ciphertext, which one test rebuilds with libsodium alone.
 */
#include "core/devicevault.h"
#include "platform/secretstore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include "tests/support/files.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

using Status = SecretStore::Status;

using namespace TestFiles;

namespace {

// Compared in full with the error argument of DeviceVault::get, so a change of wording there must
// be repeated here.
const QString keyMessage = QStringLiteral(
    "设备密钥不可用，请检查系统密钥存储，或用受信设备批准新设备。若全部受信设备和备份恢复密钥均已丢失，旧记录可能无法恢复。");

// The buffer can start uninitialized because randombytes_buf overwrites all n bytes.
QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    randombytes_buf(b.data(), size_t(n));
    return b;
}

// Gives the bytes 0, 1, 2 and so on, the same in every run. counting(256) holds each byte value
// once, zero included; a shorter result is a prefix of a longer one, which the key length tests
// make use of.
QByteArray counting(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(i);
    return b;
}

// The file's bytes, or a mark no content equals when it cannot be read.
QByteArray contentsOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Answers every call with an error and counts what it was asked to do.
class BrokenStore final : public SecretStore {
public:
    // Must still be 0 after a failed lookup: a get that may create a key must not try to store one
    // then.
    int adds = 0;
    // Shows that a removal got as far as the store instead of being refused earlier because of its
    // names.
    int removes = 0;
    Status find(const QString&, const QString&, QByteArray& secret, QString& error) override
    {
        secret.clear();
        // The tests expect this text inside the warning that DeviceVault logs, so it ties the
        // warning to the store's own reason.
        error = QStringLiteral("store is down");
        return Status::Failed;
    }
    Status add(const QString&, const QString&, const QByteArray&, QString& error) override
    {
        ++adds;
        error = QStringLiteral("store is down");
        return Status::Failed;
    }
    Status remove(const QString&, const QString&, QString& error) override
    {
        ++removes;
        error = QStringLiteral("store is down");
        return Status::Failed;
    }
};

}

class TestDeviceVault : public QObject {
    Q_OBJECT

    std::shared_ptr<SecretStore> m_store;

    // Looks past DeviceVault into the store under the same service name, so a test sees what was
    // really stored. The error text is dropped because the status is enough for the callers.
    Status findItem(const QString& account, QByteArray& secret)
    {
        QString error;
        return m_store->find(DeviceVault::service, account, secret, error);
    }
    // A failing QCOMPARE returns from this helper only. The failure is recorded, but the calling
    // test runs on without the item.
    void addItem(const QString& account, const QByteArray& secret)
    {
        QString error;
        QCOMPARE(m_store->add(DeviceVault::service, account, secret, error), Status::Ok);
    }

private Q_SLOTS:
    // sodium_init gives 0 the first time, 1 when the library is already initialized and -1 on
    // failure, so both 0 and 1 pass.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    void init()
    {
        // Runs before every test function and every data row. The tests for missing items depend
        // on no earlier row having left anything behind.
        m_store = SecretStore::memory();
        SecretStore::install(m_store);
    }
    // Also runs after a failed test, so a broken store installed by one test does not reach the
    // next.
    void cleanup() { SecretStore::install(nullptr); }

    // ---- sealed caches

    void sealedCacheRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("binary") << counting(256);
        QTest::newRow("json") << QByteArray(R"({"messages":[{"text":"你好"}]})");
        // 1 << 20 is 1048576 bytes, so the sealed form has 1048616.
        QTest::newRow("one MiB") << randomBytes(1 << 20);
    }
    void sealedCacheRoundTrip()
    {
        QFETCH(QByteArray, plain);
        const QByteArray key = randomBytes(32);
        const QByteArray sealed = DeviceVault::sealCache(plain, key);
        // The 40 extra bytes are the 24-byte nonce and the 16-byte tag: an empty plaintext seals
        // to 40 bytes, a single byte to 41.
        QCOMPARE(sealed.size(), plain.size() + 40);
        // Old content in the output shows that opening replaces it and does not append to it.
        QByteArray out = "stale";
        QVERIFY(DeviceVault::openCache(sealed, key, out));
        QCOMPARE(out, plain);

        // Opened over its own bytes.
        QByteArray box = sealed;
        // The same buffer is input and output, and must shrink by 40 bytes to exactly the
        // plaintext.
        QVERIFY(DeviceVault::openCacheInPlace(box, key));
        QCOMPARE(box, plain);

        // Sealed into a buffer that held something else, longer or shorter.
        for (const qsizetype stale : {qsizetype(0), plain.size() / 2, plain.size() + 100}) {
            // For the 256-byte row the buffer starts with 0, 128 or 356 bytes while the result
            // needs 296, so it has to grow twice and shrink once. A missing resize would show in
            // the size, leftover 'z' bytes in the failed opening.
            QByteArray reused(stale, 'z');
            QVERIFY(DeviceVault::sealCache(plain, key, reused));
            QCOMPARE(reused.size(), plain.size() + 40);
            QVERIFY(DeviceVault::openCache(reused, key, out));
            QCOMPARE(out, plain);
        }
    }

    void tooShortNeverOpens_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("nothing") << 0;
        QTest::newRow("nonce only") << 24;
        // 24 + 16 - 1: a whole nonce, but a tag that lacks its last byte.
        QTest::newRow("one short of the minimum") << 39;
    }
    void tooShortNeverOpens()
    {
        QFETCH(int, size);
        const QByteArray key = randomBytes(32);
        const QByteArray sealed = DeviceVault::sealCache(QByteArray(), key);
        // Sealing nothing gives the smallest valid box. Checking its size first makes sure that
        // left(size) below really cuts something off, since left returns the whole array when
        // asked for more than it has.
        QCOMPARE(sealed.size(), 40);
        QByteArray out = "untouched";
        QVERIFY(!DeviceVault::openCache(sealed.left(size), key, out));
        // A box refused for its length leaves the output as it was. Callers must therefore go by
        // the return value and not by whether the output is empty.
        QCOMPARE(out, QByteArray("untouched"));
    }

    void everySealingTakesAFreshNonce()
    {
        const QByteArray key = randomBytes(32);
        const QByteArray plain = "same plaintext";
        const QByteArray a = DeviceVault::sealCache(plain, key);
        const QByteArray b = DeviceVault::sealCache(plain, key);
        // The first 24 bytes are the nonce. Under one key a repeated nonce would reuse the
        // keystream, and two boxes could then be combined to reveal the difference of their
        // plaintexts.
        QVERIFY(a.left(24) != b.left(24));
        // Key and plaintext are equal, so a difference after the nonce can come only from the
        // nonce having been used.
        QVERIFY(a.mid(24) != b.mid(24));
        QByteArray out;
        QVERIFY(DeviceVault::openCache(a, key, out));
        QCOMPARE(out, plain);
        QVERIFY(DeviceVault::openCache(b, key, out));
        QCOMPARE(out, plain);
    }

    void anyAlterationIsRefused()
    {
        const QByteArray key = randomBytes(32);
        const QByteArray plain = "account store";
        const QByteArray sealed = DeviceVault::sealCache(plain, key);
        QByteArray out;
        // The plaintext has 13 bytes and the box 53, so the loop covers nonce, tag and ciphertext
        // with 106 altered boxes in all.
        for (int i = 0; i < sealed.size(); ++i) {
            for (const char bit : {char(0x01), char(0x80)}) {
                QByteArray altered = sealed;
                // XOR with 0x01 or 0x80 flips the lowest or the highest bit and always changes the
                // byte: 0x00 becomes 0x01 or 0x80.
                altered[i] = char(altered[i] ^ bit);
                QVERIFY2(!DeviceVault::openCache(altered, key, out), qPrintable(QStringLiteral("byte %1").arg(i)));
                QVERIFY(!out.contains(plain));
                // This comes last for each altered box because a refused opening in place empties
                // the buffer, so that no caller can take the leftover bytes for plaintext.
                QVERIFY(!DeviceVault::openCacheInPlace(altered, key));
                QVERIFY(altered.isEmpty());
            }
        }
        // One byte less, one byte more and a different key must fail as well. The final opening of
        // the unchanged box shows that the refusals came from the changes and not from a bad box
        // or key.
        QVERIFY(!DeviceVault::openCache(sealed.chopped(1), key, out));
        QVERIFY(!DeviceVault::openCache(sealed + '\0', key, out));
        QVERIFY(!DeviceVault::openCache(sealed, randomBytes(32), out));
        QVERIFY(DeviceVault::openCache(sealed, key, out));
    }

    void cacheKeyIsTheLabelHashKeyedByTheSecret()
    {
        // Worked out here with libsodium directly: BLAKE2b-256 of the 31-byte label, keyed
        // with the caller's key; bytes 24 onward are secretbox_easy under it with the leading nonce.
        const QByteArray key = counting(32);
        const QByteArray plain = "known answer";
        const char label[] = "Akrrlj jufss zmkvakzfw feazh c2";
        unsigned char derived[32];
        // 31 counts the label without its terminating zero; sizeof label would be 32 and give
        // another hash. Changing the label or the length makes caches sealed earlier impossible to
        // open.
        QCOMPARE(crypto_generichash(derived, sizeof derived, reinterpret_cast<const unsigned char*>(label), 31,
                                    reinterpret_cast<const unsigned char*>(key.constData()), 32),
                 0);

        const QByteArray sealed = DeviceVault::sealCache(plain, key);
        QCOMPARE(sealed.size(), plain.size() + 40);
        // secretbox_easy writes the 16-byte tag followed by the ciphertext, without the nonce,
        // hence plain.size() + 16 here and mid(24) in the comparison.
        QByteArray expected(plain.size() + 16, Qt::Uninitialized);
        // The nonce argument points at the start of the sealed box; libsodium reads exactly 24
        // bytes from there.
        QCOMPARE(crypto_secretbox_easy(reinterpret_cast<unsigned char*>(expected.data()),
                                       reinterpret_cast<const unsigned char*>(plain.constData()), quint64(plain.size()),
                                       reinterpret_cast<const unsigned char*>(sealed.constData()), derived),
                 0);
        QCOMPARE(sealed.mid(24).toHex(), expected.toHex());

        // And the other way: a cache made by hand under the derived key opens.
        unsigned char nonce[24];
        randombytes_buf(nonce, sizeof nonce);
        QByteArray byHand(reinterpret_cast<const char*>(nonce), 24);
        // 24 + 12 + 16 = 52 bytes. Resizing keeps the nonce already at the front, and the box is
        // then written right behind it.
        byHand.resize(24 + plain.size() + 16);
        crypto_secretbox_easy(reinterpret_cast<unsigned char*>(byHand.data()) + 24,
                              reinterpret_cast<const unsigned char*>(plain.constData()), quint64(plain.size()), nonce,
                              derived);
        QByteArray out;
        QVERIFY(DeviceVault::openCache(byHand, key, out));
        QCOMPARE(out, plain);

        // The raw key is never the box key.
        crypto_secretbox_easy(reinterpret_cast<unsigned char*>(byHand.data()) + 24,
                              reinterpret_cast<const unsigned char*>(plain.constData()), quint64(plain.size()), nonce,
                              reinterpret_cast<const unsigned char*>(key.constData()));
        QVERIFY(!DeviceVault::openCache(byHand, key, out));
    }

    void keysOfTheWrongLengthAreRefused_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("none") << 0;
        QTest::newRow("16") << 16;
        QTest::newRow("31") << 31;
        QTest::newRow("33") << 33;
        QTest::newRow("64") << 64;
    }
    void keysOfTheWrongLengthAreRefused()
    {
        // An empty key would give an unkeyed hash: a cache key anyone could compute.
        QFETCH(int, length);
        const QByteArray key = counting(length);
        // A real box has at least 40 bytes, so an empty result can only mean refusal.
        QVERIFY(DeviceVault::sealCache("secret", key).isEmpty());
        // Sealed with a valid key, so the length of the other key is the only thing wrong.
        // counting(33) and counting(64) begin with the same 32 bytes as the valid key: code that
        // cut a long key down to size would open the box and fail here.
        const QByteArray sealed = DeviceVault::sealCache("secret", counting(32));
        QByteArray out;
        QVERIFY(!DeviceVault::openCache(sealed, key, out));
        QVERIFY(out.isEmpty());
    }

    // ---- public key

    void publicKey_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QByteArray>("expected");
        // RFC 7748, section 6.1 (Alice).
        QTest::newRow("RFC 7748")
            << QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
            << QByteArray::fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // A secret that is not exactly 32 bytes long gives an empty public key; it is neither
        // padded nor cut.
        QTest::newRow("31 bytes") << counting(31) << QByteArray();
        QTest::newRow("33 bytes") << counting(33) << QByteArray();
    }
    void publicKey()
    {
        QFETCH(QByteArray, secret);
        QFETCH(QByteArray, expected);
        // Compared as hex so that a mismatch prints readable text.
        QCOMPARE(DeviceVault::publicKey(secret).toHex(), expected.toHex());
    }

    // ---- save

    void saveLeavesAnOwnerOnlyFile_data()
    {
        QTest::addColumn<int>("before"); // -1: no file yet
        QTest::newRow("new file") << -1;
        QTest::newRow("group and world readable") << 0644;
        QTest::newRow("world writable") << 0666;
        QTest::newRow("already owner only") << 0600;
        // The owner has no write permission here, yet the save must succeed and leave 0600 behind.
        QTest::newRow("read only") << 0400;
    }
    void saveLeavesAnOwnerOnlyFile()
    {
        QFETCH(int, before);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store.box"));
        if (before >= 0) {
            // chmod sets the starting mode in a second step because, unlike the mode given when a
            // file is created, it is not narrowed by the umask.
            QVERIFY(writeFile(path, "old", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(before)), 0);
        }
        // With no umask a file nobody narrowed would come out world-writable.
        const mode_t oldMask = ::umask(0);
        // The result is kept until the old umask is back. The umask belongs to the whole process,
        // and a failing QVERIFY would return before restoring it.
        const bool saved = DeviceVault::save(path, "new content");
        ::umask(oldMask);
        QVERIFY(saved);
        QCOMPARE(contentsOf(path), QByteArray("new content"));
        QCOMPARE(modeOf(path), 0600);
        // Hidden files are listed too, so a temporary file left next to the target would be
        // noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("store.box")});
    }

    void failedSaveKeepsThePreviousFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("disk full") << QStringLiteral("disk full");
        QTest::newRow("name too long for a temporary file") << QStringLiteral("long name");
        QTest::newRow("target is a folder") << QStringLiteral("folder");
        QTest::newRow("folder missing") << QStringLiteral("missing");
        QTest::newRow("no path") << QStringLiteral("empty");
    }
    void failedSaveKeepsThePreviousFile()
    {
        QFETCH(QString, fault);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("store.box"));
        // 250 characters fit the usual limit of 255 bytes for a file name, so the old file can be
        // created, but a temporary name more than five characters longer cannot.
        if (fault == QLatin1String("long name"))
            path = dir.filePath(QString(250, u'a'));
        else if (fault == QLatin1String("missing"))
            path = dir.filePath(QStringLiteral("gone/store.box"));
        else if (fault == QLatin1String("empty"))
            path.clear();

        const QByteArray old = "previous store";
        // The inner folder keeps the target from being an empty directory, and its survival is
        // checked after the save.
        if (fault == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inner")));
        else if (!path.isEmpty() && fault != QLatin1String("missing"))
            QVERIFY(writeFile(path, old, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // Taken before the save and compared with the listing afterwards, so anything added or
        // lost in the folder shows up.
        const QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        // ignoreMessage also fails the test when the message does not come, so each fault with a
        // path must log a warning. The system's text is escaped because it may hold characters
        // special to a regular expression.
        if (fault == QLatin1String("disk full")) // the system's reason, not Qt's "Unknown error"
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(qt_error_string(EFBIG))));
        else if (!path.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
        bool saved = false;
        if (fault == QLatin1String("disk full")) {
            // 4096 bytes cannot fit under the limit, and the write fails with EFBIG, the reason
            // expected in the warning. The inner scope ends the limit object before the checks
            // run.
            FileSizeLimit limit(64);
            saved = DeviceVault::save(path, QByteArray(4096, 'n'));
        } else {
            saved = DeviceVault::save(path, QByteArray(4096, 'n'));
        }
        QVERIFY(!saved);
        if (fault == QLatin1String("folder"))
            QVERIFY(QFileInfo(path + QStringLiteral("/inner")).isDir());
        else if (!path.isEmpty() && fault != QLatin1String("missing"))
            QCOMPARE(contentsOf(path), old);
        // No temporary file is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
    }

    // ---- keys in the secret store

    void getCreatesOnceAndReturnsTheSameKey()
    {
        QTemporaryDir dir;
        const QString account = QStringLiteral("serverkey/userhash");
        // Passed as the path argument and checked at the end: keys go to the store, and nothing
        // may appear here.
        const QString unused = dir.filePath(QStringLiteral("never-made"));
        QByteArray first = "stale";
        QString error;
        QVERIFY(DeviceVault::get(account, unused, true, first, error));
        QCOMPARE(first.size(), 32);
        QCOMPARE(error, keyMessage); // set also on success
        QByteArray stored;
        // Read directly from the store, which shows that the returned key was saved and not just
        // generated.
        QCOMPARE(findItem(account, stored), Status::Ok);
        QCOMPARE(stored, first);

        QByteArray again;
        // Permission to create must not replace an item that exists; a new key would no longer
        // open what was sealed under the old one.
        QVERIFY(DeviceVault::get(account, unused, true, again, error));
        QCOMPARE(again, first);
        QVERIFY(DeviceVault::get(account, unused, false, again, error));
        QCOMPARE(again, first);
        QVERIFY(!QFileInfo::exists(unused));

        // Another account gets another key.
        QByteArray other;
        // The longer account name begins with the first one, so matching by prefix would wrongly
        // return the first key.
        QVERIFY(DeviceVault::get(account + QStringLiteral("/scope"), unused, true, other, error));
        QVERIFY(other != first);
    }

    void getWithoutCreateLeavesAMissingItemMissing()
    {
        QByteArray key = "stale";
        QString error;
        QVERIFY(!DeviceVault::get(QStringLiteral("serverkey/nobody"), QString(), false, key, error));
        // The stale content must be gone, so a caller that overlooks the result does not go on
        // with an old key.
        QVERIFY(key.isEmpty());
        QCOMPARE(error, keyMessage);
        QByteArray stored;
        QCOMPARE(findItem(QStringLiteral("serverkey/nobody"), stored), Status::NotFound);
    }

    void getReportsAnItemOfAnotherLength()
    {
        addItem(QStringLiteral("serverkey/short"), counting(16));
        QByteArray key;
        QString error;
        QVERIFY(!DeviceVault::get(QStringLiteral("serverkey/short"), QString(), true, key, error));
        // The 16 bytes found are handed out although the call fails, so a non-empty key is no sign
        // of success. The stored item must stay as it is even though creating was allowed.
        QCOMPARE(key, counting(16));
        QCOMPARE(error, keyMessage);
        QByteArray stored;
        QCOMPARE(findItem(QStringLiteral("serverkey/short"), stored), Status::Ok);
        QCOMPARE(stored, counting(16));
    }

    void getNeverCreatesWhenTheStoreFails()
    {
        auto broken = std::make_shared<BrokenStore>();
        SecretStore::install(broken);
        QByteArray key = "stale";
        QString error;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("store is down")));
        // A failed lookup does not mean that the item is missing. Creating a key now could replace
        // one that is merely out of reach for the moment.
        QVERIFY(!DeviceVault::get(QStringLiteral("serverkey/user"), QString(), true, key, error));
        QVERIFY(key.isEmpty());
        QCOMPARE(error, keyMessage);
        QCOMPARE(broken->adds, 0);
    }

    void getFailsWithoutASecretService()
    {
        // Nothing selected and no Secret Service: no key, and no quiet fallback to files.
        SecretStore::install(nullptr);
        QTemporaryDir dir;
        const QByteArray oldSetting = qgetenv("ZENDRA_SECRET_STORE");
        const QByteArray oldBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("ZENDRA_SECRET_STORE");
        // Points the session bus at a socket path inside the temporary folder where nothing
        // exists, so no bus of the machine running the test can answer.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.filePath(QStringLiteral("no-bus"))));
        QByteArray key;
        QString error;
        QByteArray secret;
        QString storeError;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("secret store lookup failed")));
        // Both outcomes go into locals and are checked only after the environment calls below,
        // because a failing check returns at once.
        const bool got = DeviceVault::get(QStringLiteral("serverkey/user"), QString(), true, key, error);
        const Status status =
            SecretStore::current()->find(DeviceVault::service, QStringLiteral("serverkey/user"), secret, storeError);
        qputenv("ZENDRA_SECRET_STORE", oldSetting);
        qputenv("DBUS_SESSION_BUS_ADDRESS", oldBus);
        QVERIFY(!got);
        QVERIFY(key.isEmpty());
        QCOMPARE(error, keyMessage);
        // Failed and not NotFound: an unreachable service must not look like an absent key, which
        // would permit creating one.
        QCOMPARE(status, Status::Failed);
    }

    // ---- credential peppers

    void forgetCredentialPepper_data()
    {
        // present decides whether the item is planted first, result is the expected return value,
        // and remains tells whether the item is still there afterwards.
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("remains");
        const QString pepper = QStringLiteral("local-credentials/credentials-v1/abc");
        const QString keys = QStringLiteral("/profile/credentials-v1/keys-abc");
        QTest::newRow("pepper deleted") << pepper << keys << true << true << false;
        // Counts as success because the wanted state, no such item, already holds.
        QTest::newRow("already gone") << pepper << keys << false << true << false;
        QTest::newRow("device key account") << QStringLiteral("serverkey/userhash") << keys << true << false << true;
        // The account must start with "local-credentials/", slash included; the bare word is
        // refused.
        QTest::newRow("prefix without slash") << QStringLiteral("local-credentials") << keys << true << false << true;
        QTest::newRow("folder not keys-") << pepper << QStringLiteral("/profile/credentials-v1/abc") << true << false
                                          << true;
        // Only the last part of the path counts. Here that is "create.lock", so the "keys-" folder
        // above it does not help.
        QTest::newRow("keys- only higher up") << pepper << QStringLiteral("/profile/keys-abc/create.lock") << true
                                              << false << true;
    }
    void forgetCredentialPepper()
    {
        QFETCH(QString, account);
        QFETCH(QString, path);
        QFETCH(bool, present);
        QFETCH(bool, result);
        QFETCH(bool, remains);
        if (present)
            addItem(account, counting(32));
        QCOMPARE(DeviceVault::forgetCredentialPepper(account, path), result);
        QByteArray stored;
        // On a refusal the item must still be there: a false result with the item gone would mean
        // that a key was lost by mistake.
        QCOMPARE(findItem(account, stored), remains ? Status::Ok : Status::NotFound);
    }

    void forgetCredentialPepperFailsWhenTheStoreFails()
    {
        auto broken = std::make_shared<BrokenStore>();
        SecretStore::install(broken);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("store is down")));
        // Both names pass the checks on account and path, so the false result comes from the
        // store, as the one counted removal confirms.
        QVERIFY(!DeviceVault::forgetCredentialPepper(QStringLiteral("local-credentials/x/y"),
                                                     QStringLiteral("/p/keys-y")));
        QCOMPARE(broken->removes, 1);
    }
};

// Needs no display. The moc file is included below because a class with Q_OBJECT is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestDeviceVault)
#include "tst_devicevault.moc"
