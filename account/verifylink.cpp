/*
 * Turns an account's server, uid and device key into one fixed link, and that link into a short
 * code people can read aloud. fingerprint() hashes what link() returns and matches() compares
 * input with both, so the three cannot drift apart. An empty link marks bad arguments all the way
 * through.
 */
#include "account/verifylink.h"

#include "core/base64.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUrlQuery>

QString Identity::link(const QString& origin, const QString& uid, const QString& key)
{
    const QByteArray bytes = Base64::decodeStrict(key);
    if (bytes.size() != 32 || origin.isEmpty() || uid.isEmpty())
        return {};
    // The items in this order and Qt's encoding of them are what every peer hashes.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("origin"), origin);
    query.addQueryItem(QStringLiteral("uid"), uid);
    query.addQueryItem(QStringLiteral("key"), Base64::encodeUrl(bytes));
    QUrl url(QStringLiteral("zendra://verify"));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

QString Identity::fingerprint(const QString& origin, const QString& uid, const QString& key)
{
    const QString verify = link(origin, uid, key);
    if (verify.isEmpty())
        return {};
    const QString hex = QString::fromLatin1(
        QCryptographicHash::hash(verify.toUtf8(), QCryptographicHash::Sha256).toHex().toUpper());
    QString code;
    // 64 hex digits make 16 groups with 15 spaces between them: 64 + 15 = 79.
    code.reserve(79);
    for (qsizetype i = 0; i < hex.size(); i += 4) {
        if (i > 0)
            code += u' ';
        code += QStringView(hex).mid(i, 4);
    }
    return code;
}

bool Identity::matches(const QString& input, const QString& origin, const QString& uid, const QString& key)
{
    const QString verify = link(origin, uid, key);
    // Without this return, empty input would equal the empty link and match.
    if (verify.isEmpty())
        return false;
    const QString given = input.trimmed();
    if (given == verify || given == key)
        return true;
    // Case is ignored for the code alone; link and key were compared above with their case kept,
    // since Base64 is case-sensitive.
    QString compact = given.toUpper();
    compact.remove(u' ').remove(u'-');
    return compact == fingerprint(origin, uid, key).remove(u' ');
}
