/*
 * Derives everything the account recovery needs from one seed: the Ed25519 pair, the written code,
 * a proof signature and the Curve25519 archive key. signProof and archiveKey both start from
 * signingKey and read its empty result as a refused seed. seedFromCode runs the other way and
 * leans on recoveryCode, accepting a text only when writing the code again gives the same text.
 * Secret intermediates are wiped before the functions return.
 */
#include "account/recoverycode.h"

#include "core/secrets.h"

#include <QStringList>

#include <sodium.h>

namespace {

const QString kPrefix = QStringLiteral("ZDR1-");
constexpr char kCheckLabel[] = "Zendra recovery check v1";
constexpr qsizetype kCheckBytes = 4;

// SHA-256 fed piecewise, so the seed is never copied into a buffer of its own.
QByteArray check(const QByteArray& seed)
{
    crypto_hash_sha256_state state;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_init(&state);
    // The length leaves out the label's closing zero byte. Label, length and order all shape the
    // check, so changing one would invalidate codes users have already saved.
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(kCheckLabel), sizeof kCheckLabel - 1);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(seed.constData()),
                              static_cast<unsigned long long>(seed.size()));
    crypto_hash_sha256_final(&state, digest);
    const QByteArray result(reinterpret_cast<const char*>(digest), kCheckBytes);
    sodium_memzero(&state, sizeof state);
    sodium_memzero(digest, sizeof digest);
    return result;
}

}

QByteArray Recovery::signingKey(const QByteArray& seed, QByteArray& publicKey)
{
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure and repeated calls do no harm.
    if (seed.size() != kSeedBytes || sodium_init() < 0)
        return {};
    QByteArray secret(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    QByteArray pub(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    // The derivation is deterministic: the same seed gives the same pair on another device, so the
    // seed alone is worth keeping.
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(pub.data()), reinterpret_cast<unsigned char*>(secret.data()),
                             reinterpret_cast<const unsigned char*>(seed.constData()));
    publicKey = pub;
    return secret;
}

QString Recovery::recoveryCode(const QByteArray& seed)
{
    if (seed.size() != kSeedBytes || sodium_init() < 0)
        return {};
    // 32 seed bytes and 4 check bytes make 36, a multiple of three, so Base64 gives 48 characters
    // with no padding; with the 5 of the prefix that is kCodeLength, 53.
    QByteArray body = seed + check(seed);
    QByteArray encoded = body.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QString code;
    code.reserve(kCodeLength);
    code += kPrefix;
    code += QLatin1String(encoded);
    wipe(body);
    wipe(encoded);
    return code;
}

QByteArray Recovery::seedFromCode(const QString& code)
{
    QString text = code.trimmed();
    if (text.size() != kCodeLength || !text.startsWith(kPrefix)) {
        // When trimming removed nothing, the text may still share the caller's buffer, so only an
        // unshared copy is wiped.
        if (text.isDetached())
            wipe(text);
        return {};
    }
    QByteArray body = QStringView(text).mid(kPrefix.size()).toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::Base64UrlEncoding
                                                            | QByteArray::AbortOnBase64DecodingErrors);
    wipe(body);
    QByteArray seed;
    // The check bytes are dropped here uncompared: a code with a wrong last character still yields
    // a seed at this point, and the comparison below empties it.
    if (decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok && decoded.decoded.size() == kSeedBytes + kCheckBytes)
        seed = decoded.decoded.left(kSeedBytes);
    wipe(decoded.decoded);

    // Re-encoding settles the check bytes and every second spelling of the same bytes.
    if (!seed.isEmpty()) {
        QString expected = recoveryCode(seed);
        if (expected != text)
            wipe(seed);
        wipe(expected);
    }
    if (text.isDetached())
        wipe(text);
    return seed;
}

QByteArray Recovery::proofText(const QString& serverInstance, const QString& uid, const QString& devicePublicKey,
                               const QString& nonce)
{
    // The parts are joined by line feeds with none at the end; signer and verifier must build
    // identical bytes, so order and spelling are fixed.
    return QStringList{QStringLiteral("Zendra recovery v1"), serverInstance, uid, devicePublicKey, nonce}
        .join(u'\n')
        .toUtf8();
}

QByteArray Recovery::signProof(const QByteArray& seed, const QByteArray& text)
{
    QByteArray publicKey;
    QByteArray secret = signingKey(seed, publicKey);
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    // The size test comes first, so the empty secret of a refused seed never reaches the signing
    // call.
    const bool signedText = secret.size() == crypto_sign_SECRETKEYBYTES
        && crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                                reinterpret_cast<const unsigned char*>(text.constData()),
                                static_cast<unsigned long long>(text.size()),
                                reinterpret_cast<const unsigned char*>(secret.constData()))
            == 0;
    wipe(secret);
    return signedText ? signature : QByteArray();
}

QByteArray Recovery::archiveKey(const QByteArray& seed, const QString& recoveryKey)
{
    QByteArray publicKey;
    QByteArray secret = signingKey(seed, publicKey);
    QByteArray key;
    // The keys are compared as text: 32 bytes encode to 44 characters including one "=", so an
    // unpadded spelling of the same key yields nothing.
    if (secret.size() == crypto_sign_SECRETKEYBYTES && QString::fromLatin1(publicKey.toBase64()) == recoveryKey) {
        key.resize(crypto_scalarmult_curve25519_BYTES);
        crypto_sign_ed25519_sk_to_curve25519(reinterpret_cast<unsigned char*>(key.data()),
                                             reinterpret_cast<const unsigned char*>(secret.constData()));
    }
    wipe(secret);
    return key;
}
