/*
 * Turns text into a QR code picture and reads text back out of a picture. Both directions share
 * one byte limit. Reading shrinks and greys the picture, tries it as it stands and then once
 * mirrored, and takes the first payload that passes the text checks. Failure shows only as a null
 * image or an empty string, so a caller cannot tell the reasons apart.
 */
#include "screens/qrcodes.h"

#include "platform/qrdecoder.h"

#include <qrcodegen/qrcodegen.hpp>

#include <QPainter>

#include <optional>

namespace Pairing {
namespace {
constexpr int kLongestText = 2048;
constexpr int kLargestImage = 1280;
constexpr int kQuietZone = 4;

QString acceptable(const QByteArrayList& payloads)
{
    for (const QByteArray& bytes : payloads) {
        if (bytes.isEmpty() || bytes.size() > kLongestText || bytes.contains('\0'))
            continue;
        const QString text = QString::fromUtf8(bytes);
        // fromUtf8 puts U+FFFD in place of malformed bytes, so a lone byte FF comes back as EF BF
        // BD, differs from the payload and is skipped.
        if (text.toUtf8() == bytes)
            return text;
    }
    return {};
}
}

QImage qrImage(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || bytes.size() > kLongestText)
        return {};
    std::optional<qrcodegen::QrCode> code;
    // The library's only way to say the data is too long; nothing else here throws.
    try {
        code.emplace(qrcodegen::QrCode::encodeText(bytes.constData(), qrcodegen::QrCode::Ecc::MEDIUM));
    } catch (const qrcodegen::data_too_long&) {
        return {};
    }
    const int modules = code->getSize();
    const int side = modules + 2 * kQuietZone;
    // A code of 21 modules has side 29 and scale 10, so 290 pixels; one of 177 has side 185, where
    // the floor of 2 gives 370.
    const int scale = std::max(2, 300 / side);
    QImage image(scale * side, scale * side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->getModule(x, y))
                painter.fillRect(scale * (x + kQuietZone), scale * (y + kQuietZone), scale, scale, Qt::black);
    return image;
}

QString decodeImage(const QImage& image)
{
    if (image.isNull())
        return {};
    QImage fitted = image;
    if (fitted.width() > kLargestImage || fitted.height() > kLargestImage)
        fitted = fitted.scaled(kLargestImage, kLargestImage, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QImage grey = fitted.convertToFormat(QImage::Format_Grayscale8);
    const QString text = acceptable(QrDecoder::decode(grey));
    if (!text.isEmpty())
        return text;
    // zbar reads no mirrored codes by itself.
    return acceptable(QrDecoder::decode(grey.mirrored(true, false)));
}

} // namespace Pairing
