/*
 * Runs account deletion from a signed-in client against a test server and checks what remains in
 * three places: the server's records, the client's session and the account folder on disk. Each
 * test builds a Signed fixture, confirms it with ok(), lets the sign-in's leftover work finish
 * with idle(), and empties the failure spy before calling retireAccount, so that counted failures
 * belong to the deletion. The server's hooks record requests and can replace the reply to one
 * operation, which stops the chain of login, device_challenge and account_delete at a chosen step.
 */
#include "account/credentialvault.h"
#include "core/chatclient.h"
#include "server/accountrecords.h"
#include "tests/support/accounts.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/files.h"
#include "tests/support/profile.h"
#include "tests/support/testserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Compared in full with the text that ChatClient::failed carries, so rewording a message in the
// client means changing it here too.
const QString checkInput = QStringLiteral("请核对当前 UID 并输入密码。");
const QString identityFailed = QStringLiteral("注销身份核对失败。");
const QString proofFailed = QStringLiteral("注销设备证明失败。");
const QString notConfirmed = QStringLiteral("服务器未确认注销。");
const QString ownsGroups = QStringLiteral("请先转让或解散你拥有的多人群，再注销账号。");
const QString leftovers = QStringLiteral("账号已注销，部分本地缓存未能清除。");

QString hex(char digit)
{
    return QString(32, QLatin1Char(digit));
}

// Alice signed in through the real sign-in, so her account folder holds what a session leaves
// there (store file, recovery seed, device scope, lock).
struct Signed {
    // Members are destroyed in reverse order: the spies and the test access go before the client
    // they refer to, and the client goes while its server and profile still exist.
    TempProfile profile;
    TestServer server;
    ChatClient client;
    ChatClientTestAccess access{client};
    QSignalSpy failed{&client, &ChatClient::failed};
    QSignalSpy retired{&client, &ChatClient::accountRetired};
    // Signal names in the order they fired. The spies count each signal separately and cannot show
    // which of two came first.
    QStringList order;
    QString uid;

    Signed()
    {
        // The client must know the server before it can sign up. The recorders are connected only
        // afterwards, so changes signalled during sign-up stay out of the order list.
        server.configure(client);
        uid = Accounts::signUp(server, client, QStringLiteral("alice"));
        // The braced list compiles only while both signals have the same parameter list, because
        // its pairs must share one type.
        for (auto [signal, name] : {std::pair{&ChatClient::changed, "changed"},
                                    std::pair{&ChatClient::accountRetired, "accountRetired"}})
            QObject::connect(&client, signal, &client, [this, name] { order.append(QString::fromLatin1(name)); });
    }
    // A constructor cannot fail a test, so a sign-up that went wrong shows here, as an empty uid
    // or a missing store file.
    bool ok() const { return server.ok() && !uid.isEmpty() && QFile::exists(storePath()); }

    // Asked of the client on each call, not cached. Tests that need the path after the session has
    // ended copy it first.
    QString storePath() const { return const_cast<Signed*>(this)->access.storePath(); }
    QString folder() const { return QFileInfo(storePath()).absolutePath(); }
    QString seedFile() const { return QDir(folder()).filePath(QStringLiteral("recovery-pending.box")); }
    // A spool lies beside the store file and extends its name: store path, a dot, the blob name,
    // then ".upload" or ".download".
    QString spool(const QString& blob, const QString& suffix) const { return storePath() + u'.' + blob + suffix; }
    // Empty when nothing failed, so a comparison with an expected text fails instead of reading
    // from an empty spy.
    QString lastFailure() const { return failed.isEmpty() ? QString() : failed.last().at(0).toString(); }

    // Looks into the server's own state, so it still answers once the client has no session.
    bool accountOnServer() { return !AccountRecords::find(server.state(), uid).isEmpty(); }
    qsizetype sent(const QString& op) { return server.hooks().requests(op).size(); }
    // Settles what the sign-in left running, so every later failure belongs to the test.
    bool idle() { return Accounts::settled(client); }
};

bool touch(const QString& path)
{
    return TestFiles::writeFile(path, QByteArrayLiteral("x"));
}

}

