/*
 * Drives the launcher with real child processes: small script releases are signed, staged into the
 * update store and started, and the tests then compare the saved state, the slots on disk and a
 * log the scripts append to. install() stages one release at a time and clears the state, so each
 * test composes the "pending", "active" and "previous" entries it wants before calling
 * launchSelected(). init() empties the store, the log and the pid file before every row, because
 * the work folder is shared by the whole run.
 */
#include "release/package.h"
#include "tests/support/privatehome.h"
#include "tests/support/releases.h"
#include "updates/updates.h"
#include "updates/updates_p.h"
#include "updates/updatestate.h"

#include <QtTest>

namespace {
constexpr int kPrevious = 10401;
constexpr int kActive = 10402;
constexpr int kPending = 10403;

// Whether the process is gone; an orphan may linger as a zombie until its new parent reaps it.
bool gone(const QByteArray& pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state letter follows the command name, which is in parentheses and may itself hold
    // spaces or a ')', hence the search from the end. In "12 (sh) Z 1" the last ')' is at 6, so
    // the letter is read at 8.
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}
}

class TestLauncher : public QObject {
    Q_OBJECT
private:
    QTemporaryDir work;
    // The launcher's own command line. "--own" must reach the started release, whose script logs
    // its first argument.
    const QStringList own{QStringLiteral("/installed/Zendra"), QStringLiteral("--own")};

    QString log() const { return work.filePath(QStringLiteral("ran.log")); }
    QString pidFile() const { return work.filePath(QStringLiteral("child.pid")); }

    // Stages a script release with the release tool and returns its state entry; the state is
    // left empty so that any version can be staged next.
    QJsonObject install(int version, const QString& behaviour)
    {
        // Removed when install() returns; only the release folder and the staged slot stay behind.
        QTemporaryDir program;
        if (!Releases::writeProgram(program.path(), Releases::entryScript(version, behaviour, log(), pidFile())))
            return {};
        QJsonObject manifest{{"version", version}};
        const QString folder = work.filePath(QStringLiteral("release-%1").arg(version));
        if (!ReleaseTool::writeRelease(program.path(), folder, manifest, Releases::signingKey()).isEmpty()
            || !Updates::stageLocal(folder + QStringLiteral("/zendra-%1.json").arg(version)).isEmpty())
            return {};
        // Staging leaves the new release under "pending". That entry is taken out and the state
        // cleared, while the slot stays on disk, so a caller must put the entry back for the
        // launcher to see it. An empty object means that some step failed.
        const QJsonObject pending = Updates::state().value(u"pending").toObject();
        return Updates::saveState({}) ? pending : QJsonObject();
    }

    static QStringList slotsLeft()
    {
        QStringList names;
        const QStringList found = QDir(Updates::root() + QStringLiteral("/versions"))
                                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        // Slot names are cut at the first '-', which leaves the version: "10402-x" counts as
        // "10402". Hidden names stay whole, so that a leftover such as ".incoming-left" can be
        // told from a slot.
        for (const QString& name : found)
            names << (name.startsWith(u'.') ? name : name.section(u'-', 0, 0));
        return names;
    }

    QStringList ran() const
    {
        QFile file(log());
        // No log means that no release got as far as writing its line, which is a valid outcome
        // and not an error.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        // These limits hold for the whole process. A row with a child that fails to answer costs
        // up to about this handshake limit, so raising it slows the run.
        Updates::launchLimits().handshakeMs = 5000;
        Updates::launchLimits().graceMs = 1000;
    }

    void init()
    {
        QVERIFY(Releases::openStore());
        // The folder is removed and made again, so slots staged by an earlier row cannot show up
        // in slotsLeft().
        QVERIFY(QDir(Updates::root()).removeRecursively());
        QVERIFY(QDir().mkpath(Updates::root()));
        QFile::remove(log());
        QFile::remove(pidFile());
    }

