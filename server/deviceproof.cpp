/*
 * Proves possession of an X25519 secret without a signature. challenge makes a one-time key pair,
 * derives a shared secret with the device key and stores the digest of an HMAC over a random text;
 * the device can compute that HMAC only by deriving the same secret from the ephemeral public key.
 * check then hashes the answer and compares digests. The ticket carries the state between the two
 * calls.
 */
#include "server/deviceproof.h"

#include "server/tickets.h"
#include "server/wire.h"

#include <sodium.h>

namespace DeviceProof {

QJsonObject challenge(ServerState& state, const QString& ticketHash, QJsonObject& ticket, const QByteArray& deviceKey)
{
    if (deviceKey.size() != crypto_scalarmult_BYTES)
        return {};
    unsigned char ephemeralPublic[crypto_box_PUBLICKEYBYTES];
    unsigned char ephemeralSecret[crypto_box_SECRETKEYBYTES];
    unsigned char shared[crypto_scalarmult_BYTES];
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_box_keypair(ephemeralPublic, ephemeralSecret);
    // crypto_scalarmult fails when the result is all zeros, as for a low-order point; such a key
    // would give a shared secret that anyone can predict.
    const bool usable = crypto_scalarmult(shared, ephemeralSecret,
                                          reinterpret_cast<const unsigned char*>(deviceKey.constData())) == 0;
    sodium_memzero(ephemeralSecret, sizeof ephemeralSecret);
    if (!usable) {
        sodium_memzero(shared, sizeof shared);
        return {};
    }
    // The server never keeps the ephemeral secret: only the digest of the one proof it accepts.
    const QString text = Wire::randomHex(32);
    // The HMAC covers the characters of the hex text, not the bytes they encode, so the device
    // must do the same.
    const QByteArray bytes = text.toUtf8();
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(bytes.constData()), quint64(bytes.size()), shared);
    sodium_memzero(shared, sizeof shared);
    const QString expected = Wire::sha256Hex(QByteArray(reinterpret_cast<const char*>(mac), sizeof mac));
    sodium_memzero(mac, sizeof mac);

    // insert overwrites an earlier challenge on the ticket, so only the latest one can be
    // answered.
    ticket.insert(QStringLiteral("challenge"), QJsonObject{{QStringLiteral("key"), QString::fromLatin1(deviceKey.toBase64())},
                                                           {QStringLiteral("text"), text},
                                                           {QStringLiteral("proof"), expected}});
    Tickets::put(state, ticketHash, ticket);
    return {{QStringLiteral("ephemeral"),
             QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(ephemeralPublic), sizeof ephemeralPublic).toBase64())},
            {QStringLiteral("challenge"), text}};
}

bool check(ServerState& state, const QString& ticketHash, QJsonObject& ticket, const QJsonValue& challenge,
           const QJsonValue& proof, QString* deviceKey)
{
    const QJsonObject outstanding = ticket.take(QStringLiteral("challenge")).toObject();
    Tickets::put(state, ticketHash, ticket); // one proof per challenge, right or wrong
    // The empty test matters: without a challenge the stored text reads as an empty string, which
    // an empty answer would equal.
    if (outstanding.isEmpty() || !challenge.isString()
        || challenge.toString() != outstanding.value(QStringLiteral("text")).toString())
        return false;
    const QByteArray mac = Wire::decodeKey(proof, crypto_auth_hmacsha256_BYTES);
    if (mac.isEmpty() || !Wire::sameDigest(Wire::sha256Hex(mac), outstanding.value(QStringLiteral("proof")).toString()))
        return false;
    *deviceKey = outstanding.value(QStringLiteral("key")).toString();
    return true;
}

} // namespace DeviceProof
