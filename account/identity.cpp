#include "core/chatclient_p.h"

#include "core/devicevault.h"
#include "core/hash.h"
#include "core/privatefolder.h"
#include "core/secrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QUuid>

// An account folder holds the device scope: "primary" or a UUID that names this profile's own
// keychain item, so that a second profile signing into the same account is a device of its own.

namespace {

const QString scopeFileName = QStringLiteral("device-scope");
const QString primaryScope = QStringLiteral("primary");

// Files a client of this account has left here before; with any of them present the folder
// already belongs to the primary identity.
QStringList earlierIdentityFiles(const QDir& dir)
{
    return dir.entryList({QStringLiteral("*.box"), QStringLiteral("test-device.key"), QStringLiteral("device.dpapi")},
                         QDir::Files | QDir::Hidden);
}

// A store file or a pending recovery seed: account data that a primary scope must keep serving.
bool holdsAccountData(const QDir& dir)
{
    return !dir.entryList({QStringLiteral("*.box")}, QDir::Files | QDir::Hidden).isEmpty();
}

}

QString ChatClient::deviceDirectory(QString username) const
{
    return d->m_profileDir + u'/' + d->m_serverKey + u'/' + hash(username);
}

bool ChatClient::Private::openIdentity(const QString& username, bool create, QByteArray& key, bool newDevice)
{
    const auto fail = [&](const QString& message) {
        wipe(key);
        q->report(message);
        return false;
    };

    const QString path = q->deviceDirectory(username);
    // Every level from the profile down is this client's own.
    if (!PrivateFolder::make(m_profileDir) || !PrivateFolder::make(QFileInfo(path).path())
        || !PrivateFolder::make(path))
        return fail(ChatClient::tr("无法创建账号目录。"));
    const QDir dir(path);

    QLockFile lock(dir.filePath(QStringLiteral("device.lock")));
    if (!PrivateFolder::tryLock(lock, 50))
        return fail(ChatClient::tr("另一客户端正在访问设备密钥，请重试。"));

    const QString scopePath = dir.filePath(scopeFileName);
    QString scope;
    bool wroteScope = false;
    if (QFileInfo::exists(scopePath)) {
        QFile file(scopePath);
        if (!file.open(QIODevice::ReadOnly))
            return fail(ChatClient::tr("无法读取设备标识。"));
        scope = QString::fromUtf8(file.read(128));
        if (scope != primaryScope && QUuid::fromString(scope).isNull())
            return fail(ChatClient::tr("设备标识无效。"));
    } else {
        const bool fresh = earlierIdentityFiles(dir).isEmpty();
        // Empty counts as unset, as for the profile folder itself.
        if (fresh && !create && !qgetenv("ZD_PROFILE_DIR").isEmpty())
            return fail(ChatClient::tr("本配置中没有已登记设备，请申请新设备并在受信设备上批准。若全部受信设备和备份恢复密钥均已丢失，旧记录可能无法恢复。"));
        scope = newDevice && fresh ? QUuid::createUuid().toString(QUuid::WithoutBraces) : primaryScope;
        if (create) {
            if (!DeviceVault::save(scopePath, scope.toUtf8()))
                return fail(ChatClient::tr("无法写入设备标识。"));
            wroteScope = true;
        }
    }

    QString account = m_serverKey + u'/' + hash(username);
    if (scope != primaryScope)
        account += u'/' + scope;
    QString error;
    if (!DeviceVault::get(account, path, create, key, error)) {
        // A scope left behind without its key would turn every later sign-in into a lookup
        // without create that can only fail; drop it unless account data already relies on it.
        if (wroteScope && !holdsAccountData(dir))
            QFile::remove(scopePath);
        return fail(error);
    }
    return true;
}
