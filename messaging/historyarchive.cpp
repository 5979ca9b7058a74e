#include "messaging/historyarchive.h"

#include "core/devicevault.h"
#include "core/secrets.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QStringView>

#include <sodium.h>

namespace {

constexpr int keyBytes = 32;
constexpr char magicText[] = "ZendraHistory\x01"; // the last byte is the file's version
constexpr qsizetype magicBytes = sizeof magicText - 1;
static_assert(magicBytes == 14);
constexpr qsizetype maxPlainBytes = 64 * 1024 * 1024;
constexpr qsizetype maxSealedBytes = maxPlainBytes + 40; // nonce and tag
constexpr auto keyEncoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QLatin1StringView formatTag()
{
    return QLatin1StringView("Zendra.history.1");
}

QByteArray magic()
{
    return QByteArray::fromRawData(magicText, magicBytes);
}

// The key, and the history in the clear on its way in and out, are wiped when they go out of
// scope, whatever road the call takes.
class Secret {
public:
    Secret() = default;
    explicit Secret(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }
    ~Secret() { wipe(m_bytes); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    QByteArray& bytes() { return m_bytes; }
    const QByteArray& bytes() const { return m_bytes; }
    qsizetype size() const { return m_bytes.size(); }

private:
    QByteArray m_bytes;
};

// Only the canonical text of a 32-byte key: a second spelling of the same key would let a pasted
// key that was altered still pass as the one that was shown.
bool decodeKey(const QString& text, Secret& key)
{
    if (sodium_init() < 0)
        return false;
    const Secret trimmed(QStringView(text).trimmed().toLatin1());
    auto decoded = QByteArray::fromBase64Encoding(trimmed.bytes(), QByteArray::Base64UrlEncoding
                                                                        | QByteArray::AbortOnBase64DecodingErrors);
    key.bytes() = std::move(decoded.decoded);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || key.size() != keyBytes)
        return false;
    const Secret again(key.bytes().toBase64(keyEncoding));
    return again.bytes() == trimmed.bytes();
}

QString badKey()
{
    return QObject::tr("恢复密钥格式错误。");
}

}

QString HistoryArchive::generateKey()
{
    if (sodium_init() < 0)
        return {};
    Secret key(QByteArray(keyBytes, Qt::Uninitialized));
    randombytes_buf(key.bytes().data(), keyBytes);
    const Secret text(key.bytes().toBase64(keyEncoding));
    return QString::fromLatin1(text.bytes());
}

bool HistoryArchive::save(const QString& path, const QString& key, QJsonObject document, QString& error)
{
    Secret raw;
    if (!decodeKey(key, raw)) {
        error = badKey();
        return false;
    }
    document.insert(QStringLiteral("format"), formatTag());
    Secret json(QJsonDocument(document).toJson(QJsonDocument::Compact));
    document = QJsonObject();
    if (json.size() > maxPlainBytes) {
        error = QObject::tr("文字记录超过单份备份的 64 MiB 限制。");
        return false;
    }
    const QByteArray sealed = DeviceVault::sealCache(json.bytes(), raw.bytes());
    if (sealed.isEmpty() || !DeviceVault::save(path, {magic(), sealed})) {
        error = QObject::tr("备份写入失败，请检查目录权限和剩余空间。");
        return false;
    }
    return true;
}

bool HistoryArchive::read(const QString& path, const QString& key, QJsonObject& document, QString& error)
{
    document = QJsonObject();
    Secret raw;
    if (!decodeKey(key, raw)) {
        error = badKey();
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(magicBytes) != magic()) {
        error = QObject::tr("无法打开此版本的 Zendra 备份。");
        return false;
    }
    // One byte past the largest valid file is enough to tell that it is too long.
    Secret plain(file.read(maxSealedBytes + 1));
    file.close();
    if (plain.size() > maxSealedBytes || !DeviceVault::openCacheInPlace(plain.bytes(), raw.bytes())) {
        error = QObject::tr("恢复密钥不匹配，或备份文件已损坏。");
        return false;
    }
    QJsonObject object = QJsonDocument::fromJson(plain.bytes()).object();
    const QJsonValue uid = object.value(QStringLiteral("uid"));
    if (object.value(QStringLiteral("format")) != QJsonValue(formatTag()) || !uid.isString() || uid.toString().isEmpty()
        || !object.value(QStringLiteral("rows")).isArray()) {
        error = QObject::tr("记录格式无效。");
        return false;
    }
    document = std::move(object);
    return true;
}
