/*
 * Holds the memory, file and Secret Service backends of SecretStore to one shared set of
 * behaviours, then checks the file layout and how ZENDRA_SECRET_STORE picks a backend.
 * initTestCase() starts a private keyring and probes it once; if that fails, the Secret Service
 * row is skipped with the recorded reason while the other rows still run. The installed store and
 * the environment variable are process-wide state, so cleanup() resets both after each test and a
 * test may change them freely.
 */
#include "platform/secretstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <sys/stat.h>

using Status = SecretStore::Status;

namespace {

// Permission bits of a path, with the file type masked off: a folder whose st_mode is 040700 gives
// 0700. A failed stat gives -1, which equals no real mode, so a comparison with an expected mode
// fails.
int modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// A Secret Service of our own: a private session bus from dbus-run-session with an unlocked
// gnome-keyring in a throw-away home, so the test never touches a real keyring. The shell
// prints the bus address and then waits on its stdin; closing that ends bus and daemon.
class PrivateKeyring {
public:
    // Returns true once the private bus address is in this process's environment. On false, why
    // holds the reason and no session is left running. Can block for up to 15 seconds waiting for
    // the address, longer if stop() then has to wait too.
    bool start(QString& why)
    {
        const QString runSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (runSession.isEmpty() || daemon.isEmpty()) {
            why = QStringLiteral("dbus-run-session or gnome-keyring-daemon is not installed");
            return false;
        }
        if (!m_home.isValid() || !QDir(m_home.path()).mkpath(QStringLiteral("run"))) {
            why = QStringLiteral("no temporary home for the keyring");
            return false;
        }
        // The XDG base directory rules ask for a runtime directory that only its owner can access,
        // and mkpath() alone leaves the mode to the umask.
        QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        // Without these three the child processes cannot find the user's real bus or open a prompt
        // on the desktop. dbus-run-session sets a new bus address for the shell it runs.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_session.setProcessEnvironment(env);
        m_session.setProgram(runSession);
        // The argument after the script becomes $0, so the daemon's path needs no quoting inside
        // the script. printf pipes the unlock password to the daemon, whose own output is
        // discarded to keep the address the only line on stdout. If unlocking fails, the shell
        // exits and the wait below ends early. Otherwise cat takes the shell's place and lives
        // until its stdin is closed.
        m_session.setArguments({QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("printf zendra-test | \"$0\" --unlock --components=secrets >/dev/null "
                                               "|| exit 1; echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null"),
                                daemon});
        m_session.start();
        QByteArray line;
        QDeadlineTimer deadline(15000);
        // Output may arrive in pieces, so it is gathered until a whole line is there. The loop
        // also ends at the deadline or when the process is gone, which covers a program that
        // failed to start; the prefix check below sorts out those cases.
        while (!line.contains('\n') && !deadline.hasExpired() && m_session.state() != QProcess::NotRunning) {
            m_session.waitForReadyRead(int(deadline.remainingTime()));
            line += m_session.readAllStandardOutput();
        }
        const QByteArray address = line.trimmed();
        if (!address.startsWith("unix:")) {
            // The error text is read before stop(), and simplified() folds it into one line that
            // fits a skip message.
            why = QStringLiteral("gnome-keyring-daemon did not start: ")
                + QString::fromLocal8Bit(m_session.readAllStandardError()).simplified();
            stop();
            return false;
        }
        // The store under test runs in this process, so the address has to be in this environment,
        // not just in the child's.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return true;
    }

    // Closing stdin gives cat its end of file, and the shell session and its bus end in turn;
    // kill() is the fallback after 10 seconds. Calling it again does nothing, so both
    // cleanupTestCase() and the destructor may call it.
    void stop()
    {
        if (m_session.state() == QProcess::NotRunning)
            return;
        m_session.closeWriteChannel();
        if (!m_session.waitForFinished(10000)) {
            m_session.kill();
            m_session.waitForFinished(2000);
        }
    }

    ~PrivateKeyring() { stop(); }

private:
    // Declared before m_session so that it is destroyed after it: the home folder must outlast the
    // processes that use it.
    QTemporaryDir m_home;
    QProcess m_session;
};

// Makes 32 bytes that are awkward to store: a NUL would cut a C string short, a newline would
// split a line, and 0xff is never valid in UTF-8. Those first three bytes are the same for every
// seed; the rest tell seeds apart. Byte 3 is seed + 111, so 112 for seed 1 and 113 for seed 2.
// Larger sums wrap to one byte.
QByteArray binarySecret(char seed)
{
    QByteArray b(32, '\0');
    for (int i = 0; i < b.size(); ++i)
        b[i] = char(seed + i * 37);
    b[0] = '\0';
    b[1] = '\n';
    b[2] = char(0xff);
    return b;
}

}

