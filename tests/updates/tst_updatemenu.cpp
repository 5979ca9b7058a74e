/*
 * Drives the update menu of a real window against a local HTTPS server, while watchers answer its
 * message boxes and file dialogs. One release is published on the server and a larger one lies on
 * disk only; a test changes the server's hooks, the stored state or the mode, opens a window and
 * triggers menu items. It then reads the status bar, the kept status, the server's requests, the
 * update state and leftover downloads. Hooks, settings and store are emptied before each test.
 * Without a signing key nothing is published, and the tests that need a release are skipped.
 */
#include "release/package.h"
#include "tests/support/files.h"
#include "tests/support/modal.h"
#include "tests/support/privatehome.h"
#include "tests/support/releases.h"
#include "tests/support/settle.h"
#include "tests/support/testupdateserver.h"
#include "updates/manifest.h"
#include "updates/updatemenu_p.h"
#include "updates/updates.h"
#include "updates/updates_p.h"
#include "updates/updatestate.h"

#include <QtTest>
#include <QtWidgets>

using Updates::MenuProbe;

namespace {
// Also written out as 10401 in the expected dialog and status texts, which have to change with it.
constexpr int kRelease = 10401;
const QString kReady = QStringLiteral("更新已就绪，退出后从原安装位置重新打开即可安装");
const QString kFetchFailed = QStringLiteral("无法从发行服务取得更新清单：");
const QString kDownloadFailed = QStringLiteral("下载中断或写入失败，可重新检查更新");
const QString kBusy = QStringLiteral("另一项更新正在进行");

// Download files begin with a dot, so they are listed only with QDir::Hidden.
QStringList downloads()
{
    return QDir(Updates::root()).entryList({QStringLiteral(".download-*")}, QDir::Files | QDir::Hidden);
}

bool staged()
{
    return Updates::state().value(u"pending").isObject();
}

// Parsed so that states compare by content, whatever the order of their keys; bytes that do not
// parse give an empty object.
QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}
}

class TestUpdateMenu : public QObject {
    Q_OBJECT
private:
    TestUpdateServer server;
    QTemporaryDir work;
    QJsonObject manifest; // of the release the server offers
    QByteArray envelope;
    QByteArray package;
    QString localRelease; // the envelope of a larger release, not served

    // The published program's entry script writes here when it is launched. init removes the file,
    // so finding it proves a launch in the running test.
    QString log() const { return work.filePath(QStringLiteral("ran.log")); }

    // The server's origin and CA; automatic checks start at once and repeat quickly, else never.
    Updates::MenuSetup setup(bool automatic = false) const
    {
        Updates::MenuSetup setup;
        setup.origin = server.origin();
        QFile ca(server.caFile());
        setup.pinnedCertificates = ca.open(QIODevice::ReadOnly) ? ca.readAll() : QByteArray();
        // 3,600,000 ms is an hour, longer than a test runs, and so as good as never.
        setup.firstCheckMs = automatic ? 50 : 3600000;
        setup.checkIntervalMs = automatic ? 200 : 3600000;
        return setup;
    }

    // The menu may check by itself from here on, so the hooks, the stored state and the mode have
    // to be set before this call.
    static std::unique_ptr<QMainWindow> open(const Updates::MenuSetup& setup)
    {
        auto window = std::make_unique<QMainWindow>();
        Updates::installMenu(*window, setup);
        return window;
    }

    // A menu item by object name or text.
    static QAction* item(QMainWindow& window, const QString& name)
    {
        // The search goes through submenus as well and the first match wins. Callers use the
        // result unchecked, so a name has to equal the object name or the full text, ellipsis
        // included.
        for (QAction* action : window.findChildren<QAction*>())
            if (action->objectName() == name || action->text() == name)
                return action;
        return nullptr;
    }

    static QString shown(QMainWindow& window) { return window.statusBar()->currentMessage(); }

