#pragma once

#include <QByteArray>
#include <QString>

// The account recovery key: an Ed25519 key pair grown from a 32-byte seed, and the one text form
// of that seed the user keeps ("ZDR1-" and 48 characters of unpadded Base64url of the seed and
// a 4-byte check). Stateless; every result that holds a secret is the caller's to wipe.
namespace Recovery {

inline constexpr qsizetype kSeedBytes = 32;
inline constexpr qsizetype kCodeLength = 53;

// The key pair of a 32-byte seed: the 64-byte secret key, with the 32-byte public key in
// `publicKey`. Any other seed gives an empty result and leaves `publicKey` alone.
QByteArray signingKey(const QByteArray& seed, QByteArray& publicKey);

// What a recovery sign-in signs: that this seed's holder lets this device of this account on this
// server in, for the one nonce the server set.
QByteArray proofText(const QString& serverInstance, const QString& uid, const QString& devicePublicKey,
                     const QString& nonce);

// The detached Ed25519 signature of `text` by the key pair of `seed`; empty for any other seed.
QByteArray signProof(const QByteArray& seed, const QByteArray& text);

// The Curve25519 form of the seed's secret key, which opens the archive copies sealed to the
// recovery key, when the seed's public key is `recoveryKey` (standard Base64); empty otherwise.
QByteArray archiveKey(const QByteArray& seed, const QString& recoveryKey);

// The code of a 32-byte seed; empty for any other.
QString recoveryCode(const QByteArray& seed);

// The seed a code names: the text trimmed, then exactly the code recoveryCode writes for it,
// check bytes included. Empty for anything else.
QByteArray seedFromCode(const QString& code);

}
