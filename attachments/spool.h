#pragma once

#include <QString>

// Names of the spool files a transfer keeps beside the store file. A blob id read back from the
// store is checked before it names a file: anything but the id form could point elsewhere.
namespace Spool {

// 32 lower-case hexadecimal digits.
inline bool isBlobId(const QString& blob)
{
    if (blob.size() != 32)
        return false;
    for (const QChar c : blob)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// The store file's path, ".", the blob id, and ".upload" or ".download". Empty for a blob that
// is not an id, so no caller can build a path from one.
inline QString path(const QString& storePath, const QString& blob, bool upload)
{
    if (storePath.isEmpty() || !isBlobId(blob))
        return {};
    return storePath + u'.' + blob + (upload ? QStringLiteral(".upload") : QStringLiteral(".download"));
}

}