    // Goes straight to the settings, past the menu, so that a value no item offers can be stored
    // too.
    static void setMode(int mode) { QSettings().setValue(QStringLiteral("updates/mode"), mode); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(server.ok(), qPrintable(server.error()));
        QVERIFY(Releases::openStore());
        // Leaves manifest, envelope and package empty; the tests that use them skip themselves
        // without a key.
        if (Releases::signingKey().isEmpty())
            return;
        QTemporaryDir program;
        // The script logs its version, its folder and the arguments it was given, which shows
        // later what was launched.
        QVERIFY(Releases::writeProgram(program.path(), Releases::entryScript(kRelease, QStringLiteral("good"), log())));
        QVERIFY(QDir().mkpath(program.filePath(QStringLiteral("lib"))));
        QVERIFY(TestFiles::writeFile(program.filePath(QStringLiteral("lib/libpart.so")), QByteArray(600000, 'l')));
        manifest = QJsonObject{{"version", kRelease}};
        QCOMPARE(server.publish(program.path(), manifest), QString());
        QFile served(server.machineFolder() + QStringLiteral("/zendra-%1.json").arg(kRelease));
        QVERIFY(served.open(QIODevice::ReadOnly));
        envelope = served.readAll();
        // Read back as served, so that the failure tests can add, drop or change a single byte of
        // it.
        QFile zdu(server.machineFolder() + u'/' + manifest.value(u"file").toString());
        QVERIFY(zdu.open(QIODevice::ReadOnly));
        package = zdu.readAll();

        // Large enough that staging is still running when the window closes right after it began.
        QVERIFY(TestFiles::writeFile(program.filePath(QStringLiteral("lib/libbig.so")), QByteArray(48 * 1024 * 1024, 'b')));
        // The big file was added after publishing, so it is in this release only, and the served
        // package stays small.
        QJsonObject local{{"version", kRelease + 1}};
        const QString folder = work.filePath(QStringLiteral("local"));
        QCOMPARE(ReleaseTool::writeRelease(program.path(), folder, local, Releases::signingKey()), QString());
        localRelease = folder + QStringLiteral("/zendra-%1.json").arg(kRelease + 1);
    }

    void init()
    {
        server.hooks().reset();
        // Forgets a stored mode as well, so a test that sets none runs with the default.
        QSettings().clear();
        QVERIFY(QDir(Updates::root()).removeRecursively());
        QVERIFY(QDir().mkpath(Updates::root()));
        QFile::remove(log());
    }

    // Runs after a failed test too, so that a watcher left over from it cannot answer the next
    // test's dialog.
    void cleanup() { stopModalWatchers(); }