class TestSecretStore : public QObject {
    Q_OBJECT

    PrivateKeyring m_keyring;
    bool m_haveSecretService = false;
    // Why the Secret Service row is skipped; empty when the probe succeeded.
    QString m_noSecretService;
    // The value found at the start, which cleanup() writes back.
    QByteArray m_setting;
    // Shared by several tests, so each takes a subfolder of its own.
    QTemporaryDir m_scratch;

private Q_SLOTS:
    void initTestCase()
    {
        m_setting = qgetenv("ZENDRA_SECRET_STORE");
        QString why;
        if (m_keyring.start(why)) {
            // Reachable only if a lookup of a missing item answers "not found", not an error.
            QByteArray secret;
            QString error;
            const Status probe = SecretStore::secretService()->find(QStringLiteral("org.zendra.test.probe"),
                                                                    QStringLiteral("probe"), secret, error);
            m_haveSecretService = probe == Status::NotFound;
            if (!m_haveSecretService)
                why = QStringLiteral("no Secret Service reachable on the private bus: ") + error;
        }
        m_noSecretService = why;
    }

    void cleanupTestCase() { m_keyring.stop(); }

    void cleanup()
    {
        // Runs after a failed test as well, so a check that returns early does not leave its store
        // or setting to the next test.
        SecretStore::install(nullptr);
        qputenv("ZENDRA_SECRET_STORE", m_setting);
    }

