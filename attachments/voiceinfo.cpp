/*
 * Checks the fixed WAVE header, works out the duration from the frame count, then samples 32
 * evenly spaced windows and keeps the loudest level of each. Any failed check or seek returns an
 * empty object, so a caller never gets a duration without a waveform. The file's read position is
 * moved and not restored.
 */
#include "attachments/voiceinfo.h"

#include <QJsonArray>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

constexpr int HeaderBytes = 44;
constexpr int Windows = 32;
constexpr qint64 WindowFrames = 1024;
constexpr qint64 LongestMs = 301000;

quint16 le16(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

quint32 le32(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// A sample's distance from silence, scaled to 0..1 (floats may lie outside, or not be numbers).
double level(const char* sample, int bits, bool isFloat)
{
    switch (bits) {
    case 8:
        // Samples of 8 bits are unsigned with silence at 128: 0 gives 1.0 and 255 gives about
        // 0.99. The wider integer formats are signed around zero.
        return std::abs((double(quint8(*sample)) - 128.0) / 128.0);
    case 16:
        return std::abs(double(qFromLittleEndian<qint16>(sample)) / 32768.0);
    default:
        if (isFloat)
            return std::abs(double(qFromLittleEndian<float>(sample)));
        return std::abs(double(qFromLittleEndian<qint32>(sample)) / 2147483648.0);
    }
}

} // namespace

QJsonObject VoiceInfo::fromRecording(QFile& file)
{
    if (!file.seek(0))
        return {};
    const QByteArray header = file.read(HeaderBytes);
    if (header.size() < HeaderBytes)
        return {};
    const quint16 format = le16(header, 20);
    const quint32 rate = le32(header, 24);
    const quint16 blockAlign = le16(header, 32);
    const quint16 bits = le16(header, 34);
    // Format 1 is integer PCM and 3 is IEEE float. Requiring "data" at byte 36 rules out files
    // with extra chunks, so samples start at byte 44. The zero checks protect the divisions below.
    if (!header.startsWith("RIFF") || header.mid(8, 8) != "WAVEfmt " || header.mid(36, 4) != "data"
        || (format != 1 && format != 3) || rate == 0 || blockAlign == 0 || (bits != 8 && bits != 16 && bits != 32))
        return {};

    // A header may claim more samples than the file holds, or fewer.
    const qint64 frames = qMin<qint64>(file.size() - HeaderBytes, le32(header, 40)) / blockAlign;
    if (frames < 1)
        return {};
    const qint64 durationMs = frames * 1000 / rate;
    if (durationMs > LongestMs)
        return {};

    const int sampleBytes = bits / 8;
    const bool isFloat = format == 3 && bits == 32;
    QJsonArray waveform;
    for (int i = 0; i < Windows; ++i) {
        // Since i stays below 32, start is below frames and each window has at least one frame.
        // With 320000 frames, window 1 starts at 10000 and window 31 at 310000; very short
        // recordings reuse frames.
        const qint64 start = frames * i / Windows;
        if (!file.seek(HeaderBytes + start * blockAlign))
            return {};
        const QByteArray window = file.read(qMin(frames - start, WindowFrames) * blockAlign);
        double peak = 0;
        // Channels are not told apart: the peak is the loudest sample of any channel. A partial
        // sample at the end is left out.
        for (qsizetype at = 0; at + sampleBytes <= window.size(); at += sampleBytes) {
            const double l = level(window.constData() + at, bits, isFloat);
            if (std::isfinite(l) && l > peak)
                peak = l;
        }
        // Rounds to the nearest step: a peak of 0.5 gives 128. Floats louder than 1.0 are cut to
        // 1.0 first and give 255.
        waveform.append(qBound(0, int(std::min(peak, 1.0) * 255 + 0.5), 255));
    }
    return {{QStringLiteral("durationMs"), durationMs}, {QStringLiteral("waveform"), waveform}};
}
