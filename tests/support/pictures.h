#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

// Real, decodable pictures made in the test, sized to the byte when a limit is under test.
namespace Pictures {

inline QByteArray encode(const QImage& image, const char* format = "png", int quality = -1)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return buffer.data();
}

inline QImage filled(int width, int height, const QColor& colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Does not compress: its PNG grows with its area.
inline QImage noise(int width, int height, quint32 seed = 7)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    return image;
}

inline quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `png` with a text chunk before its end chunk, so the file is exactly `size` bytes and still a
// valid PNG of the same picture. `size` must leave room for the chunk's 16 bytes of framing.
inline QByteArray paddedPng(const QByteArray& png, int size)
{
    const int iend = int(png.size()) - 12;
    const int textLength = size - int(png.size()) - 12;
    Q_ASSERT(textLength >= 4);
    QByteArray body = QByteArray("tEXt") + QByteArray("pad") + '\0' + QByteArray(textLength - 4, 'x');
    QByteArray chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(char((textLength >> shift) & 0xff));
    chunk += body;
    const quint32 crc = crc32(body);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(char((crc >> shift) & 0xff));
    return png.left(iend) + chunk + png.mid(iend);
}

// Qt reads GIF but cannot write it: frames of one pixel each, from a two-colour palette
// (0 red, 1 blue), each shown for `delay` hundredths of a second.
inline QByteArray gif(const QList<int>& frames, int delay = 10)
{
    QByteArray out("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
    out += QByteArray("\xff\x00\x00\x00\x00\xff", 6);
    if (frames.size() > 1)
        out += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const int index : frames) {
        out += QByteArray("\x21\xf9\x04\x00", 4);
        out += char(delay & 0xff);
        out += char(delay >> 8);
        out += QByteArray("\x00\x00", 2);
        out += QByteArray("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
        // Clear code, the pixel's index and the end code, three bits each.
        out += QByteArray("\x02\x02", 2);
        out += char(index ? 0x4c : 0x44);
        out += QByteArray("\x01\x00", 2);
    }
    out += ';';
    return out;
}

} // namespace Pictures
