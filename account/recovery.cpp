#include "account/recoverycode.h"

#include "core/chatclient_p.h"
#include "core/devicevault.h"
#include "core/secrets.h"

#include <QFile>

#include <sodium.h>

#include <memory>

// The recovery seed lives on this device, sealed under the device key, only until the user has
// saved its code; the server ever sees only the public half of the key pair grown from it.

namespace {

constexpr qint64 kLargestSeedFile = 1024;

QString seedFile(const QString& directory)
{
    return directory + QStringLiteral("/recovery-pending.box");
}

// A secret held by a callback: wiped when the last owner lets go, unless a receiver of a signal
// still shares its text, which then owns it.
struct HeldCode {
    QString text;
    ~HeldCode()
    {
        if (text.isDetached())
            wipe(text);
    }
};

}

bool ChatClient::Private::pendingRecovery(QString username, const QByteArray& deviceKey, QByteArray& seed, bool create)
{
    const QString path = seedFile(q->deviceDirectory(username));
    QFile file(path);
    if (file.exists()) {
        // Read one byte past the bound, so a file that grows after the size check is refused too.
        QByteArray sealed;
        if (file.open(QIODevice::ReadOnly) && file.size() <= kLargestSeedFile)
            sealed = file.read(kLargestSeedFile + 1);
        QByteArray plain;
        const bool opened = !sealed.isEmpty() && sealed.size() <= kLargestSeedFile
            && DeviceVault::openCache(sealed, deviceKey, plain) && plain.size() == Recovery::kSeedBytes;
        if (!opened) {
            wipe(plain);
            q->report(ChatClient::tr("无法打开本机待保存的恢复密钥。"));
            return false;
        }
        seed = plain;
        return true;
    }
    if (!create)
        return false;

    QByteArray fresh(Recovery::kSeedBytes, Qt::Uninitialized);
    const bool made = sodium_init() >= 0;
    if (made)
        randombytes_buf(fresh.data(), size_t(fresh.size()));
    const QByteArray sealed = made ? DeviceVault::sealCache(fresh, deviceKey) : QByteArray();
    if (sealed.isEmpty() || !DeviceVault::save(path, sealed)) {
        wipe(fresh);
        q->report(ChatClient::tr("无法保存本机恢复密钥。"));
        return false;
    }
    seed = fresh;
    return true;
}

void ChatClient::Private::initializeRecovery(const QString& username, const QString& password)
{
    if (m_serverInstance.isEmpty())
        return;
    QByteArray seed;
    if (!pendingRecovery(username, m_deviceKey, seed, m_recoveryKey.isEmpty()))
        return;

    QByteArray publicKey;
    QByteArray secret = Recovery::signingKey(seed, publicKey);
    wipe(secret);
    const QString key = QString::fromLatin1(publicKey.toBase64());
    auto code = std::make_shared<HeldCode>();
    code->text = Recovery::recoveryCode(seed);
    wipe(seed);

    if (m_recoveryKey.isEmpty()) {
        // A refusal leaves the seed file, and the next sign-in offers the same key again.
        q->rpc(
            QJsonObject{{QStringLiteral("op"), QStringLiteral("recovery_set")},
                        {QStringLiteral("recoveryKey"), key},
                        {QStringLiteral("password"), password}},
            [this, username, key, code](const QJsonObject&) { adoptRecoveryKey(username, key, code->text); },
            nullptr);
    } else if (m_recoveryKey == key) {
        adoptRecoveryKey(username, key, code->text);
    }
    // A server key of another seed: this file belongs to no key the account knows; left alone.
}

void ChatClient::Private::adoptRecoveryKey(const QString& username, const QString& key, const QString& code)
{
    m_recoveryKey = key;
    QJsonObject store = m_store;
    store.insert(QStringLiteral("accountRecoveryPublic"), key);
    if (!q->commit(store))
        return;
    m_pendingRecoveryFile = seedFile(q->deviceDirectory(username));
    Q_EMIT q->recoveryKeyGenerated(code);
}

void ChatClient::acknowledgeRecoveryKey()
{
    if (d->m_pendingRecoveryFile.isEmpty())
        return;
    // Gone already is as good as deleted: the user could otherwise never confirm again.
    if (!QFile::remove(d->m_pendingRecoveryFile) && QFile::exists(d->m_pendingRecoveryFile)) {
        report(tr("无法清除本机待交付的恢复密钥。"));
        return;
    }
    d->m_pendingRecoveryFile.clear();
}

void ChatClient::recoverDevice(QString identity, QString password, QString code)
{
    QByteArray seed = Recovery::seedFromCode(code);
    if (seed.isEmpty()) {
        report(tr("账户恢复密钥格式或校验码错误。"));
        return;
    }
    authenticateDevice(std::move(identity), std::move(password), true, seed, QString());
    // The sign-in keeps a copy of its own.
    wipe(seed);
}
