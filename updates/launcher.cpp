#include "core/endpoint.h"
#include "updates/manifest.h"
#include "updates/treedigest.h"
#include "updates/updates.h"
#include "updates/updates_p.h"
#include "updates/updatestate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// The start-up launcher: gives a staged release its trial, starts the chosen release detached
// and waits for its start handshake, falling back to older releases and at last to this program.
namespace Updates {
namespace {
QString message(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

// A handle on a started child that cannot name another process once the child's id is reused.
class ChildHandle {
public:
    explicit ChildHandle(qint64 pid)
        : pid_(pid_t(pid)), fd_(pid > 0 ? int(syscall(SYS_pidfd_open, pid_t(pid), 0)) : -1)
    {
    }
    ~ChildHandle()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    ChildHandle(const ChildHandle&) = delete;
    ChildHandle& operator=(const ChildHandle&) = delete;

    // A child that failed its handshake would otherwise run on beside the next candidate,
    // both against the same profile.
    void end(int graceMs) const
    {
        if (fd_ < 0 || exited(0))
            return;
        syscall(SYS_pidfd_send_signal, fd_, SIGTERM, nullptr, 0);
        if (!exited(graceMs))
            syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
        if (exited(graceMs))
            ::waitpid(pid_, nullptr, WNOHANG); // reaps a trial's child; nothing for a detached one
    }

    // For a child of this very process: whether it ended within `waitMs` other than by exiting
    // with code 0. One that lives on, or whose status someone else took, did not.
    bool endsAbnormally(int waitMs) const
    {
        if (fd_ < 0 || !exited(waitMs))
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_)
            return false;
        return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }

private:
    bool exited(int waitMs) const
    {
        pollfd entry{fd_, POLLIN, 0};
        return poll(&entry, 1, waitMs) > 0;
    }

    pid_t pid_;
    int fd_;
};

// Starts the program as a child of this process, in a session of its own as a detached start
// leaves it, so that its exit status stays readable while the launcher watches it settle.
bool startOwnChild(const QString& program, const QStringList& arguments, const QString& directory, qint64& pid)
{
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        bytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : bytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray where = QFile::encodeName(directory);
    pid_t child = 0;
    const bool started = posix_spawn_file_actions_addchdir_np(&actions, where.constData()) == 0
        && posix_spawn(&child, argv.front(), &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    pid = started ? child : 0;
    return started;
}

bool probe(const QString& program, const QString& argument, int limitMs, QByteArray& output)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments({argument});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForFinished(limitMs))
        return false;
    output = process.readAllStandardOutput().trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool passesProbes(const QString& program, const QJsonObject& entry)
{
    const LaunchLimits& limits = launchLimits();
    QByteArray output;
    if (!probe(program, QStringLiteral("--zendra-release-id"), limits.releaseIdMs, output)
        || output != QByteArray::number(version(entry)))
        return false;
    if (!probe(program, QStringLiteral("--check-runtime"), limits.runtimeMs, output))
        return false;
    const QJsonDocument report = QJsonDocument::fromJson(output);
    return report.isObject() && report.object().value(u"ok").toBool(false);
}

// With `trial`, the started release stays a child of this process and its id goes to `trialPid`.
bool launch(const QStringList& ownArguments, const QJsonObject& entry, bool trial, qint64* trialPid = nullptr)
{
    const QString program = checkedEntry(entry);
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        return false;
    if (!verifyTree(slotPath(entry), entry.value(u"tree").toString()))
        return false;
    if (trial && !passesProbes(program, entry))
        return false;
    QTemporaryDir handshake(root() + QStringLiteral("/.start-XXXXXX"));
    if (!handshake.isValid())
        return false;
    const QString readyPath = handshake.filePath(QStringLiteral("ready"));
    const QByteArray token = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    QStringList arguments = ownArguments.mid(1);
    arguments << QStringLiteral("--zendra-update-child") << readyPath << QString::fromLatin1(token);
    const LaunchLimits& limits = launchLimits();
    qint64 pid = 0;
    QElapsedTimer clock;
    clock.start();
    const QString directory = QFileInfo(program).absolutePath();
    if (trial ? !startOwnChild(program, arguments, directory, pid)
              : !QProcess::startDetached(program, arguments, directory, &pid))
        return false;
    const ChildHandle child(pid);
    while (true) {
        QFile ready(readyPath);
        if (ready.open(QIODevice::ReadOnly) && ready.read(token.size() + 1) == token) {
            if (trialPid)
                *trialPid = pid;
            return true;
        }
        if (clock.elapsed() >= limits.handshakeMs)
            break;
        QThread::msleep(limits.pollMs);
    }
    child.end(limits.graceMs);
    return false;
}
}

LaunchLimits& launchLimits()
{
    static LaunchLimits limits;
    return limits;
}

QString checkedEntry(QJsonObject entry)
{
    const QByteArray envelope = QByteArray::fromBase64(entry.take(u"attestation").toString().toLatin1());
    QJsonObject manifest;
    if (!verify(envelope, manifest).isEmpty())
        return {};
    if (manifest != entry || version(manifest) <= Release::kBuildNumber)
        return {};
    return slotPath(manifest) + u'/' + Updates::entry();
}

void prune(const QJsonObject& state)
{
    QStringList keep;
    for (const char* key : {"active", "previous", "pending"}) {
        const QJsonObject entry = state.value(QLatin1String(key)).toObject();
        if (!checkedEntry(entry).isEmpty())
            keep << QFileInfo(slotPath(entry)).fileName();
    }
    const QDir versions(root() + QStringLiteral("/versions"));
    const QFileInfoList found = versions.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& slot : found) {
        if (keep.contains(slot.fileName()))
            continue;
        if (slot.isSymLink())
            QFile::remove(slot.filePath());
        else
            QDir(slot.filePath()).removeRecursively();
    }
}

