/*
 * Drives registration, sign-in, device requests and recovery through ChatClient against a test
 * server, and compares what the server was asked, what the client holds in memory and what lies in
 * the account folder. Many tests create the account with a first client, change something before
 * the next sign-in (the sealed store, a lock file, a server reply), and then check whether that
 * sign-in opens a session or ends in one exact message. A refusal must leave no uid behind and,
 * where checked, no keys and an unchanged store file. Request records and replaced replies come
 * from the server's hooks, so a reply is set before the call it is meant for.
 */
#include "account/recoverycode.h"
#include "core/chatclient.h"
#include "core/clock.h"
#include "core/devicevault.h"
#include "core/hash.h"
#include "core/secrets.h"
#include "server/accountrecords.h"
#include "tests/support/testdevice.h"
#include "tests/support/accounts.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/files.h"
#include "tests/support/profile.h"
#include "tests/support/testserver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QSignalSpy>
#include <QtTest>

#include <sodium.h>
#include <sys/stat.h>

namespace {

const QString password = Accounts::kPassword;
// The failure texts are compared in full, so a reworded message in the client has to be changed
// here as well.
const QString lockHeld = QStringLiteral("该账号已在另一个客户端打开。");
const QString undecryptable = QStringLiteral("本地聊天记录无法解密。请保留原文件。");
const QString keyChanged = QStringLiteral("账号原始公钥发生变化，请核对服务地址与身份。");
const QString instanceChanged = QStringLiteral("服务器实例已改变；请核对地址并使用独立的本地配置。");
const QString recoveryChanged = QStringLiteral("账户恢复公钥已变化，请核对服务器与账号身份。");
const QString stillWaiting = QStringLiteral("本机设备仍在等待受信设备批准。");
const QString badList = QStringLiteral("认证服务器返回的设备名单无效。");
const QString notListed = QStringLiteral("本机不在已认证设备名单。");
const QString wrongRecovery = QStringLiteral("恢复密钥与账户不匹配。");

// 32 random bytes give 44 characters of Base64: well-formed key text that matches no key in use,
// so a test that plants it fails on the comparison and not on the format.
QString randomKey()
{
    QByteArray bytes(32, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return QString::fromLatin1(bytes.toBase64());
}

using TestFiles::readAll;

// What a kill leaves of a save-file of `path`: Qt writes an unnamed file, links it as
// "<name>.XXXXXX" and renames that over `path`; the kill came between the two.
QString leftTemporary(const QString& path)
{
    // The six characters after the dot matter: staleTemporariesGoAtUnlock expects this name to be
    // removed and one with five characters to stay. An empty result means that the file could not
    // be written.
    const QString temporary = path + QStringLiteral(".kXyZqW");
    return TestFiles::writeFile(temporary, "sealed but never renamed") ? temporary : QString();
}

// One device of a user. Two of these on the same server act as two devices with separate
// identities, while a bare ChatClient made beside one shares its profile.
struct Device : TestDevice {
    using TestDevice::TestDevice;
    // Listens from construction on, so a recovery code emitted at any point of the registration is
    // caught.
    QSignalSpy codes{&client, &ChatClient::recoveryKeyGenerated};

    // Registers through the client itself and waits for the sign-in that follows.
    bool registerUser(const QString& username)
    {
        client.registerUser(username, password);
        return Accounts::settleSignIn(client, failed);
    }
    // The public key this device's identity has (or gets) for `username`.
    QString identityKey(const QString& username)
    {
        QByteArray key;
        // The device-scope file tells whether this device already has an identity for the name.
        // Without it the identity is created, which lets a test learn a device's key before its
        // first sign-in.
        const bool create = !QFile::exists(client.deviceDirectory(username) + QStringLiteral("/device-scope"));
        if (!access.openIdentity(username, create, key, true))
            return {};
        const QString text = QString::fromLatin1(DeviceVault::publicKey(key).toBase64());
        // Only the public half leaves this method; the private key is overwritten before
        // returning.
        wipe(key);
        return text;
    }
    // Edits the sealed store through the session, then signs out.
    bool editStoreAndSignOut(const std::function<void(QJsonObject&)>& edit)
    {
        // The edit works on a copy and takes effect through commit, which needs the open session,
        // so signing out comes last. After a failed commit the client stays signed in and the
        // caller gets false.
        QJsonObject store = client.accountStore();
        edit(store);
        if (!client.commit(store))
            return false;
        client.logout();
        return true;
    }
};

}

// Each slot makes its own server and clients, so accounts, hooks and locks do not carry over from
// one row to the next.
class TestSignIn : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The tests call libsodium themselves, for random bytes and a key conversion, so it has to be
    // initialised before the first of them runs.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void registerSignsIn_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("registered");
        QTest::newRow("plain") << QStringLiteral("alice") << QStringLiteral("alice");
        // One leading "@" is dropped before the name is sent, so both rows must end with the same
        // user name and the same folder.
        QTest::newRow("leading at") << QStringLiteral("@alice") << QStringLiteral("alice");
    }
    void registerSignsIn()
    {
        QFETCH(QString, typed);
        QFETCH(QString, registered);
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        // Created before the registration, so that it counts the session's start and would show a
        // second one.
        QSignalSpy authenticated(&d.client, &ChatClient::authenticated);

        QVERIFY2(d.registerUser(typed), qPrintable(d.lastFailure()));
        const QString uid = d.client.uid();
        QCOMPARE(authenticated.size(), 1);
        QVERIFY(d.access.pollTickActive());

        // value(0) gives an empty object when no request was recorded, so a missing request shows
        // as a failed comparison and not as a crash.
        const QJsonObject reg = server.hooks().requests(QStringLiteral("register")).value(0);
        QCOMPARE(reg.value(QStringLiteral("username")).toString(), registered);
        QCOMPARE(reg.value(QStringLiteral("key")).toString(), d.client.publicKey());
        QCOMPARE(server.hooks().requests(QStringLiteral("login")).value(0).value(QStringLiteral("identity")).toString(),
                 QStringLiteral("username:") + registered);

        // The key registered with the account is the one of the code shown at the end.
        QTRY_COMPARE(d.codes.size(), 1);
        // Goes back from the displayed code to the seed and from there to the signing pair.
        // signingKey returns the secret half and fills in the public one; only the public one is
        // needed, so the secret is wiped at once.
        const QByteArray seed = Recovery::seedFromCode(d.codes.first().at(0).toString());
        QByteArray recoveryPublic;
        QByteArray secret = Recovery::signingKey(seed, recoveryPublic);
        wipe(secret);
        const QString recoveryKey = QString::fromLatin1(recoveryPublic.toBase64());
        QCOMPARE(reg.value(QStringLiteral("recoveryKey")).toString(), recoveryKey);
        QCOMPARE(AccountRecords::find(server.state(), uid).value(QStringLiteral("recoveryKey")).toString(), recoveryKey);
        // The recovery key went along with the register request, so no separate request to set it
        // may follow.
        QVERIFY(server.hooks().requests(QStringLiteral("recovery_set")).isEmpty());

        const QJsonObject store = d.client.accountStore();
        // The first unlock records what later sign-ins are checked against: one pin from the uid
        // to the account key, the server's instance and the recovery key. storeDisagreesWithServer
        // changes these one at a time.
        QCOMPARE(store.value(QStringLiteral("pins")).toObject(),
                 QJsonObject({{uid, d.access.accountKey()}}));
        QCOMPARE(store.value(QStringLiteral("publicUid")).toString(), uid);
        QCOMPARE(store.value(QStringLiteral("serverInstanceId")).toString(), AccountRecords::serverId(server.state()));
        // An empty object, not a missing member: QJsonValue tells the two apart, and the
        // comparison would fail on an absent one.
        QCOMPARE(store.value(QStringLiteral("legacyHistoryIdentities")), QJsonValue(QJsonObject()));
        QCOMPARE(store.value(QStringLiteral("accountRecoveryPublic")).toString(), recoveryKey);
        // The folder follows from the user name and the file name from a hash of the uid, so
        // finding a store from outside takes both.
        QCOMPARE(d.access.storePath(),
                 d.client.deviceDirectory(registered) + u'/' + hash(uid) + QStringLiteral(".box"));
    }

    // The client drops one "@"; a name that still starts with one would read as "@" + name in
    // every lookup, so the server refuses it.
    void registerRefusesANameStartingWithAt()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        // From "@@bob" the client strips one character and sends "@bob". The refusal therefore has
        // to come from the server, and the recorded request shows that it was asked.
        QVERIFY(!d.registerUser(QStringLiteral("@@bob")));
        QCOMPARE(server.hooks().requests(QStringLiteral("register")).value(0).value(QStringLiteral("username")).toString(),
                 QStringLiteral("@bob"));
        QVERIFY(d.client.uid().isEmpty());
        QVERIFY(!d.lastFailure().isEmpty());
    }

    void loginIdentity_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("at name") << QStringLiteral("@alice") << QStringLiteral("username:alice");
        // A bare name goes out as typed, without a prefix. Only the "@" form is rewritten, so
        // "@alice" and "username:alice" reach the server as the same identity.
        QTest::newRow("bare name") << QStringLiteral("alice") << QStringLiteral("alice");
        QTest::newRow("prefixed") << QStringLiteral("username:alice") << QStringLiteral("username:alice");
    }
    void loginIdentity()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        QVERIFY(!Accounts::registerUser(server, d.client, QStringLiteral("alice")).isEmpty());
        // The registration has sent requests of its own. They are dropped here, so that the first
        // recorded login is the one typed below.
        server.hooks().reset();
        server.hooks().setRecording(true);

        d.client.login(typed, password);
        QVERIFY2(Accounts::settleSignIn(d.client, d.failed), qPrintable(d.lastFailure()));
        QCOMPARE(server.hooks().requests(QStringLiteral("login")).value(0).value(QStringLiteral("identity")).toString(),
                 sent);
    }

    // Signing out and in again reopens the same sealed store; what the first unlock recorded stays.
    void sameStoreAfterSigningOut()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        QVERIFY2(d.registerUser(QStringLiteral("alice")), qPrintable(d.lastFailure()));
        const QString uid = d.client.uid();
        const QString path = d.access.storePath();
        QVERIFY(d.editStoreAndSignOut([](QJsonObject& s) {
            // A new store starts with this member as an empty object. With an entry in it, an
            // unlock that wrote the starting value again would be noticed.
            s.insert(QStringLiteral("legacyHistoryIdentities"), QJsonObject{{QStringLiteral("7"), randomKey()}});
            s.insert(QStringLiteral("marker"), 42);
        }));
        QVERIFY(d.client.uid().isEmpty());
        // Polling belongs to the session and stops with it, while the store file stays on disk.
        QVERIFY(!d.access.pollTickActive());
        QVERIFY(QFile::exists(path));

        QVERIFY2(Accounts::signIn(d.client, QStringLiteral("@alice")), qPrintable(d.lastFailure()));
        QCOMPARE(d.client.uid(), uid);
        QCOMPARE(d.client.accountStore().value(QStringLiteral("marker")), QJsonValue(42));
        QVERIFY(d.client.accountStore().value(QStringLiteral("legacyHistoryIdentities")).toObject().contains(
            QStringLiteral("7")));
    }

    // A download into a temporary file (a preview, a voice message, a drag) still under way at
    // sign-out is gone at the next sign-in; a download to a place the user chose goes on.
    void temporaryDownloadsEndWithTheSession()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        QVERIFY2(d.registerUser(QStringLiteral("alice")), qPrintable(d.lastFailure()));
        // Builds two records that differ in name, target and the "temporary" member. For a place
        // the user chose the member is left out, not set to false, so absence has to count as not
        // temporary.
        const auto download = [](const QString& name, bool temporary) {
            QJsonObject record{{"run", "11111111-1111-4111-8111-111111111111"},
                               {"manifest", QJsonObject{{"blob", name}, {"name", "a.txt"}, {"kind", "file"}, {"size", 10}}},
                               {"id", "m1"}, {"from", "100000000001"}, {"group", false}, {"scope", "100000000001"},
                               {"direction", "download"}, {"target", QString(QStringLiteral("/nowhere/") + name)}, {"phase", "get"},
                               {"status", "active"}, {"next", 0}};
            if (temporary)
                record.insert("temporary", true);
            return record;
        };
        const QString preview(32, u'a'), saved(32, u'b');
        // The records are planted in the store as if the session had ended with both downloads
        // active; the removal is then due at the next sign-in.
        QVERIFY(d.editStoreAndSignOut([&](QJsonObject& s) {
            s.insert(QStringLiteral("transfers"), QJsonObject{{preview, download(preview, true)}, {saved, download(saved, false)}});
        }));
        QVERIFY2(Accounts::signIn(d.client, QStringLiteral("alice")), qPrintable(d.lastFailure()));
        // Comparing the whole key list checks both halves at once: the preview is gone and the
        // saved download is still there.
        QCOMPARE(d.client.accountStore().value(QStringLiteral("transfers")).toObject().keys(), QStringList{saved});
    }

    void clientLockAllowsOneSession()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        QVERIFY2(d.registerUser(QStringLiteral("alice")), qPrintable(d.lastFailure()));

        // A second client of the same profile and account.
        ChatClient other;
        server.configure(other);
        QSignalSpy otherFailed(&other, &ChatClient::failed);
        other.login(QStringLiteral("@alice"), password);
        QTRY_COMPARE(otherFailed.size(), 1);
        QCOMPARE(otherFailed.first().at(0).toString(), lockHeld);
        QVERIFY(other.uid().isEmpty());
        // The refused client must not disturb the session that holds the lock.
        QVERIFY(!d.client.uid().isEmpty());

        // Any other holder of the file, also in this process, keeps the session out.
        d.client.logout();
        // Possible only after the logout: while the session holds client.lock, tryLock(0) would
        // return false at once without waiting.
        QLockFile holder(d.client.deviceDirectory(QStringLiteral("alice")) + QStringLiteral("/client.lock"));
        QVERIFY(holder.tryLock(0));
        otherFailed.clear();
        other.login(QStringLiteral("@alice"), password);
        QTRY_COMPARE(otherFailed.size(), 1);
        QCOMPARE(otherFailed.first().at(0).toString(), lockHeld);
        holder.unlock();

        otherFailed.clear();
        // The same client that was refused twice gets in as soon as the file is free, so a refusal
        // leaves nothing in it that blocks a later attempt.
        QVERIFY2(Accounts::signIn(other, QStringLiteral("@alice")), qPrintable(otherFailed.value(0).value(0).toString()));
    }

    void unreadableStoreIsLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sealed under another device key") << QStringLiteral("other key");
        QTest::newRow("not a JSON object") << QStringLiteral("array");
        QTest::newRow("not a sealed cache") << QStringLiteral("garbage");
    }
    void unreadableStoreIsLeftAlone()
    {
        QFETCH(QString, kind);
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        const QString uid = Accounts::registerUser(server, d.client, QStringLiteral("alice"));
        QVERIFY(!uid.isEmpty());
        // Built by hand from the folder and the hash of the uid, the layout that registerSignsIn
        // checks, so that the bad file is in place before this test's login.
        const QString path = d.client.deviceDirectory(QStringLiteral("alice")) + u'/' + hash(uid) + QStringLiteral(".box");

        QByteArray deviceKey;
        // Opened without creating, so this is the device's existing key. The array row depends on
        // it: its content has to decrypt properly and be refused only for not being an object.
        QVERIFY(d.access.openIdentity(QStringLiteral("alice"), false, deviceKey, false));
        QByteArray bytes;
        // The three kinds fail at different depths: valid JSON under a foreign key, the right key
        // around an array, and bytes that were never sealed. The user sees the same message for
        // all of them.
        if (kind == QStringLiteral("other key")) {
            QByteArray otherKey(32, 'k');
            bytes = DeviceVault::sealCache(R"({"pins":{}})", otherKey);
        } else if (kind == QStringLiteral("array")) {
            bytes = DeviceVault::sealCache("[1,2,3]", deviceKey);
        } else {
            bytes = QByteArray(100, 'x');
        }
        wipe(deviceKey);
        QVERIFY(DeviceVault::save(path, bytes));

        d.client.login(QStringLiteral("@alice"), password);
        QTRY_COMPARE(d.failed.size(), 1);
        QCOMPARE(d.lastFailure(), undecryptable);
        QVERIFY(d.client.uid().isEmpty());
        QVERIFY(!d.client.hasSession());
        // The message asks the user to keep the original file, so the client must not replace it
        // with a new, empty store.
        QCOMPARE(readAll(path), bytes);
        // The lock went with the refusal.
        QLockFile lock(d.client.deviceDirectory(QStringLiteral("alice")) + QStringLiteral("/client.lock"));
        QVERIFY(lock.tryLock(0));
    }

    // The files inside are owner-only; the folders must not show their names, sizes and times.
    void accountFoldersAreOwnerOnly_data()
    {
        QTest::addColumn<bool>("leftWide");
        QTest::newRow("made fresh") << false;
        QTest::newRow("left 0755 by an earlier version") << true;
    }
    void accountFoldersAreOwnerOnly()
    {
        QFETCH(bool, leftWide);
        TestServer server;
        QVERIFY(server.ok());
        TempProfile base;
        // Two levels below the temporary folder, so that the client also has to create "home"
        // itself and the mode of that parent can be checked.
        const QString profileDir = base.path() + QStringLiteral("/home/profile");
        qputenv("ZD_PROFILE_DIR", QFile::encodeName(profileDir));
        ChatClient client;
        server.configure(client);
        const QString account = client.deviceDirectory(QStringLiteral("alice"));
        const QString serverFolder = QFileInfo(account).path();
        if (leftWide) {
            QVERIFY(QDir().mkpath(account));
            // mkpath is subject to the process's umask, so the wide mode is set explicitly and
            // holds wherever the test runs.
            for (const QString& folder : {profileDir, serverFolder, account})
                QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        }
        // Under this mask a plainly created folder would come out as 0755, so 0700 can only be the
        // client's doing. The old mask is put back before the first check that could leave the
        // function.
        const mode_t oldMask = ::umask(022);
        const QString uid = Accounts::signUp(server, client, QStringLiteral("alice"));
        ::umask(oldMask);
        QVERIFY(!uid.isEmpty());
        QVERIFY(QFileInfo::exists(account + u'/' + hash(uid) + QStringLiteral(".box")));
        for (const QString& folder : {profileDir, serverFolder, account})
            QCOMPARE(TestFiles::modeOf(folder), 0700);
        // The session's lock names the process and the host.
        QCOMPARE(TestFiles::modeOf(account + QStringLiteral("/client.lock")), 0600);
        // In the other row mkpath created "home" before the client ran, so no particular mode is
        // expected of it.
        if (!leftWide)
            QCOMPARE(TestFiles::modeOf(base.path() + QStringLiteral("/home")), 0700);
    }

    // A kill between a save-file's write and its rename leaves its temporary behind; the next
    // unlock under the account's lock removes those of the account's own files, and only those.
    void staleTemporariesGoAtUnlock()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        QVERIFY2(d.registerUser(QStringLiteral("alice")), qPrintable(d.lastFailure()));
        const QString path = d.access.storePath();
        const QDir dir = QFileInfo(path).dir();
        const QString storeName = QFileInfo(path).fileName();
        d.client.logout();

        // The store's own leftover and the one of device-scope below are the two that must
        // disappear; both have a dot and six letters after a file name of the account.
        const QString left = leftTemporary(path);
        QVERIFY(!left.isEmpty());
        const QString scopeLeft = dir.filePath(QStringLiteral("device-scope.QwErTy"));
        QVERIFY(TestFiles::writeFile(scopeLeft, "primary"));
        // Near misses that stay: a spool, whose ending is longer, and an ending of five characters
        // instead of six. The last two have the right ending, but after names whose leftovers are
        // not removed here.
        const QStringList kept{storeName + QStringLiteral(".0123456789abcdef0123456789abcdef.upload"),
                               storeName + QStringLiteral(".abcde"), QStringLiteral("recovery-pending.box.AbCdEf"),
                               QStringLiteral("notes.txt.AbCdEf")};
        for (const QString& name : kept)
            QVERIFY(TestFiles::writeFile(dir.filePath(name), "x"));

        // Nothing is touched while another client holds the account.
        QLockFile holder(dir.filePath(QStringLiteral("client.lock")));
        // Held during the first attempt because a temporary may belong to a save that the holder
        // is about to rename. Removing it before owning the lock could destroy that save.
        QVERIFY(holder.tryLock(0));
        d.client.login(QStringLiteral("@alice"), password);
        QTRY_COMPARE(d.failed.size(), 1);
        QCOMPARE(d.lastFailure(), lockHeld);
        QVERIFY(QFileInfo::exists(left));
        holder.unlock();

        // The lock is free now, so the same login goes through and the clean-up runs as part of
        // it.
        QVERIFY2(Accounts::signIn(d.client, QStringLiteral("@alice")), qPrintable(d.lastFailure()));
        QVERIFY(!QFileInfo::exists(left));
        QVERIFY(!QFileInfo::exists(scopeLeft));
        for (const QString& name : kept)
            QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
        // The store itself shares its name's beginning with the leftovers and must not be caught
        // with them.
        QVERIFY(QFileInfo::exists(path));
    }

    // What the store recorded of the account must still hold at the next sign-in.
    void storeDisagreesWithServer_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("message");
        QTest::newRow("server instance") << QStringLiteral("serverInstanceId") << instanceChanged;
        QTest::newRow("account key pin") << QStringLiteral("pins") << keyChanged;
        QTest::newRow("recovery key") << QStringLiteral("accountRecoveryPublic") << recoveryChanged;
    }
    void storeDisagreesWithServer()
    {
        QFETCH(QString, member);
        QFETCH(QString, message);
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        QVERIFY2(d.registerUser(QStringLiteral("alice")), qPrintable(d.lastFailure()));
        const QString uid = d.client.uid();
        const QString path = d.access.storePath();
        // Each replacement is well formed but different from the server's value: 32 hex digits for
        // the instance, 32 random bytes for either key. The refusal then comes from the
        // comparison, not from a failed parse.
        QVERIFY(d.editStoreAndSignOut([&](QJsonObject& s) {
            if (member == QStringLiteral("pins"))
                s.insert(member, QJsonObject{{uid, randomKey()}});
            else if (member == QStringLiteral("serverInstanceId"))
                s.insert(member, QStringLiteral("0123456789abcdef0123456789abcdef"));
            else
                s.insert(member, randomKey());
        }));
        // Read after signing out, so the session's last writes are included and any later
        // difference comes from the refused login.
        const QByteArray before = readAll(path);

        d.client.login(QStringLiteral("@alice"), password);
        QTRY_COMPARE(d.failed.size(), 1);
        QCOMPARE(d.lastFailure(), message);
        QVERIFY(d.client.uid().isEmpty());
        // A sign-in that is refused while its store is being checked must drop what it had
        // gathered, or the next attempt would start with values of a session that never opened.
        QVERIFY(d.access.deviceKey().isEmpty());
        QVERIFY(d.access.serverInstance().isEmpty());
        QVERIFY(d.access.recoveryKey().isEmpty());
        QCOMPARE(readAll(path), before);
    }

    // A plain sign-in of a device the account does not know yet becomes a login request.
    void unknownDeviceBecomesLoginRequest()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device owner(server);
        QVERIFY2(owner.registerUser(QStringLiteral("alice")), qPrintable(owner.lastFailure()));
        const QString uid = owner.client.uid();
        owner.client.logout();

        Device fresh(server);
        QSignalSpy requested(&fresh.client, &ChatClient::deviceRequested);
        QSignalSpy pendingChanged(&fresh.client, &ChatClient::pendingLoginChanged);
        fresh.client.login(QStringLiteral("@alice"), password);
        QTRY_COMPARE(requested.size(), 1);
        // Waiting for approval is not a failure, so the user hears of it only through
        // deviceRequested and pendingLoginChanged.
        QVERIFY(fresh.failed.isEmpty());
        QCOMPARE(pendingChanged.size(), 1);
        const QString key = requested.first().at(0).toString();
        const QJsonObject pending = fresh.access.pendingLogin();
        // The exact count makes a member that is added to or dropped from the pending record show
        // up here.
        QCOMPARE(pending.size(), 9);
        QCOMPARE(pending.value(QStringLiteral("key")).toString(), key);
        QCOMPARE(pending.value(QStringLiteral("uid")).toString(), uid);
        QCOMPARE(pending.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
        QCOMPARE(pending.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        QCOMPARE(pending.value(QStringLiteral("confirmed")), QJsonValue(false));
        QCOMPARE(pending.value(QStringLiteral("requestId")).toString().size(), 64);
        // While the request waits, the client keeps the password and runs a timer, and it already
        // knows the server's instance. There is still no uid, so this state does not count as
        // being signed in.
        QCOMPARE(fresh.access.keptPassword(), password);
        QVERIFY(fresh.access.pendingLoginTimerActive());
        QCOMPARE(fresh.access.serverInstance(), AccountRecords::serverId(server.state()));
        QVERIFY(fresh.client.uid().isEmpty());
    }

    // A server that still pairs by link: the link is shown, and only a device that asked to join
    // is told nothing more.
    void pairingLinkWaits_data()
    {
        QTest::addColumn<bool>("newDevice");
        QTest::newRow("asked to join") << true;
        QTest::newRow("plain sign-in") << false;
    }
    void pairingLinkWaits()
    {
        QFETCH(bool, newDevice);
        TestServer server;
        QVERIFY(server.ok());
        Device owner(server);
        QVERIFY2(owner.registerUser(QStringLiteral("alice")), qPrintable(owner.lastFailure()));
        const QString uid = owner.client.uid();
        owner.client.logout();

        Device fresh(server);
        // The replaced reply has to name this device's key, so the identity is created before the
        // client makes its first request.
        const QString key = fresh.identityKey(QStringLiteral("alice"));
        QVERIFY(!key.isEmpty());
        // Stands in for the whole answer to device_prove: still pending, with a pairing nonce and
        // ten minutes left, and without a server instance.
        server.hooks().setReply(QStringLiteral("device_prove"),
                                {{QStringLiteral("ok"), true},
                                 {QStringLiteral("pending"), true},
                                 {QStringLiteral("pairingVersion"), 1},
                                 {QStringLiteral("pairingNonce"), QString(64, u'a')},
                                 {QStringLiteral("uid"), uid},
                                 {QStringLiteral("key"), key},
                                 {QStringLiteral("expires"), Clock::nowSeconds() + 600}});
        QSignalSpy requested(&fresh.client, &ChatClient::deviceRequested);
        QSignalSpy link(&fresh.client, &ChatClient::pairingReady);
        if (newDevice)
            fresh.client.requestDevice(QStringLiteral("username:alice"), password, QStringLiteral("Mac"));
        else
            fresh.client.login(QStringLiteral("@alice"), password);
        QTRY_COMPARE(link.size(), 1);
        // Both rows show the link. A device that asked to join gets deviceRequested and no
        // failure; a plain sign-in gets no such signal, but one failure saying that the device is
        // still waiting.
        QCOMPARE(requested.size(), newDevice ? 1 : 0);
        QCOMPARE(fresh.failed.size(), newDevice ? 0 : 1);
        if (!newDevice)
            QCOMPARE(fresh.lastFailure(), stillWaiting);
        // The login reply's server instance stands in for the one the proof reply lacks.
        QVERIFY(link.first().at(0).toString().contains(AccountRecords::serverId(server.state())));
        // Pairing by link leaves no pending login record behind, unlike the request in
        // unknownDeviceBecomesLoginRequest.
        QVERIFY(fresh.access.pendingLogin().isEmpty());
        QVERIFY(fresh.client.uid().isEmpty());
    }

    // A device that has lost every trusted device proves the recovery key, signs in again and
    // holds the archive key for that session only.
    void recoveryProofLeadsToSession()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device owner(server);
        QVERIFY2(owner.registerUser(QStringLiteral("alice")), qPrintable(owner.lastFailure()));
        // The code may arrive after the sign-in has settled, so it is waited for. It must be read
        // before the device signs out and the recovery begins.
        QTRY_COMPARE(owner.codes.size(), 1);
        const QString code = owner.codes.first().at(0).toString();
        owner.client.logout();

        Device fresh(server);
        QSignalSpy authenticated(&fresh.client, &ChatClient::authenticated);
        fresh.client.recoverDevice(QStringLiteral("username:alice"), password, code);
        QVERIFY2(Accounts::settleSignIn(fresh.client, fresh.failed), qPrintable(fresh.lastFailure()));
        QCOMPARE(authenticated.size(), 1);
        // Recovery takes one proof, after which the client logs in again by itself. That last
        // login uses the uid, although the user typed a name.
        QCOMPARE(server.hooks().requests(QStringLiteral("recovery_prove")).size(), 1);
        QCOMPARE(server.hooks().requests(QStringLiteral("login")).last().value(QStringLiteral("identity")).toString(),
                 QStringLiteral("uid:") + fresh.client.uid());

        const QByteArray seed = Recovery::seedFromCode(code);
        QByteArray recoveryPublic;
        QByteArray secret = Recovery::signingKey(seed, recoveryPublic);
        // Works out the expected key independently of the client: from the code to the seed, to
        // the Ed25519 secret key, and on to its Curve25519 form, which is 32 bytes long.
        QByteArray expected(32, '\0');
        crypto_sign_ed25519_sk_to_curve25519(reinterpret_cast<unsigned char*>(expected.data()),
                                             reinterpret_cast<const unsigned char*>(secret.constData()));
        wipe(secret);
        QCOMPARE(fresh.access.archiveKey(), expected);

        fresh.client.logout();
        // Signing out clears the archive key, so a later session cannot inherit it.
        QVERIFY(fresh.access.archiveKey().isEmpty());
    }

    // The archive key and the account members set with it do not outlive a refused unlock.
    void refusedUnlockLeavesNoArchiveKey()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        QVERIFY2(d.registerUser(QStringLiteral("alice")), qPrintable(d.lastFailure()));
        QTRY_COMPARE(d.codes.size(), 1);
        const QString code = d.codes.first().at(0).toString();
        // A foreign instance id makes the unlock fail after the recovery code has been accepted,
        // which is when the archive key could be left behind.
        QVERIFY(d.editStoreAndSignOut([](QJsonObject& s) {
            s.insert(QStringLiteral("serverInstanceId"), QStringLiteral("0123456789abcdef0123456789abcdef"));
        }));

        // An active device that proves the recovery key gets a session straight away.
        d.client.recoverDevice(QStringLiteral("username:alice"), password, code);
        QTRY_COMPARE(d.failed.size(), 1);
        QCOMPARE(d.lastFailure(), instanceChanged);
        // The account already knows this device, so no recovery proof is sent, in contrast to the
        // new device in recoveryProofLeadsToSession.
        QVERIFY(server.hooks().requests(QStringLiteral("recovery_prove")).isEmpty());
        QVERIFY(d.client.uid().isEmpty());
        QVERIFY(d.access.archiveKey().isEmpty());
        QVERIFY(d.access.serverInstance().isEmpty());
        QVERIFY(d.access.recoveryKey().isEmpty());
    }

    void recoverySeedOfAnotherAccount()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        QVERIFY2(d.registerUser(QStringLiteral("alice")), qPrintable(d.lastFailure()));
        d.client.logout();

        // 32 equal bytes still encode to a well-formed code, so it is refused for not matching the
        // account's recovery key and not for its form.
        d.client.recoverDevice(QStringLiteral("username:alice"), password, Recovery::recoveryCode(QByteArray(32, 's')));
        QTRY_COMPARE(d.failed.size(), 1);
        QCOMPARE(d.lastFailure(), wrongRecovery);
        QVERIFY(d.client.uid().isEmpty());
        QVERIFY(d.access.archiveKey().isEmpty());
    }

    // The device list of a granted session: at most eight distinct keys, this device's among them.
    void sessionDeviceList_data()
    {
        // A row's list is made of this device's key if withSelf is set, then that many random
        // keys, then one special entry if extra is not empty. An empty message means that the
        // session must open.
        QTest::addColumn<int>("others");
        QTest::addColumn<bool>("withSelf");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("message");
        // Seven others and this device make eight, the largest list accepted; one more makes nine
        // and is refused with the same text as a list that lacks this device.
        QTest::newRow("eight") << 7 << true << QString() << QString();
        QTest::newRow("nine") << 8 << true << QString() << notListed;
        QTest::newRow("without this device") << 3 << false << QString() << notListed;
        QTest::newRow("empty") << 0 << false << QString() << notListed;
        // A repeated or malformed entry makes the whole list invalid, even though this device is
        // properly on it.
        QTest::newRow("repeated") << 1 << true << QStringLiteral("repeat") << badList;
        QTest::newRow("not Base64 of 32 bytes") << 1 << true << QStringLiteral("AAAA") << badList;
        QTest::newRow("not a text") << 1 << true << QStringLiteral("number") << badList;
        QTest::newRow("same bytes, other spelling") << 1 << false << QStringLiteral("respelled") << notListed;
    }
    void sessionDeviceList()
    {
        QFETCH(int, others);
        QFETCH(bool, withSelf);
        QFETCH(QString, extra);
        QFETCH(QString, message);
        TestServer server;
        QVERIFY(server.ok());
        Device d(server);
        const QString uid = Accounts::registerUser(server, d.client, QStringLiteral("alice"));
        QVERIFY(!uid.isEmpty());
        // Serves both as the entry for this device and as the base of the respelled one, so it has
        // to be the exact text of the identity the login will use.
        const QString self = d.identityKey(QStringLiteral("alice"));

        QJsonArray devices;
        if (withSelf)
            devices.append(self);
        for (int i = 0; i < others; ++i)
            devices.append(randomKey());
        // This device's key was appended first, so the repeated entry is its own and the list
        // becomes self, one other, self.
        if (extra == QStringLiteral("repeat"))
            devices.append(devices.first());
        else if (extra == QStringLiteral("number"))
            devices.append(7);
        else if (extra == QStringLiteral("respelled")) {
            // Unused trailing bits: decodes to this device's bytes, but is not its text.
            QString text = self;
            // 32 bytes become 43 Base64 digits and one "=", so the last digit is at 44 - 2 = 42.
            // The digits hold 258 bits for 256 bits of data, which leaves the two lowest bits of
            // the last one unused. Flipping the lowest turns "I" (8) into "J" (9), for example:
            // the bytes stay the same but the text differs.
            const int last = text.size() - 2;
            const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
            text[last] = alphabet.at(alphabet.indexOf(text.at(last)) ^ 1);
            devices.append(text);
        } else if (!extra.isEmpty())
            devices.append(extra);

        // The token comes from a session created on the server for this uid and device, so the row
        // that is accepted can go on with it after the sign-in.
        server.hooks().setReply(QStringLiteral("device_prove"),
                                {{QStringLiteral("ok"), true},
                                 {QStringLiteral("uid"), uid},
                                 {QStringLiteral("username"), QStringLiteral("alice")},
                                 {QStringLiteral("device"), self},
                                 {QStringLiteral("token"), server.createSession(uid, self)},
                                 {QStringLiteral("devices"), devices}});
        // Counted inside the signal's handler, at the moment the session opens, so later updates
        // of the list cannot change the result. -1 would mean that the signal did not come.
        int rowsAtUnlock = -1;
        connect(&d.client, &ChatClient::authenticated, this, [&] { rowsAtUnlock = int(d.access.devices().size()); });

        d.client.login(QStringLiteral("@alice"), password);
        if (message.isEmpty()) {
            QTRY_VERIFY(!d.client.uid().isEmpty());
            QCOMPARE(rowsAtUnlock, 8);
            QVERIFY(d.failed.isEmpty());
        } else {
            QTRY_COMPARE(d.failed.size(), 1);
            QCOMPARE(d.lastFailure(), message);
            QVERIFY(d.client.uid().isEmpty());
            // A list refused this late, after the proof was answered, must still leave no trace of
            // the server's instance in the client.
            QVERIFY(d.access.serverInstance().isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestSignIn)
#include "tst_signin.moc"
