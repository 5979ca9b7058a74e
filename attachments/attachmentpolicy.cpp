#include "attachments/attachmentpolicy.h"

#include "core/jsonnumber.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

namespace {

constexpr qint64 BlobLimit = 5'000'000;

QSet<QString> wordSet(const char* words)
{
    const QStringList list = QString::fromLatin1(words).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return QSet<QString>(list.begin(), list.end());
}

const QSet<QString>& imageExtensions()
{
    static const QSet<QString> set = wordSet(
        "png apng jpg jpeg jpe jfif webp bmp dib tif tiff svg svgz avif avifs heic heif hif jxl jp2 j2k jpf jpx "
        "ico cur icns tga qoi pnm pbm pgm ppm pam exr hdr psd xcf ora dds ktx ktx2 arw cr2 cr3 dng nef orf raf "
        "rw2 xpm xbm pct pcx bpg");
    return set;
}

const QSet<QString>& videoExtensions()
{
    static const QSet<QString> set = wordSet(
        "mp4 m4v mov qt webm mkv avi wmv asf flv f4v mpeg mpg mpe m2v m1v ts mts m2ts 3gp 3g2 ogv vob mxf rm "
        "rmvb y4m h264 264 h265 265 hevc ivf");
    return set;
}

} // namespace

bool AttachmentPolicy::isVisualKind(const QString& kind)
{
    return kind == QLatin1String("image") || kind == QLatin1String("gif") || kind == QLatin1String("video")
        || kind == QLatin1String("thumbnail") || kind == QLatin1String("avatar");
}

bool AttachmentPolicy::isVisual(const QJsonObject& attachment)
{
    return isVisualKind(attachment.value(QStringLiteral("kind")).toString())
        || !attachment.value(QStringLiteral("thumbnail")).toString().isEmpty()
        || !kindForMime(attachment.value(QStringLiteral("mime")).toString()).isEmpty()
        || !kindForName(attachment.value(QStringLiteral("name")).toString()).isEmpty();
}

bool AttachmentPolicy::mustRelay(const QJsonObject& manifest)
{
    return manifest.value(QStringLiteral("relayOnly")).toBool() || isVisual(manifest)
        || JsonNumber::whole(manifest.value(QStringLiteral("size")), 0) > BlobLimit;
}

QString AttachmentPolicy::kindForMime(QString mime)
{
    mime = mime.section(u';', 0, 0).trimmed().toLower();
    if (mime == QLatin1String("image/gif"))
        return QStringLiteral("gif");
    if (mime.startsWith(QLatin1String("image/")))
        return QStringLiteral("image");
    if (mime.startsWith(QLatin1String("video/")) || mime == QLatin1String("application/mxf")
        || mime == QLatin1String("application/vnd.rn-realmedia") || mime == QLatin1String("application/mp4"))
        return QStringLiteral("video");
    return {};
}

QString AttachmentPolicy::kindForName(const QString& name)
{
    if (name.isEmpty())
        return {};
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("gif"))
        return QStringLiteral("gif");
    if (imageExtensions().contains(suffix))
        return QStringLiteral("image");
    if (videoExtensions().contains(suffix))
        return QStringLiteral("video");
    return kindForMime(QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name());
}
