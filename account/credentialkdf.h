#pragma once

#include <QByteArray>
#include <QString>

// The key material of the credential vault: the unlock key a local secret stretches to, and
// the tag that tells whether a saved account password is still the same one.
namespace CredentialKdf {

constexpr int keyBytes = 32;
constexpr int saltBytes = 16;

// The binder, a zero byte, the method, a zero byte and the secret, as UTF-8. The caller wipes it.
QByteArray input(const QString& binder, const QString& method, const QString& secret);

// Argon2id13 (3 passes, 64 MiB) over the BLAKE2b of `input` keyed by the 32-byte `pepper`, into
// `out` (32 bytes). False leaves `out` empty. Takes a good part of a second: never on the GUI thread.
bool unlockKey(const QByteArray& pepper, const QByteArray& input, const QByteArray& salt, QByteArray& out);

// Base64 of BLAKE2b keyed by `pepper` over "saved-account-password-tag", a zero byte and the
// password; empty for a pepper that is not 32 bytes.
QString passwordTag(const QByteArray& pepper, const QByteArray& passwordUtf8);

}
