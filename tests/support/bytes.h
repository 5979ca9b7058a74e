#pragma once

#include <QByteArray>

// File contents for transfer tests: deterministic, and different in every chunk.
namespace TestBytes {

// Lower-case letters, so that a mix-up of offsets shows in a diff.
inline QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

// Every byte value; the cipher's known-answer vectors are computed over it.
inline QByteArray byteRamp(qint64 length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i)
        bytes[i] = char((i * 7 + 3) & 0xff);
    return bytes;
}

} // namespace TestBytes
