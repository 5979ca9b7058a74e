/*
 * Turns the server's answer to a device proof into the next step of a sign-in. finishAuth packs
 * both replies, the ticket and the device's public key into one Proof and hands it to one of four
 * handlers. The two waiting handlers leave a link or a pending record behind for a later approval,
 * while the recovery handler asks the server once more and then signs in again. startSession keeps
 * a fixed order: check the reply, fill the members, unlock the device, set up recovery.
 */
#include "account/pairing.h"
#include "account/recoverycode.h"
#include "account/signin.h"

#include "core/base64.h"
#include "core/chatclient_p.h"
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
    // Comparing as QJsonValue checks the type too: a missing uid is undefined and equals no
    // string, not even an empty one, whereas toString() would turn it into an empty string. An
    // expiry equal to the current second already counts as over.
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

void ChatClient::Private::finishAuth(const QJsonObject& loginReply, const QByteArray& deviceKey, const QJsonObject& proofReply,
                            const QString& ticket, const QString& password, bool newDevice,
                            const QByteArray& recoverySeed)
{
    // The public key is derived from the local device key, not read from a reply, so the handlers
    // can hold the server's echo against it.
    SignIn::Proof proof{loginReply, proofReply, ticket, loginReply.value(QStringLiteral("uid")).toString(),
                        QString::fromLatin1(DeviceVault::publicKey(deviceKey).toBase64()), QString()};
    // The proof reply's serverId wins over the login reply's. If neither is a string the field
    // stays empty, which PairingLink::validFields refuses.
    if (proofReply.value(QStringLiteral("serverId")).isString())
        proof.serverInstance = proofReply.value(QStringLiteral("serverId")).toString();
    else if (loginReply.value(QStringLiteral("serverId")).isString())
        proof.serverInstance = loginReply.value(QStringLiteral("serverId")).toString();

    switch (SignIn::classify(proofReply, !recoverySeed.isEmpty())) {
    case SignIn::Outcome::LoginRequest:
        return awaitLoginRequest(proof, password);
    case SignIn::Outcome::PairingWait:
        return awaitPairing(proof, newDevice);
    case SignIn::Outcome::RecoveryProof:
        return proveRecovery(proof, password, recoverySeed);
    case SignIn::Outcome::Session:
        return startSession(proof, deviceKey, password, recoverySeed);
    }
}

void ChatClient::Private::awaitLoginRequest(const SignIn::Proof& proof, const QString& password)
{
    const QJsonObject& reply = proof.proofReply;
    const QString requestId = reply.value(QStringLiteral("requestId")).toString();
    // The request id goes into the nonce slot, so it has to have the form of a pairing nonce: 64
    // lower-case hex digits.
    if (!PairingLink::validFields(proof.serverInstance, requestId, proof.devicePublicKey, proof.uid)
        || !concernsThisDevice(reply, proof.uid, proof.devicePublicKey)) {
        q->report(ChatClient::tr("设备认证挑战无效。"));
        return;
    }
    m_serverInstance = proof.serverInstance;
    // Polling, cancelling and receiving an offer read key, uid and requestId back from this
    // record, and act only while its status is pending.
    m_pendingLogin = QJsonObject{{QStringLiteral("requestId"), requestId},
                                 {QStringLiteral("key"), proof.devicePublicKey},
                                 {QStringLiteral("uid"), proof.uid},
                                 {QStringLiteral("username"), proof.loginReply.value(QStringLiteral("username"))},
                                 {QStringLiteral("platform"), reply.value(QStringLiteral("platform"))},
                                 {QStringLiteral("deviceName"), reply.value(QStringLiteral("deviceName"))},
                                 {QStringLiteral("expires"), reply.value(QStringLiteral("expires"))},
                                 {QStringLiteral("status"), SignIn::statusText(SignIn::PendingStatus::Pending)},
                                 {QStringLiteral("confirmed"), false}};
    // Polling sends the ticket again, and an approval signs in afresh with the password, so both
    // must outlast this call.
    m_keptTicket = proof.ticket;
    m_keptPassword = password;
    m_pendingLoginTimer.start(1500);
    Q_EMIT q->pendingLoginChanged();
    Q_EMIT q->deviceRequested(proof.devicePublicKey);
}

void ChatClient::Private::awaitPairing(const SignIn::Proof& proof, bool newDevice)
{
    QJsonObject challenge = proof.proofReply;
    // pairChallenge reads serverId from the object it is given, and the proof reply may lack it,
    // so the instance chosen in finishAuth is put in.
    challenge.insert(QStringLiteral("serverId"), proof.serverInstance);
    pairChallenge(challenge, proof.devicePublicKey);
    if (newDevice)
        Q_EMIT q->deviceRequested(proof.devicePublicKey);
    else
        q->report(ChatClient::tr("本机设备仍在等待受信设备批准。"));
}

