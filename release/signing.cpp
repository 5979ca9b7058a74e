/*
 * Makes Ed25519 key pairs, keeps them as hex text files and signs manifests with them. makeKeyPair
 * writes the secret file that readSecretKey turns back into raw bytes, and those bytes are what
 * publicKeyOf and signEnvelope expect. makeKeyPair reports failure as a message, while the other
 * three return an empty array, which callers must test.
 */
#include "release/signing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <sodium.h>

namespace ReleaseTool {
namespace {
// The pointer holds only while the array lives unchanged.
const unsigned char* bytesOf(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// Permissions are set before the text is written, so a secret never sits in a file with wider
// rights. The file appears under its real name only at commit.
bool writeNew(const QString& path, const QByteArray& text, QFileDevice::Permissions permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(permissions) || file.write(text) != text.size())
        return false;
    return file.commit();
}
}

QString makeKeyPair(const QString& secretPath, const QString& publicPath)
{
    // One existing file is enough to refuse, since replacing just one half would break the pair.
    if (QFileInfo::exists(secretPath) || QFileInfo::exists(publicPath))
        return QStringLiteral("refusing to replace an existing key file; remove both to make a new pair");
    // sodium_init returns 1 when it has already run, so only a negative result is a failure.
    if (sodium_init() < 0)
        return QStringLiteral("libsodium did not initialise");
    // Both folders are made before the key, so an impossible path fails before any secret exists.
    for (const QString& path : {secretPath, publicPath})
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return QStringLiteral("cannot create the folder of ") + path;
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                        reinterpret_cast<unsigned char*>(secretKey.data()));
    QByteArray secretText = secretKey.toHex() + '\n';
    // The result is kept rather than tested at once, so the wipes below run on failure as well.
    const bool written = writeNew(secretPath, secretText, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    sodium_memzero(secretKey.data(), size_t(secretKey.size()));
    sodium_memzero(secretText.data(), size_t(secretText.size()));
    if (!written)
        return QStringLiteral("cannot write ") + secretPath;
    const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (!writeNew(publicPath, publicKey.toHex() + '\n', readable)) {
        // Without its public half the secret is removed, otherwise the existence check would
        // refuse the next attempt.
        QFile::remove(secretPath);
        return QStringLiteral("cannot write ") + publicPath;
    }
    return {};
}

QByteArray readSecretKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A key file holds 129 bytes, 128 digits and a newline, so 200 is enough and bounds what a
    // wrong file can load.
    QByteArray text = file.read(200);
    QByteArray key = QByteArray::fromHex(text.trimmed());
    sodium_memzero(text.data(), size_t(text.size()));
    // fromHex skips characters that aren't hex digits instead of failing, so the size is the real
    // test. A rejected result may still hold part of a key and is wiped.
    if (key.size() != crypto_sign_SECRETKEYBYTES) {
        sodium_memzero(key.data(), size_t(key.size()));
        return {};
    }
    return key;
}

QByteArray publicKeyOf(const QByteArray& secretKey)
{
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(publicKey.data()), bytesOf(secretKey));
    return publicKey;
}

QByteArray signEnvelope(const QByteArray& manifest, const QByteArray& secretKey)
{
    // crypto_sign_detached takes no key length and reads 64 bytes regardless, so a shorter key
    // must be stopped here.
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES || sodium_init() < 0)
        return {};
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, bytesOf(manifest),
                         size_t(manifest.size()), bytesOf(secretKey));
    // The manifest travels as the very bytes that were signed, so checking the signature doesn't
    // depend on reproducing JSON spacing or field order.
    const QJsonObject envelope{{QStringLiteral("manifest"), QString::fromLatin1(manifest.toBase64())},
                               {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())}};
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

} // namespace ReleaseTool