    // The whole road: checked, asked, downloaded, staged on the pool, and started by the launcher.
    void manualCheckStagesAndLaunches()
    {
        SKIP_UNLESS_SIGNING_KEY();
        auto window = open(setup());
        const ModalsShown modals({}, QMessageBox::Yes);
        item(*window, QStringLiteral("checkDesktopUpdate"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(shown(*window), kReady, 20000);
        QCOMPARE(modals.titles(), QStringList{QStringLiteral("下载更新")});
        QCOMPARE(modals.texts(), QStringList{QStringLiteral("下载经过发行签名验证的构建号 10401？下次启动时安装。")});
        // The manifest first, then the package, and nothing more.
        QCOMPARE(server.hooks().requests.size(), 2);
        QCOMPARE(server.hooks().requests.at(1).path, server.packageUrl(manifest).path().toLatin1());
        QVERIFY(!MenuProbe::busy(*window));
        QCOMPARE(Updates::version(Updates::state().value(u"pending").toObject()), kRelease);
        QCOMPARE(downloads(), QStringList());

        // The first argument is the path of the program as installed. It is replaced by the slot's
        // entry, and only "--own" is passed on.
        QVERIFY(Updates::launchSelected({QStringLiteral("/installed/Zendra"), QStringLiteral("--own")}));
        const QString slot = QFileInfo(Updates::slotPath(manifest)).canonicalFilePath();
        // The launched program is a process of its own and writes the log in its own time.
        QTRY_VERIFY(QFileInfo::exists(log()));
        QFile ran(log());
        QVERIFY(ran.open(QIODevice::ReadOnly));
        QCOMPARE(ran.readAll().trimmed(), QStringLiteral("%1 %2 --own").arg(kRelease).arg(slot).toUtf8());
    }

    void modes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("status");
        const QString found = QStringLiteral("发现构建号 10401，可从软件更新菜单安装");
        QTest::newRow("0: the timers send nothing") << 0 << false << false << QString();
        QTest::newRow("0: a manual check still asks") << 0 << true << true << QString();
        QTest::newRow("1: an automatic check tells") << 1 << false << false << found;
        QTest::newRow("1: a manual check asks") << 1 << true << true << QString();
        QTest::newRow("2: an automatic check stages") << 2 << false << false << kReady;
        QTest::newRow("2: a manual check stages unasked") << 2 << true << false << kReady;
        // 7 behaves like mode 1, telling without asking, yet none of the three items is checked.
        QTest::newRow("a stored value out of range") << 7 << false << false << found;
    }
    void modes()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QFETCH(int, mode);
        QFETCH(bool, manual);
        QFETCH(bool, asked);
        QFETCH(QString, status);
        setMode(mode);
        auto window = open(setup(!manual));
        const QStringList names{QStringLiteral("手动检查"), QStringLiteral("自动检查并提醒"), QStringLiteral("自动下载，下次启动安装")};
        for (int value = 0; value < 3; ++value)
            QCOMPARE(item(*window, names.at(value))->isChecked(), value == mode);

        const ModalsShown modals({}, QMessageBox::No);
        if (manual)
            item(*window, QStringLiteral("checkDesktopUpdate"))->trigger();
        // Holds for the first row alone. Nothing marks the end of doing nothing, so a fixed wait
        // has to do: 50 + 3 × 200 = 650 ms, within the 700.
        if (status.isEmpty() && !asked) {
            // A documented time: the first automatic check (50 ms) and three intervals (200 ms)
            // come and go on real timers, and none of them may ask the server.
            QTest::qWait(700);
            QCOMPARE(server.hooks().requests.size(), 0);
        } else if (asked) {
            // Waited for first, because the empty status expected next can also be there before
            // the question appears.
            QTRY_COMPARE(modals.titles(), QStringList{QStringLiteral("下载更新")});
        }
        QTRY_COMPARE_WITH_TIMEOUT(shown(*window), status, 20000);
        QCOMPARE(staged(), status == kReady);
        if (!asked)
            QCOMPARE(modals.titles(), QStringList());
        QCOMPARE(downloads(), QStringList());

        // Choosing an item stores its value for the next tick.
        item(*window, names.at(0))->trigger();
        QCOMPARE(QSettings().value(QStringLiteral("updates/mode")).toInt(), 0);
        QVERIFY(item(*window, names.at(0))->isChecked());
    }

