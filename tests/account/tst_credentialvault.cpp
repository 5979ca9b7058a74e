/*
 * Drives a CredentialVault against a temporary profile, a test clock and an in-memory secret
 * store, and checks both the signals it emits and the JSON record it leaves on disk. A test
 * typically stores an account password under a local secret, edits the record or swaps the store
 * behind the vault's back, then unlocks and compares the outcome. Watch collects the four outcome
 * signals and waits until no key derivation is running, so it has to exist before the call it
 * observes. The record path and the secret store's account name are rebuilt here from the same
 * hashed server and account, which ties these tests to the on-disk layout. The fixture replaces
 * profile, clock and store for each test, and waits for leftover derivations before taking them
 * down.
 */
#include "account/credentialvault.h"
#include "core/devicevault.h"
#include "platform/secretstore.h"
#include "tests/support/privatehome.h"
#include "tests/support/profile.h"
#include "tests/support/testclock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <sodium.h>
#include <sys/stat.h>

#include <memory>

using Status = SecretStore::Status;

namespace {

const QString server = QStringLiteral("chat.example.org:7443");
const QString uid = QStringLiteral("u-7f3a9c");
const QString identity = QStringLiteral("alice");
// Mixes ASCII with non-ASCII characters, so a round trip through the vault also proves that the
// text encoding survives sealing and opening.
const QString accountPassword = QStringLiteral("Zk8#mQ2w-口令-vT9x");
const QString localSecret = QStringLiteral("local-unlock-1");
const QString password = QStringLiteral("password");

// The three messages are compared literally with the first argument of the failed signal, so
// rewording one in the vault means changing it here as well. The generic text is expected for a
// wrong secret, a damaged record, a held lock and an unreachable store alike, which means the
// caller cannot tell these apart.
const QString generic = QStringLiteral("本机验证失败。可重试、选择其他方式，或手动输入账号口令。");
const QString badInput = QStringLiteral("请检查本机解锁方式及输入。密码至少 10 个字符，手势至少连接 6 个不同的点。");
const QString throttled = QStringLiteral("本机验证尝试过于频繁，请稍后再试或手动登录。");

// Lowercase hex of the SHA-256 over the UTF-8 bytes, 64 characters long. Paths, alias lists and
// secret store names are all compared with this form, so a change of case or encoding would break
// every lookup at once.
QString sha(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Records are filed under the uid, not the sign-in identity. The identity appears as a hash in the
// record's alias list, which is how a lookup by identity still reaches this file.
QString recordPath(const QString& base, const QString& account = uid)
{
    return base + QLatin1String("/credentials-v1/") + sha(server) + u'/' + sha(account) + QLatin1String(".json");
}

// Uses the same two hashes as the record path but without the .json ending, so each server and
// account pair has its own pepper.
QString pepperAccount(const QString& account = uid)
{
    return QLatin1String("local-credentials/") + sha(server) + u'/' + sha(account);
}

// Returns -1 when the file cannot be examined, which matches no real mode and so fails the
// comparison. The mask keeps the setuid, setgid and sticky bits, so comparing with 0600 also
// demands that those are clear.
int modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// An unreadable or missing file gives an empty array, the same as an empty file. Where that
// difference matters, a test has to check existence separately.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(fileBytes(path)).object();
}

// Truncates and rewrites the file in place and creates no folders, so the parent must exist
// already. Overwriting leaves the permissions of an existing file as they were.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool writeJson(const QString& path, const QJsonObject& object)
{
    return writeBytes(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A missing file, invalid JSON and an absent method all end in an empty object, because each
// lookup falls back to an empty value. A check that a field is absent therefore does not prove
// that the record exists.
QJsonObject entryOf(const QString& path, const QString& method = password)
{
    return readJson(path).value(QLatin1String("methods")).toObject().value(method).toObject();
}

// JSON objects are values, so the changed entry has to be put back into the methods and the
// methods back into the record before writing. A method that is not there yet starts as an empty
// object and is added, which is how a biometric entry gets into a record.
bool editEntry(const QString& path, const std::function<void(QJsonObject&)>& edit, const QString& method = password)
{
    QJsonObject rec = readJson(path);
    QJsonObject methods = rec.value(QLatin1String("methods")).toObject();
    QJsonObject entry = methods.value(method).toObject();
    edit(entry);
    methods.insert(method, entry);
    rec.insert(QStringLiteral("methods"), methods);
    return writeJson(path, rec);
}

// Takes the number of raw bytes, not of characters: 16 bytes become 24 Base64 characters. The
// buffer starts uninitialized because randombytes_buf fills all of it.
QString randomBase64(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    randombytes_buf(b.data(), size_t(n));
    return QString::fromLatin1(b.toBase64());
}

// Every signal of one vault, and a wait that also outlasts abandoned derivations, so a stale
// result that was not dropped would show up as an extra signal.
struct Watch {
    // The spies record from construction onward. Some signals, such as canceled, arrive before the
    // vault call returns, so a Watch built after the call would miss them.
    explicit Watch(CredentialVault& vault)
        : stored(&vault, &CredentialVault::stored)
        , unlocked(&vault, &CredentialVault::unlocked)
        , failed(&vault, &CredentialVault::failed)
        , canceled(&vault, &CredentialVault::canceled)
    {
    }
    int total() const { return int(stored.count() + unlocked.count() + failed.count() + canceled.count()); }
    // Waits for at least count signals and for the derivation counter to reach zero, for up to a
    // minute, and returns false on timeout. Both conditions matter: after a cancel the signal is
    // there at once while the derivation may still run. Since more signals than count also satisfy
    // it, callers compare total() afterwards to catch extras.
    bool settle(int count = 1)
    {
        return QTest::qWaitFor([&] { return total() >= count && CredentialVault::derivationsRunning() == 0; },
                               60000);
    }
    // Gives the text of the latest failure, or a null string if there was none, so comparing it
    // with an expected message also proves that the failed signal was emitted.
    QString failure() const { return failed.isEmpty() ? QString() : failed.last().at(0).toString(); }

    QSignalSpy stored;
    QSignalSpy unlocked;
    QSignalSpy failed;
    QSignalSpy canceled;
};

// A keychain that cannot be reached.
class UnreachableStore final : public SecretStore {
public:
    // Answers Failed rather than NotFound. NotFound is the ordinary reply once a pepper has been
    // removed, whereas Failed leaves open whether one exists, and the vault has to treat the two
    // differently.
    Status find(const QString&, const QString&, QByteArray& secret, QString& error) override
    {
        secret.clear();
        error = QStringLiteral("unreachable");
        return Status::Failed;
    }
    Status add(const QString&, const QString&, const QByteArray&, QString& error) override
    {
        error = QStringLiteral("unreachable");
        return Status::Failed;
    }
    Status remove(const QString&, const QString&, QString& error) override
    {
        error = QStringLiteral("unreachable");
        return Status::Failed;
    }
};

}

// Each slot gets a fresh profile, clock and store from init(), and functions ending in _data
// supply the rows for the slot of the same name. Qt Test runs init() and cleanup() around each
// row, so rows share no records.
class TestCredentialVault : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProfile> m_profile;
    std::unique_ptr<TestClock> m_clock;
    // Kept beside the installed store so that the tests can look at its contents directly. It
    // still refers to the in-memory store after a test has installed another one.
    std::shared_ptr<SecretStore> m_store;

    // Dereferences the profile, so it works only between init() and cleanup().
    QString path(const QString& account = uid) const { return recordPath(m_profile->path(), account); }

    // Asks the in-memory store directly instead of going through the vault, so the result shows
    // what was really kept there. The status separates a missing pepper from an existing one.
    Status pepper(QByteArray& bytes, const QString& account = uid)
    {
        QString error;
        return m_store->find(DeviceVault::service, pepperAccount(account), bytes, error);
    }

    // A record of the stored shape whose box no secret opens: enough for every check made
    // before a key is derived.
    static QJsonObject unopenedEntry()
    {
        return QJsonObject{{QStringLiteral("box"), randomBase64(72)}, {QStringLiteral("salt"), randomBase64(16)},
                           {QStringLiteral("alias"), QString()}, {QStringLiteral("wrapped"), QString()}};
    }
    // The extra members go in last and replace defaults of the same name; passing "methods", for
    // example, swaps out the whole method table. The alias list holds just the uid, so a lookup by
    // identity does not find this record. The folder is created here because no vault has stored
    // anything yet.
    bool writeRecord(const QJsonObject& entry, const QJsonObject& extra = {})
    {
        QJsonObject rec{{QStringLiteral("v"), 1},
                        {QStringLiteral("aliases"), QJsonArray{sha(uid)}},
                        {QStringLiteral("tag"), randomBase64(32)},
                        {QStringLiteral("methods"), QJsonObject{{password, entry}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            rec.insert(it.key(), it.value());
        return QDir().mkpath(QFileInfo(path()).absolutePath()) && writeJson(path(), rec);
    }

    // Runs a complete store and waits for it, and succeeds only if stored is the single signal
    // seen. A Watch of its own keeps these signals out of the counts a test makes later.
    bool storeAs(CredentialVault& vault, const QString& accountPw = accountPassword, const QString& secret = localSecret)
    {
        Watch w(vault);
        vault.store(server, identity, uid, accountPw, password, secret);
        return w.settle() && w.stored.count() == 1 && w.total() == 1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // sodium_init returns 0 the first time, 1 if the library was already set up and -1 on
        // failure, so both 0 and 1 are accepted. It has to come before randombytes_buf is used for
        // test data.
        QVERIFY(sodium_init() >= 0);
        // Redirects the standard locations to test folders, so the test that falls back to the
        // local data folder does not touch a user's real records.
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        // Profile, clock and store are in place before any test body creates a vault, so its first
        // operation already sees the temporary folder, the controlled time and the empty store.
        m_profile = std::make_unique<TempProfile>();
        m_clock = std::make_unique<TestClock>();
        m_store = SecretStore::memory();
        SecretStore::install(m_store);
    }

    void cleanup()
    {
        // A derivation left running would read the next test's secret store.
        QTRY_COMPARE_WITH_TIMEOUT(CredentialVault::derivationsRunning(), 0, 60000);
        // The store is uninstalled and the clock and profile are dropped only after the wait
        // above, since a running derivation may still use them.
        SecretStore::install(nullptr);
        m_clock.reset();
        m_profile.reset();
    }

    // ---- storing

    void storeChecksItsInput_data()
    {
        QTest::addColumn<QString>("srv");
        QTest::addColumn<QString>("ident");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("accountPw");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("accepted");

        const QString pw = accountPassword;
        QTest::newRow("local password of 10") << server << identity << uid << pw << password << QString(10, u'a') << true;
        // The limits count characters, not bytes: 512 of this character take 1536 bytes in UTF-8
        // and are still accepted, while 513 ASCII letters are refused below.
        QTest::newRow("local password of 512") << server << identity << uid << pw << password << QString(512, u'密') << true;
        QTest::newRow("account password of 4096") << server << identity << uid << QString(4096, u'p') << password << localSecret << true;
        QTest::newRow("local password of 9") << server << identity << uid << pw << password << QString(9, u'a') << false;
        QTest::newRow("local password of 513") << server << identity << uid << pw << password << QString(513, u'a') << false;
        // Pairs with the accepted row of 4096 characters, so the two pin the upper limit exactly,
        // as 9 and 10 or 512 and 513 do for the local secret.
        QTest::newRow("account password of 4097") << server << identity << uid << QString(4097, u'p') << password << localSecret << false;
        QTest::newRow("empty account password") << server << identity << uid << QString() << password << localSecret << false;
        QTest::newRow("empty identity") << server << QString() << uid << pw << password << localSecret << false;
        QTest::newRow("empty account") << server << identity << QString() << pw << password << localSecret << false;
        QTest::newRow("empty server") << QString() << identity << uid << pw << password << localSecret << false;
        // A well-formed gesture, but no gesture unlock exists here.
        QTest::newRow("gesture") << server << identity << uid << pw << QStringLiteral("gesture") << QStringLiteral("012345") << false;
        QTest::newRow("biometric") << server << identity << uid << pw << QStringLiteral("biometric") << QString() << false;
        QTest::newRow("unknown method") << server << identity << uid << pw << QStringLiteral("pin") << localSecret << false;
    }

    void storeChecksItsInput()
    {
        QFETCH(QString, srv);
        QFETCH(QString, ident);
        QFETCH(QString, account);
        QFETCH(QString, accountPw);
        QFETCH(QString, method);
        QFETCH(QString, secret);
        QFETCH(bool, accepted);

        CredentialVault vault;
        Watch w(vault);
        vault.store(srv, ident, account, accountPw, method, secret);
        QVERIFY(w.settle());
        QCOMPARE(w.total(), 1);
        if (!accepted) {
            QCOMPARE(w.failure(), badInput);
            // Refused input must leave no trace, not even the credentials folder, so the check has
            // to come before any directory is created.
            QVERIFY(!QFileInfo::exists(m_profile->path() + QLatin1String("/credentials-v1")));
            return;
        }
        QCOMPARE(w.stored.count(), 1);
        QCOMPARE(vault.methods(server, uid), QStringList{password});

        // A stored signal alone does not show that the secret was sealed intact. Unlocking with
        // the same secret and comparing the password proves that the longest accepted values are
        // not cut short.
        Watch u(vault);
        vault.unlock(server, uid, password, secret);
        QVERIFY(u.settle());
        QCOMPARE(u.unlocked.count(), 1);
        QCOMPARE(u.unlocked.first().at(1).toString(), accountPw);
    }

    void onlyPasswordIsAvailable()
    {
        CredentialVault vault;
        QVERIFY(vault.available(password));
        // The empty name and the capitalized "Password" show that the method name is matched
        // exactly, with no default and no case folding.
        for (const char* method : {"biometric", "gesture", "", "Password"})
            QVERIFY2(!vault.available(QString::fromLatin1(method)), method);
    }

    void recordIsOwnerOnlyAndSealed()
    {
        CredentialVault vault;
        QVERIFY(storeAs(vault));

        const QString file = path();
        QCOMPARE(modeOf(file), 0600);

        // No form of either secret anywhere below the credentials folder.
        const QList<QByteArray> needles{accountPassword.toUtf8(), localSecret.toUtf8(),
                                        accountPassword.toUtf8().toBase64(), localSecret.toUtf8().toBase64()};
        QDirIterator it(m_profile->path() + QLatin1String("/credentials-v1"), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QByteArray content = fileBytes(it.next());
            ++files;
            for (const QByteArray& needle : needles)
                QVERIFY2(!content.contains(needle), qPrintable(it.filePath()));
        }
        // Without this check an empty folder would pass, since the loop above would never run.
        QVERIFY(files >= 1);

        const QJsonObject rec = readJson(file);
        QCOMPARE(rec.value(QLatin1String("v")).toInt(), 1);
        // The uid's hash comes first and the identity's second. The extra parentheses keep the
        // comma inside the braces from splitting the macro's arguments.
        QCOMPARE(rec.value(QLatin1String("aliases")).toArray(), (QJsonArray{sha(uid), sha(identity)}));
        QCOMPARE(QByteArray::fromBase64(rec.value(QLatin1String("tag")).toString().toLatin1()).size(), 32);
        const QJsonObject entry = entryOf(file);
        QCOMPARE(QByteArray::fromBase64(entry.value(QLatin1String("salt")).toString().toLatin1()).size(), 16);
        QVERIFY(QByteArray::fromBase64(entry.value(QLatin1String("box")).toString().toLatin1()).size() > 40);
        QCOMPARE(entry.value(QLatin1String("alias")).toString(), QString());
        QCOMPARE(entry.value(QLatin1String("wrapped")).toString(), QString());
        // A fresh entry carries no counter and no waiting time; both appear with the first counted
        // unlock attempt.
        QVERIFY(!entry.contains(QLatin1String("attempts")));
        QVERIFY(!entry.contains(QLatin1String("next")));

        // The pepper lives in the secret store, not in the profile.
        QByteArray bytes;
        QCOMPARE(pepper(bytes), Status::Ok);
        QCOMPARE(bytes.size(), 32);
        QVERIFY(QFileInfo(file).absoluteDir().exists(QLatin1String("keys-") + sha(uid)));
    }

    void storingAgain_data()
    {
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QStringList>("methodsAfter");
        // The other entry seals the account password as well, so it stays useful only while that
        // password is unchanged. The tag follows the same rule: it is kept for the same password
        // and replaced for a new one.
        QTest::newRow("same account password keeps other methods")
            << accountPassword << QStringList{QStringLiteral("biometric"), password};
        QTest::newRow("new account password drops them") << QStringLiteral("a-new-account-password") << QStringList{password};
    }

    void storingAgain()
    {
        QFETCH(QString, newPassword);
        QFETCH(QStringList, methodsAfter);

        CredentialVault vault;
        QVERIFY(storeAs(vault));
        const QString file = path();
        const QString oldTag = readJson(file).value(QLatin1String("tag")).toString();
        // An entry another build of the client made, and a counter the new entry must not inherit.
        QVERIFY(editEntry(file, [](QJsonObject& e) {
            e = QJsonObject{{QStringLiteral("box"), randomBase64(80)}, {QStringLiteral("salt"), randomBase64(16)},
                            {QStringLiteral("alias"), QStringLiteral("org.zendra.credential.0f8fad5b")},
                            {QStringLiteral("wrapped"), randomBase64(48)}};
        }, QStringLiteral("biometric")));
        // Sets the counter without a waiting time. If the new entry were merged into the old one
        // instead of replacing it, the 5 would still be there after the second store.
        QVERIFY(editEntry(file, [](QJsonObject& e) { e.insert(QStringLiteral("attempts"), 5); }));

        const QString newSecret = QStringLiteral("another-local-secret");
        QVERIFY(storeAs(vault, newPassword, newSecret));
        // Asks by identity, so this also covers the alias lookup. The list names what the record
        // holds, which is why biometric shows up although this vault cannot use it.
        QCOMPARE(vault.methods(server, identity), methodsAfter);
        // Compares two truth values: the tag must be unchanged exactly when the account password
        // is unchanged, so a single line covers both rows.
        QCOMPARE(readJson(file).value(QLatin1String("tag")).toString() == oldTag, newPassword == accountPassword);
        QVERIFY(!entryOf(file).contains(QLatin1String("attempts")));

        Watch w(vault);
        vault.unlock(server, identity, password, newSecret);
        QVERIFY(w.settle());
        QCOMPARE(w.unlocked.count(), 1);
        QCOMPARE(w.unlocked.first().at(1).toString(), newPassword);
    }

    // ---- unlocking

    void unlock_data()
    {
        QTest::addColumn<QString>("srv");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("aliasOnlyInRecord");
        QTest::addColumn<bool>("opens");

        QTest::newRow("by uid") << server << uid << localSecret << false << true;
        QTest::newRow("by sign-in identity") << server << identity << localSecret << false << true;
        QTest::newRow("wrong local password") << server << uid << QStringLiteral("local-unlock-2") << false << false;
        QTest::newRow("other account") << server << QStringLiteral("bob") << localSecret << false << false;
        // Differs from the stored server in the port alone. The whole server string is hashed, so
        // another port leads to another folder and no record is found.
        QTest::newRow("other server") << QStringLiteral("chat.example.org:7444") << uid << localSecret << false << false;
        // The record's alias list was widened after sealing: the box does not vouch for it.
        QTest::newRow("alias added to the record only") << server << QStringLiteral("mallory") << localSecret << true << false;
    }

    void unlock()
    {
        QFETCH(QString, srv);
        QFETCH(QString, account);
        QFETCH(QString, secret);
        QFETCH(bool, aliasOnlyInRecord);
        QFETCH(bool, opens);

        CredentialVault vault;
        QVERIFY(storeAs(vault));
        // Adds the hash to the readable list and leaves the box as it was. The lookup now finds
        // the record and the local secret is right, so the refusal has to come from what was
        // sealed inside the box.
        if (aliasOnlyInRecord) {
            QJsonObject rec = readJson(path());
            QJsonArray aliases = rec.value(QLatin1String("aliases")).toArray();
            aliases.append(sha(account));
            rec.insert(QStringLiteral("aliases"), aliases);
            QVERIFY(writeJson(path(), rec));
        }

        Watch w(vault);
        vault.unlock(srv, account, password, secret);
        QVERIFY(w.settle());
        QCOMPARE(w.total(), 1);
        if (!opens) {
            QCOMPARE(w.failure(), generic);
            return;
        }
        QCOMPARE(w.unlocked.count(), 1);
        // The account as the caller typed it, not the uid the record was stored for.
        QCOMPARE(w.unlocked.first().at(0).toString(), account);
        QCOMPARE(w.unlocked.first().at(1).toString(), accountPassword);
        // A successful unlock removes both fields again, so earlier failures do not add to the
        // next delay.
        QVERIFY(!entryOf(path()).contains(QLatin1String("attempts")));
        QVERIFY(!entryOf(path()).contains(QLatin1String("next")));
    }

    void derivationLeavesEventLoopRunning()
    {
        CredentialVault vault;
        QVERIFY(storeAs(vault));

        int ticks = 0;
        // Starts at -1, so a result that never arrives cannot be mistaken for one that came before
        // the first tick.
        int ticksAtResult = -1;
        QTimer timer;
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        connect(&vault, &CredentialVault::unlocked, this, [&] { ticksAtResult = ticks; });
        timer.start();

        Watch w(vault);
        vault.unlock(server, uid, password, localSecret);
        // No signal may come from inside the call itself; the result has to arrive later through
        // the event loop.
        QCOMPARE(w.total(), 0);
        QVERIFY(w.settle());
        QCOMPARE(w.unlocked.count(), 1);
        // Argon2id over 64 MiB takes far longer than a few 5 ms periods.
        QVERIFY2(ticksAtResult >= 3, qPrintable(QString::number(ticksAtResult)));
    }

    void backoff_data()
    {
        // The delay follows the new count n: none up to 2, then 2^(n-2) seconds, capped at 3600. A
        // stored 2 becomes 3 and waits 2 seconds; 12 becomes 13 and waits 2048; 13 becomes 14,
        // where 4096 is cut to 3600. The count itself stops at 17, so a huge stored number cannot
        // overflow the power, and a negative one is treated as zero.
        QTest::addColumn<QJsonValue>("counted");
        QTest::addColumn<int>("attemptsAfter");
        QTest::addColumn<int>("delay");

        QTest::newRow("absent") << QJsonValue() << 1 << 0;
        QTest::newRow("negative") << QJsonValue(-3) << 1 << 0;
        QTest::newRow("0") << QJsonValue(0) << 1 << 0;
        QTest::newRow("1") << QJsonValue(1) << 2 << 0;
        QTest::newRow("2") << QJsonValue(2) << 3 << 2;
        QTest::newRow("3") << QJsonValue(3) << 4 << 4;
        QTest::newRow("4") << QJsonValue(4) << 5 << 8;
        QTest::newRow("8") << QJsonValue(8) << 9 << 128;
        QTest::newRow("12") << QJsonValue(12) << 13 << 2048;
        QTest::newRow("13") << QJsonValue(13) << 14 << 3600;
        QTest::newRow("16") << QJsonValue(16) << 17 << 3600;
        QTest::newRow("17") << QJsonValue(17) << 17 << 3600;
        QTest::newRow("huge") << QJsonValue(1e12) << 17 << 3600;
    }

    // The count is written before the secret is even looked at, so a refused one counts too.
    void backoff()
    {
        QFETCH(QJsonValue, counted);
        QFETCH(int, attemptsAfter);
        QFETCH(int, delay);

        QJsonObject entry = unopenedEntry();
        if (!counted.isUndefined())
            entry.insert(QStringLiteral("attempts"), counted);
        QVERIFY(writeRecord(entry));

        CredentialVault vault;
        Watch w(vault);
        // Nine characters, one below the minimum length, yet the attempt still has to be counted.
        vault.unlock(server, uid, password, QStringLiteral("too-short"));
        QVERIFY(w.settle());
        QCOMPARE(w.failure(), generic);
        const QJsonObject after = entryOf(path());
        QCOMPARE(after.value(QLatin1String("attempts")).toInteger(), attemptsAfter);
        // The field holds the absolute second from which the next attempt is allowed. The test
        // clock stands still unless advanced, so the sum can be compared exactly.
        QCOMPARE(after.value(QLatin1String("next")).toInteger(), m_clock->seconds() + delay);
        // The helper created this file with whatever mode the umask allowed, so 0600 here shows
        // that the vault's own rewrite sets the permissions.
        QCOMPARE(modeOf(path()), 0600);
    }

    void throttleFollowsTheClock()
    {
        CredentialVault vault;
        QVERIFY(storeAs(vault));
        const QString wrong = QStringLiteral("not-the-local-secret");
        // The first two failures cost no waiting time, so all three attempts get through without
        // moving the clock. The third brings the count to 3 and with it a delay of 2 seconds.
        for (int i = 0; i < 3; ++i) {
            Watch w(vault);
            vault.unlock(server, uid, password, wrong);
            QVERIFY(w.settle());
            QCOMPARE(w.failure(), generic);
        }
        QCOMPARE(entryOf(path()).value(QLatin1String("next")).toInteger(), m_clock->seconds() + 2);

        // Refused before anything is read or counted, even with the right secret.
        const QByteArray before = fileBytes(path());
        for (int i = 0; i < 2; ++i) {
            Watch w(vault);
            vault.unlock(server, uid, password, localSecret);
            QVERIFY(w.settle());
            QCOMPARE(w.failure(), throttled);
            QCOMPARE(fileBytes(path()), before);
            // The attempts fall at 0 and 1 seconds into the 2-second wait. After the second step
            // the clock equals the stored time exactly, and the unlock below shows that this
            // moment already counts as allowed.
            m_clock->advanceSeconds(1);
        }

        Watch ok(vault);
        vault.unlock(server, uid, password, localSecret);
        QVERIFY(ok.settle());
        QCOMPARE(ok.unlocked.count(), 1);
        QVERIFY(!entryOf(path()).contains(QLatin1String("attempts")));

        // After a success the count starts over.
        Watch again(vault);
        // Refused for its length and still counted. The count is 1 rather than 4, and with no
        // delay due the stored time is the current second.
        vault.unlock(server, uid, password, QStringLiteral("short"));
        QVERIFY(again.settle());
        QCOMPARE(entryOf(path()).value(QLatin1String("attempts")).toInteger(), 1);
        QCOMPARE(entryOf(path()).value(QLatin1String("next")).toInteger(), m_clock->seconds());
    }

    void damagedRecordIsRefusedUncounted_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("damage");

        QTest::newRow("salt of 15 bytes") << password << "salt15";
        QTest::newRow("salt not Base64") << password << "saltText";
        QTest::newRow("empty box") << password << "emptyBox";
        QTest::newRow("no entry for the method") << password << "noEntry";
        QTest::newRow("record not JSON") << password << "garbage";
        QTest::newRow("record over 128 KiB") << password << "oversized";
        QTest::newRow("biometric") << QStringLiteral("biometric") << "";
        QTest::newRow("gesture") << QStringLiteral("gesture") << "";
    }

    // Each damage is set up so that the attempt fails before the counter is written. The byte
    // comparison at the end proves it: a refused attempt here neither counts nor repairs anything.
    void damagedRecordIsRefusedUncounted()
    {
        QFETCH(QString, method);
        QFETCH(QString, damage);

        QJsonObject entry = unopenedEntry();
        QJsonObject extra;
        if (damage == QLatin1String("salt15"))
            entry.insert(QStringLiteral("salt"), randomBase64(15));
        else if (damage == QLatin1String("saltText"))
            entry.insert(QStringLiteral("salt"), QStringLiteral("not base64 at all!"));
        else if (damage == QLatin1String("emptyBox"))
            entry.insert(QStringLiteral("box"), QString());
        else if (damage == QLatin1String("noEntry"))
            extra.insert(QStringLiteral("methods"), QJsonObject{{QStringLiteral("biometric"), entry}});
        else if (damage == QLatin1String("oversized"))
            extra.insert(QStringLiteral("padding"), QString(131072, u'x'));
        QVERIFY(writeRecord(entry, extra));
        // Written over the valid record, whose folder already exists by then. The text breaks off
        // inside the alias string, so the expected hash is in the file but the JSON cannot be
        // parsed.
        if (damage == QLatin1String("garbage"))
            QVERIFY(writeBytes(path(), QByteArray("{\"aliases\": [\"") + sha(uid).toLatin1()));
        const QByteArray before = fileBytes(path());

        CredentialVault vault;
        Watch w(vault);
        vault.unlock(server, uid, method, localSecret);
        QVERIFY(w.settle());
        QCOMPARE(w.total(), 1);
        QCOMPARE(w.failure(), generic);
        QCOMPARE(fileBytes(path()), before);
    }

    // Another process stores the entry again while this one derives the key of the old one.
    void entryReplacedDuringUnlockWins()
    {
        CredentialVault vault;
        QVERIFY(storeAs(vault));
        Watch w(vault);
        vault.unlock(server, uid, password, localSecret);
        const QString newBox = randomBase64(96);
        // The unlock has returned but its result still waits for the event loop, so this edit
        // lands between reading the old box and finishing the attempt.
        QVERIFY(editEntry(path(), [&](QJsonObject& e) { e.insert(QStringLiteral("box"), newBox); }));

        QVERIFY(w.settle());
        QCOMPARE(w.failure(), generic);
        // Finishing the attempt normally clears the counter, which means rewriting the record. The
        // new box must survive that, so the entry has to be compared with the one the attempt
        // started from.
        QCOMPARE(entryOf(path()).value(QLatin1String("box")).toString(), newBox);
    }

    void heldRecordLockRefuses_data()
    {
        QTest::addColumn<QString>("op");
        QTest::newRow("remove") << "remove";
        QTest::newRow("unlock") << "unlock";
        QTest::newRow("store") << "store";
    }

    void heldRecordLockRefuses()
    {
        QFETCH(QString, op);

        CredentialVault vault;
        QVERIFY(storeAs(vault));
        const QByteArray before = fileBytes(path());
        // Takes the lock file the vault uses beside the record. A second QLockFile is refused even
        // within one process, so this stands in for another client holding the record.
        QLockFile other(path() + QLatin1String(".lock"));
        QVERIFY(other.tryLock(0));

        if (op == QLatin1String("remove")) {
            QVERIFY(!vault.remove(server, uid));
        } else {
            Watch w(vault);
            if (op == QLatin1String("unlock"))
                vault.unlock(server, uid, password, localSecret);
            else
                vault.store(server, identity, uid, QStringLiteral("a-new-account-password"), password, localSecret);
            QVERIFY(w.settle());
            QCOMPARE(w.failure(), generic);
        }
        // With the lock held, not even the attempt is counted, and the new account password has
        // left no mark on the record.
        QCOMPARE(fileBytes(path()), before);

        other.unlock();
        // After the release the old password opens as before, so the refusal was temporary and
        // caused no waiting time.
        Watch ok(vault);
        vault.unlock(server, uid, password, localSecret);
        QVERIFY(ok.settle());
        QCOMPARE(ok.unlocked.count(), 1);
        QCOMPARE(ok.unlocked.first().at(1).toString(), accountPassword);
    }

    void unreachableSecretStore_data()
    {
        QTest::addColumn<bool>("storing");
        QTest::newRow("store") << true;
        QTest::newRow("unlock") << false;
    }

    void unreachableSecretStore()
    {
        QFETCH(bool, storing);

        CredentialVault vault;
        if (!storing)
            QVERIFY(storeAs(vault));
        // Installed after the preparation, because storing needs a working store to keep the
        // pepper in.
        SecretStore::install(std::make_shared<UnreachableStore>());
        Watch w(vault);
        if (storing)
            vault.store(server, identity, uid, accountPassword, password, localSecret);
        else
            vault.unlock(server, uid, password, localSecret);
        QVERIFY(w.settle());
        QCOMPARE(w.total(), 1);
        QCOMPARE(w.failure(), generic);
        // A store that cannot keep its pepper writes no record. An unlock has already counted its
        // attempt by the time the pepper is asked for, so a keychain failure costs an attempt too.
        if (storing)
            QVERIFY(!QFileInfo::exists(path()));
        else
            QCOMPARE(entryOf(path()).value(QLatin1String("attempts")).toInteger(), 1);
    }

    // ---- abandoning

    void abandonedOperationDropsItsResult_data()
    {
        QTest::addColumn<bool>("storing");
        QTest::addColumn<bool>("byRemove");
        QTest::newRow("store, cancel") << true << false;
        QTest::newRow("unlock, cancel") << false << false;
        QTest::newRow("store, remove") << true << true;
        QTest::newRow("unlock, remove") << false << true;
    }

    void abandonedOperationDropsItsResult()
    {
        QFETCH(bool, storing);
        QFETCH(bool, byRemove);

        CredentialVault vault;
        if (!storing)
            QVERIFY(storeAs(vault));
        Watch w(vault);
        if (storing)
            vault.store(server, identity, uid, accountPassword, password, localSecret);
        else
            vault.unlock(server, uid, password, localSecret);
        if (byRemove)
            QVERIFY(vault.remove(server, uid));
        else
            vault.cancel();
        // Checked before the event loop runs again, so canceled has to be emitted from within
        // cancel() or remove().
        QCOMPARE(w.canceled.count(), 1);

        QVERIFY(w.settle());
        QCOMPARE(w.total(), 1);
        QCOMPARE(w.canceled.count(), 1);
        // An abandoned store must not write its record late, and remove() takes an existing one
        // away. A canceled unlock keeps its count of 1; otherwise canceling in time would give
        // free attempts.
        if (storing || byRemove)
            QVERIFY(!QFileInfo::exists(path()));
        else
            QCOMPARE(entryOf(path()).value(QLatin1String("attempts")).toInteger(), 1);

        // Idle again: a further cancel says nothing.
        vault.cancel();
        QCOMPARE(w.canceled.count(), 1);
    }

    void supersedingCallDropsTheFirstResult_data()
    {
        QTest::addColumn<bool>("storing");
        QTest::newRow("store after store") << true;
        QTest::newRow("unlock after unlock") << false;
    }

    void supersedingCallDropsTheFirstResult()
    {
        QFETCH(bool, storing);

        CredentialVault vault;
        const QString second = QStringLiteral("the-second-secret");
        if (storing) {
            Watch w(vault);
            vault.store(server, identity, uid, accountPassword, password, localSecret);
            vault.store(server, identity, uid, accountPassword, password, second);
            // The second call reports the first as canceled at once, so waiting for a single
            // signal could end too early. Two are expected: one canceled and one stored.
            QVERIFY(w.settle(2));
            QCOMPARE(w.canceled.count(), 1);
            QCOMPARE(w.stored.count(), 1);
            QCOMPARE(w.total(), 2);
        } else {
            QVERIFY(storeAs(vault, accountPassword, second));
            Watch w(vault);
            // This wrong attempt is counted but brings no delay, so the call that replaces it is
            // not throttled.
            vault.unlock(server, uid, password, QStringLiteral("wrong-local-secret"));
            vault.unlock(server, uid, password, second);
            QVERIFY(w.settle(2));
            QCOMPARE(w.canceled.count(), 1);
            QCOMPARE(w.unlocked.count(), 1);
            QCOMPARE(w.total(), 2);
        }

        // Opening with the second secret proves that the record on disk belongs to the later store
        // and that the abandoned call did not overwrite it.
        Watch w(vault);
        vault.unlock(server, uid, password, second);
        QVERIFY(w.settle());
        QCOMPARE(w.unlocked.count(), 1);
    }

    void destroyedVaultDropsItsResult()
    {
        auto vault = std::make_unique<CredentialVault>();
        QSignalSpy canceled(vault.get(), &CredentialVault::canceled);
        vault->store(server, identity, uid, accountPassword, password, localSecret);
        vault.reset();
        QCOMPARE(canceled.count(), 0);
        // The derivation counter is static, so it can still be read after the vault is gone.
        // Checking the file any earlier could miss a record written by a late result.
        QTRY_COMPARE_WITH_TIMEOUT(CredentialVault::derivationsRunning(), 0, 60000);
        QVERIFY(!QFileInfo::exists(path()));
    }

    // ---- removing

    void removeForgetsRecordAndPepper()
    {
        CredentialVault vault;
        QVERIFY(storeAs(vault));
        QByteArray oldPepper;
        QCOMPARE(pepper(oldPepper), Status::Ok);

        Watch w(vault);
        QVERIFY(vault.remove(server, identity));
        // Removing while nothing is in progress emits no signal; the return value is the whole
        // answer.
        QCOMPARE(w.total(), 0);
        QVERIFY(!QFileInfo::exists(path()));
        QVERIFY(vault.methods(server, uid).isEmpty());
        QByteArray gone;
        QCOMPARE(pepper(gone), Status::NotFound);
        // The key folder beside the record stays, while the record and the pepper go.
        QVERIFY(QFileInfo(path()).absoluteDir().exists(QLatin1String("keys-") + sha(uid)));
        // Removing what is already gone counts as success, so a caller may repeat the call.
        QVERIFY(vault.remove(server, identity));

        QVERIFY(storeAs(vault));
        QByteArray newPepper;
        QCOMPARE(pepper(newPepper), Status::Ok);
        // Storing again must create a new pepper and not bring back the removed one.
        QVERIFY(newPepper != oldPepper);
    }

    void removeKeepsRecordWhenPepperStays()
    {
        CredentialVault vault;
        QVERIFY(storeAs(vault));
        SecretStore::install(std::make_shared<UnreachableStore>());
        // If the pepper cannot be removed, the call reports failure and leaves the record in
        // place, so both halves stay together and the removal can be tried again.
        QVERIFY(!vault.remove(server, uid));
        QVERIFY(QFileInfo::exists(path()));
    }

    // ---- where records live

    void emptyProfileSettingFallsBackToLocalData()
    {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QVERIFY(!base.isEmpty());
        qputenv("ZD_PROFILE_DIR", "");
        // This folder lies outside the temporary profile, so it needs its own cleanup. The guard
        // also runs when a failed check returns early from the test.
        const auto cleanUp = qScopeGuard([&] { QDir(base + QLatin1String("/credentials-v1")).removeRecursively(); });

        CredentialVault vault;
        QVERIFY(storeAs(vault));
        QVERIFY(QFileInfo::exists(recordPath(base)));
        QVERIFY(!QFileInfo::exists(m_profile->path() + QLatin1String("/credentials-v1")));
        QVERIFY(vault.remove(server, uid));
        QVERIFY(!QFileInfo::exists(recordPath(base)));
    }
};

// QCoreApplication is enough, since the tests need an event loop but no windows. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
ZENDRA_PRIVATE_HOME_MAIN(QCoreApplication, TestCredentialVault)
#include "tst_credentialvault.moc"
