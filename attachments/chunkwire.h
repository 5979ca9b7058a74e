#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <sodium.h>

#include <array>

// A sealed chunk as requests and replies carry it: standard Base64 of the sealed bytes and their
// lower-case hex SHA-256. Qt's decoder and digest took most of a chunk's time on both ends (about
// 7 and 5 ms for 256 KiB on a loaded machine); the client and the server share these instead.
namespace ChunkWire {

// SHA-256 over bytes given in parts, as QCryptographicHash but about twice as fast.
class Sha256 {
public:
    Sha256() { crypto_hash_sha256_init(&m_state); }
    void addData(QByteArrayView bytes)
    {
        crypto_hash_sha256_update(&m_state, reinterpret_cast<const unsigned char*>(bytes.data()), quint64(bytes.size()));
    }
    // The 32 bytes; once only.
    QByteArray result()
    {
        QByteArray digest(crypto_hash_sha256_BYTES, Qt::Uninitialized);
        crypto_hash_sha256_final(&m_state, reinterpret_cast<unsigned char*>(digest.data()));
        return digest;
    }

private:
    crypto_hash_sha256_state m_state;
};

inline QByteArray sha256(QByteArrayView bytes)
{
    QByteArray digest(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                       quint64(bytes.size()));
    return digest;
}

inline QByteArray sha256Hex(QByteArrayView bytes)
{
    return sha256(bytes).toHex();
}

namespace detail {
inline constexpr std::array<signed char, 256> kValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return values;
}();
}

// What QByteArray::fromBase64Encoding with AbortOnBase64DecodingErrors makes of `text`, and
// whether it decoded. Padded text of the standard alphabet, which is what every encoder of ours
// writes, is decoded here; anything else goes to Qt, so both accept and refuse alike.
inline QByteArray decode(QByteArrayView text, bool& ok)
{
    const qsizetype n = text.size();
    if (n > 0 && n % 4 == 0) {
        const auto* in = reinterpret_cast<const unsigned char*>(text.data());
        const auto& v = detail::kValues;
        const int pad = in[n - 1] != '=' ? 0 : in[n - 2] != '=' ? 1 : 2;
        QByteArray out(n / 4 * 3 - pad, Qt::Uninitialized);
        char* o = out.data();
        const qsizetype whole = pad ? n - 4 : n;
        bool clean = true;
        for (qsizetype i = 0; i < whole; i += 4) {
            const int a = v[in[i]], b = v[in[i + 1]], c = v[in[i + 2]], d = v[in[i + 3]];
            if ((a | b | c | d) < 0) {
                clean = false;
                break;
            }
            const quint32 bits = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
            *o++ = char(bits >> 16);
            *o++ = char(bits >> 8);
            *o++ = char(bits);
        }
        if (clean && pad) {
            const int a = v[in[n - 4]], b = v[in[n - 3]], c = pad == 2 ? 0 : v[in[n - 2]];
            if ((a | b | c) < 0) {
                clean = false;
            } else {
                const quint32 bits = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6;
                *o++ = char(bits >> 16);
                if (pad == 1)
                    *o++ = char(bits >> 8);
            }
        }
        if (clean) {
            ok = true;
            return out;
        }
    }
    auto result = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    ok = result.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    return ok ? std::move(result.decoded) : QByteArray();
}

}