bool launchSelected()
{
    return launchSelected(QCoreApplication::arguments());
}

bool launchSelected(const QStringList& arguments)
{
    if (arguments.contains(QStringLiteral("--zendra-update-child")))
        return false;
    const QString store = root();
    if (store.isEmpty() || !QFileInfo(store + QStringLiteral("/state.json")).isFile())
        return false;
    QLockFile lock(store + QStringLiteral("/install.lock"));
    if (!lock.tryLock(launchLimits().lockMs))
        return false;
    // An unreadable state may still name the active release and the anti-rollback floor: rewriting
    // or pruning by it would lose both.
    QJsonObject current;
    if (!readState(current))
        return false;
    const QJsonObject pending = current.take(QStringLiteral("pending")).toObject();
    const QJsonObject active = current.value(u"active").toObject();
    if (!pending.isEmpty()) {
        if (!saveState(current))
            return false;
        qint64 pid = 0;
        if (launch(arguments, pending, true, &pid)) {
            const QJsonObject before = current;
            current.insert(QStringLiteral("previous"), active);
            current.insert(QStringLiteral("active"), pending);
            current.insert(QStringLiteral("highest"), version(pending));
            current.insert(QStringLiteral("highestDigest"), pending.value(u"sha256"));
            for (const char* key : {"held", "lastFailure", "failedDigest"})
                current.remove(QLatin1String(key));
            saveState(current);
            // A release that dies right after its handshake would be started again at every start,
            // leaving no working program. Slots stay until it has settled: going back needs them.
            if (!ChildHandle(pid).endsAbnormally(launchLimits().settleMs)) {
                prune(current);
                return true;
            }
            current = before;
        }
        current.insert(QStringLiteral("failedDigest"), pending.value(u"sha256"));
        current.insert(QStringLiteral("lastFailure"),
                       message(QT_TRANSLATE_NOOP("QObject", "新版启动检查失败，已恢复上次可用版本")));
        saveState(current);
    }
    if (launch(arguments, active, false))
        return true;
    if (active.isEmpty()) {
        prune(current);
        return false;
    }
    current.insert(QStringLiteral("lastFailure"), message(QT_TRANSLATE_NOOP("QObject", "已安装的新版无法启动，已恢复可用版本")));
    const QJsonObject previous = current.take(QStringLiteral("previous")).toObject();
    current.remove(QStringLiteral("active"));
    const bool started = launch(arguments, previous, false);
    if (started)
        current.insert(QStringLiteral("active"), previous);
    saveState(current);
    prune(current);
    return started;
}

void ready()
{
    if (!answerHandshake(QCoreApplication::arguments()))
        QCoreApplication::exit(2);
}

bool answerHandshake(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--zendra-update-child"));
    if (at < 0)
        return true;
    if (at + 2 >= arguments.size())
        return false;
    const QFileInfo readyFile(arguments.at(at + 1));
    const QFileInfo directory(readyFile.absolutePath());
    const QString store = root();
    const bool inHandshake = !store.isEmpty() && readyFile.fileName() == QStringLiteral("ready")
        && directory.absolutePath() == store && directory.fileName().startsWith(QStringLiteral(".start-"))
        && directory.isDir();
    if (!inHandshake)
        return false;
    const QByteArray token = arguments.at(at + 2).toLatin1();
    QSaveFile file(readyFile.absoluteFilePath());
    return file.open(QIODevice::WriteOnly) && file.write(token) == token.size() && file.commit();
}

} // namespace Updates
