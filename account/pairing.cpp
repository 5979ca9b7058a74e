/*
 * Writes and reads the links that carry a device request between two devices, and runs both ends
 * of the nonce pairing. On the waiting device pairChallenge checks the server's challenge, keeps
 * the link and signals it. On the trusted device approvePairing has inspectPairing match the link
 * against the session and the listed devices before it asks the server to approve. Login offers
 * use the same write, read and item helpers with a path of their own.
 */
#include "account/pairing.h"

#include "core/base64.h"
#include "core/chatclient_p.h"
#include "core/clock.h"
#include "core/jsonnumber.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

// A new device that the server keeps waiting shows a pairing link; a trusted device of the same
// account approves it with the nonce from the link, which only a device that saw the link knows.

namespace {

const QString kDevicePair = QStringLiteral("device-pair");

QString sha256Hex(const QString& text)
{
    // toLatin1 loses nothing for a nonce that passed validFields, as that is plain hex. The digest
    // comes out in lower case, which matters because it is compared as text.
    return QString::fromLatin1(QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Sha256).toHex());
}

}

bool PairingLink::validFields(const QString& serverId, const QString& nonce, const QString& key, const QString& uid)
{
    static const QRegularExpression serverIdForm(QStringLiteral("^[a-f0-9]{32}$"));
    static const QRegularExpression nonceForm(QStringLiteral("^[a-f0-9]{64}$"));
    static const QRegularExpression uidForm(QStringLiteral("^[0-9]{1,12}$"));
    return serverIdForm.match(serverId).hasMatch() && nonceForm.match(nonce).hasMatch()
        && uidForm.match(uid).hasMatch() && !Base64::decodeKey(key, Base64::Spelling::Strict).isEmpty();
}

// The first match wins, and a missing name gives an empty string, so callers need a check that an
// empty value fails.
QString PairingLink::item(const Items& items, const QString& name)
{
    for (const auto& [key, value] : items)
        if (key == name)
            return value;
    return {};
}

QString PairingLink::write(const QString& authority, const Items& items, const QString& path)
{
    QUrl url;
    url.setScheme(QStringLiteral("zendra"));
    url.setAuthority(authority);
    url.setPath(path);
    QUrlQuery query;
    // Query items are taken as partly encoded; a literal "%" (an IPv6 zone, say) must stay one.
    for (const auto& [key, value] : items)
        query.addQueryItem(QString(key).replace(u'%', QStringLiteral("%25")),
                           QString(value).replace(u'%', QStringLiteral("%25")));
    url.setQuery(query);
    // Base64 keys may contain "+", which many query parsers take for a space. Full encoding leaves
    // it as it is, so "a+b" has to become "a%2Bb" here.
    return url.toString(QUrl::FullyEncoded).replace(u'+', QStringLiteral("%2B"));
}

bool PairingLink::read(const QString& link, const QString& authority, Items& items, const QString& path)
{
    if (link.size() > kMaxLength)
        return false;
    // QUrl lowers the case of scheme and host; the link must name them exactly.
    static const QRegularExpression head(QStringLiteral("^zendra://([^/?#]*)"));
    const QRegularExpressionMatch match = head.match(link);
    if (!match.hasMatch() || match.captured(1) != authority)
        return false;
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("zendra") || url.authority() != authority
        || url.path(QUrl::FullyDecoded) != path || url.hasFragment())
        return false;
    items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    return true;
}

QString ChatClient::endpointLabel() const
{
    // An IPv6 literal is bracketed, so the port stays apart from the address.
    QString label = d->m_serverHost.contains(u':') ? QStringLiteral("[%1]").arg(d->m_serverHost) : d->m_serverHost;
    return label + u':' + QString::number(d->m_serverPort);
}

