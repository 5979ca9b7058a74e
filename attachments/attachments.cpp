#include "attachments/attachments.h"

#include "attachments/chunklayout.h"
#include "core/base64.h"
#include "core/jsonnumber.h"
#include "core/messagebox.h"
#include "core/secrets.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <sodium.h>

#include <cstring>

namespace {

constexpr qint64 TagBytes = ChunkLayout::kTagBytes;
static_assert(TagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);

bool bareFileName(const QString& name)
{
    return !name.trimmed().isEmpty() && name.size() <= 255 && QFileInfo(name).fileName() == name
        && name != QStringLiteral(".") && name != QStringLiteral("..") && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(u'\0'));
}

// 16 bytes from exactly 32 hexadecimal digits; fromHex alone would skip stray characters.
QByteArray blobBytes(const QString& blob)
{
    if (blob.size() != 32)
        return {};
    for (const QChar c : blob)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return {};
    return QByteArray::fromHex(blob.toLatin1());
}

} // namespace

qint64 Attachments::chunkBytes(const QJsonObject& manifest)
{
    return JsonNumber::whole(manifest.value(QStringLiteral("chunkBytes")), ChunkLayout::kSmallChunk);
}

qint64 Attachments::chunks(qint64 size, qint64 chunkSize)
{
    return ChunkLayout::chunks(size, chunkSize);
}

bool Attachments::valid(const QJsonObject& manifest)
{
    static const QRegularExpression blobPattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    static const QRegularExpression shaPattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));

    if (!blobPattern.match(manifest.value(QStringLiteral("blob")).toString()).hasMatch()
        || !shaPattern.match(manifest.value(QStringLiteral("sha256")).toString()).hasMatch())
        return false;
    QByteArray key = Base64::decodeStrict(manifest.value(QStringLiteral("key")).toString());
    const bool keyOk = key.size() == 32;
    wipe(key);
    if (!keyOk)
        return false;
    const qint64 chunk = chunkBytes(manifest);
    if (!ChunkLayout::validChunkBytes(chunk))
        return false;
    // Negative sizes fail as huge unsigned values.
    if (quint64(JsonNumber::whole(manifest.value(QStringLiteral("size")), -1)) > quint64(ChunkLayout::kLargestFile))
        return false;
    if (!bareFileName(manifest.value(QStringLiteral("name")).toString()))
        return false;
    static const QStringList kinds = {QStringLiteral("voice"), QStringLiteral("image"), QStringLiteral("gif"),
                                      QStringLiteral("video"), QStringLiteral("file")};
    if (!kinds.contains(manifest.value(QStringLiteral("kind")).toString()))
        return false;
    if (manifest.value(QStringLiteral("mime")).toString().size() > 128)
        return false;
    return manifest.value(QStringLiteral("thumbnail")).toString().size() < 10925;
}

QJsonObject Attachments::display(QJsonObject manifest)
{
    QJsonObject copy;
    for (const char* key : {"blob", "name", "mime", "kind", "sha256", "size", "thumbnail", "relayOnly",
                            "chunkBytes", "durationMs", "waveform"}) {
        const auto it = manifest.constFind(QLatin1String(key));
        if (it != manifest.constEnd())
            copy.insert(QLatin1String(key), it.value());
    }
    return copy;
}

QByteArray Attachments::crypt(bool encrypt, const QJsonObject& manifest, int index, const QByteArray& data, bool& ok)
{
    ok = false;
    const qint64 size = JsonNumber::whole(manifest.value(QStringLiteral("size")), 0);
    const qint64 chunk = chunkBytes(manifest);
    if (!ChunkLayout::validChunkBytes(chunk))
        return {};
    const qint64 count = chunks(size, chunk);
    if (index < 0 || index >= count)
        return {};
    const qint64 plainLength = ChunkLayout::plainBytes(size, chunk, index);
    if (plainLength < 0 || data.size() != (encrypt ? plainLength : plainLength + TagBytes))
        return {};

    QByteArray key = Base64::decodeStrict(manifest.value(QStringLiteral("key")).toString());
    const QByteArray blob = blobBytes(manifest.value(QStringLiteral("blob")).toString());
    if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES || blob.size() != 16) {
        wipe(key);
        return {};
    }

    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES] = {};
    memcpy(nonce, blob.constData(), 16);
    const quint32 position = quint32(index);
    for (int i = 0; i < 4; ++i)
        nonce[16 + i] = static_cast<unsigned char>(position >> (8 * i));

    const QByteArray ad = QByteArrayLiteral("Zendra attachment v1/") + blob.toHex() + '/' + QByteArray::number(size)
        + '/' + QByteArray::number(count) + '/' + QByteArray::number(index);

    QByteArray out(encrypt ? plainLength + TagBytes : plainLength, Qt::Uninitialized);
    unsigned long long written = 0;
    const int rc = encrypt
        ? crypto_aead_xchacha20poly1305_ietf_encrypt(MessageBox::bytes(out), &written, MessageBox::bytes(data),
                                                     quint64(data.size()), MessageBox::bytes(ad), quint64(ad.size()),
                                                     nullptr, nonce, MessageBox::bytes(std::as_const(key)))
        : crypto_aead_xchacha20poly1305_ietf_decrypt(MessageBox::bytes(out), &written, nullptr,
                                                     MessageBox::bytes(data), quint64(data.size()),
                                                     MessageBox::bytes(ad), quint64(ad.size()), nonce,
                                                     MessageBox::bytes(std::as_const(key)));
    wipe(key);
    if (rc != 0 || qint64(written) != out.size()) {
        wipe(out);
        return {};
    }
    ok = true;
    return out;
}
