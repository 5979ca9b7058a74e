#include "account/auth.h"
#include "updates/manifest.h"

#include "core/base64.h"
#include "core/chatclient_p.h"
#include "core/devicevault.h"
#include "core/secrets.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <sodium.h>

#include <memory>

// Every sign-in: the password opens a login ticket, the device key answers a challenge under it,
// and only the proof's reply says whether this device gets a session.

namespace {

constexpr qsizetype kLongestChallenge = 256;
constexpr qsizetype kLongestDeviceName = 24;

// The handshake's own copies of its secrets: a caller's string may be wiped under it (the
// session reset wipes the kept password), and when the chain drops them they are wiped, unless
// finishAuth kept a share, which then owns the secret.
template <typename T>
T ownCopy(const T& secret)
{
    return secret.isEmpty() ? T() : T(secret.constData(), secret.size());
}

template <typename T>
void release(T& secret)
{
    if (secret.isDetached())
        wipe(secret);
    else
        secret.clear();
}

}

struct ChatClient::Handshake {
    QString password;
    QByteArray recoverySeed;
    QByteArray deviceKey;
    bool newDevice = false;
    QString deviceName;
    QJsonObject loginReply;
    QString ticket;

    // At the end of the chain; a dropped chain's callbacks outlive it by the request time-out.
    void end()
    {
        release(password);
        release(recoverySeed);
        release(deviceKey);
    }
    ~Handshake() { end(); }
};

QByteArray Auth::prove(const QByteArray& deviceKey, const QJsonObject& challengeReply)
{
    const QByteArray ephemeral = Base64::decodeKey(challengeReply.value(QStringLiteral("ephemeral")).toString(), Base64::Spelling::Canonical);
    const QByteArray challenge = challengeReply.value(QStringLiteral("challenge")).toString().toUtf8();
    if (ephemeral.isEmpty() || deviceKey.size() != crypto_scalarmult_SCALARBYTES || challenge.isEmpty()
        || challenge.size() > kLongestChallenge || sodium_init() < 0)
        return {};

    unsigned char shared[crypto_scalarmult_BYTES];
    if (crypto_scalarmult(shared, reinterpret_cast<const unsigned char*>(deviceKey.constData()),
                          reinterpret_cast<const unsigned char*>(ephemeral.constData()))
        != 0) {
        sodium_memzero(shared, sizeof shared);
        return {};
    }
    static_assert(sizeof shared == crypto_auth_hmacsha256_KEYBYTES);
    QByteArray mac(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256(reinterpret_cast<unsigned char*>(mac.data()),
                           reinterpret_cast<const unsigned char*>(challenge.constData()),
                           static_cast<unsigned long long>(challenge.size()), shared);
    sodium_memzero(shared, sizeof shared);
    return mac.toBase64();
}

QString Auth::deviceName(const QString& given, const QString& hostName)
{
    static const QRegularExpression outside(QStringLiteral("[^\\p{L}\\p{N} ._()'-]"));
    QString name = given.trimmed().isEmpty() ? hostName : given;
    name.replace(outside, QStringLiteral(" "));
    name = name.simplified().left(kLongestDeviceName);
    // A letter outside the basic plane cut in half would go out as a stray surrogate; dropping it
    // must not leave a final blank, which the server refuses (one the cut itself leaves stays).
    if (!name.isEmpty() && name.back().isHighSurrogate()) {
        name.chop(1);
        while (!name.isEmpty() && name.back().isSpace())
            name.chop(1);
    }
    return name.isEmpty() ? Updates::platform() : name;
}

void ChatClient::requestDevice(QString identity, QString password, QString deviceName)
{
    authenticateDevice(std::move(identity), std::move(password), true, QByteArray(), std::move(deviceName));
}

void ChatClient::authenticateDevice(QString identity, QString password, bool newDevice, QByteArray recoverySeed,
                                    QString deviceName)
{
    auto hs = std::make_shared<Handshake>();
    hs->password = ownCopy(password);
    hs->recoverySeed = ownCopy(recoverySeed);
    hs->newDevice = newDevice;
    hs->deviceName = deviceName;

    clearSession();
    rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("login")},
                    {QStringLiteral("identity"), identity},
                    {QStringLiteral("password"), hs->password}},
        [this, hs](const QJsonObject& reply) { d->answerLogin(hs, reply); }, nullptr, RequestFlag::SignIn);
}

// The password opened a ticket: open this device's identity for the account the server named
// and ask for a challenge to it.
void ChatClient::Private::answerLogin(const std::shared_ptr<Handshake>& hs, const QJsonObject& loginReply)
{
    const QString username = loginReply.value(QStringLiteral("username")).toString();
    const QString ticket = loginReply.value(QStringLiteral("ticket")).toString();
    const QString uid = loginReply.value(QStringLiteral("uid")).toString();
    if (username.isEmpty() || ticket.isEmpty() || uid.isEmpty()
        || Base64::decodeKey(loginReply.value(QStringLiteral("key")).toString(), Base64::Spelling::Canonical).isEmpty()) {
        hs->end();
        q->report(ChatClient::tr("服务器未提供受支持的设备身份证明。"));
        return;
    }
    hs->loginReply = loginReply;
    hs->ticket = ticket;

    // The account is named by the server's answer, so "uid:" and "username:" sign-ins of one
    // account open the same device identity.
    const bool create = !QFileInfo::exists(q->deviceDirectory(username) + QStringLiteral("/device-scope"));
    if (!openIdentity(username, create, hs->deviceKey, true)) {
        hs->end();
        return;
    }
    const QString devicePublicKey = QString::fromLatin1(DeviceVault::publicKey(hs->deviceKey).toBase64());
    q->rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("device_challenge")},
                    {QStringLiteral("key"), devicePublicKey},
                    {QStringLiteral("ticket"), ticket}},
        [this, hs](const QJsonObject& reply) { answerChallenge(hs, reply); }, nullptr);
}

// Prove the device key against the challenge, naming the device.
void ChatClient::Private::answerChallenge(const std::shared_ptr<Handshake>& hs, const QJsonObject& challengeReply)
{
    const QByteArray proof = Auth::prove(hs->deviceKey, challengeReply);
    if (proof.isEmpty()) {
        hs->end();
        q->report(ChatClient::tr("设备认证挑战无效。"));
        return;
    }
    q->rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("device_prove")},
                    {QStringLiteral("pairingVersion"), 2},
                    // The one platform name this build goes by, as the update check names it too.
                    {QStringLiteral("platform"), Updates::platform()},
                    {QStringLiteral("deviceName"), Auth::deviceName(hs->deviceName)},
                    {QStringLiteral("ticket"), hs->ticket},
                    {QStringLiteral("challenge"), challengeReply.value(QStringLiteral("challenge"))},
                    {QStringLiteral("proof"), QString::fromLatin1(proof)}},
        [this, hs](const QJsonObject& reply) {
            finishAuth(hs->loginReply, hs->deviceKey, reply, hs->ticket, hs->password, hs->newDevice, hs->recoverySeed);
            hs->end();
        },
        nullptr);
}