class TestRetire : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // sodium_init returns 0 the first time and 1 when the library is already initialised; only a
    // negative value is a failure.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // A confirmed deletion removes the account on the server and, here, the store, the seed and
    // the engine's spools, and nothing else.
    void deletesAccountAndLocalFiles_data()
    {
        QTest::addColumn<bool>("storeAndSeed");
        QTest::newRow("every file present") << true;
        QTest::newRow("no seed or store file") << false;
    }
    void deletesAccountAndLocalFiles()
    {
        QFETCH(bool, storeAndSeed);
        Signed s;
        QVERIFY(s.ok());
        QVERIFY(s.idle());

        // Well-formed spool names, 32 lowercase hex digits and a known suffix, which no transfer
        // record claims. These must go.
        const QStringList gone{s.spool(hex('a'), QStringLiteral(".upload")),
                               s.spool(hex('0'), QStringLiteral(".download"))};
        // Equally well-formed names that must stay: transfer records point at the first two, and
        // the third is a symbolic link.
        const QString source = s.spool(hex('b'), QStringLiteral(".upload"));
        const QString target = s.spool(hex('c'), QStringLiteral(".download"));
        const QString linked = s.spool(hex('d'), QStringLiteral(".upload"));
        // The first four miss the spool pattern narrowly: an upper-case digit, text after
        // ".upload", 31 digits instead of 32, and a plain ".bak".
        const QStringList kept{s.spool(hex('A'), QStringLiteral(".upload")),
                               s.spool(hex('e'), QStringLiteral(".upload.part")),
                               s.spool(hex('e').left(31), QStringLiteral(".download")),
                               s.storePath() + QStringLiteral(".bak"),
                               QDir(s.folder()).filePath(QStringLiteral("notes.txt")),
                               QDir(s.folder()).filePath(QStringLiteral("device-scope")),
                               source,
                               target,
                               linked};
        // QFile::link does not overwrite, so nothing may be created at the linked path. Files the
        // session already made, such as device-scope, keep their content.
        for (const QString& path : gone + kept)
            if (path != linked && !QFile::exists(path))
                QVERIFY(touch(path));
        QVERIFY(QFile::link(QDir(s.folder()).filePath(QStringLiteral("notes.txt")), linked));

        // The user's file and a finished download that happen to carry spool names.
        QJsonObject store = s.client.accountStore();
        // The two records differ in shape: the upload is keyed by its blob and names a source, the
        // download is keyed by "local-" plus the blob and names a target.
        store.insert(QStringLiteral("transfers"),
                     QJsonObject{{hex('b'), QJsonObject{{QStringLiteral("source"), source}}},
                                 {QString(QStringLiteral("local-") + hex('c')),
                                  QJsonObject{{QStringLiteral("direction"), QStringLiteral("download")},
                                              {QStringLiteral("target"), target}}}});
        QVERIFY(s.client.commit(store));
        if (storeAndSeed) {
            // The seed may or may not be there after sign-in, so one row makes it if needed and
            // the other ignores the result of removing it. The store file has to exist, so its
            // removal is checked.
            QVERIFY(QFile::exists(s.seedFile()) || touch(s.seedFile()));
        } else {
            QFile::remove(s.seedFile());
            QVERIFY(QFile::remove(s.storePath()));
        }
        const QString storePath = s.storePath(), seedFile = s.seedFile();
        // Cleared after the commit, so that signals from preparing the files are not taken for
        // those of the deletion.
        s.failed.clear();
        s.order.clear();

        s.client.retireAccount(s.uid, Accounts::kPassword);
        // wait() sees only signals emitted while it runs, so this relies on retireAccount
        // finishing later from the event loop.
        QVERIFY(s.retired.wait(10000));
        QCOMPARE(s.failed.count(), 0);
        QCOMPARE(s.order, (QStringList{QStringLiteral("changed"), QStringLiteral("accountRetired")}));
        QVERIFY(s.client.uid().isEmpty());
        QVERIFY(!s.client.hasSession());
        QVERIFY(!s.accountOnServer());
        // The last login is the one the deletion sent to confirm the password; it names the
        // account by uid, not by user name.
        QCOMPARE(s.server.hooks().requests(QStringLiteral("login")).last().value(QStringLiteral("identity")).toString(),
                 QString(QStringLiteral("uid:") + s.uid));

        QVERIFY(!QFile::exists(storePath));
        QVERIFY(!QFile::exists(seedFile));
        for (const QString& path : gone)
            QVERIFY2(!QFile::exists(path), qPrintable(path));
        // exists() follows a link to its target, so isSymLink() also accepts the link itself;
        // notes.txt, its target, is checked by its own entry.
        for (const QString& path : kept)
            QVERIFY2(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), qPrintable(path));
    }

    // What the user typed is checked before anything is sent.
    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("typed"); // "UID" stands for the own uid
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("signedIn");
        // The spaces survive the replacement, so "UID " becomes the right uid plus a space. The
        // client has to compare exactly and not trim.
        QTest::newRow("trailing space") << QStringLiteral("UID ") << Accounts::kPassword << true;
        QTest::newRow("leading space") << QStringLiteral(" UID") << Accounts::kPassword << true;
        QTest::newRow("another uid") << QStringLiteral("100000000001") << Accounts::kPassword << true;
        QTest::newRow("empty password") << QStringLiteral("UID") << QString() << true;
        // Uid and password are both right in this row, which leaves the missing session as the
        // only ground for refusal.
        QTest::newRow("signed out") << QStringLiteral("UID") << Accounts::kPassword << false;
    }
    void refusedBeforeSending()
    {
        QFETCH(QString, typed);
        QFETCH(QString, password);
        QFETCH(bool, signedIn);
        Signed s;
        QVERIFY(s.ok());
        QVERIFY(s.idle());
        const QString storePath = s.storePath();
        if (!signedIn)
            s.client.logout();
        s.failed.clear();
        const qsizetype logins = s.sent(QStringLiteral("login"));

        s.client.retireAccount(QString(typed).replace(QStringLiteral("UID"), s.uid), password);
        // No event loop has run since the call, so the refusal must be emitted inside
        // retireAccount itself.
        QCOMPARE(s.failed.count(), 1);
        QCOMPARE(s.lastFailure(), checkInput);
        QSignalSpy tested(&s.client, &ChatClient::connectionTested);
        // A login sent by mistake might not have reached the server yet. After this round trip an
        // unchanged count means that none was sent.
        s.client.testConnection();
        QVERIFY(tested.wait(10000));
        QCOMPARE(s.sent(QStringLiteral("login")), logins);
        QCOMPARE(s.client.uid().isEmpty(), !signedIn);
        QVERIFY(s.accountOnServer());
        QVERIFY(QFile::exists(storePath));
    }

    // A chain that stops on the way leaves the account, the session and every file alone, with
    // one message.
    void stopsOnTheWay_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QJsonObject>("reply"); // "UID" stands for the own uid, "UID#" for it as a number
        QTest::addColumn<QString>("message");
        // The next operation of the chain, which must not follow the replaced reply; empty for
        // account_delete, the last step.
        QTest::addColumn<QString>("notSent");
        const QString ticket = hex('f');
        QTest::newRow("uid as a number")
            << QStringLiteral("login") << QJsonObject{{"ok", true}, {"uid", "UID#"}, {"ticket", ticket}} << identityFailed
            << QStringLiteral("device_challenge");
        QTest::newRow("another uid") << QStringLiteral("login")
                                     << QJsonObject{{"ok", true}, {"uid", "100000000001"}, {"ticket", ticket}}
                                     << identityFailed << QStringLiteral("device_challenge");
        QTest::newRow("no ticket") << QStringLiteral("login") << QJsonObject{{"ok", true}, {"uid", "UID"}} << identityFailed
                                   << QStringLiteral("device_challenge");
        QTest::newRow("no usable challenge")
            << QStringLiteral("device_challenge") << QJsonObject{{"ok", true}, {"ephemeral", "not a key"}, {"challenge", "abc"}}
            << proofFailed << QStringLiteral("account_delete");
        // Only a boolean true in "retired" confirms the deletion, so a missing member, false and
        // the text "true" all end in the same message.
        QTest::newRow("retired absent") << QStringLiteral("account_delete") << QJsonObject{{"ok", true}} << notConfirmed << QString();
        QTest::newRow("retired false") << QStringLiteral("account_delete") << QJsonObject{{"ok", true}, {"retired", false}}
                                       << notConfirmed << QString();
        QTest::newRow("retired as text") << QStringLiteral("account_delete") << QJsonObject{{"ok", true}, {"retired", "true"}}
                                         << notConfirmed << QString();
        QTest::newRow("owns shared groups")
            << QStringLiteral("account_delete") << QJsonObject{{"ok", false}, {"error", "transfer_required"}} << ownsGroups << QString();
    }
    void stopsOnTheWay()
    {
        QFETCH(QString, op);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        QFETCH(QString, notSent);
        Signed s;
        QVERIFY(s.ok());
        QVERIFY(s.idle());
        // QJsonValue compares type as well as value, so a reply without a uid matches neither
        // placeholder. A twelve-digit uid is far below 2^53 and converts to double exactly, which
        // leaves the type as the only difference.
        if (reply.value(QStringLiteral("uid")) == QJsonValue(QStringLiteral("UID")))
            reply.insert(QStringLiteral("uid"), s.uid);
        else if (reply.value(QStringLiteral("uid")) == QJsonValue(QStringLiteral("UID#")))
            reply.insert(QStringLiteral("uid"), double(s.uid.toLongLong()));
        // Set after the fixture has signed in; a replaced login reply would otherwise break the
        // sign-in itself.
        s.server.hooks().setReply(op, reply);
        const QStringList files{s.storePath(), s.spool(hex('a'), QStringLiteral(".upload"))};
        QVERIFY(touch(files.last()));
        s.failed.clear();
        const qsizetype before = s.sent(op), beforeNext = notSent.isEmpty() ? 0 : s.sent(notSent);

        s.client.retireAccount(s.uid, Accounts::kPassword);
        QVERIFY(s.failed.wait(10000));
        // Room for a second message to show itself: a round trip after the first.
        QSignalSpy tested(&s.client, &ChatClient::connectionTested);
        s.client.testConnection();
        QVERIFY(tested.wait(10000));
        QCOMPARE(s.failed.count(), 1);
        QCOMPARE(s.lastFailure(), message);
        // Exactly one more request: the client does not retry the step that failed.
        QCOMPARE(s.sent(op), before + 1);
        if (!notSent.isEmpty())
            QCOMPARE(s.sent(notSent), beforeNext);
        QCOMPARE(s.retired.count(), 0);
        QCOMPARE(s.client.uid(), s.uid);
        QVERIFY(s.client.hasSession());
        QVERIFY(s.accountOnServer());
        for (const QString& path : files)
            QVERIFY2(QFile::exists(path), qPrintable(path));
    }

    // The password typed to confirm a deletion is not a sign-in: its refusal keeps the saved one.
    void wrongPasswordKeepsSavedCredential()
    {
        Signed s;
        QVERIFY(s.ok());
        QVERIFY(s.idle());
        CredentialVault vault;
        QSignalSpy stored(&vault, &CredentialVault::stored);
        vault.store(s.client.serverKey(), QStringLiteral("username:alice"), s.uid, Accounts::kPassword,
                    QStringLiteral("password"), QStringLiteral("local unlock secret"));
        // The credential must be stored before the attempt, or finding it afterwards would prove
        // nothing.
        QVERIFY(stored.wait(60000));
        // As the sign-in page reacts to a rejected sign-in.
        QSignalSpy rejected(&s.client, &ChatClient::credentialRejected);
        // Any credentialRejected would erase the saved entry here, so the check of methods() below
        // covers the effect as well as the signal.
        QObject::connect(&s.client, &ChatClient::credentialRejected, &vault,
                         [&] { vault.remove(s.client.serverKey(), s.uid); });
        s.failed.clear();
        const qsizetype challenges = s.sent(QStringLiteral("device_challenge"));

        s.client.retireAccount(s.uid, QStringLiteral("not the password at all"));
        QVERIFY(s.failed.wait(10000));
        // This error arrives in the general form, with the server's error name appended, unlike
        // transfer_required, which has a text of its own.
        QCOMPARE(s.lastFailure(), QStringLiteral("服务器返回 invalid_credentials"));
        QCOMPARE(rejected.count(), 0);
        QCOMPARE(vault.methods(s.client.serverKey(), s.uid), QStringList{QStringLiteral("password")});
        QCOMPARE(s.sent(QStringLiteral("device_challenge")), challenges);
        QCOMPARE(s.client.uid(), s.uid);
        QVERIFY(s.accountOnServer());
    }

    // A file that cannot go does not undo the deletion; the user hears of it.
    void leftoverFileIsReported()
    {
        Signed s;
        QVERIFY(s.ok());
        QVERIFY(s.idle());
        const QString storePath = s.storePath();
        const QString spool = s.spool(hex('a'), QStringLiteral(".download"));
        QVERIFY(touch(spool));
        // A folder in the store file's place cannot be removed as a file, even by root.
        QVERIFY(QFile::remove(storePath));
        // The inner folder also keeps the path from being removed as an empty directory.
        QVERIFY(QDir().mkpath(storePath + QStringLiteral("/inside")));
        s.failed.clear();

        s.client.retireAccount(s.uid, Accounts::kPassword);
        QVERIFY(s.retired.wait(10000));
        // Here failed does not mean that the deletion failed: accountRetired still comes and the
        // session still ends.
        QCOMPARE(s.failed.count(), 1);
        QCOMPARE(s.lastFailure(), leftovers);
        QVERIFY(s.client.uid().isEmpty());
        QVERIFY(!s.accountOnServer());
        // The file that could not be removed does not keep the others from going.
        QVERIFY(!QFile::exists(spool));
    }
};

QTEST_GUILESS_MAIN(TestRetire)
#include "tst_retire.moc"
