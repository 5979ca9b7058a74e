#pragma once

#include <QtGlobal>

// How an attachment lies in chunks, and how large one may be. Header only and free of libsodium,
// so that the client, the reference server and the benchmarks hold one copy of it.
//
// A file of `size` bytes is cut into chunks of `chunkBytes` (the last one shorter, an empty file
// one empty chunk); each chunk is sealed on its own and grows by the AEAD tag. A spool holds the
// sealed chunks back to back, so chunk i starts at i * (chunkBytes + tag).
namespace ChunkLayout {

inline constexpr qint64 kTagBytes = 16; // crypto_aead_xchacha20poly1305_ietf_ABYTES
inline constexpr qint64 kSmallChunk = 32768;
inline constexpr qint64 kLargeChunk = 262144;
// Files up to this size use the small chunks: a small file would waste a large chunk's round trip.
inline constexpr qint64 kSmallChunksUpTo = 1'048'576;

inline constexpr qint64 kLargestFile = 2'500'000'000;
// A larger file, or any visual one, only goes through the live relay.
inline constexpr qint64 kLargestStoredBlob = 5'000'000;

inline constexpr bool validChunkBytes(qint64 chunkBytes)
{
    return chunkBytes == kSmallChunk || chunkBytes == kLargeChunk;
}

inline constexpr qint64 chunkBytesFor(qint64 size)
{
    return size <= kSmallChunksUpTo ? kSmallChunk : kLargeChunk;
}

// At least one, and written so that no size near the integer limit overflows.
inline constexpr qint64 chunks(qint64 size, qint64 chunkBytes)
{
    if (size <= 0 || chunkBytes <= 0)
        return 1;
    return (size - 1) / chunkBytes + 1;
}

// The plain bytes of chunk `index`; negative past the end.
inline constexpr qint64 plainBytes(qint64 size, qint64 chunkBytes, qint64 index)
{
    return qMin(chunkBytes, size - index * chunkBytes);
}

inline constexpr qint64 sealedBytes(qint64 size, qint64 chunkBytes, qint64 index)
{
    return plainBytes(size, chunkBytes, index) + kTagBytes;
}

// Where chunk `index` starts in a spool of sealed chunks.
inline constexpr qint64 spoolOffset(qint64 chunkBytes, qint64 index)
{
    return index * (chunkBytes + kTagBytes);
}

// A whole spool: every chunk sealed.
inline constexpr qint64 spoolBytes(qint64 size, qint64 chunkBytes)
{
    return size + kTagBytes * chunks(size, chunkBytes);
}

}
