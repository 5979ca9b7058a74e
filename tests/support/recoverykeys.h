#pragma once

#include "core/secrets.h"
#include "server/accountrecords.h"
#include "tests/support/directpeer.h"
#include "tests/support/testserver.h"

#include <QByteArray>
#include <QString>

#include <sodium.h>

// An account recovery key made in the test from a fresh seed, as registration makes one: the
// Ed25519 public key the account publishes, and the X25519 secret that opens what is sealed to it.
struct RecoveryKey {
    QString publicKey;
    QByteArray boxSecret;

    RecoveryKey()
    {
        if (sodium_init() < 0)
            qFatal("libsodium did not start");
        unsigned char seed[crypto_sign_SEEDBYTES];
        unsigned char pub[crypto_sign_PUBLICKEYBYTES];
        unsigned char secret[crypto_sign_SECRETKEYBYTES];
        randombytes_buf(seed, sizeof seed);
        crypto_sign_seed_keypair(pub, secret, seed);
        boxSecret = QByteArray(crypto_scalarmult_curve25519_BYTES, Qt::Uninitialized);
        crypto_sign_ed25519_sk_to_curve25519(reinterpret_cast<unsigned char*>(boxSecret.data()), secret);
        sodium_memzero(seed, sizeof seed);
        sodium_memzero(secret, sizeof secret);
        publicKey = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(pub), sizeof pub).toBase64());
    }
    ~RecoveryKey() { wipe(boxSecret); }

    // The server publishes the key with the account (contact rows carry it), and the device
    // holds it and the server instance id as a sign-in leaves them.
    void install(TestServer& server, DirectPeer& device) const
    {
        ServerState& state = server.state();
        QJsonObject account = AccountRecords::find(state, device.uid);
        account.insert(QStringLiteral("recoveryKey"), publicKey);
        AccountRecords::put(state, account);
        device.access.setRecoveryKey(publicKey);
        device.access.setServerInstance(AccountRecords::serverId(state));
    }
};
