#include "account/pairing.h"
#include "account/recoverycode.h"

#include "core/base64.h"
#include "core/chatclient.h"
#include "core/clock.h"
#include "core/devicevault.h"
#include "core/jsonnumber.h"
#include "core/secrets.h"

#include <QJsonArray>
#include <QSet>

#include <memory>

// The proof reply decides what this sign-in becomes: a login request waiting for a trusted
// device, a pairing link, a recovery proof followed by a fresh sign-in, or a session. Nothing is
// stored before the reply has been checked against this account and this device.

namespace {

constexpr qsizetype kMostDevices = 8;

qint64 wholeSeconds(const QJsonValue& value)
{
    return JsonNumber::whole(value, 0);
}

// The challenge the server set for this device of this account, still open.
bool concernsThisDevice(const QJsonObject& reply, const QString& uid, const QString& devicePublicKey)
{
    return reply.value(QStringLiteral("uid")) == QJsonValue(uid)
        && reply.value(QStringLiteral("key")) == QJsonValue(devicePublicKey)
        && wholeSeconds(reply.value(QStringLiteral("expires"))) > Clock::nowSeconds();
}

// Holds the seed and password of a recovery proof until its reply, wiped when dropped.
struct HeldRecovery {
    QString password;
    QByteArray seed;
    ~HeldRecovery()
    {
        wipe(password);
        wipe(seed);
    }
};

}

void ChatClient::finishAuth(const QJsonObject& loginReply, const QByteArray& deviceKey, const QJsonObject& proofReply,
                            const QString& ticket, const QString& password, bool newDevice,
                            const QByteArray& recoverySeed)
{
    const QString devicePublicKey = QString::fromLatin1(DeviceVault::publicKey(deviceKey).toBase64());
    const QString uid = loginReply.value(QStringLiteral("uid")).toString();
    QString serverInstance;
    if (proofReply.value(QStringLiteral("serverId")).isString())
        serverInstance = proofReply.value(QStringLiteral("serverId")).toString();
    else if (loginReply.value(QStringLiteral("serverId")).isString())
        serverInstance = loginReply.value(QStringLiteral("serverId")).toString();

    if (proofReply.value(QStringLiteral("pending")) == QJsonValue(true)) {
        QJsonObject challenge = proofReply;
        challenge.insert(QStringLiteral("serverId"), serverInstance);

        if (proofReply.value(QStringLiteral("pairingVersion")) == QJsonValue(2) && recoverySeed.isEmpty()) {
            const QString requestId = proofReply.value(QStringLiteral("requestId")).toString();
            if (!PairingLink::validFields(serverInstance, requestId, devicePublicKey, uid)
                || !concernsThisDevice(proofReply, uid, devicePublicKey)) {
                report(tr("设备认证挑战无效。"));
                return;
            }
            m_serverInstance = serverInstance;
            m_pendingLogin = QJsonObject{{QStringLiteral("requestId"), requestId},
                                         {QStringLiteral("key"), devicePublicKey},
                                         {QStringLiteral("uid"), uid},
                                         {QStringLiteral("username"), loginReply.value(QStringLiteral("username"))},
                                         {QStringLiteral("platform"), proofReply.value(QStringLiteral("platform"))},
                                         {QStringLiteral("deviceName"), proofReply.value(QStringLiteral("deviceName"))},
                                         {QStringLiteral("expires"), proofReply.value(QStringLiteral("expires"))},
                                         {QStringLiteral("status"), QStringLiteral("pending")},
                                         {QStringLiteral("confirmed"), false}};
            m_keptTicket = ticket;
            m_keptPassword = password;
            m_pendingLoginTimer.start(1500);
            Q_EMIT pendingLoginChanged();
            Q_EMIT deviceRequested(devicePublicKey);
            return;
        }

        pairChallenge(challenge, devicePublicKey);
        if (recoverySeed.isEmpty()) {
            if (newDevice)
                Q_EMIT deviceRequested(devicePublicKey);
            else
                report(tr("本机设备仍在等待受信设备批准。"));
            return;
        }

        const QString nonce = proofReply.value(QStringLiteral("pairingNonce")).toString();
        if (!PairingLink::validFields(serverInstance, nonce, devicePublicKey, uid)
            || !concernsThisDevice(proofReply, uid, devicePublicKey)) {
            report(tr("恢复挑战无效或已过期。"));
            return;
        }
        const QByteArray signature =
            Recovery::signProof(recoverySeed, Recovery::proofText(serverInstance, uid, devicePublicKey, nonce));
        if (signature.isEmpty()) {
            report(tr("恢复挑战无效或已过期。"));
            return;
        }

        auto held = std::make_shared<HeldRecovery>();
        held->password = QString(password.constData(), password.size());
        held->seed = QByteArray(recoverySeed.constData(), recoverySeed.size());
        rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("recovery_prove")},
                        {QStringLiteral("ticket"), ticket},
                        {QStringLiteral("key"), devicePublicKey},
                        {QStringLiteral("pairingNonce"), nonce},
                        {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())}},
            [this, uid, held](const QJsonObject&) {
                authenticateDevice(QStringLiteral("uid:") + uid, held->password, true, held->seed, QString());
            },
            nullptr);
        return;
    }

    const QString token = proofReply.value(QStringLiteral("token")).toString();
    if (proofReply.value(QStringLiteral("uid")) != QJsonValue(uid)
        || proofReply.value(QStringLiteral("device")) != QJsonValue(devicePublicKey) || token.isEmpty()) {
        report(tr("设备认证响应与本机身份不一致。"));
        return;
    }

    const QJsonArray keys = proofReply.value(QStringLiteral("devices")).toArray();
    QSet<QString> seen;
    for (const QJsonValue& element : keys) {
        const QString key = element.toString();
        if (!element.isString() || Base64::decodeStrict(key).size() != 32 || seen.contains(key)) {
            report(tr("认证服务器返回的设备名单无效。"));
            return;
        }
        seen.insert(key);
    }
    if (!seen.contains(devicePublicKey) || keys.size() > kMostDevices) {
        report(tr("本机不在已认证设备名单。"));
        return;
    }

    m_serverInstance = serverInstance;
    if (proofReply.value(QStringLiteral("recoveryKey")).isString())
        m_recoveryKey = proofReply.value(QStringLiteral("recoveryKey")).toString();
    else
        m_recoveryKey = loginReply.value(QStringLiteral("recoveryKey")).toString();

    // Signed in with the recovery seed: its Curve25519 form opens the archive copies.
    if (!recoverySeed.isEmpty()) {
        wipe(m_archiveKey);
        m_archiveKey = Recovery::archiveKey(recoverySeed, m_recoveryKey);
        if (m_archiveKey.isEmpty()) {
            m_serverInstance.clear();
            m_recoveryKey.clear();
            report(tr("恢复密钥与账户不匹配。"));
            return;
        }
    }

    QJsonObject account = loginReply;
    account.insert(QStringLiteral("devices"), proofReply.value(QStringLiteral("devices")));
    unlockDevice(account, deviceKey, token);
    if (m_uid != uid || uid.isEmpty()) {
        // Signed out again: no secret of this attempt stays behind.
        wipe(m_archiveKey);
        m_serverInstance.clear();
        m_recoveryKey.clear();
        return;
    }
    initializeRecovery(loginReply.value(QStringLiteral("username")).toString(), password);
}