    // One table of behaviours every backend must show.
    void behaviours_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("memory") << QStringLiteral("memory");
        QTest::newRow("file") << QStringLiteral("file");
        QTest::newRow("secret service") << QStringLiteral("secret service");
    }
    void behaviours()
    {
        QFETCH(QString, backend);
        std::shared_ptr<SecretStore> store;
        if (backend == QLatin1String("memory")) {
            store = SecretStore::memory();
        } else if (backend == QLatin1String("file")) {
            // This folder does not exist yet; the backend has to create it by itself.
            store = SecretStore::files(m_scratch.filePath(QStringLiteral("behaviours")));
        } else {
            if (!m_haveSecretService)
                QSKIP(qPrintable(QStringLiteral("Secret Service backend not tested: ") + m_noSecretService));
            store = SecretStore::secretService();
        }
        // A random service name keeps the first lookup from meeting items of an earlier run.
        const QString service = QStringLiteral("org.zendra.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString account = QStringLiteral("server/user");
        // Filled beforehand, since an array that starts empty would pass the isEmpty() check even
        // if find() never touched it.
        QByteArray got = "stale";
        QString error;

        // A missing item is "not found", never an error, and leaves no stale bytes behind.
        QCOMPARE(store->find(service, account, got, error), Status::NotFound);
        QVERIFY(got.isEmpty());
        QCOMPARE(store->remove(service, account, error), Status::NotFound);

        // Bytes come back exactly, NUL, newline and high bytes included.
        const QByteArray first = binarySecret(1);
        QCOMPARE(store->add(service, account, first, error), Status::Ok);
        QCOMPARE(store->find(service, account, got, error), Status::Ok);
        QCOMPARE(got, first);

        // An existing item is never replaced.
        error.clear();
        QCOMPARE(store->add(service, account, binarySecret(2), error), Status::Failed);
        QVERIFY(!error.isEmpty());
        QCOMPARE(store->find(service, account, got, error), Status::Ok);
        QCOMPARE(got, first);

        // Items are told apart by the exact service and account.
        const QStringList neighbours{QStringLiteral("server/user/scope"), QStringLiteral("server/User"),
                                     QStringLiteral("server/use"), QStringLiteral("../../etc/passwd"),
                                     QStringLiteral("local-credentials/账户/名字")};
        QCOMPARE(store->find(service + QStringLiteral(".other"), account, got, error), Status::NotFound);
        // The item for "server/user" is still stored here, so a loose match would show up. The
        // neighbours extend it, shorten it or change its case; one would climb out of the folder
        // if used as a path, and one is not ASCII.
        for (const QString& other : neighbours)
            QCOMPARE(store->find(service, other, got, error), Status::NotFound);
        // All are added before any is read back, so two accounts that shared one slot would be
        // caught. The seeds run from 10 to 14.
        for (int i = 0; i < neighbours.size(); ++i)
            QCOMPARE(store->add(service, neighbours[i], binarySecret(char(10 + i)), error), Status::Ok);
        for (int i = 0; i < neighbours.size(); ++i) {
            QCOMPARE(store->find(service, neighbours[i], got, error), Status::Ok);
            QCOMPARE(got, binarySecret(char(10 + i)));
        }

        // Removing one item leaves the others; a second remove finds nothing.
        QCOMPARE(store->remove(service, account, error), Status::Ok);
        QCOMPARE(store->find(service, account, got, error), Status::NotFound);
        QCOMPARE(store->remove(service, account, error), Status::NotFound);
        // This neighbour, "server/user/scope", begins with the removed account, so a removal by
        // prefix would have taken it too.
        QCOMPARE(store->find(service, neighbours[0], got, error), Status::Ok);
        QCOMPARE(got, binarySecret(10));
        for (const QString& other : neighbours)
            QCOMPARE(store->remove(service, other, error), Status::Ok);

        // A removed item can be created afresh.
        QCOMPARE(store->add(service, account, binarySecret(3), error), Status::Ok);
        QCOMPARE(store->find(service, account, got, error), Status::Ok);
        QCOMPARE(got, binarySecret(3));
        QCOMPARE(store->remove(service, account, error), Status::Ok);
    }

    void fileBackendKeepsItemsOwnerOnly()
    {
        const QString folder = m_scratch.filePath(QStringLiteral("owner-only"));
        QVERIFY(QDir().mkpath(folder));
        // Opened up to 0755 on purpose: the backend must tighten a folder that already exists, not
        // just create new ones with the right mode.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther));
        const auto store = SecretStore::files(folder);
        const QString service = QStringLiteral("org.zendra.chat.device.v1");
        const QString account = QStringLiteral("serverkey/userhash/scope");
        QString error;
        QCOMPARE(store->add(service, account, binarySecret(4), error), Status::Ok);

        QCOMPARE(modeOf(folder), 0700);
        // The name is a hash of service and account: nothing of the account shows in the folder,
        // and the name stays the same from one version to the next.
        const QString name =
            QString::fromLatin1(QCryptographicHash::hash((service + u'\n' + account).toUtf8(),
                                                         QCryptographicHash::Sha256)
                                    .toHex())
            + QStringLiteral(".secret");
        // Hidden and system entries are listed too, so a leftover temporary file would fail the
        // check. The newline in the hashed text keeps pairs apart: without it, "ab" with "c" and
        // "a" with "bc" would hash alike.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{name});
        QCOMPARE(modeOf(folder + u'/' + name), 0600);

        QCOMPARE(store->remove(service, account, error), Status::Ok);
        QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
    }

    void fileBackendUnreadableItemIsAnError()
    {
        // Root reads through permission bits, so a folder in the item's place makes it unreadable.
        const QString folder = m_scratch.filePath(QStringLiteral("unreadable"));
        const auto store = SecretStore::files(folder);
        const QString service = QStringLiteral("svc");
        const QString account = QStringLiteral("acct");
        QString error;
        QCOMPARE(store->add(service, account, binarySecret(5), error), Status::Ok);
        // The backend chooses the file name, so the test looks it up in the folder. The size check
        // also guards first() against an empty list.
        const QStringList names = QDir(folder).entryList(QDir::Files);
        QCOMPARE(names.size(), 1);
        const QString item = folder + u'/' + names.first();
        QVERIFY(QFile::remove(item));
        QVERIFY(QDir().mkdir(item));

        QByteArray got = "stale";
        // Failed and not NotFound: a caller told that the item is missing might create a new
        // secret in place of one that is merely unreadable.
        QCOMPARE(store->find(service, account, got, error), Status::Failed);
        QVERIFY(got.isEmpty());
        QVERIFY(!error.isEmpty());
        // The name is still taken, so add() must not treat the unreadable item as free space
        // either.
        QCOMPARE(store->add(service, account, binarySecret(6), error), Status::Failed);
    }

    void settingSelectsTheBackend_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("works");
        // A pattern that the warning must match; empty means that the row expects none.
        QTest::addColumn<QString>("warning");
        QTest::newRow("memory") << QStringLiteral("memory") << true << QString();
        // The %1 is replaced by a temporary folder's path when the row runs.
        QTest::newRow("absolute folder") << QStringLiteral("file:%1") << true << QStringLiteral("plain files");
        QTest::newRow("relative folder") << QStringLiteral("file:secrets") << false << QStringLiteral("absolute folder");
        QTest::newRow("no folder") << QStringLiteral("file:") << false << QStringLiteral("absolute folder");
        QTest::newRow("unknown name") << QStringLiteral("keychain") << false << QStringLiteral("secrets are unavailable");
        QTest::newRow("wrong case") << QStringLiteral("Memory") << false << QStringLiteral("secrets are unavailable");
    }
    void settingSelectsTheBackend()
    {
        QFETCH(QString, setting);
        QFETCH(bool, works);
        QFETCH(QString, warning);
        QTemporaryDir folder;
        // A relative folder would be created under the current directory, so the test moves to an
        // empty one where that would be seen.
        QTemporaryDir cwd;
        const QString previousCwd = QDir::currentPath();
        QDir::setCurrent(cwd.path());
        // replace() leaves settings without %1 as they are, whereas arg() would print a warning of
        // its own about the missing place marker.
        qputenv("ZENDRA_SECRET_STORE", QString(setting).replace(QStringLiteral("%1"), folder.path()).toLocal8Bit());
        // Has to be registered before current() is called. The test also fails if the expected
        // warning never comes.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

        const auto store = SecretStore::current();
        QByteArray got;
        QString error;
        // The three results are only collected here and compared after the directory is restored:
        // a failing QCOMPARE returns at once and would leave the process in a folder that is about
        // to be deleted.
        const Status added = store->add(QStringLiteral("svc"), QStringLiteral("acct"), binarySecret(7), error);
        const Status found = store->find(QStringLiteral("svc"), QStringLiteral("acct"), got, error);
        const Status removed = store->remove(QStringLiteral("svc"), QStringLiteral("acct"), error);
        QDir::setCurrent(previousCwd);

        if (works) {
            QCOMPARE(added, Status::Ok);
            QCOMPARE(found, Status::Ok);
            QCOMPARE(got, binarySecret(7));
            QCOMPARE(removed, Status::Ok);
        } else {
            // No fallback to some other store: every call fails, and nothing lands on disk.
            QCOMPARE(added, Status::Failed);
            QCOMPARE(found, Status::Failed);
            QCOMPARE(removed, Status::Failed);
            QVERIFY(!error.isEmpty());
            QVERIFY(QDir(cwd.path()).isEmpty());
        }
    }

    void fileSettingWarnsOnceAndUsesTheFolder()
    {
        QTemporaryDir folder;
        qputenv("ZENDRA_SECRET_STORE", "file:" + folder.path().toLocal8Bit());
        // The path is escaped because it may hold characters that mean something in a pattern.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("secrets are stored in plain files in ")
                                                + QRegularExpression::escape(folder.path())));
        const auto store = SecretStore::current();
        QString error;
        QCOMPARE(store->add(QStringLiteral("svc"), QStringLiteral("acct"), binarySecret(8), error), Status::Ok);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 1);

        // From here any warning with text fails the test, so the second current() has to stay
        // silent. It comes after the first call, whose warning is expected.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        // Compares the pointers: an unchanged setting gives back the same store object, not an
        // equal one.
        QCOMPARE(SecretStore::current(), store);
        QByteArray got;
        QCOMPARE(SecretStore::current()->find(QStringLiteral("svc"), QStringLiteral("acct"), got, error), Status::Ok);
        QCOMPARE(got, binarySecret(8));
    }

    void memorySettingIsProcessWide()
    {
        qputenv("ZENDRA_SECRET_STORE", "memory");
        QString error;
        QCOMPARE(SecretStore::current()->add(QStringLiteral("svc"), QStringLiteral("wide"), binarySecret(9), error),
                 Status::Ok);
        // Switching away and back finds the same items again.
        QTemporaryDir folder;
        // The variable changes while the process runs, so current() has to take the new value into
        // account and not hold on to its first choice.
        qputenv("ZENDRA_SECRET_STORE", "file:" + folder.path().toLocal8Bit());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("plain files")));
        QByteArray got;
        // Not found in the file store, which shows that the item was not carried over from memory.
        QCOMPARE(SecretStore::current()->find(QStringLiteral("svc"), QStringLiteral("wide"), got, error),
                 Status::NotFound);
        qputenv("ZENDRA_SECRET_STORE", "memory");
        QCOMPARE(SecretStore::current()->find(QStringLiteral("svc"), QStringLiteral("wide"), got, error), Status::Ok);
        QCOMPARE(got, binarySecret(9));
        // The memory store outlives this test, so the item is taken out again.
        QCOMPARE(SecretStore::current()->remove(QStringLiteral("svc"), QStringLiteral("wide"), error), Status::Ok);
    }

    void installedStoreWinsOverTheSetting()
    {
        const auto mine = SecretStore::memory();
        SecretStore::install(mine);
        // This value alone would give a store whose calls all fail, plus a warning; getting the
        // installed store back shows that the setting does not override it.
        qputenv("ZENDRA_SECRET_STORE", "keychain");
        QCOMPARE(SecretStore::current(), mine);
        SecretStore::install(nullptr);
        qputenv("ZENDRA_SECRET_STORE", "memory");
        // With the installed store gone, the setting counts again and leads to a different memory
        // store.
        QVERIFY(SecretStore::current() != mine);
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
