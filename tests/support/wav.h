#pragma once

#include <QByteArray>
#include <QtEndian>

// WAVE files written field by field, as the voice recorder writes its canonical 44-byte header.
namespace TestWav {

// `samples` after a header that declares `format` (1 for PCM), `channels`, `rate` and `bits`;
// `dataLength` -1 tells the truth about the samples' length.
inline QByteArray wav(quint16 format, quint16 channels, quint32 rate, quint16 bits, const QByteArray& samples,
                      qint64 dataLength = -1)
{
    QByteArray bytes(44, '\0');
    bytes.replace(0, 4, "RIFF");
    qToLittleEndian<quint32>(quint32(36 + samples.size()), bytes.data() + 4);
    bytes.replace(8, 8, "WAVEfmt ");
    qToLittleEndian<quint32>(16, bytes.data() + 16);
    qToLittleEndian<quint16>(format, bytes.data() + 20);
    qToLittleEndian<quint16>(channels, bytes.data() + 22);
    qToLittleEndian<quint32>(rate, bytes.data() + 24);
    qToLittleEndian<quint32>(rate * channels * bits / 8, bytes.data() + 28);
    qToLittleEndian<quint16>(quint16(channels * bits / 8), bytes.data() + 32);
    qToLittleEndian<quint16>(bits, bytes.data() + 34);
    bytes.replace(36, 4, "data");
    qToLittleEndian<quint32>(quint32(dataLength < 0 ? samples.size() : dataLength), bytes.data() + 40);
    return bytes + samples;
}

// 16-bit mono PCM of these frames.
inline QByteArray pcm16(const QList<qint16>& frames, quint32 rate = 16000, qint64 dataLength = -1)
{
    QByteArray samples(frames.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < frames.size(); ++i)
        qToLittleEndian<qint16>(frames.at(i), samples.data() + i * 2);
    return wav(1, 1, rate, 16, samples, dataLength);
}

} // namespace TestWav
