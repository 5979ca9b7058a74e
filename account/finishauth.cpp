#include "core/chatclient.h"

#include "core/devicevault.h"
#include "core/hash.h"

#include <QFileInfo>
#include <QJsonArray>

// Stand-in for the decision over the proof reply, which arrives with the session unlock: it
// installs in memory a session the server granted to this very device and announces a device
// left waiting, and nothing else. No store file is read, no pin, server instance or recovery key
// is checked, no login request or recovery proof is followed.
void ChatClient::finishAuth(const QJsonObject& loginReply, const QByteArray& deviceKey, const QJsonObject& proofReply,
                            const QString& ticket, const QString& password, bool newDevice,
                            const QByteArray& recoverySeed)
{
    Q_UNUSED(ticket)
    Q_UNUSED(password)
    Q_UNUSED(recoverySeed)

    const QString devicePublicKey = QString::fromLatin1(DeviceVault::publicKey(deviceKey).toBase64());
    const QString uid = loginReply.value(QStringLiteral("uid")).toString();

    if (proofReply.value(QStringLiteral("pending")) == QJsonValue(true)) {
        if (newDevice)
            Q_EMIT deviceRequested(devicePublicKey);
        else
            report(tr("本机设备仍在等待受信设备批准。"));
        return;
    }

    const QString token = proofReply.value(QStringLiteral("token")).toString();
    if (proofReply.value(QStringLiteral("uid")).toString() != uid
        || proofReply.value(QStringLiteral("device")).toString() != devicePublicKey || token.isEmpty()) {
        report(tr("设备认证响应与本机身份不一致。"));
        return;
    }
    const QJsonArray keys = proofReply.value(QStringLiteral("devices")).toArray();
    if (!keys.contains(QJsonValue(devicePublicKey))) {
        report(tr("本机不在已认证设备名单。"));
        return;
    }

    QJsonArray rows;
    for (const QJsonValue& key : keys)
        rows.append(QJsonObject{{QStringLiteral("key"), key.toString()},
                                {QStringLiteral("id"), key.toString()},
                                {QStringLiteral("label"), QString()},
                                {QStringLiteral("current"), key.toString() == devicePublicKey},
                                {QStringLiteral("status"), QStringLiteral("active")}});

    m_accountKey = loginReply.value(QStringLiteral("key")).toString();
    m_deviceKey = deviceKey;
    m_devices = rows;
    m_uid = uid;
    m_token = token;
    // Never a store this stand-in did not read: its first commit would replace it.
    const QString storePath = deviceDirectory(loginReply.value(QStringLiteral("username")).toString()) + u'/'
                              + hash(uid) + QStringLiteral(".box");
    if (!QFileInfo::exists(storePath))
        m_storePath = storePath;

    Q_EMIT authenticated();
    Q_EMIT changed();
    refreshDevices();
}
