/*
 * Checks members of JSON requests, makes random and SHA-256 hex texts, and writes or measures JSON
 * for replies. The readers report a refusal through their return value (false, empty bytes or -1),
 * which the caller must test before using the result. For paged lists, Page::add measures an item
 * with jsonBytes, which walks nested values, and charges it to a budget that several pages may
 * share.
 */
#include "server/wire.h"

#include "server/state.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

#include <sodium.h>

namespace Wire {

bool readCursor(const QJsonObject& request, const char* name, qint64* out)
{
    constexpr qint64 kMaxCursor = 9007199254740991;
    const QJsonValue value = request.value(QLatin1String(name));
    *out = 0;
    if (value.isUndefined())
        return true;
    // toInteger gives 0 for a number with a fraction, so 1.5 is compared with 0 and refused. JSON
    // null is not undefined, so it is refused too instead of counting as absent.
    if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() > double(kMaxCursor)
        || value.toDouble() != double(value.toInteger()))
        return false;
    *out = value.toInteger();
    return true;
}

QByteArray decodeKey(const QJsonValue& value, int size)
{
    if (!value.isString())
        return {};
    const QString text = value.toString();
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the bytes again rejects other spellings of the same key. 32 bytes take 43
    // characters and one '='; the 43rd carries 4 data bits and 2 spare ones, and a text with spare
    // bits set does not come back equal.
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok || result.decoded.size() != size
        || QString::fromLatin1(result.decoded.toBase64()) != text)
        return {};
    return std::move(result.decoded);
}

bool isUid(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[1-9][0-9]{11}$"));
    return form.match(text).hasMatch();
}

bool isLowerHex(const QJsonValue& value, int digits)
{
    if (!value.isString() || value.toString().size() != digits)
        return false;
    for (const QChar c : value.toString())
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

qint64 wholeIn(const QJsonValue& value, qint64 low, qint64 high)
{
    if (!value.isDouble())
        return -1;
    const double d = value.toDouble();
    // The range is tested before the cast, since converting a double beyond qint64 is undefined.
    // 2.5 casts to 2, differs and gives -1.
    if (!(d >= double(low) && d <= double(high)) || qint64(d) != d)
        return -1;
    return qint64(d);
}

QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    const QString hex = QString::fromLatin1(raw.toHex());
    sodium_memzero(raw.data(), size_t(raw.size()));
    return hex;
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool sameDigest(const QString& a, const QString& b)
{
    const QByteArray x = a.toLatin1();
    const QByteArray y = b.toLatin1();
    // Two empty texts do not match. Sizes are compared first because sodium_memcmp reads the same
    // number of bytes from both.
    return !x.isEmpty() && x.size() == y.size() && sodium_memcmp(x.constData(), y.constData(), size_t(x.size())) == 0;
}

namespace {

QByteArray compact(const QJsonValue& value)
{
    // QJsonDocument takes an array or object at its top, so the value is written inside an array
    // and the two brackets are cut off.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace

QByteArray lineWithText(const QJsonObject& object, const QString& member, const QByteArray& text)
{
    QJsonObject rest = object;
    rest.remove(member);
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c != '"' && c != '\\' && uchar(c) >= 0x20 && uchar(c) < 0x80;
    });
    if (!plain) {
        rest.insert(member, QString::fromLatin1(text));
        return QJsonDocument(rest).toJson(QJsonDocument::Compact) + '\n';
    }
    // The object's own member order is the order QJsonDocument writes them in.
    const QByteArray key = compact(member) + ":\"";
    QByteArray line;
    line.reserve(text.size() + 1024);
    line += '{';
    bool placed = false;
    auto place = [&] {
        if (line.size() > 1)
            line += ',';
        line += key;
        line += text;
        line += '"';
        placed = true;
    };
    // Keys come sorted, so the text goes in before the first greater one: with members a and z, a
    // member named data lands between them.
    for (auto it = rest.begin(); it != rest.end(); ++it) {
        if (!placed && member < it.key())
            place();
        if (line.size() > 1)
            line += ',';
        line += compact(it.key());
        line += ':';
        line += compact(it.value());
    }
    if (!placed)
        place();
    line += "}\n";
    return line;
}

PageLimits& pageLimits(ServerState& state)
{
    return state.derived<PageLimits>(QStringLiteral("wire.pageLimits"));
}

namespace {

qsizetype textBytes(QStringView text)
{
    qsizetype bytes = 2;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            bytes += 6; // \u00XX at worst
        else if (u == u'"' || u == u'\\')
            bytes += 2;
        else if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else
            bytes += 3; // a surrogate pair is 4 bytes for two units
    }
    return bytes;
}

} // namespace

qsizetype jsonBytes(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? 4 : 5;
    case QJsonValue::Double:
        return 24; // -1.2345678901234567e+308
    case QJsonValue::String:
        return textBytes(value.toString());
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        // qMax keeps an empty array from counting -1 commas. [true,null] gives 2 + 1 + 4 + 4 = 11.
        qsizetype bytes = 2 + qMax<qsizetype>(0, array.size() - 1);
        for (const QJsonValue& item : array)
            bytes += jsonBytes(item);
        return bytes;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        qsizetype bytes = 2 + qMax<qsizetype>(0, object.size() - 1);
        for (auto it = object.begin(); it != object.end(); ++it)
            bytes += textBytes(it.key()) + 1 + jsonBytes(it.value());
        return bytes;
    }
    default:
        return 4; // null
    }
}

bool Page::add(const QJsonValue& item)
{
    // Once an item was refused, smaller ones after it are refused as well; otherwise the page
    // would have a gap that the caller's cursor skips.
    if (m_more)
        return false;
    const qsizetype size = jsonBytes(item) + 1; // and its comma
    // The exception for a first item belongs to the budget, not the page: a second page sharing a
    // used budget can end up empty with more set. An oversized first item leaves a negative rest,
    // as 1048576 - 1500000 = -451424, and so shuts out what follows.
    if (m_items.size() >= m_limit || (m_budget->used && size > m_budget->left)) {
        m_more = true;
        return false;
    }
    m_budget->left -= size;
    m_budget->used = true;
    m_items.append(item);
    return true;
}

} // namespace Wire
