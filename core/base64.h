#pragma once

#include <QByteArray>
#include <QString>

// Standard Base64 (with "+" and "/") as keys, boxes and manifests carry it, and the URL-safe form
// of keys inside links.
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

// How closely a key text must follow the encoder.
enum class Spelling {
    Canonical, // the one text the encoder writes: keys compared as text
    Strict,    // any clean Base64 (decodeStrict): keys only decoded, never compared as text
    Lenient,   // whatever Qt's default decoder makes of it, for a text already checked as a key
};

// The 32 bytes of a key text; empty when the text does not spell exactly 32 bytes as asked.
inline QByteArray decodeKey(const QString& text, Spelling spelling)
{
    QByteArray bytes = spelling == Spelling::Canonical ? decodeCanonical(text)
                       : spelling == Spelling::Strict  ? decodeStrict(text)
                                                       : QByteArray::fromBase64(text.toLatin1());
    return bytes.size() == 32 ? bytes : QByteArray();
}

// The URL-safe alphabet ("-" and "_") without padding, as verify links carry a key.
inline QString encodeUrl(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Only the one text encodeUrl writes for the bytes: no padding, no "+" or "/", no stray bits.
inline QByteArray decodeUrlCanonical(const QString& text)
{
    auto result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok || result.decoded.isEmpty()
        || encodeUrl(result.decoded) != text)
        return {};
    return std::move(result.decoded);
}

} // namespace Base64
