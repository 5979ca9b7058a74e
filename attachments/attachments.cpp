#include "attachments/attachments.h"

#include "core/base64.h"
#include "core/jsonnumber.h"
#include "core/secrets.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

constexpr quint64 MaxSize = 2'500'000'000;

bool bareFileName(const QString& name)
{
    return !name.trimmed().isEmpty() && name.size() <= 255 && QFileInfo(name).fileName() == name
        && name != QStringLiteral(".") && name != QStringLiteral("..") && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(u'\0'));
}

} // namespace

qint64 Attachments::chunkBytes(const QJsonObject& manifest)
{
    return JsonNumber::whole(manifest.value(QStringLiteral("chunkBytes")), 32768);
}

bool Attachments::valid(const QJsonObject& manifest)
{
    static const QRegularExpression blobPattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    static const QRegularExpression shaPattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));

    if (!blobPattern.match(manifest.value(QStringLiteral("blob")).toString()).hasMatch()
        || !shaPattern.match(manifest.value(QStringLiteral("sha256")).toString()).hasMatch())
        return false;
    QByteArray key = Base64::decodeStrict(manifest.value(QStringLiteral("key")).toString());
    const bool keyOk = key.size() == 32;
    wipe(key);
    if (!keyOk)
        return false;
    const qint64 chunk = chunkBytes(manifest);
    if (chunk != 32768 && chunk != 262144)
        return false;
    // Negative sizes fail as huge unsigned values.
    if (quint64(JsonNumber::whole(manifest.value(QStringLiteral("size")), -1)) > MaxSize)
        return false;
    if (!bareFileName(manifest.value(QStringLiteral("name")).toString()))
        return false;
    static const QStringList kinds = {QStringLiteral("voice"), QStringLiteral("image"), QStringLiteral("gif"),
                                      QStringLiteral("video"), QStringLiteral("file")};
    if (!kinds.contains(manifest.value(QStringLiteral("kind")).toString()))
        return false;
    if (manifest.value(QStringLiteral("mime")).toString().size() > 128)
        return false;
    return manifest.value(QStringLiteral("thumbnail")).toString().size() < 10925;
}

QJsonObject Attachments::display(QJsonObject manifest)
{
    QJsonObject copy;
    for (const char* key : {"blob", "name", "mime", "kind", "sha256", "size", "thumbnail", "relayOnly",
                            "chunkBytes", "durationMs", "waveform"}) {
        const auto it = manifest.constFind(QLatin1String(key));
        if (it != manifest.constEnd())
            copy.insert(QLatin1String(key), it.value());
    }
    return copy;
}
