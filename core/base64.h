#pragma once

#include <QByteArray>
#include <QString>

// Standard Base64 (with "+" and "/") as keys, boxes and manifests carry it.
namespace Base64 {

// Any character outside the alphabet, or misplaced padding, yields nothing. Missing padding
// and unused trailing bits are tolerated, as the decoder does.
inline QByteArray decodeStrict(const QString& text)
{
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return {};
    return std::move(result.decoded);
}

// Only the one text the encoder writes for the bytes: padded, no stray bits. For keys that are
// compared as text, where two spellings of one key would count as two keys.
inline QByteArray decodeCanonical(const QString& text)
{
    QByteArray bytes = decodeStrict(text);
    if (bytes.isEmpty() || QString::fromLatin1(bytes.toBase64()) != text)
        return {};
    return bytes;
}

} // namespace Base64
