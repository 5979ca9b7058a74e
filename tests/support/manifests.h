#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// A well-formed attachment manifest for tests that check what the manifest rules accept.
namespace Manifests {

inline QString base64Of(int size)
{
    return QString::fromLatin1(QByteArray(size, '\x33').toBase64());
}

inline QString blobId()
{
    return QStringLiteral("0123456789abcdef0123456789abcdef");
}

inline QJsonObject valid()
{
    return {{"blob", blobId()},
            {"name", "report.pdf"},
            {"kind", "file"},
            {"mime", "application/pdf"},
            {"size", 1200},
            {"sha256", QString(64, QLatin1Char('0'))},
            {"key", base64Of(32)},
            {"chunkBytes", 32768}};
}

}