void ChatClient::Private::pairChallenge(const QJsonObject& reply, const QString& key)
{
    const QString nonce = reply.value(QStringLiteral("pairingNonce")).toString();
    const QString uid = reply.value(QStringLiteral("uid")).toString();
    const QString serverId = reply.value(QStringLiteral("serverId")).toString();
    const qint64 expires = JsonNumber::whole(reply.value(QStringLiteral("expires")), 0);
    // A challenge that fails is dropped silently: no signal goes out, and a link shown earlier
    // stays in place.
    if (!PairingLink::validFields(serverId, nonce, key, uid) || reply.value(QStringLiteral("key")) != QJsonValue(key)
        || expires <= Clock::nowSeconds())
        return;

    // inspectPairing insists on exactly seven items, so one added or removed here makes trusted
    // devices refuse the link unless the count there changes too.
    m_shownPairingLink = PairingLink::write(kDevicePair, {{QStringLiteral("v"), QStringLiteral("1")},
                                                          {QStringLiteral("serverId"), serverId},
                                                          {QStringLiteral("origin"), q->endpointLabel()},
                                                          {QStringLiteral("uid"), uid},
                                                          {QStringLiteral("key"), key},
                                                          {QStringLiteral("nonce"), nonce},
                                                          {QStringLiteral("expires"), QString::number(expires)}});
    Q_EMIT q->pairingReady(m_shownPairingLink);
}

QJsonObject ChatClient::inspectPairing(QString link) const
{
    PairingLink::Items items;
    // The count works together with the checks below, each of which fails on an empty value. Seven
    // items with "key" given twice must lack another name, and that one then reads as empty and is
    // refused.
    if (d->m_uid.isEmpty() || !PairingLink::read(link, kDevicePair, items) || items.size() != 7)
        return {};

    const QString uid = PairingLink::item(items, QStringLiteral("uid"));
    const QString key = PairingLink::item(items, QStringLiteral("key"));
    const QString nonce = PairingLink::item(items, QStringLiteral("nonce"));
    // Text that is not a number converts to 0, which the expiry test then refuses as long past.
    const qint64 expires = PairingLink::item(items, QStringLiteral("expires")).toLongLong();
    if (PairingLink::item(items, QStringLiteral("v")) != QLatin1String("1") || PairingLink::item(items, QStringLiteral("origin")) != endpointLabel()
        || PairingLink::item(items, QStringLiteral("serverId")) != d->m_serverInstance || uid != d->m_uid
        || !PairingLink::validFields(d->m_serverInstance, nonce, key, uid) || expires <= Clock::nowSeconds())
        return {};

    // The link must describe a request the server still lists, down to its expiry.
    const QString digest = sha256Hex(nonce);
    for (const QJsonValue& value : d->m_devices) {
        const QJsonObject row = value.toObject();
        if (row.value(QStringLiteral("status")).toString() != QLatin1String("pending")
            || row.value(QStringLiteral("key")).toString() != key)
            continue;
        // A row may list the nonce itself or only its SHA-256 digest; either one ties the link to
        // that request. A row that fits neither is skipped, so a later one with the same key can
        // still match.
        const bool nonceMatches = row.value(QStringLiteral("pairingNonce")).toString() == nonce
            || row.value(QStringLiteral("pairingDigest")).toString() == digest;
        if (!nonceMatches || JsonNumber::whole(row.value(QStringLiteral("expires")), 0) != expires)
            continue;
        return QJsonObject{{QStringLiteral("uid"), uid},
                           {QStringLiteral("key"), key},
                           {QStringLiteral("expires"), expires},
                           {QStringLiteral("nonce"), nonce}};
    }
    return {};
}

void ChatClient::approvePairing(QString link)
{
    // The link is inspected again at the moment of approval, so one that has expired or left the
    // device list since it was first looked at is refused.
    const QJsonObject pairing = inspectPairing(std::move(link));
    if (pairing.isEmpty()) {
        report(tr("配对凭证已过期，或账号、设备及服务器不匹配。"));
        return;
    }
    const QString key = pairing.value(QStringLiteral("key")).toString();
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("device_approve")},
                    {QStringLiteral("key"), key},
                    {QStringLiteral("pairingNonce"), pairing.value(QStringLiteral("nonce"))}},
        [this, key](const QJsonObject&) {
            // Trusted at once, so the new device's first messages are not held back.
            d->trustKey(d->m_uid, key);
            refreshDevices();
        },
        nullptr);
}

const QString& ChatClient::pairingLink() const { return d->m_shownPairingLink; }