    // What the server or the network does wrong, and what the user is told of it.
    void failures_data()
    {
        QTest::addColumn<QString>("hook");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("status"); // shown in the status bar; a prefix
        QTest::addColumn<QString>("kept");   // the last status, when it differs
        QTest::addColumn<bool>("asked");
        // 1 is the manifest alone, 2 the manifest and the package.
        QTest::addColumn<int>("requests");
        const QString stranger = [] {
            QJsonObject ignored;
            return Updates::verify(Releases::envelope(Releases::manifest(), Releases::strangerKey()), ignored);
        }();
        const QString stale = QStringLiteral("已是最新版本或已准备安装");
        const QString broken = QStringLiteral("更新包完整性或文件写入校验失败");
        QTest::newRow("manifest over the limit") << "long manifest" << true << kFetchFailed << QString() << false << 1;
        QTest::newRow("not found") << "404" << true << kFetchFailed << QString() << false << 1;
        QTest::newRow("redirect, not followed") << "302" << true << kFetchFailed << QString() << false << 1;
        QTest::newRow("no answer within the transfer time-out") << "delay" << true << kFetchFailed << QString() << false << 1;
        QTest::newRow("bad signature, manual") << "stranger" << true << stranger << QString() << false << 1;
        // An automatic check shows no failure in the status bar but keeps the text, which the last
        // column expects.
        QTest::newRow("bad signature, automatic: silent") << "stranger" << false << QString() << stranger << false << 1;
        QTest::newRow("failed trial, automatic: silent") << "failed" << false << QString() << QString() << false << 1;
        // A failed trial stops only the automatic offer; asked by hand, the same release is
        // offered again.
        QTest::newRow("failed trial, manual: offered") << "failed" << true << QString() << QString() << true << 1;
        QTest::newRow("not newer, manual") << "not newer" << true << stale << QString() << false << 1;
        QTest::newRow("not newer, automatic: silent") << "not newer" << false << QString() << stale << false << 1;
        QTest::newRow("gone back from it, manual") << "held" << true << Updates::heldBackMessage() << QString() << false << 1;
        QTest::newRow("package longer than bytes") << "long package" << true << kDownloadFailed << QString() << false << 2;
        QTest::newRow("package shorter than bytes") << "short package" << true << kDownloadFailed << QString() << false << 2;
        QTest::newRow("package of another digest") << "other digest" << true << broken << QString() << false << 2;
    }
    void failures()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QFETCH(QString, hook);
        QFETCH(bool, manual);
        QFETCH(QString, status);
        QFETCH(QString, kept);
        QFETCH(bool, asked);
        QFETCH(int, requests);
        UpdateHooks& hooks = server.hooks();
        Updates::MenuSetup options = setup(!manual);
        // One automatic check after 50 ms and no second one, so that the number of requests is
        // exact.
        options.checkIntervalMs = 3600000;
        // Downloads go ahead unasked, so every row ends without a question unless it is the point.
        setMode(hook.contains(u"package") || hook == u"other digest" ? 2 : 1);
        if (hook == u"long manifest") {
            // 64 KiB are 65,536 bytes; this is one byte more.
            hooks.manifest = QByteArray(65537, ' ');
        } else if (hook == u"404" || hook == u"302") {
            hooks.status = hook.toInt();
            // The location is the real package, so a redirect that was followed would show up as a
            // second request.
            hooks.location = server.packageUrl(manifest).toEncoded();
        } else if (hook == u"delay") {
            // The answer would come after 5 s, but the client gives up after 300 ms.
            hooks.delayMs = 5000;
            options.transferTimeoutMs = 300;
        } else if (hook == u"stranger") {
            hooks.manifest = Releases::envelope(manifest, Releases::strangerKey());
        } else if (hook == u"failed") {
            QVERIFY(Updates::saveState({{"failedDigest", manifest.value(u"sha256")}}));
        } else if (hook == u"not newer") {
            QVERIFY(Updates::saveState({{"highest", kRelease + 1}}));
        } else if (hook == u"held") {
            // All three have to agree for this refusal: the version equals the highest, the digest
            // is the same and the release is held.
            QVERIFY(Updates::saveState({{"highest", kRelease}, {"highestDigest", manifest.value(u"sha256")}, {"held", true}}));
        } else if (hook == u"long package") {
            hooks.package = package + 'x';
        } else if (hook == u"short package") {
            hooks.package = package.chopped(1);
        } else if (hook == u"other digest") {
            // Flips the lowest bit of the middle byte. The length stays as signed, so only the
            // digest can tell.
            QByteArray other = package;
            other[other.size() / 2] = char(other.at(other.size() / 2) ^ 1);
            hooks.package = other;
        }
        auto window = open(options);
        const ModalsShown modals({}, QMessageBox::No);
        if (manual)
            item(*window, QStringLiteral("checkDesktopUpdate"))->trigger();
        // Both conditions are needed: before an automatic check starts the menu is not busy yet,
        // and the last request is counted while its answer is still awaited.
        QTRY_VERIFY_WITH_TIMEOUT(hooks.requests.size() >= requests && !MenuProbe::busy(*window), 20000);
        if (asked)
            QTRY_COMPARE(modals.titles(), QStringList{QStringLiteral("下载更新")});
        else
            QCOMPARE(modals.titles(), QStringList());
        QCOMPARE(hooks.requests.size(), requests);
        // Every string starts with the empty one, so an expected empty status has to be tested
        // apart.
        QVERIFY2(status.isEmpty() ? shown(*window).isEmpty() : shown(*window).startsWith(status), qPrintable(shown(*window)));
        // Kept even when not shown; a release whose trial failed leaves no text at all.
        if (status.isEmpty() && kept.isEmpty())
            QCOMPARE(MenuProbe::lastStatus(*window), QString());
        else
            QVERIFY2(MenuProbe::lastStatus(*window).startsWith(kept.isEmpty() ? status : kept),
                     qPrintable(MenuProbe::lastStatus(*window)));
        QVERIFY(!staged());
        QCOMPARE(downloads(), QStringList());
    }

    void refusedOrigins_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("manual");
        QTest::newRow("plain http") << "http://127.0.0.1:%1" << true;
        QTest::newRow("no host") << "https://" << true;
        QTest::newRow("user information") << "https://updates@127.0.0.1:%1" << true;
        QTest::newRow("user and password, automatic") << "https://u:p@127.0.0.1:%1" << false;
    }
    void refusedOrigins()
    {
        QFETCH(QString, origin);
        QFETCH(bool, manual);
        Updates::MenuSetup options = setup(!manual);
        options.origin = origin.contains(u'%') ? origin.arg(server.port()) : origin;
        auto window = open(options);
        const QString refused = QStringLiteral("未配置有效的 HTTPS 发行地址");
        if (manual)
            item(*window, QStringLiteral("checkDesktopUpdate"))->trigger();
        // The refusal is kept in both cases, but only a manual check shows it.
        QTRY_COMPARE(MenuProbe::lastStatus(*window), refused);
        QCOMPARE(shown(*window), manual ? refused : QString());
        // Queued work gets its turn before the requests are counted.
        runPosted();
        QCOMPARE(server.hooks().requests.size(), 0);
    }

    // While one update step runs, no other starts, and no dialog opens for one.
    void busyGating()
    {
        SKIP_UNLESS_SIGNING_KEY();
        // Holds the answer back for 1.5 s, so that the triggers below fall into the running check.
        server.hooks().delayMs = 1500;
        auto window = open(setup());
        const ModalsShown modals({}, QMessageBox::No);
        item(*window, QStringLiteral("checkDesktopUpdate"))->trigger();
        QVERIFY(MenuProbe::busy(*window));
        item(*window, QStringLiteral("checkDesktopUpdate"))->trigger();
        QCOMPARE(shown(*window), QStringLiteral("正在检查或下载更新"));
        for (const QString& name : {QStringLiteral("安装已签名的本地更新包…"), QStringLiteral("下次启动恢复上一个版本…")}) {
            // Both items give the same message; the one left by the first must not pass for the
            // second's.
            window->statusBar()->clearMessage();
            item(*window, name)->trigger();
            QCOMPARE(shown(*window), kBusy);
        }
        // The first check's question is the only one recorded, so the restore item asked nothing
        // while the menu was busy.
        QTRY_COMPARE_WITH_TIMEOUT(modals.titles(), QStringList{QStringLiteral("下载更新")}, 10000);
        QCOMPARE(server.hooks().requests.size(), 1);
    }

    void installFromDisk_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("status");
        QTest::newRow("signed release beside its package") << "release" << kReady;
        // The empty status stands for the verification's own text, which the test fills in.
        QTest::newRow("signed by another key") << "stranger" << QString();
        // The envelope is valid, but no package of its name lies in that folder.
        QTest::newRow("package not beside it") << "alone" << QStringLiteral("更新包下载不完整");
    }
    void installFromDisk()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QFETCH(QString, chosen);
        QFETCH(QString, status);
        QString path = localRelease;
        const QByteArray stranger = Releases::envelope(manifest, Releases::strangerKey());
        if (chosen == u"stranger" || chosen == u"alone") {
            path = work.filePath(chosen + QStringLiteral(".json"));
            QVERIFY(TestFiles::writeFile(path, chosen == u"stranger" ? stranger : envelope));
            if (status.isEmpty()) {
                QJsonObject ignored;
                status = Updates::verify(stranger, ignored);
            }
        }
        auto window = open(setup());
        QString title;
        QStringList filters;
        // Set up before the trigger, which returns only after the dialog has closed; title and
        // filters are filled in meanwhile and can be compared right after it.
        answerFileDialog(path, [&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
        });
        item(*window, QStringLiteral("安装已签名的本地更新包…"))->trigger();
        QCOMPARE(title, QStringLiteral("选择发行清单（与 .zdu 更新包同目录）"));
        QCOMPARE(filters, QStringList{QStringLiteral("发行清单 (*.json)")});
        QTRY_COMPARE_WITH_TIMEOUT(shown(*window), status, 20000);
        QCOMPARE(staged(), status == kReady);
        QCOMPARE(server.hooks().requests.size(), 0);
    }

    // The window closes while staging runs: the job ends first, its result goes nowhere, and what
    // it wrote stays.
    void closingDuringStaging()
    {
        SKIP_UNLESS_SIGNING_KEY();
        auto window = open(setup());
        answerFileDialog(localRelease);
        item(*window, QStringLiteral("安装已签名的本地更新包…"))->trigger();
        // Without a job still running the rest would prove nothing, hence the big release.
        QVERIFY(MenuProbe::busy(*window));
        // Destroying the window waits for the job, so the pending record is there at once.
        window.reset();
        QVERIFY(staged());
        runPosted(); // what the staging still had queued finds no window
    }

    void restore_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QByteArray>("after"); // empty: the file is as it was
        const QString saved = QStringLiteral("已保存。请退出并从原安装位置重新打开");
        const QByteArray full = R"({"active":{"version":10402},"previous":{"version":10401},"pending":{"version":10403},"highest":10402})";
        QTest::newRow("a pending release is only dropped")
            << full << "" << saved << QByteArray(R"({"active":{"version":10402},"previous":{"version":10401},"highest":10402})");
        // 10401 moves from previous to active. The held mark and the unchanged highest of 10402
        // keep the release just left from being staged again.
        QTest::newRow("the previous release becomes active")
            << QByteArray(R"({"active":{"version":10402},"previous":{"version":10401},"highest":10402})") << "" << saved
            << QByteArray(R"({"active":{"version":10401},"held":true,"highest":10402})");
        // That the key is there decides, not what it holds: the empty object becomes active.
        QTest::newRow("an empty previous stays empty")
            << QByteArray(R"({"active":{"version":10402},"previous":{}})") << "" << saved << QByteArray(R"({"active":{},"held":true})");
        // With no release to go back to, active is removed and only the held mark and the highest
        // stay.
        QTest::newRow("without a previous release, the installed program")
            << QByteArray(R"({"active":{"version":10402},"highest":10402})") << "" << saved << QByteArray(R"({"held":true,"highest":10402})");
        QTest::newRow("no state yet") << QByteArray() << "" << saved << QByteArray(R"({"held":true})");
        QTest::newRow("the lock is held elsewhere") << full << "lock" << QStringLiteral("暂时无法修改更新状态") << QByteArray();
        QTest::newRow("an unreadable state is left alone") << QByteArray("{\"active\":") << "" << QStringLiteral("无法保存版本设置") << QByteArray();
        QTest::newRow("declined") << full << "no" << QString() << QByteArray();
    }
    void restore()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, obstacle);
        QFETCH(QString, status);
        QFETCH(QByteArray, after);
        if (!before.isEmpty())
            QVERIFY(Releases::writeStateFile(before));
        QLockFile other(Updates::root() + QStringLiteral("/install.lock"));
        if (obstacle == u"lock")
            QVERIFY(other.tryLock(0));
        auto window = open(setup());
        const ModalsShown modals({}, obstacle == u"no" ? QMessageBox::No : QMessageBox::Yes);
        item(*window, QStringLiteral("下次启动恢复上一个版本…"))->trigger();
        // Asked in every row, even with the lock taken: the lock matters only once the question is
        // answered.
        QCOMPARE(modals.titles(), QStringList{QStringLiteral("恢复版本")});
        QCOMPARE(modals.texts(), QStringList{QStringLiteral("取消待安装更新，并在下次启动时恢复上一个可运行版本？")});
        QCOMPARE(shown(*window), status);
        // Where nothing may change, the file is compared byte by byte, which also covers one that
        // does not parse.
        if (after.isEmpty())
            QCOMPARE(Releases::stateFile(), before);
        else
            QCOMPARE(Updates::state(), object(after));
    }

    void statusBox_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<bool>("withStatus");
        QTest::addColumn<QString>("text");
        const QString running = QStringLiteral("正在运行的构建号 10400");
        const QString refused = QStringLiteral("\n未配置有效的 HTTPS 发行地址");
        QTest::newRow("nothing stored") << QByteArray() << false << running;
        QTest::newRow("nothing stored, an earlier outcome") << QByteArray() << true << running + refused;
        // The lines come in a set order: running, pending, last failure, last outcome.
        QTest::newRow("pending, failure and outcome in order")
            << QByteArray(R"({"pending":{"version":10403},"lastFailure":"<b>新版启动失败</b>"})") << true
            << running + QStringLiteral("\n待安装构建号 10403\n<b>新版启动失败</b>") + refused;
        // A pending value of the wrong type and an empty failure add no line, not even a blank
        // one.
        QTest::newRow("pending that is no object, empty failure")
            << QByteArray(R"({"pending":"10403","lastFailure":""})") << false << running;
    }
    void statusBox()
    {
        QFETCH(QByteArray, state);
        QFETCH(bool, withStatus);
        QFETCH(QString, text);
        if (!state.isEmpty())
            QVERIFY(Releases::writeStateFile(state));
        Updates::MenuSetup options = setup();
        // Plain http is refused before anything is sent, so the check leaves an outcome at once
        // and needs no server.
        options.origin = QStringLiteral("http://127.0.0.1");
        auto window = open(options);
        if (withStatus)
            item(*window, QStringLiteral("checkDesktopUpdate"))->trigger();
        const ModalsShown modals({}, QMessageBox::Ok);
        item(*window, QStringLiteral("查看更新状态"))->trigger();
        QCOMPARE(modals.titles(), QStringList{QStringLiteral("更新状态")});
        QCOMPARE(modals.texts(), QStringList{text});
        // As plain text, the tags in a stored failure are shown as they are and not taken as
        // markup.
        QCOMPARE(modals.formats(), QList<Qt::TextFormat>{Qt::PlainText});
    }

    // "软件更新" comes last in the menu bar, with its items in order.
    void menu()
    {
        QMainWindow window;
        // Another menu comes first, so that being last means something.
        window.menuBar()->addMenu(QStringLiteral("帮助"));
        Updates::installMenu(window, setup());
        const QList<QAction*> bar = window.menuBar()->actions();
        QCOMPARE(bar.last()->text(), QStringLiteral("软件更新"));
        QStringList items;
        for (QAction* action : bar.last()->menu()->actions())
            if (!action->isSeparator())
                items << action->text();
        QCOMPARE(items, (QStringList{QStringLiteral("立即检查更新"), QStringLiteral("安装已签名的本地更新包…"),
                                     QStringLiteral("自动更新设置"), QStringLiteral("下次启动恢复上一个版本…"),
                                     QStringLiteral("查看更新状态")}));
    }
};

ZENDRA_PRIVATE_HOME_TEST_MAIN(TestUpdateMenu)
#include "tst_updatemenu.moc"
