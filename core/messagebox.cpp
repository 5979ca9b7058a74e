/*
 * Encrypts a JSON object into a Base64 box with libsodium's crypto_box and opens such boxes at two
 * levels. openRelay decodes, authenticates and parses; openBox builds on it, compares the body
 * with the envelope the caller prepared, and copies accepted members into a new object. Both
 * directions share one layout, the nonce followed by the output of crypto_box_easy. No state is
 * kept between calls, and seal and openRelay both call sodium_init before touching the library.
 */
#include "core/messagebox.h"

#include "attachments/attachments.h"
#include "core/base64.h"
#include "core/jsonnumber.h"
#include "core/secrets.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <sodium.h>

namespace {

constexpr qsizetype KeyBytes = 32;
constexpr qsizetype NonceBytes = crypto_box_NONCEBYTES;
constexpr qsizetype Overhead = crypto_box_NONCEBYTES + crypto_box_MACBYTES;
// The length checks below compare against KeyBytes while libsodium reads its own fixed lengths, so
// the two must agree or a call would read past a key.
static_assert(KeyBytes == crypto_box_PUBLICKEYBYTES && KeyBytes == crypto_box_SECRETKEYBYTES);
static_assert(Overhead == 40);

// JSON value equality where an absent member equals only an absent member (null is a value).
bool sameMember(const QJsonObject& a, const QJsonObject& b, const QString& key)
{
    const bool inA = a.contains(key);
    if (inA != b.contains(key))
        return false;
    return !inA || a.value(key) == b.value(key);
}

bool sameString(const QJsonObject& body, const QJsonObject& envelope, const QString& key)
{
    const QJsonValue value = body.value(key);
    // Unlike in sameMember, absence on both sides is a mismatch here, so addressing cannot be left
    // out unnoticed.
    return value.isString() && value == envelope.value(key);
}

} // namespace

unsigned char* MessageBox::bytes(QByteArray& array)
{
    return reinterpret_cast<unsigned char*>(array.data());
}

const unsigned char* MessageBox::bytes(const QByteArray& array)
{
    static const unsigned char empty[1] = {0};
    if (array.isNull())
        return empty;
    return reinterpret_cast<const unsigned char*>(array.constData());
}

QByteArray MessageBox::keyFor(const QJsonObject& store, const QString& uid)
{
    const QJsonValue pin = store.value(QStringLiteral("pins")).toObject().value(uid);
    if (!pin.isString())
        return {};
    // The decoded length is not checked here; seal and openRelay refuse anything but 32 bytes.
    return Base64::decodeStrict(pin.toString());
}

QString MessageBox::seal(const QJsonObject& object, const QByteArray& recipientPublicKey,
                         const QByteArray& senderSecretKey)
{
    if (recipientPublicKey.size() != KeyBytes || senderSecretKey.size() != KeyBytes)
        return {};
    if (sodium_init() < 0)
        return {};
    QByteArray plain = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // 100 bytes of JSON become 140 sealed bytes, or 188 Base64 characters; the latter is what
    // sealRecipients compares with its limit.
    QByteArray sealed(plain.size() + Overhead, Qt::Uninitialized);
    unsigned char* out = bytes(sealed);
    // The nonce must be fresh for each box, as repeating one under the same key pair would expose
    // relations between plaintexts.
    randombytes_buf(out, size_t(NonceBytes));
    const int rc = crypto_box_easy(out + NonceBytes, bytes(plain), quint64(plain.size()), out,
                                   bytes(recipientPublicKey), bytes(senderSecretKey));
    // Wiped before the result is looked at, so the failure path clears the plaintext too.
    wipe(plain);
    if (rc != 0)
        return {};
    return QString::fromLatin1(sealed.toBase64());
}

QJsonObject MessageBox::openRelay(const QString& box, const QByteArray& senderPublicKey,
                                  const QByteArray& recipientSecretKey)
{
    const QByteArray sealed = Base64::decodeStrict(box);
    // Exactly 40 bytes would hold an empty plaintext, which is no JSON object; the bound also
    // keeps the subtraction below positive.
    if (senderPublicKey.size() != KeyBytes || recipientSecretKey.size() != KeyBytes
        || sealed.size() <= Overhead)
        return {};
    if (sodium_init() < 0)
        return {};
    const unsigned char* in = bytes(sealed);
    QByteArray plain(sealed.size() - Overhead, Qt::Uninitialized);
    if (crypto_box_open_easy(bytes(plain), in + NonceBytes, quint64(sealed.size() - NonceBytes), in,
                             bytes(senderPublicKey), bytes(recipientSecretKey))
        != 0)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(plain);
    wipe(plain);
    return document.isObject() ? document.object() : QJsonObject();
}

