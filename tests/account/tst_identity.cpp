/*
 * Checks how a client finds, creates or refuses the key that identifies this device for one user
 * on one server. A small scope file in the account folder names the secret-store entry holding the
 * key; when that file is missing, the folder's other contents and the create and newDevice flags
 * of openIdentity decide. A typical test prepares files, stored keys or a lock holder, calls
 * openIdentity, then compares the returned key with the scope file, the store entry and the
 * reported failure. The secret store is process-wide, so a fixture installs its own first and
 * takes it out at the end.
 */
#include "core/chatclient.h"
#include "core/devicevault.h"
#include "platform/secretstore.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/files.h"
#include "tests/support/profile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

#include <sys/stat.h>

using Status = SecretStore::Status;

using namespace TestFiles;

namespace {

// The capital letter matters: folder and store names come from a hash of the exact text, so
// "alice" is a different user.
const QString user = QStringLiteral("Alice");
const QString uuidText = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// The expected messages are compared in full, so a change of wording in the client has to be
// repeated here.
const QString invalidScope = QStringLiteral("设备标识无效。");
const QString keyMessage = QStringLiteral(
    "设备密钥不可用，请检查系统密钥存储，或用受信设备批准新设备。若全部受信设备和备份恢复密钥均已丢失，旧记录可能无法恢复。");
const QString noDeviceHere = QStringLiteral(
    "本配置中没有已登记设备，请申请新设备并在受信设备上批准。若全部受信设备和备份恢复密钥均已丢失，旧记录可能无法恢复。");

// Hashes the UTF-8 bytes without trimming or case folding and gives 64 lower-case hex digits, the
// form expected for both the account folder and the store entry.
QString sha256Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

using TestFiles::readAll;

// Has nothing and can store nothing: a locked or unreachable keychain.
class RefusingStore final : public SecretStore {
public:
    // Reports the entry as absent, not as failed, so a caller that makes a missing key goes on to
    // add and meets the refusal there.
    Status find(const QString&, const QString&, QByteArray& secret, QString&) override
    {
        secret.clear();
        return Status::NotFound;
    }
    Status add(const QString&, const QString&, const QByteArray&, QString& error) override
    {
        error = QStringLiteral("locked");
        return Status::Failed;
    }
    Status remove(const QString&, const QString&, QString&) override { return Status::NotFound; }
};

// One client on a configured server with a secret store of its own.
struct Fixture {
    // The order of these members counts. The client keeps the folder it was made with, so the
    // profile has to exist before it, and access and failed both refer to the client, so they come
    // after it and are destroyed first.
    TempProfile profile;
    std::shared_ptr<SecretStore> secrets = SecretStore::memory();
    ChatClient client;
    ChatClientTestAccess access{client};
    QSignalSpy failed{&client, &ChatClient::failed};

    Fixture()
    {
        // The fixture keeps its own pointer to the installed store, so item and seed can look
        // behind the client's back, even after a test installs another store.
        SecretStore::install(secrets);
        client.configure(QStringLiteral("chat.example.org"), 8443, QString());
    }
    // The body runs before the members are destroyed, so the store is taken out of global use
    // while the client still exists, and the next test does not inherit its keys.
    ~Fixture() { SecretStore::install(nullptr); }

    QString dir() const { return client.deviceDirectory(user); }
    QString scopeFile() const { return dir() + QStringLiteral("/device-scope"); }
    // Gives the store entry for a scope: "primary" stands for serverKey/hash alone, and other
    // scopes are appended as a third part, for example serverKey/hash/0f8f... The text is used as
    // stored, so a braced UUID names a different entry from the same UUID without braces.
    QString account(const QString& scope) const
    {
        const QString primary = client.serverKey() + u'/' + sha256Hex(user);
        return scope == QLatin1String("primary") ? primary : primary + u'/' + scope;
    }
    // An empty result means that there is no readable entry; absence and a store error look alike
    // here.
    QByteArray item(const QString& account) const
    {
        QByteArray secret;
        QString error;
        return secrets->find(DeviceVault::service, account, secret, error) == Status::Ok ? secret : QByteArray();
    }
    void seed(const QString& account, const QByteArray& secret) const
    {
        QString error;
        QCOMPARE(secrets->add(DeviceVault::service, account, secret, error), Status::Ok);
    }
    // Creates the account folder even for an empty list. A name ending in a slash becomes a
    // subfolder, any other name a one-byte file, which is enough because these tests depend on
    // names and not on contents.
    void place(const QStringList& names) const
    {
        QVERIFY(QDir().mkpath(dir()));
        for (const QString& name : names) {
            if (name.endsWith(u'/'))
                QVERIFY(QDir(dir()).mkpath(name));
            else
                QVERIFY(writeFile(dir() + u'/' + name, "x"));
        }
    }
    // Does not wait, and the probe gives the lock up again when it leaves scope, so asking does
    // not disturb a later open. The folder must exist, otherwise the lock file cannot be made and
    // the answer is false.
    bool lockIsFree() const
    {
        QLockFile probe(dir() + QStringLiteral("/device.lock"));
        return probe.tryLock(0);
    }
    QString lastFailure() const { return failed.isEmpty() ? QString() : failed.last().at(0).toString(); }
};

}

