/*
 * Turns a local secret into key material with libsodium. A caller builds the message with input(),
 * then stretches it with unlockKey(), which mixes in the pepper before the slow hash;
 * passwordTag() is separate and fast, and fingerprints an account password under the same kind of
 * pepper. Functions that fail hand back an empty result, and intermediate buffers are wiped on the
 * way out.
 */
#include "account/credentialkdf.h"

#include "core/secrets.h"

#include <sodium.h>

namespace {

constexpr unsigned long long argonPasses = 3;
constexpr size_t argonMemory = 64u * 1024 * 1024;
static_assert(CredentialKdf::saltBytes == crypto_pwhash_SALTBYTES);

// The label with its zero byte.
constexpr char tagLabel[] = "saved-account-password-tag";
// 26 characters and the terminator; the zero byte is hashed too and marks where the label ends and
// the password begins.
static_assert(sizeof tagLabel == 27);

const unsigned char* bytes(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

}

namespace CredentialKdf {

QByteArray input(const QString& binder, const QString& method, const QString& secret)
{
    const QByteArray b = binder.toUtf8();
    const QByteArray m = method.toUtf8();
    QByteArray s = secret.toUtf8();
    // Reserved up front so that appending never leaves a copy of the secret in a freed block.
    QByteArray in;
    in.reserve(b.size() + m.size() + s.size() + 2);
    // The zero bytes keep field borders distinct: "ab" with "c" and "a" with "bc" would otherwise
    // give the same message.
    in.append(b).append('\0').append(m).append('\0').append(s);
    wipe(s);
    return in;
}

bool unlockKey(const QByteArray& pepper, const QByteArray& input, const QByteArray& salt, QByteArray& out)
{
    out.clear();
    if (pepper.size() != keyBytes || salt.size() != saltBytes || sodium_init() < 0)
        return false;
    // The keyed hash brings input of whatever length down to 32 bytes that depend on the pepper,
    // so the salt and the secret alone do not reproduce the unlock key.
    unsigned char pre[keyBytes];
    if (crypto_generichash(pre, keyBytes, bytes(input), quint64(input.size()), bytes(pepper), keyBytes) != 0) {
        sodium_memzero(pre, sizeof pre);
        return false;
    }
    out.resize(keyBytes);
    const int rc = crypto_pwhash(reinterpret_cast<unsigned char*>(out.data()), keyBytes,
                                 reinterpret_cast<const char*>(pre), keyBytes, bytes(salt), argonPasses, argonMemory,
                                 crypto_pwhash_ALG_ARGON2ID13);
    sodium_memzero(pre, sizeof pre);
    // Argon2 fails when its memory cannot be allocated; the buffer already has its full size by
    // then, so it must be emptied for callers that judge by length.
    if (rc != 0) {
        wipe(out);
        return false;
    }
    return true;
}

QString passwordTag(const QByteArray& pepper, const QByteArray& passwordUtf8)
{
    if (pepper.size() != keyBytes || sodium_init() < 0)
        return {};
    // Streamed, so the password is never copied next to the label; the state buffers it and is wiped.
    crypto_generichash_state state;
    unsigned char tag[keyBytes];
    const bool ok = crypto_generichash_init(&state, bytes(pepper), keyBytes, keyBytes) == 0
                    && crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(tagLabel), sizeof tagLabel) == 0
                    && crypto_generichash_update(&state, bytes(passwordUtf8), quint64(passwordUtf8.size())) == 0
                    && crypto_generichash_final(&state, tag, keyBytes) == 0;
    sodium_memzero(&state, sizeof state);
    const QString text = ok ? QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(tag), keyBytes).toBase64()) : QString();
    sodium_memzero(tag, sizeof tag);
    return text;
}

}
