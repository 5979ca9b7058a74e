#include "platform/secretstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <unistd.h>

namespace {

constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Plain files, for tests and headless runs that have no Secret Service; selected only explicitly.
// File names are a hash of service and account, so an account text can neither reach outside
// the folder nor be read off a directory listing.
class FileStore final : public SecretStore {
public:
    explicit FileStore(QString folder)
        : m_folder(std::move(folder))
    {
    }

    Status find(const QString& service, const QString& account, QByteArray& secret, QString& error) override
    {
        secret.clear();
        QFile file(itemPath(service, account));
        if (!file.exists())
            return Status::NotFound;
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read secret file: ") + file.errorString();
            return Status::Failed;
        }
        secret = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            secret.clear();
            error = QStringLiteral("cannot read secret file: ") + file.errorString();
            return Status::Failed;
        }
        return Status::Ok;
    }

    Status add(const QString& service, const QString& account, const QByteArray& secret, QString& error) override
    {
        if (!QDir().mkpath(m_folder) || !QFile::setPermissions(m_folder, ownerOnlyFolder)) {
            error = QStringLiteral("cannot prepare secret folder ") + m_folder;
            return Status::Failed;
        }
        const QString path = itemPath(service, account);
        if (QFileInfo::exists(path)) {
            error = QStringLiteral("an item for this account exists already");
            return Status::Failed;
        }
        // Written aside and renamed into place, so a crash never leaves a short secret behind;
        // the rename refuses to replace an item another process added meanwhile.
        QTemporaryFile temp(m_folder + QStringLiteral("/.new-XXXXXX"));
        if (!temp.open() || !temp.setPermissions(ownerOnlyFile)) {
            error = QStringLiteral("cannot create secret file: ") + temp.errorString();
            return Status::Failed;
        }
        if (temp.write(secret) != secret.size() || !temp.flush() || ::fsync(temp.handle()) != 0) {
            error = QStringLiteral("cannot write secret file: ") + temp.errorString();
            return Status::Failed;
        }
        temp.close();
        if (!QFile::rename(temp.fileName(), path)) {
            error = QFileInfo::exists(path) ? QStringLiteral("an item for this account exists already")
                                            : QStringLiteral("cannot store secret file");
            return Status::Failed;
        }
        return Status::Ok;
    }

    Status remove(const QString& service, const QString& account, QString& error) override
    {
        QFile file(itemPath(service, account));
        if (!file.exists())
            return Status::NotFound;
        if (!file.remove()) {
            error = QStringLiteral("cannot delete secret file: ") + file.errorString();
            return Status::Failed;
        }
        return Status::Ok;
    }

private:
    QString itemPath(const QString& service, const QString& account) const
    {
        // Service names hold no newline, so the pair maps to one text.
        const QByteArray id = service.toUtf8() + '\n' + account.toUtf8();
        return m_folder + u'/'
            + QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex())
            + QStringLiteral(".secret");
    }

    const QString m_folder;
};

}

std::shared_ptr<SecretStore> SecretStore::files(const QString& folder)
{
    return std::make_shared<FileStore>(folder);
}