    void lifecycle_data()
    {
        // The first three columns name the behaviour of the script staged in that role, and an
        // empty one leaves the role out of the state. `ran` is the version expected to be running
        // at the end, 0 for none.
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<bool>("activeEdited");
        QTest::addColumn<int>("ran");
        QTest::addColumn<int>("activeAfter");
        // -1: no "previous"; 0: an empty object.
        QTest::addColumn<int>("previousAfter");
        QTest::addColumn<QString>("lastFailure");
        QTest::addColumn<QStringList>("slotsAfter");

        const QString trialFailed = QStringLiteral("新版启动检查失败，已恢复上次可用版本");
        const QString fellBack = QStringLiteral("已安装的新版无法启动，已恢复可用版本");
        const QString earlier = QStringLiteral("earlier");
        const QStringList all{".incoming-left", "10401", "10402", "10403"};
        // 10403 passes and becomes active, 10402 moves to "previous", and 10401, now in neither
        // role, loses its slot together with the incoming leftover.
        QTest::newRow("trial passes over an active release")
            << "good" << "good" << "good" << false << kPending << kPending << kActive << QString() << QStringList{"10402", "10403"};
        // With no active release to move down, "previous" is still written, as an empty object.
        QTest::newRow("trial passes with nothing active")
            << "good" << "" << "" << false << kPending << kPending << 0 << QString() << QStringList{"10403"};
        QTest::newRow("release id with trailing newlines")
            << "id with newlines" << "" << "" << false << kPending << kPending << 0 << QString() << QStringList{"10403"};
        // A failed trial with a working active release removes nothing: even the slot of the
        // failed 10403 stays.
        QTest::newRow("release id of another number")
            << "another id" << "good" << "good" << false << kActive << kActive << kPrevious << trialFailed << all;
        QTest::newRow("runtime report not ok")
            << "runtime not ok" << "good" << "" << false << kActive << kActive << -1 << trialFailed
            << QStringList{".incoming-left", "10402", "10403"};
        QTest::newRow("runtime probe exits 1")
            << "runtime exits 1" << "good" << "" << false << kActive << kActive << -1 << trialFailed
            << QStringList{".incoming-left", "10402", "10403"};
        QTest::newRow("token after the handshake limit")
            << "late token" << "good" << "" << false << kActive << kActive << -1 << trialFailed
            << QStringList{".incoming-left", "10402", "10403"};
        // With nothing to fall back to, no release starts and the versions folder ends up empty,
        // the failed slot included.
        QTest::newRow("failed trial, nothing active")
            << "another id" << "" << "" << false << 0 << 0 << -1 << trialFailed << QStringList();
        // Without a pending release the active one is started directly. When it fails, 10401 moves
        // up to active, "previous" disappears and the slot of 10402 is removed.
        QTest::newRow("active answers a wrong token")
            << "" << "wrong token" << "good" << false << kPrevious << kPrevious << -1 << fellBack << QStringList{"10401"};
        QTest::newRow("active never answers")
            << "" << "never answers" << "good" << false << kPrevious << kPrevious << -1 << fellBack << QStringList{"10401"};
        // The script itself would answer properly; only its changed bytes rule it out.
        QTest::newRow("active slot edited after staging")
            << "" << "good" << "good" << true << kPrevious << kPrevious << -1 << fellBack << QStringList{"10401"};
        QTest::newRow("active and previous fail")
            << "" << "wrong token" << "never answers" << false << 0 << 0 << -1 << fellBack << QStringList();
        // An ordinary start cleans up nothing, so the incoming leftover survives beside 10401 and
        // 10402, and the old failure text is kept.
        QTest::newRow("active starts, earlier failure kept")
            << "" << "good" << "good" << false << kActive << kActive << kPrevious << earlier << all.mid(0, 3);
    }
    void lifecycle()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QFETCH(QString, pending);
        QFETCH(QString, active);
        QFETCH(QString, previous);
        QFETCH(bool, activeEdited);
        QFETCH(int, ran);
        QFETCH(int, activeAfter);
        QFETCH(int, previousAfter);
        QFETCH(QString, lastFailure);
        QFETCH(QStringList, slotsAfter);

