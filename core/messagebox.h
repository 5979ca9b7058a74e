#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Sealed boxes: one JSON object from one device key to another (X25519 crypto_box). Every
// function is pure and silent; a box that fails any check opens to the empty object and the
// caller decides what that means.
class MessageBox {
public:
    MessageBox() = delete;

    // How byte arrays reach libsodium. The writable form detaches first so a write never lands
    // in a buffer another array shares; the read-only form is valid for an empty array too.
    static unsigned char* bytes(QByteArray& array);
    static const unsigned char* bytes(const QByteArray& array);

    // The key pinned for uid in the store's "pins"; empty when absent or not Base64.
    static QByteArray keyFor(const QJsonObject& store, const QString& uid);

    // Base64 of nonce (24) + tag (16) + ciphertext of the compact JSON; empty on a bad key.
    static QString seal(const QJsonObject& object, const QByteArray& recipientPublicKey,
                        const QByteArray& senderSecretKey);

    // The object inside, unchecked: media envelopes, relay offers, avatars, archive copies.
    static QJsonObject openRelay(const QString& box, const QByteArray& senderPublicKey,
                                 const QByteArray& recipientSecretKey);

    // A message body, accepted only when everything that binds it to its envelope matches what
    // the caller expects ("from", "to", "id", devices, group and epoch, kind, attachment,
    // disappearing time). The result is a fresh record of known members only.
    static QJsonObject openBox(const QJsonObject& envelope, const QByteArray& senderPublicKey,
                               const QByteArray& recipientSecretKey);
};
