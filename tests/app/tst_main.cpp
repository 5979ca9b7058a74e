/*
 * Starts the built program as a separate process and judges it from outside, by its exit code, its
 * two output streams and the files it leaves. run() does the starting, with an environment that
 * points into one temporary home. The tests share that home, so a test that stores update state
 * removes it again, or the next status report would show it. stageRelease() builds a release and
 * puts it in the store through the program's own install switch. A release started from there
 * outlives the run that launched it, so two helpers find such processes through /proc and end
 * them.
 */
#include "release/package.h"
#include "tests/support/files.h"
#include "tests/support/releases.h"

#include <QtTest>

#include <csignal>

namespace {
// The ids of the processes whose executable lies inside the folder.
QList<qint64> runningFrom(const QString& folder)
{
    QList<qint64> found;
    // The exe links in /proc hold resolved paths, so the folder is resolved too. The trailing
    // slash keeps "/a/slot" from matching "/a/slot2/Zendra".
    const QString inside = QFileInfo(folder).canonicalFilePath() + u'/';
    const QStringList ids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& id : ids) {
        bool number = false;
        const qint64 pid = id.toLongLong(&number);
        // The link reads as empty for a process that has just ended or belongs to another user,
        // and an empty path matches no folder. Names such as "self" do have a link, but fail the
        // number check.
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(id));
        if (number && exe.startsWith(inside)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
            const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            // The state letter follows the process name, which stands in parentheses and may
            // itself hold spaces or ")", so the last ")" is the one to count from. In "42 (a b) Z
            // 1" it is at index 7 and the state at 9. A zombie has already ended and waits only
            // for its parent, so counting it would make the wait below run out for nothing. If
            // stat cannot be read, the letter is empty and the process counts as running.
            if (text.mid(text.lastIndexOf(')') + 2, 1) != "Z")
                found << pid;
        }
    }
    return found;
}

// Ends what runs from the folder; true once nothing does.
bool endEverythingFrom(const QString& folder)
{
    // Each signal is sent once and then gets up to five seconds to work. What ignores SIGTERM, or
    // appears during its wait, meets SIGKILL in the second round.
    for (const int signal : {SIGTERM, SIGKILL}) {
        for (const qint64 pid : runningFrom(folder))
            ::kill(pid_t(pid), signal);
        QElapsedTimer clock;
        clock.start();
        while (!runningFrom(folder).isEmpty() && clock.elapsed() < 5000)
            QThread::msleep(50);
        // The wait also ends when its time is up, so the folder is looked at once more before
        // success is reported.
        if (runningFrom(folder).isEmpty())
            return true;
    }
    return false;
}
}