        // "earlier" is a marker: finding it afterwards proves that the launcher left the field
        // alone, while an empty or different value proves that it wrote there.
        QJsonObject state{{"held", true}, {"failedDigest", "earlier"}, {"lastFailure", "earlier"}, {"highest", kActive}};
        QHash<int, QJsonObject> entries;
        for (const auto& [key, version, behaviour] : {std::tuple{"previous", kPrevious, previous},
                                                      std::tuple{"active", kActive, active},
                                                      std::tuple{"pending", kPending, pending}}) {
            if (behaviour.isEmpty())
                continue;
            // install() clears the saved state each time, so the entries are gathered here and
            // saved together after the loop.
            entries[version] = install(version, behaviour);
            QVERIFY(!entries[version].isEmpty());
            state.insert(QLatin1String(key), entries[version]);
        }
        // Done after staging, so the entry in the state still describes the bytes from before the
        // edit.
        if (activeEdited) {
            QFile entry(Updates::slotPath(entries[kActive]) + QStringLiteral("/Zendra"));
            QVERIFY(entry.open(QIODevice::Append));
            entry.write("# edited\n");
        }
        // Stands for an interrupted staging, and shows in slotsLeft() whether the launcher swept
        // the folder.
        QVERIFY(QDir().mkpath(Updates::root() + QStringLiteral("/versions/.incoming-left")));
        QVERIFY(Updates::saveState(state));

        QCOMPARE(Updates::launchSelected(own), ran != 0);

        if (ran) {
            // The script logs its working folder, where links may already be resolved, so the
            // expected path is resolved too.
            const QString slot = QFileInfo(Updates::slotPath(entries[ran])).canonicalFilePath();
            // Exactly one line is expected, so a candidate that failed must not have logged a
            // start before the one that replaced it.
            QCOMPARE(this->ran(), QStringList{QStringLiteral("%1 %2 --own").arg(ran).arg(slot)});
        } else {
            QCOMPARE(this->ran(), QStringList());
        }
        QJsonObject after;
        QVERIFY(Updates::readState(after));
        QVERIFY(!after.contains(u"pending"));
        QCOMPARE(Updates::version(after.value(u"active").toObject()), activeAfter);
        QCOMPARE(after.contains(u"active"), activeAfter != 0);
        QCOMPARE(after.contains(u"previous"), previousAfter >= 0);
        // A missing "previous" and an empty one both give version 0, so -1 and 0 expect the same
        // here; the check of contains() above tells them apart.
        QCOMPARE(Updates::version(after.value(u"previous").toObject()), qMax(previousAfter, 0));
        if (activeAfter)
            QCOMPARE(after.value(u"active").toObject(), entries[activeAfter]);
        QCOMPARE(after.value(u"lastFailure").toString(), lastFailure);

