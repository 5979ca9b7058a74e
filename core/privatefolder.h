#pragma once

#include "core/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringList>

#include <utility>

namespace PrivateFolder {

// Makes `path` a folder only its owner can list or enter (0700), creating it and any missing
// parent owner-only, and narrowing it when an earlier version left it wider. Names, sizes and
// times of account files are nobody else's business.
inline bool make(const QString& path)
{
    if (path.isEmpty())
        return false;
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QString clean = QDir::cleanPath(path);
    // Parents first, each made owner-only when it is new; existing parents are left as they are.
    QStringList missing;
    for (QString level = clean; !QFileInfo(level).isDir(); level = QFileInfo(level).path()) {
        if (QFileInfo(level).exists() || level == QFileInfo(level).path())
            return false;
        missing.prepend(level);
    }
    for (const QString& level : std::as_const(missing)) {
        if (!QDir().mkdir(level, ownerOnly) && !QFileInfo(level).isDir()) {
            qCWarning(lcCore) << "cannot create" << level;
            return false;
        }
    }
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (QFile::permissions(clean) & others) {
        if (!QFile::setPermissions(clean, ownerOnly)) {
            qCWarning(lcCore) << "cannot restrict permissions of" << clean;
            return false;
        }
    }
    return true;
}

constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes the file at `path` owner-only (0600), creating it empty when missing. Writers that
// replace a file whole (QSaveFile, QSettings) keep the mode they find.
inline bool makeFile(const QString& path)
{
    QFile file(path);
    if (!file.exists() && !file.open(QIODevice::WriteOnly, kOwnerFile))
        return false;
    file.close();
    return QFile::setPermissions(path, kOwnerFile);
}

// QLockFile makes its file with the process's default mode; it names the process and the host.
inline bool tryLock(QLockFile& lock, int timeoutMs)
{
    if (!lock.tryLock(timeoutMs))
        return false;
    QFile::setPermissions(lock.fileName(), kOwnerFile);
    return true;
}

} // namespace PrivateFolder
