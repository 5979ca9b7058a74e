/*
 * Builds account requests as JSON, sends them through a TestServer and hands back the raw replies,
 * refusals included. Signing in goes from login, which gives a ticket, to challenge with that
 * ticket and a device key, then proof over the reply, then prove; signIn runs that chain and
 * signUp registers first. Nothing here checks a reply, so after a refused step the chain goes on
 * with empty values and the test sees the error of the last step.
 */
#pragma once

#include "tests/support/testserver.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <sodium.h>

// Raw account requests against a TestServer, with device keys and proofs made here with libsodium
// the way a client makes them, so the server's checks are tested against an independent
// computation.
namespace AccountFixture {

// The default for both registering and logging in, so tests that leave the password out agree with
// themselves.
inline const QString kPassword = QStringLiteral("correct horse battery");

// Each default-constructed Device has a fresh key pair, so Device() in a call stands for a new
// device; keep the object to sign in with it later.
struct Device {
    // Sized up front because libsodium writes straight into the buffer and does not grow it.
    QByteArray publicKey = QByteArray(crypto_box_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_box_SECRETKEYBYTES, '\0');
    Device() { crypto_box_keypair(bytes(publicKey), bytes(secretKey)); }
    QString key() const { return QString::fromLatin1(publicKey.toBase64()); }
    // The non-const data() detaches the array first, so writing through the pointer cannot change
    // a copy that shares its storage.
    static unsigned char* bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }
};

// Standard Base64 of HMAC-SHA-256 over the challenge text, keyed by the raw X25519 shared secret
// of the device key and the reply's ephemeral key.
inline QString proof(const Device& device, const QJsonObject& challengeReply)
{
    const QByteArray ephemeral = QByteArray::fromBase64(challengeReply.value(QStringLiteral("ephemeral")).toString().toLatin1());
    const QByteArray text = challengeReply.value(QStringLiteral("challenge")).toString().toUtf8();
    // A refused challenge has no ephemeral key, which decodes to zero bytes. The proof is then
    // empty rather than computed from a buffer that is too short.
    if (ephemeral.size() != crypto_scalarmult_BYTES)
        return {};
    unsigned char shared[crypto_scalarmult_BYTES];
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    // Fails when the shared secret comes out as all zeros, as it does for a low-order ephemeral
    // key.
    if (crypto_scalarmult(shared, reinterpret_cast<const unsigned char*>(device.secretKey.constData()),
                          reinterpret_cast<const unsigned char*>(ephemeral.constData()))
        != 0)
        return {};
    // The 32-byte shared secret is used as the MAC key as it is, without a hash or key derivation
    // in between.
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(text.constData()), quint64(text.size()), shared);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(mac), sizeof mac).toBase64());
}

// An Ed25519 recovery key pair from a seed.
struct RecoveryKey {
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
    RecoveryKey()
    {
        // The seed is random and not kept, so two recovery keys differ and neither can be made
        // again from outside.
        QByteArray seed(crypto_sign_SEEDBYTES, '\0');
        randombytes_buf(seed.data(), size_t(seed.size()));
        crypto_sign_seed_keypair(Device::bytes(publicKey), Device::bytes(secretKey),
                                 reinterpret_cast<const unsigned char*>(seed.constData()));
    }
    QString key() const { return QString::fromLatin1(publicKey.toBase64()); }
    QString sign(const QString& text) const
    {
        const QByteArray message = text.toUtf8();
        QByteArray signature(crypto_sign_BYTES, '\0');
        // The length pointer may be null because a detached Ed25519 signature has a fixed size, 64
        // bytes.
        crypto_sign_detached(Device::bytes(signature), nullptr, reinterpret_cast<const unsigned char*>(message.constData()),
                             quint64(message.size()), reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return QString::fromLatin1(signature.toBase64());
    }
};

// The text a recovery key signs: five parts joined by single newlines, with none at the end. For
// "s", "u", "k", "n" it is "Zendra recovery v1\ns\nu\nk\nn"; a change in order or separator
// changes the signature.
inline QString recoveryText(const QString& serverId, const QString& uid, const QString& key, const QString& nonce)
{
    return QStringLiteral("Zendra recovery v1\n") + serverId + u'\n' + uid + u'\n' + key + u'\n' + nonce;
}

// Keeps a reference to the server, which must outlive the Client.
class Client {
public:
    explicit Client(TestServer& server)
        : m_server(server)
    {
    }