void ChatClient::Private::proveRecovery(const SignIn::Proof& proof, const QString& password, const QByteArray& recoverySeed)
{
    QJsonObject challenge = proof.proofReply;
    challenge.insert(QStringLiteral("serverId"), proof.serverInstance);
    // The link goes out before the proof is tried, so a trusted device can still approve this one
    // if signing or the request fails.
    pairChallenge(challenge, proof.devicePublicKey);

    const QString nonce = proof.proofReply.value(QStringLiteral("pairingNonce")).toString();
    if (!PairingLink::validFields(proof.serverInstance, nonce, proof.devicePublicKey, proof.uid)
        || !concernsThisDevice(proof.proofReply, proof.uid, proof.devicePublicKey)) {
        q->report(ChatClient::tr("恢复挑战无效或已过期。"));
        return;
    }
    const QByteArray signature = Recovery::signProof(
        recoverySeed, Recovery::proofText(proof.serverInstance, proof.uid, proof.devicePublicKey, nonce));
    if (signature.isEmpty()) {
        q->report(ChatClient::tr("恢复挑战无效或已过期。"));
        return;
    }

    // The callback shares ownership, so the secrets live until its last copy is gone and are then
    // wiped, whether or not the request succeeded.
    auto held = std::make_shared<HeldRecovery>();
    // Building from pointer and length copies the characters; plain assignment would share the
    // caller's buffer through Qt's implicit sharing.
    held->password = QString(password.constData(), password.size());
    held->seed = QByteArray(recoverySeed.constData(), recoverySeed.size());
    const QString uid = proof.uid;
    q->rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("recovery_prove")},
                    {QStringLiteral("ticket"), proof.ticket},
                    {QStringLiteral("key"), proof.devicePublicKey},
                    {QStringLiteral("pairingNonce"), nonce},
                    {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())}},
        [this, uid, held](const QJsonObject&) {
            // The seed is passed along again, so a session reached this time also takes the
            // archive key step in startSession.
            q->authenticateDevice(QStringLiteral("uid:") + uid, held->password, true, held->seed, QString());
        },
        nullptr);
}

void ChatClient::Private::startSession(const SignIn::Proof& proof, const QByteArray& deviceKey, const QString& password,
                              const QByteArray& recoverySeed)
{
    const QJsonObject& reply = proof.proofReply;
    const QString token = reply.value(QStringLiteral("token")).toString();
    if (reply.value(QStringLiteral("uid")) != QJsonValue(proof.uid)
        || reply.value(QStringLiteral("device")) != QJsonValue(proof.devicePublicKey) || token.isEmpty()) {
        q->report(ChatClient::tr("设备认证响应与本机身份不一致。"));
        return;
    }

    // A missing or non-array list becomes an empty one here, skips the loop and fails the own-key
    // test after it.
    const QJsonArray keys = reply.value(QStringLiteral("devices")).toArray();
    QSet<QString> seen;
    for (const QJsonValue& element : keys) {
        const QString key = element.toString();
        if (!element.isString() || Base64::decodeStrict(key).size() != 32 || seen.contains(key)) {
            q->report(ChatClient::tr("认证服务器返回的设备名单无效。"));
            return;
        }
        seen.insert(key);
    }
    // Duplicates were refused above, so the array size is the number of distinct devices: 8 pass,
    // 9 fail.
    if (!seen.contains(proof.devicePublicKey) || keys.size() > kMostDevices) {
        q->report(ChatClient::tr("本机不在已认证设备名单。"));
        return;
    }

    // Members change from here on, so the failing exits below have to clear them again.
    m_serverInstance = proof.serverInstance;
    if (reply.value(QStringLiteral("recoveryKey")).isString())
        m_recoveryKey = reply.value(QStringLiteral("recoveryKey")).toString();
    else
        m_recoveryKey = proof.loginReply.value(QStringLiteral("recoveryKey")).toString();

    // Signed in with the recovery seed: its Curve25519 form opens the archive copies.
    if (!recoverySeed.isEmpty()) {
        wipe(m_archiveKey);
        m_archiveKey = Recovery::archiveKey(recoverySeed, m_recoveryKey);
        if (m_archiveKey.isEmpty()) {
            m_serverInstance.clear();
            m_recoveryKey.clear();
            q->report(ChatClient::tr("恢复密钥与账户不匹配。"));
            return;
        }
    }

    // unlockDevice gets the login reply with its device list replaced by the one just checked.
    QJsonObject account = proof.loginReply;
    account.insert(QStringLiteral("devices"), reply.value(QStringLiteral("devices")));
    unlockDevice(account, deviceKey, token);
    // The outcome of unlockDevice is read from m_uid, which is empty while signed out. Without the
    // second test an empty proof.uid would equal it and pass for a session.
    if (m_uid != proof.uid || proof.uid.isEmpty()) {
        // Signed out again: no secret of this attempt stays behind.
        wipe(m_archiveKey);
        m_serverInstance.clear();
        m_recoveryKey.clear();
        return;
    }
    initializeRecovery(proof.loginReply.value(QStringLiteral("username")).toString(), password);
}