class TestIdentity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deviceDirectoryIsPerServerAndExactUserName()
    {
        Fixture f;
        const QString expected = f.profile.path() + u'/' + f.client.serverKey() + u'/' + sha256Hex(user);
        QCOMPARE(f.client.deviceDirectory(user), expected);
        QVERIFY(f.client.deviceDirectory(QStringLiteral("alice")) != expected);
        // Asking for the path must not create the folder.
        QVERIFY(!QFileInfo::exists(expected));

        f.client.configure(QStringLiteral("other.example.org"), 8443, QString());
        QVERIFY(f.client.deviceDirectory(user) != expected);
    }

    // A scope file that exists decides alone; nothing is written, whatever create says.
    void existingScopeFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("newDevice");
        QTest::addColumn<QString>("scope"); // null: refused

        const QByteArray uuid = uuidText.toLatin1();
        const QByteArray braced = '{' + uuid + '}';
        // The braced UUID has 38 characters, so this file is 238 bytes long. Reading stops at 128,
        // which leaves the UUID followed by 90 of the 200 fillers, and that whole text becomes the
        // scope.
        const QByteArray longFile = braced + QByteArray(200, 'x');
        QTest::newRow("primary") << QByteArray("primary") << true << QStringLiteral("primary");
        QTest::newRow("primary, registration") << QByteArray("primary") << false << QStringLiteral("primary");
        QTest::newRow("uuid") << uuid << true << uuidText;
        QTest::newRow("uuid, registration keeps the scope") << uuid << false << uuidText;
        QTest::newRow("braced uuid as stored") << braced << true << QString::fromLatin1(braced);
        QTest::newRow("first 128 bytes only") << longFile << true << QString::fromLatin1(longFile.left(128));
        // The content has to match exactly: a line end is not trimmed and capitals are not folded,
        // so a file edited by hand can be refused.
        QTest::newRow("primary with line end") << QByteArray("primary\n") << true << QString();
        QTest::newRow("primary in capitals") << QByteArray("PRIMARY") << true << QString();
        QTest::newRow("empty") << QByteArray() << true << QString();
        QTest::newRow("garbage") << QByteArray("my laptop") << true << QString();
        // A nil UUID has the right shape but is refused with or without braces.
        QTest::newRow("nil uuid") << QByteArray("00000000-0000-0000-0000-000000000000") << true << QString();
        QTest::newRow("braced nil uuid") << QByteArray("{00000000-0000-0000-0000-000000000000}") << true << QString();
    }
    void existingScopeFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, newDevice);
        QFETCH(QString, scope);
        Fixture f;
        f.place({});
        QVERIFY(writeFile(f.scopeFile(), content));

        // Starts with a value in it to show that a refusal empties the caller's key instead of
        // leaving an old one to be used.
        QByteArray key("stale");
        const bool ok = f.access.openIdentity(user, true, key, newDevice);
        QCOMPARE(readAll(f.scopeFile()), content);
        QVERIFY(f.lockIsFree());
        // A null QString marks the refused rows; these must neither fall back to "primary" nor
        // leave a key under it.
        if (scope.isNull()) {
            QVERIFY(!ok);
            QVERIFY(key.isEmpty());
            QCOMPARE(f.failed.count(), 1);
            QCOMPARE(f.lastFailure(), invalidScope);
            QVERIFY(f.item(f.account(QStringLiteral("primary"))).isEmpty());
            return;
        }
        QVERIFY(ok);
        QCOMPARE(f.failed.count(), 0);
        QCOMPARE(key.size(), 32);
        QCOMPARE(f.item(f.account(scope)), key);
        // The key belongs to the scope in the file alone; a second copy under "primary" would tie
        // two scopes to one device.
        if (scope != QLatin1String("primary"))
            QVERIFY(f.item(f.account(QStringLiteral("primary"))).isEmpty());

        // Every later sign-in passes create false and finds the same key.
        QByteArray again;
        QVERIFY(f.access.openIdentity(user, false, again, newDevice));
        QCOMPARE(again, key);
    }

    void missingScopeFileIsWritten_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("newDevice");
        QTest::addColumn<bool>("primary");

        // With no traces of an account, the flag decides: a sign-in gets a fresh UUID, a
        // registration gets "primary". In the rows that follow, files of an existing account turn
        // even a sign-in into "primary", so that its stored key is found again.
        QTest::newRow("empty folder, sign-in") << QStringList() << true << false;
        QTest::newRow("empty folder, registration") << QStringList() << false << true;
        QTest::newRow("recovery seed only") << QStringList{QStringLiteral("recovery-pending.box")} << true << true;
        QTest::newRow("store file") << QStringList{sha256Hex(QStringLiteral("u1")) + QStringLiteral(".box")} << true
                                    << true;
        QTest::newRow("test device key") << QStringList{QStringLiteral("test-device.key")} << true << true;
        QTest::newRow("dpapi key") << QStringList{QStringLiteral("device.dpapi")} << true << true;
        // Only a file whose name ends in ".box" counts as account data; a folder of that name does
        // not, nor does a name that merely contains ".box" as in the next row.
        QTest::newRow("folder named like a store") << QStringList{QStringLiteral("old.box/")} << true << false;
        QTest::newRow("unrelated files") << QStringList{QStringLiteral("notes.txt"), QStringLiteral("x.box.1.upload")}
                                         << true << false;
    }
    void missingScopeFileIsWritten()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, newDevice);
        QFETCH(bool, primary);
        Fixture f;
        f.place(files);

        QByteArray key;
        QVERIFY(f.access.openIdentity(user, true, key, newDevice));
        QCOMPARE(f.failed.count(), 0);
        QVERIFY(f.lockIsFree());

        const QString scope = QString::fromUtf8(readAll(f.scopeFile()));
        if (primary) {
            QCOMPARE(scope, QStringLiteral("primary"));
        } else {
            // 36 characters means 32 digits and four hyphens, so a newly written UUID has no
            // braces.
            QCOMPARE(scope.size(), 36);
            QVERIFY(!QUuid::fromString(scope).isNull());
        }
        // Only the owner may read or write the scope file.
        QCOMPARE(modeOf(f.scopeFile()), 0600);
        QCOMPARE(key.size(), 32);
        QCOMPARE(f.item(f.account(scope)), key);

        QByteArray again;
        QVERIFY(f.access.openIdentity(user, false, again, newDevice));
        QCOMPARE(again, key);
    }

    // Both clients use the one store that the fixture installed, with the same server and user.
    // Only their profile folders differ, so the keys can differ only because each folder got its
    // own scope.
    void twoFreshProfilesAreTwoDevices()
    {
        Fixture f;
        QByteArray first;
        QVERIFY(f.access.openIdentity(user, true, first, true));

        TempProfile other;
        ChatClient second;
        ChatClientTestAccess access(second);
        second.configure(QStringLiteral("chat.example.org"), 8443, QString());
        QByteArray key;
        QVERIFY(access.openIdentity(user, true, key, true));
        QVERIFY(key != first);
        QVERIFY(readAll(second.deviceDirectory(user) + QStringLiteral("/device-scope")) != readAll(f.scopeFile()));
    }

    void withoutCreateNothingIsWritten()
    {
        Fixture f;
        f.place({QStringLiteral("recovery-pending.box")});
        // A recognisable key is put under "primary" beforehand; the recovery file leads the open
        // to that entry, and without create the choice is used but not written down.
        const QByteArray secret(32, '\x5a');
        f.seed(f.account(QStringLiteral("primary")), secret);

        QByteArray key;
        QVERIFY(f.access.openIdentity(user, false, key, true));
        QCOMPARE(key, secret);
        QVERIFY(!QFileInfo::exists(f.scopeFile()));
    }

    // Nothing points to an existing device and none may be made, so the open is refused. The lock
    // check at the end also requires that the refused open has created the account folder.
    void withoutCreateAFreshProfileHasNoDevice()
    {
        Fixture f;
        QByteArray key;
        QVERIFY(!f.access.openIdentity(user, false, key, true));
        QCOMPARE(f.failed.count(), 1);
        QCOMPARE(f.lastFailure(), noDeviceHere);
        QVERIFY(!QFileInfo::exists(f.scopeFile()));
        QVERIFY(f.lockIsFree());
    }

    void emptyProfileVariableCountsAsUnset()
    {
        Fixture f;
        const QByteArray secret(32, '\x33');
        f.seed(f.account(QStringLiteral("primary")), secret);
        // With newDevice false the open looks under "primary" although the folder holds no account
        // file, which is where the seeded key lies.
        qputenv("ZD_PROFILE_DIR", QByteArray()); // the client keeps the folder it was made with

        QByteArray key;
        QVERIFY(f.access.openIdentity(user, false, key, false));
        QCOMPARE(key, secret);
        QCOMPARE(f.failed.count(), 0);
    }

    void foreignLockHolderMakesTheOpenFail()
    {
        Fixture f;
        f.place({});
        QLockFile holder(f.dir() + QStringLiteral("/device.lock"));
        QVERIFY(holder.tryLock(0));

        QElapsedTimer timer;
        timer.start();
        QByteArray key;
        QVERIFY(!f.access.openIdentity(user, true, key, true));
        const qint64 waited = timer.elapsed();
        // The lower bound shows that the open waits a while for the lock, the upper one that it
        // gives up instead of hanging.
        QVERIFY2(waited >= 40 && waited < 3000, qPrintable(QString::number(waited)));
        QCOMPARE(f.failed.count(), 1);
        QCOMPARE(f.lastFailure(), QStringLiteral("另一客户端正在访问设备密钥，请重试。"));
        QVERIFY(key.isEmpty());
        QVERIFY(!QFileInfo::exists(f.scopeFile()));

        holder.unlock();
        // The same client succeeds once the lock is released, so the failed attempt left nothing
        // behind that blocks it.
        QVERIFY(f.access.openIdentity(user, true, key, true));
        QVERIFY(f.lockIsFree());
    }

    void fileSystemFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("server folder is a file") << QStringLiteral("server-file") << QStringLiteral("无法创建账号目录。");
        QTest::newRow("scope file unreadable") << QStringLiteral("scope-dir") << QStringLiteral("无法读取设备标识。");
        QTest::newRow("scope file unwritable") << QStringLiteral("scope-dangling")
                                               << QStringLiteral("无法写入设备标识。");
    }
    void fileSystemFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        Fixture f;
        // A plain file where the server's folder belongs makes it impossible to create the account
        // folder below it.
        if (setup == QLatin1String("server-file")) {
            QVERIFY(writeFile(f.profile.path() + u'/' + f.client.serverKey(), "x"));
        } else {
            // Here the account folder exists, so the failure comes from the scope file itself: a
            // folder of that name is present but cannot be read as a file.
            f.place({});
            if (setup == QLatin1String("scope-dir"))
                QVERIFY(QDir(f.dir()).mkdir(QStringLiteral("device-scope")));
            else // a link into a folder that does not exist: no scope file, and none can be saved
                QVERIFY(QFile::link(f.dir() + QStringLiteral("/missing/scope"), f.scopeFile()));
        }

        QByteArray key;
        QVERIFY(!f.access.openIdentity(user, true, key, true));
        QCOMPARE(f.failed.count(), 1);
        QCOMPARE(f.lastFailure(), message);
        QVERIFY(key.isEmpty());
    }

    // A scope written by this call is taken back when its key cannot be had, unless account
    // data beside it already belongs to that scope; otherwise no later sign-in could make the key.
    void keyUnavailable_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("scopeBefore"); // empty: none
        QTest::addColumn<bool>("scopeKept");

        QTest::newRow("fresh folder") << QStringList() << QByteArray() << false;
        // The old key file makes the scope "primary", but it is not account data bound to that
        // scope, so the scope file is removed again. The ".box" rows after it are such data and
        // keep theirs.
        QTest::newRow("only an old key file") << QStringList{QStringLiteral("test-device.key")} << QByteArray() << false;
        QTest::newRow("recovery seed") << QStringList{QStringLiteral("recovery-pending.box")} << QByteArray() << true;
        QTest::newRow("store file") << QStringList{QStringLiteral("abc.box")} << QByteArray() << true;
        QTest::newRow("scope from before") << QStringList() << uuidText.toLatin1() << true;
    }
    void keyUnavailable()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, scopeBefore);
        QFETCH(bool, scopeKept);
        Fixture f;
        f.place(files);
        if (!scopeBefore.isEmpty())
            QVERIFY(writeFile(f.scopeFile(), scopeBefore));
        // Installed only after the files are in place; the fixture's own store stays untouched for
        // the retry below.
        SecretStore::install(std::make_shared<RefusingStore>());

        QByteArray key;
        QVERIFY(!f.access.openIdentity(user, true, key, true));
        QCOMPARE(f.failed.count(), 1);
        QCOMPARE(f.lastFailure(), keyMessage);
        QVERIFY(key.isEmpty());
        QCOMPARE(QFileInfo::exists(f.scopeFile()), scopeKept);
        // A scope that was there before the call must keep its exact bytes, not just exist.
        if (!scopeBefore.isEmpty())
            QCOMPARE(readAll(f.scopeFile()), scopeBefore);
        QVERIFY(f.lockIsFree());

        if (!scopeKept) {
            // The next sign-in starts over and makes the key once the keychain answers.
            SecretStore::install(f.secrets);
            // create is true exactly when no scope file is left, which is the case in this branch.
            // If the failed open had left its scope behind, create would be false and no key could
            // be made.
            QVERIFY(f.access.openIdentity(user, !QFileInfo::exists(f.scopeFile()), key, true));
            QCOMPARE(f.item(f.account(QString::fromUtf8(readAll(f.scopeFile())))), key);
        }
    }
};

// Runs without a GUI application object. The moc file is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
