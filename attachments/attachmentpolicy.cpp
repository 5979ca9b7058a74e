#include "attachments/attachmentpolicy.h"

#include "attachments/chunklayout.h"
#include "core/jsonnumber.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>

#include <array>

namespace {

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

// ISO base media brands of still images; everything else in that family counts as video.
const QSet<QByteArray>& imageBrands()
{
    static const QSet<QByteArray> set{"avif", "avis", "heic", "heix", "hevc", "hevx",
                                      "mif1", "msf1", "heif", "jxl ", "jp2 "};
    return set;
}

struct Signatures {
    std::array<QByteArray, 3> video;
    std::array<QByteArray, 4> image;
};

// Binary magic numbers, written as the hexadecimal they are documented in.
const Signatures& signatures()
{
    static const Signatures set{
        {QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c"), QByteArray::fromHex("1a45dfa3"),
         QByteArray::fromHex("000001ba")},
        {QByteArray::fromHex("ff0a"), QByteArray::fromHex("0000000c4a584c20"), QByteArray::fromHex("89504e470d0a1a0a"),
         QByteArray::fromHex("ffd8ff")}};
    return set;
}

template <std::size_t N>
bool startsWithAny(const QByteArray& head, const std::array<QByteArray, N>& prefixes)
{
    for (const QByteArray& prefix : prefixes)
        if (head.startsWith(prefix))
            return true;
    return false;
}

bool isTransportStream(const QByteArray& head)
{
    return head.size() >= 377 && head.at(0) == 0x47 && head.at(188) == 0x47 && head.at(376) == 0x47;
}

// An svg start tag, namespaced or not; "<svgfoo" is another element.
bool isSvg(const QByteArray& head)
{
    const QByteArray trimmed = head.trimmed();
    if (!trimmed.startsWith('<'))
        return false;
    static const QRegularExpression tag(QStringLiteral(R"(<(?:[A-Za-z_][\w.-]*:)?svg(?:\s|/?>))"));
    return tag.match(QString::fromUtf8(head)).hasMatch();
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
        || JsonNumber::whole(manifest.value(QStringLiteral("size")), 0) > ChunkLayout::kLargestStoredBlob;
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
    // Qt's glob matching recurses once per NUL until the stack runs out; a peer's name can hold
    // any character, and a file name never holds a control character.
    for (const QChar c : name)
        if (c.unicode() < 0x20)
            return {};
    return kindForMime(QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name());
}

QString AttachmentPolicy::kindForBytes(const QByteArray& head)
{
    const QString gif = QStringLiteral("gif");
    const QString image = QStringLiteral("image");
    const QString video = QStringLiteral("video");
    const qsizetype n = head.size();

    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return gif;
    if (n >= 12 && head.mid(4, 4) == "ftyp")
        return imageBrands().contains(head.mid(8, 4)) ? image : video;
    if (head.startsWith("RIFF") && n >= 12) {
        const QByteArray form = head.mid(8, 4);
        if (form == "WEBP")
            return image;
        if (form == "AVI ")
            return video;
    }
    if (head.startsWith("OggS") && head.contains("theora"))
        return video;
    if (head.startsWith("YUV4MPEG2") || head.startsWith("FLV") || head.startsWith("DKIF") || head.startsWith(".RMF"))
        return video;
    if (startsWithAny(head, signatures().video) || isTransportStream(head))
        return video;
    if (head.startsWith("qoif") || head.startsWith("8BPS") || head.startsWith("DDS "))
        return image;
    if (startsWithAny(head, signatures().image) || isSvg(head))
        return image;
    return kindForMime(QMimeDatabase().mimeTypeForData(head).name());
}

QString AttachmentPolicy::kindForFile(const QString& path, const QString& name, const QString& hint)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QString sniffed = kindForBytes(file.read(65536));
        if (!sniffed.isEmpty())
            return sniffed;
        // TGA has no leading magic, only a footer ending in a zero byte we need not compare.
        const qint64 size = file.size();
        if (size >= 18 && file.seek(size - 18) && file.read(17) == "TRUEVISION-XFILE.")
            return QStringLiteral("image");
    }
    QString kind = kindForName(name);
    if (kind.isEmpty())
        kind = kindForName(path);
    if (!kind.isEmpty())
        return kind;
    if (isVisualKind(hint) || hint == QLatin1String("voice"))
        return hint;
    return QStringLiteral("file");
}