// The program as the update launcher and a user's shell start it.
class TestMain : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;

    // The code stays -1 unless the process ended by itself with an exit code; "finished" tells
    // whether it did end within the wait. Output printed before a kill is still kept.
    struct Run {
        int code = -1;
        QByteArray out;
        QByteArray err;
        bool finished = false;
    };

    QProcessEnvironment environment(const QString& language) const
    {
        // Starts from the tester's own environment, so whatever could change a result has to be
        // replaced or removed below.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The texts below are the source language's unless a test asks for another.
        env.insert(QStringLiteral("ZENDRA_LANGUAGE"), language);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // With the home and the XDG folders all inside the temporary one, a run neither reads nor
        // changes the tester's own settings and data. store() and settingsAreOwnerOnly() build
        // their paths from these same values, so change them together.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("ZD_PROFILE_DIR"), home.path() + QStringLiteral("/profile"));
        env.insert(QStringLiteral("ZENDRA_SECRET_STORE"), QStringLiteral("memory"));
        env.remove(QStringLiteral("ZENDRA_SERVER_HOST"));
        return env;
    }

    Run run(const QStringList& arguments, int waitMs = 20000, const QString& language = QStringLiteral("zh-Hans"))
    {
        QProcess p;
        p.setProcessEnvironment(environment(language));
        p.start(QStringLiteral(ZENDRA_BINARY), arguments);
        Run r;
        // A program that does not start gives the defaults, code -1 and not finished.
        if (!p.waitForStarted(10000))
            return r;
        r.finished = p.waitForFinished(waitMs);
        if (!r.finished) {
            // Waits again after the kill so that the process is gone, and its exit status known,
            // before the results are read.
            p.kill();
            p.waitForFinished(5000);
        }
        // Ending by a signal is not a normal exit, so a killed or crashed run gives -1 and cannot
        // be taken for one of the program's own codes.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    QString store() const { return home.path() + QStringLiteral("/data/Zendra/Zendra/desktop-updates"); }

    // Writes a release folder of version 10401 of a program folder holding the entry "Zendra"
    // and stages it through the program; the staged state entry, or empty.
    QJsonObject stageRelease(const QString& program)
    {
        QJsonObject manifest{{"version", 10401}};
        const QString folder = home.path() + QStringLiteral("/release-folder");
        // Any text returned here counts as a failure to write the release.
        if (!ReleaseTool::writeRelease(program, folder, manifest, Releases::signingKey()).isEmpty())
            return {};
        const Run staged = run({"--install-update", folder + QStringLiteral("/zendra-10401.json")}, 60000);
        // Removed before the exit code is looked at, so a failed install leaves no folder behind
        // either. Everything read from here on comes from the store.
        QDir(folder).removeRecursively();
        if (staged.code != 0)
            return {};
        QFile state(store() + QStringLiteral("/state.json"));
        // A missing file, broken JSON and a state without "pending" all give an empty object,
        // which callers take as "not staged".
        return state.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(state.readAll()).object().value(u"pending").toObject()
                                               : QJsonObject();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // Qt can warn on standard error about a runtime folder that others may enter, and several
        // tests compare that stream with an exact text or with nothing.
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("runtime")));
        QVERIFY(QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void switches_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        const QString missing = home.path() + QStringLiteral("/missing.json");
        QTest::newRow("release id") << QStringList{"--zendra-release-id"} << 0 << QByteArray("10400\n") << QByteArray();
        QTest::newRow("priority over position")
            << QStringList{"--check-runtime", "--zendra-release-id"} << 0 << QByteArray("10400\n") << QByteArray();
        QTest::newRow("status")
            << QStringList{"--update-status"} << 0
            << QByteArray(R"({"active":0,"build":10400,"pending":0,"previous":0})"
                          "\n")
            << QByteArray();
        // Code 2 marks a wrong call, as opposed to 1 for an install that was tried and failed.
        QTest::newRow("install without a path") << QStringList{"--install-update"} << 2 << QByteArray() << QByteArray();
        QTest::newRow("install, unreadable manifest")
            << QStringList{"--install-update", missing} << 1 << QByteArray() << QByteArray("无法读取发行清单\n");
        // "--check-runtime" is used up as the manifest's path. No such file can be read, so the
        // result is the same as for the missing manifest above, and no runtime report is printed.
        QTest::newRow("install takes the argument after it, whatever it is")
            << QStringList{"--install-update", "--check-runtime"} << 1 << QByteArray()
            << QByteArray("无法读取发行清单\n");
        QTest::newRow("release id beats install") << QStringList{"--install-update", "--zendra-release-id"} << 0
                                                  << QByteArray("10400\n") << QByteArray();
        // The first two arguments differ from the real switch by case and by "=1", so neither
        // prints the id and the third one decides.
        QTest::newRow("switches are whole and case-sensitive")
            << QStringList{"--ZENDRA-RELEASE-ID", "--zendra-release-id=1", "--update-status"} << 0
            << QByteArray(R"({"active":0,"build":10400,"pending":0,"previous":0})"
                          "\n")
            << QByteArray();
    }
    void switches()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        const Run r = run(arguments);
        QVERIFY(r.finished);
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, out);
        QCOMPARE(r.err, err);
    }

    // The report shows what the store holds; a failure only when one is stored.
    void statusReportsTheStoredState()
    {
        const QString store = home.path() + QStringLiteral("/data/Zendra/Zendra/desktop-updates");
        QVERIFY(QDir().mkpath(store));
        QFile state(store + QStringLiteral("/state.json"));
        QVERIFY(state.open(QIODevice::WriteOnly));
        // The report reduces each stored entry to its version: "active" becomes 10402, the absent
        // "pending" and "previous" become 0, and "highest" is not shown.
        state.write(R"({"active":{"version":10402},"highest":10402,"lastFailure":"新版本未能启动"})");
        state.close();
        const Run r = run({"--update-status"});
        // Removed before the comparisons, because a failing one returns at once and would leave
        // this state to the later tests.
        QVERIFY(state.remove());
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QByteArray(R"({"active":10402,"build":10400,"lastFailure":"新版本未能启动","pending":0,"previous":0})"
                                   "\n"));
        QCOMPARE(r.err, QByteArray());
    }

    // The settings name the servers and certificates the user trusts: their file and folder are
    // the owner's alone from the first start on, also when an earlier version left them wider.
    void settingsAreOwnerOnly()
    {
        const QString folder = home.path() + QStringLiteral("/config/Zendra");
        const QString file = folder + QStringLiteral("/Zendra.conf");
        const TestFiles::Umask wide;
        // The first round takes folder and file as the starts so far left them. The second widens
        // them to 0755 and 0644, and the same start has to bring them back to 0700 and 0600.
        for (const bool leftWide : {false, true}) {
            if (leftWide) {
                QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
                QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
            }
            // Even a start that only prints its id has to set the modes.
            const Run r = run({"--zendra-release-id"});
            QCOMPARE(r.code, 0);
            QCOMPARE(TestFiles::modeOf(folder), 0700);
            QCOMPARE(TestFiles::modeOf(file), 0600);
        }
        // Settings are written whole into a new file, which takes the mode of the one it replaces.
        {
            // The inner scope matters: the destructor writes the value out, and only then is there
            // a rewritten file whose mode can be checked.
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(QStringLiteral("server/host"), QStringLiteral("chat.example"));
        }
        QCOMPARE(QSettings(file, QSettings::IniFormat).value(QStringLiteral("server/host")).toString(),
                 QStringLiteral("chat.example"));
        QCOMPARE(TestFiles::modeOf(file), 0600);
    }

    // Only the first occurrence names the manifest.
    void installUsesTheFirstPath()
    {
        QFile readable(home.path() + QStringLiteral("/manifest.json"));
        QVERIFY(readable.open(QIODevice::WriteOnly));
        // Readable but unsigned. Both runs fail with code 1, and the message tells which path was
        // used: the missing file cannot be read, while this one gets as far as the signature
        // check.
        readable.write("{}");
        readable.close();
        const QString missing = home.path() + QStringLiteral("/missing.json");
        const Run first = run({"--install-update", missing, "--install-update", readable.fileName()});
        QCOMPARE(first.code, 1);
        QCOMPARE(first.err, QByteArray("无法读取发行清单\n"));
        const Run second = run({"--install-update", readable.fileName(), "--install-update", missing});
        QCOMPARE(second.code, 1);
        QCOMPARE(second.err, QByteArray("发行签名无效\n"));
    }

    // A signed release folder stages; the next ordinary start tries it.
    void installsASignedRelease()
    {
        SKIP_UNLESS_SIGNING_KEY();
        const QString folder = home.path() + QStringLiteral("/release");
        QVERIFY(!Releases::release(Releases::package({Releases::entryRecord()}), folder).isEmpty());
        const Run r = run({"--install-update", folder + QStringLiteral("/zendra-10401.json")});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        // Asking for the status does not start the trial, so the release is still pending. The
        // store is emptied before the comparison, so that a failure leaves nothing staged for the
        // next test.
        const Run status = run({"--update-status"});
        QVERIFY(QDir(home.path() + QStringLiteral("/data/Zendra/Zendra/desktop-updates")).removeRecursively());
        QCOMPARE(status.out, QByteArray(R"({"active":0,"build":10400,"pending":10401,"previous":0})"
                                        "\n"));
    }

    // A plain start gives the staged release its trial and hands over to it without a window.
    void startsAStagedReleaseAfterItsTrial()
    {
        SKIP_UNLESS_SIGNING_KEY();
        const auto cleanup = qScopeGuard([this] { QDir(store()).removeRecursively(); });
        QTemporaryDir program;
        const QString log = home.path() + QStringLiteral("/started.log");
        // A shell script plays the new release. It answers the two probes with its id and a good
        // runtime report. Otherwise it skips to --zendra-update-child, after which $2 is a file
        // and $3 a token: it logs the start and writes the token into that file. Writing to
        // ".part" and renaming means that a reader sees either no file or the whole token.
        QVERIFY(TestFiles::writeFile(program.filePath(QStringLiteral("Zendra")),
                                     "#!/bin/sh\n"
                                     "case \"$1\" in\n"
                                     "--zendra-release-id) echo 10401; exit 0 ;;\n"
                                     "--check-runtime) echo '{\"ok\":true}'; exit 0 ;;\n"
                                     "esac\n"
                                     "while [ $# -gt 0 ] && [ \"$1\" != --zendra-update-child ]; do shift; done\n"
                                     "echo started > '" + QFile::encodeName(log) + "'\n"
                                     "printf %s \"$3\" > \"$2.part\" && mv \"$2.part\" \"$2\"\n",
                                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(!stageRelease(program.path()).isEmpty());

        const Run r = run({});
        // A start that opened its own window would stay up until run() killed it, and would not
        // count as finished.
        QVERIFY(r.finished);
        QCOMPARE(r.code, 0);
        QFile started(log);
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(started.readAll(), QByteArray("started\n"));
        // The trial has moved the release from pending to active. Nothing was active before it, so
        // "previous" stays 0.
        QCOMPARE(run({"--update-status"}).out, QByteArray(R"({"active":10401,"build":10400,"pending":0,"previous":0})"
                                                          "\n"));
    }

    // The built program started from an active release's slot answers the handshake itself.
    void builtProgramAnswersTheHandshake()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QString slot;
        // The processes are ended first, since the slot's path can be resolved only while the
        // folder exists. The slot is still empty if staging failed, and then there is nothing to
        // end.
        const auto cleanup = qScopeGuard([this, &slot] {
            if (!slot.isEmpty())
                endEverythingFrom(slot);
            QDir(store()).removeRecursively();
        });
        QTemporaryDir program;
        QVERIFY(QFile::copy(QStringLiteral(ZENDRA_BINARY), program.filePath(QStringLiteral("Zendra"))));
        QJsonObject entry = stageRelease(program.path());
        QVERIFY(!entry.isEmpty());
        slot = store() + QStringLiteral("/versions/10401-") + entry.value(u"sha256").toString();
        // Its own first probe prints 10400, so it can only ever be active, never pass a trial.
        QVERIFY(TestFiles::writeFile(store() + QStringLiteral("/state.json"),
                                     QJsonDocument(QJsonObject{{"active", entry}, {"highest", 10401}})
                                         .toJson(QJsonDocument::Compact)));

        const Run r = run({}, 30000);
        QVERIFY(r.finished);
        QCOMPARE(r.code, 0);
        // The started process has exited by now, so the one still running is the release it handed
        // over to.
        QCOMPARE(runningFrom(slot).size(), 1);
        QVERIFY(endEverythingFrom(slot));
    }

    void runtimeCheckReport()
    {
        const Run r = run({"--check-runtime"});
        QVERIFY(r.finished);
        QVERIFY(r.err.isEmpty() || !r.err.contains('{'));
        QVERIFY(r.out.endsWith('\n'));
        QCOMPARE(r.out.count('\n'), 1);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Writing the parsed report out again must give the same bytes, which holds the program to
        // compact JSON with its keys in sorted order.
        QCOMPARE(QByteArray(doc.toJson(QJsonDocument::Compact) + '\n'), r.out);
        const QJsonObject report = doc.object();
        const QMap<QString, QJsonValue::Type> types{
            {"ok", QJsonValue::Bool},          {"qt", QJsonValue::String},
            {"tls", QJsonValue::Bool},         {"backend", QJsonValue::String},
            {"gif", QJsonValue::Bool},         {"png", QJsonValue::Bool},
            {"windowIcon", QJsonValue::Bool},  {"recordingContainers", QJsonValue::Array},
            {"language", QJsonValue::String},  {"signInTitle", QJsonValue::String},
            {"chatHost", QJsonValue::String},  {"chatPort", QJsonValue::Double},
            {"updatesOrigin", QJsonValue::String},
        };
        // The equal count together with the check of each key rules out extra entries as well as
        // absent ones, since an absent key reads as Undefined and matches no type here.
        QCOMPARE(report.size(), types.size());
        for (auto it = types.cbegin(); it != types.cend(); ++it)
            QVERIFY2(report.value(it.key()).type() == it.value(), qPrintable(it.key()));
        QCOMPARE(r.code, report.value("ok").toBool() ? 0 : 1);
        // The project's machines have all of it.
        QVERIFY2(report.value("ok").toBool(), r.out.constData());
        QCOMPARE(report.value("chatPort").toInt(), 8443);
        QCOMPARE(report.value("language").toString(), QStringLiteral("zh"));
        QCOMPARE(report.value("signInTitle").toString(), QStringLiteral("Zendra · 登录"));
        QVERIFY(report.value("updatesOrigin").toString().startsWith(QStringLiteral("https://")));
    }

    void runtimeCheckLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("title");
        // Both Chinese variants report "zh", so only the title tells them apart: 登入 for zh-Hant
        // and 登录 for zh.
        QTest::newRow("en") << "en" << "en" << "Zendra · Sign in";
        QTest::newRow("zh-Hant") << "zh-Hant" << "zh" << "Zendra · 登入";
        QTest::newRow("zh") << "zh" << "zh" << "Zendra · 登录";
    }
    void runtimeCheckLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, reported);
        QFETCH(QString, title);
        const Run r = run({"--check-runtime"}, 20000, language);
        QVERIFY(r.finished);
        QVERIFY2(!r.err.contains("Could not load"), r.err.constData());
        const QJsonObject report = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(report.value("language").toString(), reported);
        QCOMPARE(report.value("signInTitle").toString(), title);
    }

    void unknownSwitchStartsTheWindow()
    {
        // Still running after 1.5 seconds is the expected result here; run() then kills the
        // program.
        const Run r = run({"--no-such-switch"}, 1500);
        QVERIFY(!r.finished);
    }

    // The launcher's child: the whole interactive start, then the handshake's refusal ends it.
    void updateChildEndsWithTwoAfterTheHandshake()
    {
        QElapsedTimer clock;
        clock.start();
        const Run r = run({"--zendra-update-child", home.path() + QStringLiteral("/ready"), "token"});
        QVERIFY(r.finished);
        QCOMPARE(r.code, 2);
        // The time is only a lower bound and includes the process start, so a slow machine cannot
        // fail it, while an exit straight after the start would.
        QVERIFY2(clock.elapsed() >= 600, qPrintable(QString::number(clock.elapsed())));
    }
};

// The test itself needs no GUI application, since the windows belong to the processes it starts.
QTEST_GUILESS_MAIN(TestMain)
#include "tst_main.moc"
