/*
 * Replaces a file as a whole through QSaveFile, which gathers the bytes in a temporary file and
 * renames it over the target on commit.
 */
#include "server/files.h"

#include <QSaveFile>

namespace ServerFiles {
bool write(const QString& path, const QByteArray& bytes, bool ownerOnly, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    const QFileDevice::Permissions perms = ownerOnly
        ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
        : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // The chain stops at the first failure, so a short write never reaches commit and the old
    // content stays.
    if (!file.setPermissions(perms) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
}
