/*
 * Turns the small preview picture embedded in an attachment's JSON into an img tag for a text
 * browser. The picture is checked, decoded and registered as a resource of the browser's document
 * under a URL made from the blob id, and the tag refers to that URL. Any failed check yields an
 * empty string.
 */
#include "conversation/media.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

namespace Media {
namespace {
// Base64 of the largest preview picture a manifest may carry.
constexpr qsizetype LongestThumbnail = 10924;
constexpr int LargestSide = 256;
}

QString thumbnailHtml(QTextBrowser& browser, const QJsonObject& attachment)
{
    static const QRegularExpression blobId(QStringLiteral("^[0-9a-f]+$"));
    const QString blob = attachment.value(QStringLiteral("blob")).toString();
    // The id goes unescaped into the URL and the quoted src attribute, hence the check on length
    // and characters.
    if (blob.size() != 32 || !blobId.match(blob).hasMatch())
        return {};
    const QUrl url(QStringLiteral("zd-thumb:/") + blob);
    const QByteArray text = attachment.value(QStringLiteral("thumbnail")).toString().toLatin1();
    // Bounds the work before decoding: 10924 characters yield at most 8193 bytes.
    if (text.isEmpty() || text.size() > LongestThumbnail)
        return {};

    QTextDocument& document = *browser.document();
    // Registered once per document: later renderings of the same blob decode nothing.
    if (!document.resource(QTextDocument::ImageResource, url).isValid()) {
        // Strict decoding: a stray character rejects the whole text instead of being skipped.
        auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return {};
        QBuffer buffer(&decoded.decoded);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        const QSize size = reader.size();
        const QByteArray format = reader.format();
        // Size and format come from the header, ahead of the full decode in read(). 256 × 256
        // passes, 257 × 10 does not.
        if (size.width() < 0 || size.height() < 0 || size.width() > LargestSide || size.height() > LargestSide
            || (format != "png" && format != "jpeg"))
            return {};
        const QImage image = reader.read();
        if (image.isNull())
            return {};
        document.addResource(QTextDocument::ImageResource, url, image);
    }
    return QStringLiteral("<img src='%1'/>").arg(url.toString());
}

} // namespace Media
