#include "core/chatclient_p.h"

#include "core/devicevault.h"
#include "core/hash.h"
#include "core/privatefolder.h"
#include "core/secrets.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QRegularExpression>

#include <memory>

namespace {

// A kill between a save-file's link and its rename leaves "<name>.XXXXXX" beside `name`, and
// nothing else would ever remove it. Only for files whose every writer holds a lock we hold.
void removeStaleTemporaries(const QString& directory, const QStringList& names)
{
    const QDir dir(directory);
    for (const QString& name : names) {
        const QRegularExpression temporary(
            QRegularExpression::anchoredPattern(QRegularExpression::escape(name) + QStringLiteral("\\.[A-Za-z0-9]{6}")));
        for (const QString& entry : dir.entryList({name + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
            if (temporary.match(entry).hasMatch())
                QFile::remove(dir.filePath(entry));
        }
    }
}

}

// The last step of every sign-in: the account store of this device is opened only when it agrees
// with what the server says about the account, and only then does the session exist here.

void ChatClient::Private::unlockDevice(const QJsonObject& account, const QByteArray& deviceKey, const QString& token)
{
    const QString username = account.value(QStringLiteral("username")).toString();
    const QString uid = account.value(QStringLiteral("uid")).toString();
    const QString directory = q->deviceDirectory(username);

    // One session per account folder; a lock left by a crashed client is never taken over here.
    auto lock = std::make_unique<QLockFile>(directory + QStringLiteral("/client.lock"));
    lock->setStaleLockTime(0);
    if (!PrivateFolder::tryLock(*lock, 0)) {
        q->report(ChatClient::tr("该账号已在另一个客户端打开。"));
        return;
    }

    const QString storeName = hash(uid) + QStringLiteral(".box");
    const QString storePath = directory + u'/' + storeName;
    // The store is written only by the session holding the client lock, the device scope only
    // under the device lock; a pending recovery seed has no lock and stays.
    QStringList swept{storeName};
    QLockFile deviceLock(directory + QStringLiteral("/device.lock"));
    if (PrivateFolder::tryLock(deviceLock, 0))
        swept << QStringLiteral("device-scope");
    removeStaleTemporaries(directory, swept);
    deviceLock.unlock();

    QJsonObject store;
    if (!q->readStore(storePath, deviceKey, store)) {
        q->report(ChatClient::tr("本地聊天记录无法解密。请保留原文件。"));
        return;
    }

    QJsonObject pins = store.value(QStringLiteral("pins")).toObject();
    if (pins.contains(uid) && pins.value(uid) != account.value(QStringLiteral("key"))) {
        q->report(ChatClient::tr("账号原始公钥发生变化，请核对服务地址与身份。"));
        return;
    }
    if (!m_serverInstance.isEmpty()) {
        if (store.contains(QStringLiteral("serverInstanceId"))
            && store.value(QStringLiteral("serverInstanceId")) != QJsonValue(m_serverInstance)) {
            q->report(ChatClient::tr("服务器实例已改变；请核对地址并使用独立的本地配置。"));
            return;
        }
        store.insert(QStringLiteral("serverInstanceId"), m_serverInstance);
        if (!store.contains(QStringLiteral("legacyHistoryIdentities")))
            store.insert(QStringLiteral("legacyHistoryIdentities"), pins);
    }
    if (!m_recoveryKey.isEmpty()) {
        if (store.contains(QStringLiteral("accountRecoveryPublic"))
            && store.value(QStringLiteral("accountRecoveryPublic")) != QJsonValue(m_recoveryKey)) {
            q->report(ChatClient::tr("账户恢复公钥已变化，请核对服务器与账号身份。"));
            return;
        }
        store.insert(QStringLiteral("accountRecoveryPublic"), m_recoveryKey);
    }

    const QString accountKey = account.value(QStringLiteral("key")).toString();
    pins.insert(uid, accountKey);
    store.insert(QStringLiteral("pins"), pins);

    const QString devicePublicKey = QString::fromLatin1(DeviceVault::publicKey(deviceKey).toBase64());
    QJsonArray rows;
    for (const QJsonValue& element : account.value(QStringLiteral("devices")).toArray()) {
        const QString key = element.toString();
        rows.append(QJsonObject{{QStringLiteral("key"), key},
                                {QStringLiteral("id"), key},
                                {QStringLiteral("label"), QString()},
                                {QStringLiteral("current"), key == devicePublicKey},
                                {QStringLiteral("status"), QStringLiteral("active")}});
    }

    m_accountKey = accountKey;
    setDeviceKey(deviceKey);
    m_devices = rows;
    m_uid = uid;
    m_token = token;
    m_storePath = storePath;
    m_clientLock = std::move(lock);

    // A download into a temporary file belonged to the session that asked for it, whose file
    // holder and folder are gone with it: resumed, it could only fail.
    QJsonObject transfers = store.value(QStringLiteral("transfers")).toObject();
    for (auto it = transfers.begin(); it != transfers.end();)
        it = it.value().toObject().value(QStringLiteral("temporary")).toBool() ? transfers.erase(it) : std::next(it);
    if (store.contains(QStringLiteral("transfers")))
        store.insert(QStringLiteral("transfers"), transfers);

    const QJsonValue publicUid = account.value(QStringLiteral("publicUid"));
    store.insert(QStringLiteral("publicUid"), publicUid.isString() ? publicUid.toString() : uid);
    // The own account's name, for the rows that show its devices as friends' show theirs.
    store.insert(QStringLiteral("ownUsername"), username);
    m_store = store;

    m_pollTick.start();
    Q_EMIT q->authenticated();
    Q_EMIT q->changed();
    q->refreshDevices();
    q->refresh();
}
