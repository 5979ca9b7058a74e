/*
 * Decides which secret store the process uses and implements two of them: one in memory and one
 * that refuses every call. current() returns an installed store if there is one; otherwise it
 * reads the environment and calls choose() only when the setting differs from the one the cached
 * store was made for. This state lives in one Selection, guarded by its mutex. Callers get a
 * shared pointer, so a store stays alive for them even if another thread replaces it meanwhile.
 */
#include "platform/secretstore.h"

#include "platform/logging.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <sodium.h>

namespace {

// Zeroes the buffer in place before letting go of it. constData() matters: data() would detach a
// shared array and wipe the new copy, leaving the original bytes in memory. Any array sharing the
// buffer is wiped too, which is why the store copies deeply.
void wipeBytes(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(const_cast<char*>(bytes.constData()), size_t(bytes.size()));
    bytes.clear();
}

class MemoryStore final : public SecretStore {
public:
    ~MemoryStore() override
    {
        for (QByteArray& secret : m_items)
            wipeBytes(secret);
    }

    Status find(const QString& service, const QString& account, QByteArray& secret, QString&) override
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_items.constFind({service, account});
        if (it == m_items.constEnd()) {
            secret.clear();
            return Status::NotFound;
        }
        // A deep copy: the caller wipes its bytes, which must not wipe the stored ones.
        secret = QByteArray(it->constData(), it->size());
        return Status::Ok;
    }

    Status add(const QString& service, const QString& account, const QByteArray& secret, QString& error) override
    {
        QMutexLocker lock(&m_mutex);
        const Key key{service, account};
        if (m_items.contains(key)) {
            error = QStringLiteral("an item for this account exists already");
            return Status::Failed;
        }
        // A deep copy again, so that the caller wiping its own array leaves the stored bytes
        // intact.
        m_items.insert(key, QByteArray(secret.constData(), secret.size()));
        return Status::Ok;
    }

    Status remove(const QString& service, const QString& account, QString&) override
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_items.find({service, account});
        if (it == m_items.end())
            return Status::NotFound;
        // Erasing alone would free the memory with the secret still in it.
        wipeBytes(*it);
        m_items.erase(it);
        return Status::Ok;
    }

private:
    using Key = std::pair<QString, QString>;
    QMutex m_mutex;
    QHash<Key, QByteArray> m_items;
};

// Stands in for a setting that names no usable backend: falling back to another store would
// put secrets where the user did not ask for them.
class RefusingStore final : public SecretStore {
public:
    explicit RefusingStore(QString reason)
        : m_reason(std::move(reason))
    {
    }
    Status find(const QString&, const QString&, QByteArray& secret, QString& error) override
    {
        secret.clear();
        error = m_reason;
        return Status::Failed;
    }
    Status add(const QString&, const QString&, const QByteArray&, QString& error) override
    {
        error = m_reason;
        return Status::Failed;
    }
    Status remove(const QString&, const QString&, QString& error) override
    {
        error = m_reason;
        return Status::Failed;
    }

private:
    const QString m_reason;
};

struct Selection {
    QMutex mutex;
    // While this is set, the environment is not consulted.
    std::shared_ptr<SecretStore> installed;
    std::shared_ptr<SecretStore> chosen;
    QByteArray chosenFor;
    // Needed because an empty setting is a valid choice and equals the initial chosenFor; without
    // the flag the first call would return a null store.
    bool hasChoice = false;
    // Kept apart from `chosen`, so switching from "memory" to a folder and back finds the same
    // items again.
    std::shared_ptr<SecretStore> processMemory;
};

Selection& selection()
{
    static Selection s;
    return s;
}

// The caller must hold s.mutex, since this may fill in processMemory.
std::shared_ptr<SecretStore> choose(Selection& s, const QByteArray& setting)
{
    if (setting.isEmpty())
        return SecretStore::secretService();
    if (setting == "memory") {
        if (!s.processMemory)
            s.processMemory = SecretStore::memory();
        return s.processMemory;
    }
    if (setting.startsWith("file:")) {
        // Skips the 5 characters of "file:". "file:/tmp/s" gives "/tmp/s", while "file:s" gives
        // the relative "s" and is refused, as its place would depend on the working directory.
        const QString folder = QString::fromLocal8Bit(setting.mid(5));
        if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
            qCWarning(lcPlatform) << "ZENDRA_SECRET_STORE=file: needs an absolute folder; secrets are unavailable";
            return std::make_shared<RefusingStore>(
                QStringLiteral("ZENDRA_SECRET_STORE=file: needs an absolute folder"));
        }
        qCWarning(lcPlatform).noquote() << "secrets are stored in plain files in" << QDir::cleanPath(folder)
                                        << "(ZENDRA_SECRET_STORE); use this only for tests and headless runs";
        return SecretStore::files(QDir::cleanPath(folder));
    }
    qCWarning(lcPlatform) << "ZENDRA_SECRET_STORE is neither empty, \"memory\" nor \"file:<folder>\"; secrets are unavailable";
    return std::make_shared<RefusingStore>(QStringLiteral("ZENDRA_SECRET_STORE names no known secret store"));
}

}

std::shared_ptr<SecretStore> SecretStore::current()
{
    Selection& s = selection();
    QMutexLocker lock(&s.mutex);
    if (s.installed)
        return s.installed;
    const QByteArray setting = qgetenv("ZENDRA_SECRET_STORE");
    // A refusing store is cached like any other, so the warnings in choose() appear once per
    // change of setting and not on every call.
    if (!s.hasChoice || setting != s.chosenFor) {
        s.chosen = choose(s, setting);
        s.chosenFor = setting;
        s.hasChoice = true;
    }
    return s.chosen;
}

void SecretStore::install(std::shared_ptr<SecretStore> store)
{
    Selection& s = selection();
    QMutexLocker lock(&s.mutex);
    s.installed = std::move(store);
}

std::shared_ptr<SecretStore> SecretStore::memory()
{
    return std::make_shared<MemoryStore>();
}
