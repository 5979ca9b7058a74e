#include "core/devicevault.h"

#include "core/logging.h"
#include "core/secrets.h"
#include "platform/secretstore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace {

constexpr int keyBytes = 32;
constexpr int nonceBytes = crypto_secretbox_NONCEBYTES;
constexpr int overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
static_assert(nonceBytes == 24 && overhead == 40);

// Domain label of the cache key: keeps it apart from every other use of the same secret.
constexpr char cacheLabel[] = "Akrrlj jufss zmkvakzfw feazh c2";
static_assert(sizeof cacheLabel - 1 == 31);

const unsigned char* bytes(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// Empty for a key of the wrong length: an empty key would mean an unkeyed hash, a cache key
// anyone can compute.
QByteArray cacheKey(const QByteArray& key)
{
    if (key.size() != keyBytes)
        return {};
    QByteArray k(keyBytes, Qt::Uninitialized);
    if (crypto_generichash(reinterpret_cast<unsigned char*>(k.data()), keyBytes,
                           reinterpret_cast<const unsigned char*>(cacheLabel), sizeof cacheLabel - 1, bytes(key),
                           keyBytes)
        != 0) {
        wipe(k);
        return {};
    }
    return k;
}

}

const QString DeviceVault::service = QStringLiteral("org.zendra.chat.device.v1");

bool DeviceVault::save(const QString& path, const QByteArray& data)
{
    return save(path, {QByteArrayView(data)});
}

bool DeviceVault::save(const QString& path, std::initializer_list<QByteArrayView> parts)
{
    if (path.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcCore) << "cannot open" << path << "for writing:" << file.errorString();
        return false;
    }
    // The save-file copies an existing file's permissions; narrow them before the first byte.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qCWarning(lcCore) << "cannot restrict permissions of" << path << ":" << file.errorString();
        file.cancelWriting();
        return false;
    }
    // The final flush happens inside commit(), which (Qt 6.4) replaces the target even when that
    // flush failed; flushing here first keeps a full disk from installing a truncated file.
    // Qt 6.4 words a failed flush "Unknown error"; the system's reason is still in errno.
    errno = 0;
    bool written = true;
    for (const QByteArrayView part : parts)
        written = written && file.write(part.data(), part.size()) == part.size();
    if (!written || !file.flush()) {
        const int error = errno;
        qCWarning(lcCore) << "cannot write" << path << ":" << (error != 0 ? qt_error_string(error) : file.errorString());
        file.cancelWriting();
        return false;
    }
    errno = 0;
    if (!file.commit()) {
        const int error = errno;
        qCWarning(lcCore) << "cannot replace" << path << ":" << (error != 0 ? qt_error_string(error) : file.errorString());
        return false;
    }
    return true;
}

QByteArray DeviceVault::publicKey(const QByteArray& secret)
{
    if (secret.size() != crypto_scalarmult_SCALARBYTES)
        return {};
    QByteArray pk(crypto_scalarmult_BYTES, Qt::Uninitialized);
    if (crypto_scalarmult_base(reinterpret_cast<unsigned char*>(pk.data()), bytes(secret)) != 0)
        return {};
    return pk;
}

bool DeviceVault::get(const QString& account, const QString& directory, bool create, QByteArray& key, QString& error)
{
    Q_UNUSED(directory)
    error = QCoreApplication::translate(
        "QObject",
        "设备密钥不可用，请检查系统密钥存储，或用受信设备批准新设备。若全部受信设备和备份恢复密钥均已丢失，旧记录可能无法恢复。");
    if (sodium_init() < 0)
        return false;

    key.clear();
    QByteArray candidate(keyBytes, '\0');
    if (create)
        randombytes_buf(candidate.data(), size_t(candidate.size()));

    const std::shared_ptr<SecretStore> store = SecretStore::current();
    QString storeError;
    switch (store->find(service, account, key, storeError)) {
    case SecretStore::Status::Ok:
        break;
    case SecretStore::Status::NotFound:
        if (create) {
            if (store->add(service, account, candidate, storeError) == SecretStore::Status::Ok)
                key = QByteArray(candidate.constData(), candidate.size());
            else
                qCWarning(lcCore).noquote() << "cannot create a secret store item:" << storeError;
        }
        break;
    case SecretStore::Status::Failed:
        // Never create a key here: the item may exist in a store that is only unreachable now.
        key.clear();
        qCWarning(lcCore).noquote() << "secret store lookup failed:" << storeError;
        break;
    }
    wipe(candidate);
    return key.size() == keyBytes;
}

QByteArray DeviceVault::sealCache(const QByteArray& plain, const QByteArray& key)
{
    QByteArray sealed;
    sealCache(plain, key, sealed);
    return sealed;
}

bool DeviceVault::sealCache(const QByteArray& plain, const QByteArray& key, QByteArray& sealed)
{
    if (sodium_init() < 0) {
        sealed.clear();
        return false;
    }
    QByteArray k = cacheKey(key);
    if (k.isEmpty()) {
        sealed.clear();
        return false;
    }
    const qsizetype size = overhead + plain.size();
    if (!sealed.data_ptr().isMutable() || sealed.capacity() < size) {
        sealed = QByteArray();
        sealed.reserve(size + size / 8); // room for a growing store's next commits
    }
    sealed.resize(size);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, nonceBytes);
    const int rc = crypto_secretbox_easy(out + nonceBytes, bytes(plain), quint64(plain.size()), out, bytes(k));
    wipe(k);
    if (rc != 0) {
        sealed.clear();
        return false;
    }
    return true;
}

bool DeviceVault::openCacheInPlace(QByteArray& box, const QByteArray& key)
{
    if (box.size() < overhead)
        return false;
    if (sodium_init() < 0)
        return false;
    QByteArray k = cacheKey(key);
    if (k.isEmpty()) {
        wipe(box);
        return false;
    }
    // The plaintext goes where the nonce was, and libsodium still reads the nonce's tail after
    // moving the sealed bytes down: it works from a copy.
    unsigned char nonce[nonceBytes];
    std::memcpy(nonce, box.constData(), nonceBytes);
    auto* data = reinterpret_cast<unsigned char*>(box.data());
    const int rc = crypto_secretbox_open_easy(data, data + nonceBytes, quint64(box.size() - nonceBytes), nonce, bytes(k));
    wipe(k);
    if (rc != 0) {
        wipe(box);
        return false;
    }
    box.resize(box.size() - overhead);
    return true;
}

bool DeviceVault::openCache(const QByteArray& sealed, const QByteArray& key, QByteArray& out)
{
    if (sealed.size() < overhead)
        return false;
    if (sodium_init() < 0)
        return false;
    QByteArray k = cacheKey(key);
    if (k.isEmpty()) {
        wipe(out);
        return false;
    }
    out.resize(sealed.size() - overhead);
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), bytes(sealed) + nonceBytes,
                                              quint64(sealed.size() - nonceBytes), bytes(sealed), bytes(k));
    wipe(k);
    if (rc != 0) {
        wipe(out);
        return false;
    }
    return true;
}

bool DeviceVault::forgetCredentialPepper(const QString& account, const QString& path)
{
    if (!account.startsWith(QLatin1String("local-credentials/"))
        || !QFileInfo(path).fileName().startsWith(QLatin1String("keys-")))
        return false;
    QString storeError;
    switch (SecretStore::current()->remove(service, account, storeError)) {
    case SecretStore::Status::Ok:
    case SecretStore::Status::NotFound:
        return true;
    case SecretStore::Status::Failed:
        qCWarning(lcCore).noquote() << "cannot delete a secret store item:" << storeError;
        return false;
    }
    return false;
}
