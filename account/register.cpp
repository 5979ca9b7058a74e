#include "account/recoverycode.h"

#include "core/chatclient_p.h"
#include "core/devicevault.h"
#include "core/secrets.h"

// A new account starts on this device: its primary identity, a recovery seed kept sealed until
// the user has saved its code, and the server's record of both public keys.

void ChatClient::registerUser(QString username, QString password)
{
    if (username.startsWith(u'@'))
        username.remove(0, 1);
    clearSession();

    QByteArray deviceKey;
    if (!d->openIdentity(username, true, deviceKey, false))
        return;
    const QString devicePublicKey = QString::fromLatin1(DeviceVault::publicKey(deviceKey).toBase64());

    QByteArray seed;
    if (!d->pendingRecovery(username, deviceKey, seed, true)) {
        wipe(deviceKey);
        return;
    }
    QByteArray recoveryPublic;
    QByteArray secret = Recovery::signingKey(seed, recoveryPublic);
    wipe(seed);
    wipe(secret);
    wipe(deviceKey);

    rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("register")},
                    {QStringLiteral("username"), username},
                    {QStringLiteral("password"), password},
                    {QStringLiteral("key"), devicePublicKey},
                    {QStringLiteral("recoveryKey"), QString::fromLatin1(recoveryPublic.toBase64())}},
        [this, username, password](const QJsonObject&) { login(QStringLiteral("username:") + username, password); },
        nullptr);
}

void ChatClient::login(QString identity, QString password)
{
    if (identity.startsWith(u'@'))
        identity = QStringLiteral("username:") + identity.mid(1);
    authenticateDevice(std::move(identity), std::move(password), false, QByteArray(), QString());
}
