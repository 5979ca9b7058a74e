#pragma once

#include <QImage>
#include <QString>

// Links carried by sight. No scheme or link form is checked here; each caller validates.
namespace Pairing {

// The QR code of the UTF-8 of `text`, white with a 4-module margin; null for an empty text, more
// than 2048 bytes, or data that fits no code.
QImage qrImage(const QString& text);
// The first acceptable code's text in `image` (1 to 2048 bytes of UTF-8 without NUL), else empty.
QString decodeImage(const QImage& image);

}