        // A pending release either ended up running or failed its trial; with no pending release
        // both flags are false, and the fields below must keep their seeded values.
        const bool promoted = !pending.isEmpty() && ran == kPending;
        const bool trialFailed = !pending.isEmpty() && !promoted;
        // Only a promotion lifts "held" and raises "highest"; a failed trial must not count as the
        // highest version installed.
        QCOMPARE(after.contains(u"held"), !promoted);
        QCOMPARE(after.value(u"highest").toInt(), promoted ? kPending : kActive);
        if (promoted)
            QCOMPARE(after.value(u"highestDigest"), entries[kPending].value(u"sha256"));
        // Three outcomes: a promotion clears the digest, a failed trial records that of the
        // pending release, and a start without a trial leaves the marker.
        QCOMPARE(after.value(u"failedDigest").toString(),
                 promoted ? QString() : trialFailed ? entries[kPending].value(u"sha256").toString() : QStringLiteral("earlier"));
        QCOMPARE(slotsLeft(), slotsAfter);
        // The handshake folders must be gone whichever way the start ended.
        QVERIFY(QDir(Updates::root()).entryList({QStringLiteral(".start-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());

        // A child that never answered must not run on beside the release that replaced it.
        QFile pid(pidFile());
        // The file exists only where a "never answers" script was started, so other rows skip
        // this.
        if (pid.open(QIODevice::ReadOnly)) {
            const QByteArray id = pid.readAll().trimmed();
            // Polled, because the process may vanish a moment after launchSelected() returns.
            QTRY_VERIFY_WITH_TIMEOUT(gone(id), 3000);
        }
    }

    // A release that passed its trial is kept only once it stayed up after its handshake; one
    // that ends abnormally sooner is a failed trial, and the active release starts in its place.
    void settling_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<int>("settleMs");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("hasPrevious");
        // The script ends two seconds after its handshake, well within the 20000 ms it has to stay
        // up, so the exit counts against the trial.
        QTest::newRow("exits 1 two seconds after its handshake") << "exits 1 after its start" << 20000 << false << true;
        QTest::newRow("exits 1 with no earlier previous") << "exits 1 after its start" << 20000 << false << false;
        QTest::newRow("killed by a signal") << "killed after its start" << 20000 << false << true;
        // Leaving with code 0 inside the same window is no failure: a user may simply have quit.
        QTest::newRow("quits with code 0") << "exits 0 after its start" << 20000 << true << true;
        // Settled after 500 ms, the release is already kept when it exits at two seconds.
        QTest::newRow("exits 1 once it has settled") << "exits 1 after its start" << 500 << true << true;
    }
    void settling()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QFETCH(QString, behaviour);
        QFETCH(int, settleMs);
        QFETCH(bool, kept);
        QFETCH(bool, hasPrevious);
        const int settleBefore = Updates::launchLimits().settleMs;
        // The limit is shared by the whole process and a failed check returns early, so a guard
        // puts it back on every way out.
        const auto restore = qScopeGuard([settleBefore] { Updates::launchLimits().settleMs = settleBefore; });
        Updates::launchLimits().settleMs = settleMs;

        const QJsonObject previous = hasPrevious ? install(kPrevious, QStringLiteral("good")) : QJsonObject();
        const QJsonObject active = install(kActive, QStringLiteral("good"));
        const QJsonObject pending = install(kPending, behaviour);
        // The last comparison also catches a "previous" that was wanted but could not be staged.
        QVERIFY(!active.isEmpty() && !pending.isEmpty() && hasPrevious == !previous.isEmpty());
        // Kept without "pending", because the state after a failed trial is compared with it as a
        // whole.
        QJsonObject before{{"active", active}, {"held", true}, {"highest", kActive},
                           {"highestDigest", active.value(u"sha256")}};
        if (hasPrevious)
            before.insert(QStringLiteral("previous"), previous);
        QJsonObject state = before;
        state.insert(QStringLiteral("pending"), pending);
        QVERIFY(Updates::saveState(state));

        QVERIFY(Updates::launchSelected(own));

        // Builds the log line that a good start of `entry` writes, for instance "10402 <slot
        // folder> --own".
        auto line = [](const QJsonObject& entry) {
            return QStringLiteral("%1 %2 --own")
                .arg(Updates::version(entry))
                .arg(QFileInfo(Updates::slotPath(entry)).canonicalFilePath());
        };
        QJsonObject after;
        QVERIFY(Updates::readState(after));
        if (kept) {
            // A single line: once the new release is kept, its later exit must not bring the old
            // one up.
            QCOMPARE(ran(), QStringList{line(pending)});
            QCOMPARE(after.value(u"active").toObject(), pending);
            QCOMPARE(after.value(u"previous").toObject(), active);
            QCOMPARE(after.value(u"highest").toInt(), kPending);
            // 10401 loses its slot even where it was "previous", since 10402 takes that role.
            QCOMPARE(slotsLeft(), (QStringList{"10402", "10403"}));
            return;
        }
        // Everything as before the trial, so the active release and the way back stay whole.
        QCOMPARE(ran(), (QStringList{line(pending), line(active)}));
        // Only the two failure fields may differ from the state before the trial. "highest" in
        // particular stays at 10402, although 10403 had answered its handshake.
        QJsonObject expected = before;
        expected.insert(QStringLiteral("failedDigest"), pending.value(u"sha256"));
        expected.insert(QStringLiteral("lastFailure"), QStringLiteral("新版启动检查失败，已恢复上次可用版本"));
        QCOMPARE(after, expected);
        // The state alone would not show a slot that was cleaned away, so the files of "previous"
        // are checked as well.
        QVERIFY(!hasPrevious || QFileInfo(Updates::checkedEntry(previous)).isExecutable());
    }

    // A started release runs itself; another process changing the store is waited for briefly.
    void leavesTheStoreAlone_data()
    {
        QTest::addColumn<bool>("asChild");
        QTest::addColumn<bool>("lockHeld");
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("started as a child") << true << true << false;
        QTest::newRow("install lock held elsewhere") << false << true << false;
        QTest::newRow("state cannot be read") << false << false << true;
    }
    void leavesTheStoreAlone()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QFETCH(bool, asChild);
        QFETCH(bool, lockHeld);
        QFETCH(bool, unreadable);
        // Staged but named nowhere in the state, so a sweep of unused slots would remove 10402.
        // Finding it later shows that none took place.
        const QJsonObject stale = install(kActive, QStringLiteral("good"));
        QVERIFY(!stale.isEmpty());
        QVERIFY(Updates::saveState({{"pending", install(kPending, QStringLiteral("good"))}}));
        // Well-formed JSON of just over 2 MiB, so it is the size and not the syntax that makes the
        // state unreadable.
        if (unreadable)
            QVERIFY(Releases::writeStateFile("{\"pad\":\"" + QByteArray(2 * 1048576, 'x') + "\"}"));
        const QByteArray before = Releases::stateFile();
        // A second QLockFile on the same path is refused even within one process, so this stands
        // in for another program. It lets go when the function returns.
        QLockFile other(Updates::root() + QStringLiteral("/install.lock"));
        if (lockHeld)
            QVERIFY(other.tryLock(0));

        QStringList arguments = own;
        // The lock is held in this row too: a child has to return before it would wait for the
        // lock.
        if (asChild)
            arguments << QStringLiteral("--zendra-update-child") << QStringLiteral("/nowhere/ready") << QStringLiteral("t");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!Updates::launchSelected(arguments));
        const qint64 waited = clock.elapsed();

