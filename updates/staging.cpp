#include "updates/manifest.h"
#include "updates/treedigest.h"
#include "updates/updates.h"
#include "updates/updates_p.h"
#include "updates/updatestate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

// Staging: a verified release's package goes into a fresh directory, is checked there, moves
// into its version slot with one rename and is recorded as pending.
namespace Updates {
namespace {
constexpr qint64 kEnvelopeReadLimit = 65537;

QString message(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

void removeLeftovers(const QString& versions)
{
    const QDir dir(versions);
    const QStringList leftovers = dir.entryList({QStringLiteral(".incoming-*")},
                                                QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : leftovers)
        QDir(dir.filePath(name)).removeRecursively();
}

bool removeSlot(const QString& slot)
{
    const QFileInfo info(slot);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(slot);
    return QDir(slot).removeRecursively();
}
}

QString stage(const QByteArray& envelope, const QString& packagePath)
{
    QJsonObject manifest;
    if (const QString error = verify(envelope, manifest); !error.isEmpty())
        return error;
    const QString store = root();
    const QString versions = store + QStringLiteral("/versions");
    if (store.isEmpty() || !QDir().mkpath(versions))
        return message(QT_TRANSLATE_NOOP("QObject", "无法创建更新目录"));
    QLockFile lock(store + QStringLiteral("/install.lock"));
    if (!lock.tryLock(0))
        return message(QT_TRANSLATE_NOOP("QObject", "另一项更新正在进行"));
    removeLeftovers(versions);
    if (!eligible(manifest))
        return heldBack(manifest) ? heldBackMessage() : message(QT_TRANSLATE_NOOP("QObject", "当前或待安装版本已是最新"));
    QFile package(packagePath);
    if (!package.open(QIODevice::ReadOnly) || package.size() != manifest.value(u"bytes").toInteger(-1))
        return message(QT_TRANSLATE_NOOP("QObject", "更新包下载不完整"));
    QTemporaryDir staging(versions + QStringLiteral("/.incoming-XXXXXX"));
    // The launcher checks the tree before every start; a tree that cannot pass it is never ready.
    if (!staging.isValid() || !extract(package, QDir(staging.path()), manifest.value(u"sha256").toString())
        || !verifyTree(staging.path(), manifest.value(u"tree").toString()))
        return message(QT_TRANSLATE_NOOP("QObject", "更新包完整性或文件写入校验失败"));
    const QString slot = slotPath(manifest);
    if (!removeSlot(slot))
        return message(QT_TRANSLATE_NOOP("QObject", "暂存目录被占用"));
    if (!QDir().rename(staging.path(), slot))
        return message(QT_TRANSLATE_NOOP("QObject", "无法提交更新包"));
    staging.setAutoRemove(false);
    // A state that cannot be read is never replaced: it may hold the active release and the
    // anti-rollback floor. The slot stays for the next pruning.
    QJsonObject current;
    if (!readState(current))
        return message(QT_TRANSLATE_NOOP("QObject", "无法保存待安装版本"));
    QJsonObject pending = manifest;
    pending.insert(QStringLiteral("attestation"), QString::fromLatin1(envelope.toBase64()));
    current.insert(QStringLiteral("pending"), pending);
    if (!saveState(current))
        return message(QT_TRANSLATE_NOOP("QObject", "无法保存待安装版本"));
    return {};
}

QString stageLocal(const QString& manifestPath)
{
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly))
        return message(QT_TRANSLATE_NOOP("QObject", "无法读取发行清单"));
    const QByteArray envelope = file.read(kEnvelopeReadLimit);
    QJsonObject manifest;
    if (const QString error = verify(envelope, manifest); !error.isEmpty())
        return error;
    return stage(envelope, QFileInfo(manifestPath).absoluteDir().filePath(manifest.value(u"file").toString()));
}

} // namespace Updates
