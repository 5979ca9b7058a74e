#pragma once

#include <QCryptographicHash>
#include <QString>

namespace {
// Lower-case hex SHA-256 of the UTF-8 bytes: names server folders, account folders and store files.
inline QString hash(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}
}