    // Sets op and v last, so they replace members of the same name. An empty token is left out of
    // the request instead of being sent as an empty string.
    QJsonObject call(const QString& op, QJsonObject members = {}, const QString& token = QString()) const
    {
        members.insert(QStringLiteral("op"), op);
        members.insert(QStringLiteral("v"), 1);
        if (!token.isEmpty())
            members.insert(QStringLiteral("token"), token);
        return m_server.call(members);
    }

    QJsonObject registerUser(const QString& username, const Device& device, const QString& recoveryKey = QString(),
                             const QString& password = kPassword) const
    {
        QJsonObject r{{QStringLiteral("username"), username},
                      {QStringLiteral("password"), password},
                      {QStringLiteral("key"), device.key()}};
        if (!recoveryKey.isEmpty())
            r.insert(QStringLiteral("recoveryKey"), recoveryKey);
        return call(QStringLiteral("register"), r);
    }

    QJsonObject login(const QString& identity, const QString& password = kPassword) const
    {
        return call(QStringLiteral("login"), {{QStringLiteral("identity"), identity}, {QStringLiteral("password"), password}});
    }

    QJsonObject challenge(const QString& ticket, const Device& device, const QString& token = QString()) const
    {
        return call(QStringLiteral("device_challenge"),
                    {{QStringLiteral("ticket"), ticket}, {QStringLiteral("key"), device.key()}}, token);
    }

    // Takes the proof ready-made so that a test can send a wrong one. The challenge text is echoed
    // from the reply.
    QJsonObject prove(const QString& ticket, const QJsonObject& challengeReply, const QString& proofText,
                      int pairingVersion = 2) const
    {
        return call(QStringLiteral("device_prove"), {{QStringLiteral("pairingVersion"), pairingVersion},
                                                     {QStringLiteral("platform"), QStringLiteral("macos")},
                                                     {QStringLiteral("deviceName"), QStringLiteral("Test Mac")},
                                                     {QStringLiteral("ticket"), ticket},
                                                     {QStringLiteral("challenge"), challengeReply.value(QStringLiteral("challenge"))},
                                                     {QStringLiteral("proof"), proofText}});
    }

    // login, device_challenge and device_prove; the proof reply, with the ticket added as "ticket".
    QJsonObject signIn(const QString& identity, const Device& device, const QString& password = kPassword,
                       int pairingVersion = 2) const
    {
        const QString ticket = login(identity, password).value(QStringLiteral("ticket")).toString();
        const QJsonObject c = challenge(ticket, device);
        QJsonObject reply = prove(ticket, c, proof(device, c), pairingVersion);
        // The ticket is added here so that own() can read it back from a pending reply.
        reply.insert(QStringLiteral("ticket"), ticket);
        return reply;
    }

    // Registers `username` with `device` as its first device; returns {uid, token}.
    QJsonObject signUp(const QString& username, const Device& device, const QString& recoveryKey = QString()) const
    {
        const QString uid = registerUser(username, device, recoveryKey).value(QStringLiteral("uid")).toString();
        // Signs in by uid instead of by name, so the token also depends on the uid that
        // registering returned.
        return {{QStringLiteral("uid"), uid},
                {QStringLiteral("token"), signIn(QStringLiteral("uid:") + uid, device).value(QStringLiteral("token"))}};
    }

    QJsonArray devices(const QString& token) const
    {
        return call(QStringLiteral("device_list"), {{QStringLiteral("pairingVersion"), 2}}, token)
            .value(QStringLiteral("devices"))
            .toArray();
    }

    // The login-action members a trusted device sends for the request in a pending proof reply.
    static QJsonObject action(const QJsonObject& pending)
    {
        return {{QStringLiteral("requestId"), pending.value(QStringLiteral("requestId"))},
                {QStringLiteral("key"), pending.value(QStringLiteral("key"))},
                {QStringLiteral("uid"), pending.value(QStringLiteral("uid"))},
                {QStringLiteral("serverId"), pending.value(QStringLiteral("serverId"))}};
    }
    // The members the new device sends about its own request.
    static QJsonObject own(const QJsonObject& pending)
    {
        QJsonObject r = action(pending);
        r.insert(QStringLiteral("ticket"), pending.value(QStringLiteral("ticket")));
        return r;
    }

private:
    TestServer& m_server;
};

// The exact reply of a request that returns nothing else: comparing whole objects also catches
// unexpected members.
inline QJsonObject ok(QJsonObject members = {})
{
    members.insert(QStringLiteral("ok"), true);
    return members;
}
// Folds a reply into one string, so success and refusal are compared the same way. A reply with
// neither ok nor error gives an empty string.
inline QString errorOf(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("ok")).toBool() ? QStringLiteral("ok") : reply.value(QStringLiteral("error")).toString();
}

} // namespace AccountFixture