QJsonObject MessageBox::openBox(const QJsonObject& envelope, const QByteArray& senderPublicKey,
                                const QByteArray& recipientSecretKey)
{
    const QJsonObject body =
        openRelay(envelope.value(QStringLiteral("box")).toString(), senderPublicKey, recipientSecretKey);

    // Addressing: a body that did not open has none of these and ends here.
    for (const char* key : {"from", "to", "id"}) {
        if (!sameString(body, envelope, QLatin1String(key)))
            return {};
    }
    const QJsonValue text = body.value(QStringLiteral("text"));
    // A missing version reads as 0 and is refused; the string "1" is refused too.
    if (JsonNumber::whole(body.value(QStringLiteral("v")), 0) != 1 || !text.isString())
        return {};
    // Absence must match as well: a body with a gid fails against an envelope without one, so a
    // group message cannot pass as a private one.
    for (const char* key : {"fromDevice", "toDevice", "recipientUid", "gid", "epoch"}) {
        if (!sameMember(body, envelope, QLatin1String(key)))
            return {};
    }

    const bool hasKind = body.contains(QStringLiteral("kind"));
    const QJsonValue kind = body.value(QStringLiteral("kind"));
    // friend_note opens only when the caller asks for it through expectedKind; without that, a
    // body may carry no kind or `reaction`.
    if (envelope.contains(QStringLiteral("expectedKind"))) {
        if (kind != envelope.value(QStringLiteral("expectedKind")))
            return {};
    } else if (hasKind && kind != QJsonValue(QStringLiteral("reaction"))) {
        return {};
    }

    QJsonObject result;
    const QJsonValue recovery = body.value(QStringLiteral("authorRecovery"));
    if (recovery.isString() && Base64::decodeStrict(recovery.toString()).size() == KeyBytes)
        result.insert(QStringLiteral("authorRecovery"), recovery);

    if (envelope.contains(QStringLiteral("blob")) || body.contains(QStringLiteral("attachment"))) {
        const QJsonObject attachment = body.value(QStringLiteral("attachment")).toObject();
        // An envelope blob without a manifest in the body fails the comparison with an undefined
        // value, so a promised attachment cannot vanish silently.
        if (!Attachments::valid(attachment) || hasKind
            || attachment.value(QStringLiteral("blob")) != envelope.value(QStringLiteral("blob")))
            return {};
        // A deleted blob leaves the message standing as text; its manifest would point nowhere.
        if (!envelope.value(QStringLiteral("blobDeleted")).toBool()) {
            result.insert(QStringLiteral("attachment"), attachment);
            result.insert(QStringLiteral("type"), attachment.value(QStringLiteral("kind")));
            if (envelope.contains(QStringLiteral("blobExpires")))
                result.insert(QStringLiteral("blobExpires"), envelope.value(QStringLiteral("blobExpires")));
        }
    }

    if (!sameMember(body, envelope, QStringLiteral("disappears")))
        return {};
    if (body.contains(QStringLiteral("disappears")))
        result.insert(QStringLiteral("disappears"), body.value(QStringLiteral("disappears")));

    if (kind == QJsonValue(QStringLiteral("reaction"))) {
        const QJsonValue add = body.value(QStringLiteral("add"));
        // The limit counts UTF-8 bytes, not characters: eight four-byte emoji fit, nine do not.
        if (!body.value(QStringLiteral("targetFrom")).isString()
            || !body.value(QStringLiteral("targetId")).isString() || !add.isBool()
            || text.toString().toUtf8().size() > 32)
            return {};
        for (const char* key : {"kind", "targetFrom", "targetId", "add"})
            result.insert(QLatin1String(key), body.value(QLatin1String(key)));
    }

    const QJsonValue mentions = body.value(QStringLiteral("mentions"));
    if (mentions.isArray()) {
        const bool mentionAll = envelope.value(QStringLiteral("mentionAll")).toBool();
        QJsonArray kept;
        for (const QJsonValue& mention : mentions.toArray()) {
            // The `*` entry survives only with the envelope's mentionAll: without it, ["u1", "*"]
            // becomes ["u1"].
            if (mention.isString() && (mentionAll || mention.toString() != QStringLiteral("*")))
                kept.append(mention);
        }
        result.insert(QStringLiteral("mentions"), kept);
    }

    if (kind == QJsonValue(QStringLiteral("friend_note")))
        result.insert(QStringLiteral("kind"), kind);

    // Unlisted body members end here, so a new member needs a line in this function before callers
    // can see it.
    for (const char* key : {"v", "from", "to", "id", "text", "gid", "epoch"}) {
        if (body.contains(QLatin1String(key)))
            result.insert(QLatin1String(key), body.value(QLatin1String(key)));
    }
    const QJsonValue quoteFrom = body.value(QStringLiteral("quoteFrom"));
    const QJsonValue quoteId = body.value(QStringLiteral("quoteId"));
    // A quote needs both halves; one alone is dropped and the message still opens.
    if (quoteFrom.isString() && quoteId.isString()) {
        result.insert(QStringLiteral("quoteFrom"), quoteFrom);
        result.insert(QStringLiteral("quoteId"), quoteId);
    }
    return result;
}