        QCOMPARE(Releases::stateFile(), before);
        QCOMPARE(slotsLeft(), (QStringList{"10402", "10403"}));
        QCOMPARE(ran(), QStringList());
        // The child returns well under a second, while the launcher that meets a held lock waits
        // about two seconds and then gives up. The upper bound leaves room for a slow machine.
        if (asChild)
            QVERIFY2(waited < 1000, qPrintable(QString::number(waited)));
        else if (lockHeld)
            QVERIFY2(waited >= 1900 && waited < 3500, qPrintable(QString::number(waited)));
    }

    void handshakeAnswer_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<bool>("answered");
        // The one accepted form: an existing folder directly in the store whose name starts with
        // ".start-", a file called "ready", and a token. Each later row breaks one of these
        // conditions.
        QTest::newRow("handshake directory") << ".start-Ab12Cd" << "ready" << true << true;
        QTest::newRow("name without the prefix") << "start-Ab12Cd" << "ready" << true << false;
        QTest::newRow("deeper than the store") << "versions/.start-Ab12Cd" << "ready" << true << false;
        QTest::newRow("missing directory") << "" << "ready" << true << false;
        QTest::newRow("another file name") << ".start-Ab12Cd" << "ready.txt" << true << false;
        QTest::newRow("missing token") << ".start-Ab12Cd" << "ready" << false << false;
    }
    void handshakeAnswer()
    {
        QFETCH(QString, directory);
        QFETCH(QString, file);
        QFETCH(bool, withToken);
        QFETCH(bool, answered);
        // For the missing directory a well-formed name is used and never created, so its absence
        // is the only reason to refuse. The other folders are really made, which leaves their name
        // or place as the reason.
        const QString made = Updates::root() + u'/' + (directory.isEmpty() ? QStringLiteral(".start-gone") : directory);
        if (!directory.isEmpty())
            QVERIFY(QDir().mkpath(made));
        const QString token = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        QStringList arguments{QStringLiteral("/slot/Zendra"), QStringLiteral("--zendra-update-child"), made + u'/' + file};
        if (withToken)
            arguments << token;
        QCOMPARE(Updates::answerHandshake(arguments), answered);
        QFile ready(made + u'/' + file);
        // A refusal must leave no content behind: an unopened file and an empty one both read as
        // empty here. An accepted answer holds the token alone, without a newline.
        QCOMPARE(ready.open(QIODevice::ReadOnly) ? ready.readAll() : QByteArray(), answered ? token.toLatin1() : QByteArray());
        // An ordinary start, without the child option, has nothing to answer and counts as
        // success.
        QVERIFY(Updates::answerHandshake({QStringLiteral("/installed/Zendra")}));
    }
};

ZENDRA_PRIVATE_HOME_MAIN(QCoreApplication, TestLauncher)
#include "tst_launcher.moc"
