#pragma once

#include <QByteArray>
#include <QString>

// What the release tool does, as functions, so tests make and sign releases in process.
namespace ReleaseTool {

// Writes a new Ed25519 key pair: the secret key (128 hex digits and a newline, owner-only) and
// the public key (64 hex digits and a newline, the form the program embeds). Refuses to replace
// either file, so a key that signed releases is never lost by running it twice.
QString makeKeyPair(const QString& secretPath, const QString& publicPath);

// The 64-byte secret key of a file makeKeyPair wrote, or empty. The caller wipes it.
QByteArray readSecretKey(const QString& path);

// The public half of a 64-byte secret key.
QByteArray publicKeyOf(const QByteArray& secretKey);

// A manifest envelope: compact JSON with the Base64 of the exact manifest bytes and of their
// detached signature.
QByteArray signEnvelope(const QByteArray& manifest, const QByteArray& secretKey);

} // namespace ReleaseTool
