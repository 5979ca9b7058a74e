#include "server/wire.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <sodium.h>

namespace Wire {

bool readCursor(const QJsonObject& request, const char* name, qint64* out)
{
    constexpr qint64 kMaxCursor = 9007199254740991;
    const QJsonValue value = request.value(QLatin1String(name));
    *out = 0;
    if (value.isUndefined())
        return true;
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
    return !x.isEmpty() && x.size() == y.size() && sodium_memcmp(x.constData(), y.constData(), size_t(x.size())) == 0;
}

bool Page::add(const QJsonValue& item, qsizetype size)
{
    if (m_more)
        return false;
    const bool overBudget = m_budget && m_budget->used && size > m_budget->left;
    if (m_items.size() >= m_limit || overBudget) {
        m_more = true;
        return false;
    }
    if (m_budget) {
        m_budget->left -= size;
        m_budget->used = true;
    }
    m_items.append(item);
    return true;
}

} // namespace Wire
