#include "core/chatclient_p.h"
#include "core/clock.h"
#include "core/hash.h"
#include "core/jsonnumber.h"
#include "core/secrets.h"
#include "account/pairing.h"
#include "account/signin.h"

#include <QRegularExpression>

#include <utility>

// A new device's sign-in waits on the server as a login request until a trusted device of the
// account decides on it. The trusted device may first hand over an offer link in person; the new
// device confirms it to the server, so the approver knows it is approving the device in front of it.

namespace {

const QString kAuthority = QStringLiteral("device-pair");
const QString kOfferPath = QStringLiteral("/offer");
constexpr qsizetype kOfferItems = 8;

bool isLoginRequest(const QJsonObject& row)
{
    const QJsonValue id = row.value(QStringLiteral("requestId"));
    return row.value(QStringLiteral("status")).toString() == QLatin1String("pending")
        && JsonNumber::whole(row.value(QStringLiteral("pairingVersion")), 0) == 2 && id.isString() && !id.toString().isEmpty();
}

}

// ---- trusted device

QJsonArray ChatClient::loginRequests() const
{
    QJsonArray requests;
    for (const QJsonValue& value : d->m_devices) {
        QJsonObject row = value.toObject();
        if (!isLoginRequest(row))
            continue;
        // The server lists a newer offer than this device's last: the older link can no longer
        // be proved. A server that lists no digest leaves the offer standing.
        const QString own = d->m_offerDigests.value(row.value(QStringLiteral("requestId")).toString());
        const QString listed = row.value(QStringLiteral("offerDigest")).toString();
        if (!own.isEmpty() && !listed.isEmpty() && listed != own)
            row.insert(QStringLiteral("offerReplaced"), true);
        requests.append(row);
    }
    return requests;
}

QJsonObject ChatClient::loginAction(QString requestId, QString op) const
{
    const qint64 now = Clock::nowSeconds();
    for (const QJsonValue& value : loginRequests()) {
        const QJsonObject row = value.toObject();
        // An expired twin does not hide a live request with the same id further down.
        if (row.value(QStringLiteral("requestId")) != QJsonValue(requestId)
            || now >= JsonNumber::whole(row.value(QStringLiteral("expires")), 0))
            continue;
        return QJsonObject{{QStringLiteral("op"), op},
                           {QStringLiteral("requestId"), requestId},
                           {QStringLiteral("key"), row.value(QStringLiteral("key"))},
                           {QStringLiteral("uid"), d->m_uid},
                           {QStringLiteral("serverId"), d->m_serverInstance}};
    }
    return {};
}

void ChatClient::approveLoginRequest(QString requestId)
{
    const QJsonObject action = loginAction(std::move(requestId), QStringLiteral("device_approve"));
    if (action.isEmpty())
        return;
    const QString key = action.value(QStringLiteral("key")).toString();
    // "confirmed" is only the server's word that the device holding the offer proved it; that
    // device is the one whose key went into the offer, so a row showing another key is refused.
    const auto offered = d->m_offeredKeys.constFind(action.value(QStringLiteral("requestId")).toString());
    if (offered != d->m_offeredKeys.constEnd() && *offered != key) {
        report(tr("这笔申请的设备公钥已与发出验证信息时不同，未批准。请核对安全码，让新设备重新申请。"));
        return;
    }
    rpc(
        action,
        [this, key](const QJsonObject&) {
            // Trusted at once, so the new device's first messages are not held back.
            d->trustKey(d->m_uid, key);
            refreshDevices();
        },
        [this](const QString&) { refreshDevices(); });
}

void ChatClient::rejectLoginRequest(QString requestId)
{
    const QJsonObject action = loginAction(std::move(requestId), QStringLiteral("device_reject"));
    if (action.isEmpty())
        return;
    rpc(
        action, [this](const QJsonObject&) { refreshDevices(); }, [this](const QString&) { refreshDevices(); });
}

void ChatClient::prepareLoginOffer(QString requestId)
{
    const QJsonObject action = loginAction(requestId, QStringLiteral("pair_offer"));
    if (action.isEmpty())
        return;
    // The first key stays: a later offer must not make a swapped key the approved one.
    if (!d->m_offeredKeys.contains(requestId))
        d->m_offeredKeys.insert(requestId, action.value(QStringLiteral("key")).toString());
    rpc(
        action,
        [this, action, requestId](const QJsonObject& reply) {
            // The listed row names the offer the server now holds; until the next list it is this one.
            const QString digest = hash(reply.value(QStringLiteral("offer")).toString());
            d->m_offerDigests.insert(requestId, digest);
            for (qsizetype i = 0; i < d->m_devices.size(); ++i) {
                QJsonObject row = d->m_devices.at(i).toObject();
                if (row.value(QStringLiteral("requestId")).toString() != requestId || !isLoginRequest(row))
                    continue;
                row.insert(QStringLiteral("offerDigest"), digest);
                d->m_devices.replace(i, row);
            }
            const auto text = [&](const char* name) { return action.value(QLatin1String(name)).toString(); };
            const QString link = PairingLink::write(
                kAuthority,
                {{QStringLiteral("v"), QStringLiteral("2")},
                 {QStringLiteral("origin"), endpointLabel()},
                 {QStringLiteral("uid"), text("uid")},
                 {QStringLiteral("serverId"), text("serverId")},
                 {QStringLiteral("key"), text("key")},
                 {QStringLiteral("requestId"), text("requestId")},
                 {QStringLiteral("offer"), reply.value(QStringLiteral("offer")).toString()},
                 {QStringLiteral("expires"), QString::number(JsonNumber::whole(reply.value(QStringLiteral("expires")), 0))}},
                kOfferPath);
            Q_EMIT pairingTransferReady(requestId, link);
        },
        nullptr);
}

// ---- new device

void ChatClient::refreshLoginRequests()
{
    if (!d->m_uid.isEmpty()) {
        refreshDevices();
        return;
    }
    if (SignIn::pendingStatus(d->m_pendingLogin) != SignIn::PendingStatus::Pending || d->m_pairStatusRun.inFlight())
        return;
    if (Clock::nowSeconds() >= JsonNumber::whole(d->m_pendingLogin.value(QStringLiteral("expires")), 0)) {
        d->finishPending(SignIn::PendingStatus::Expired);
        return;
    }

    d->m_pairStatusRun.begin();
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("pair_status")},
                    {QStringLiteral("ticket"), d->m_keptTicket},
                    {QStringLiteral("key"), d->m_pendingLogin.value(QStringLiteral("key"))},
                    {QStringLiteral("requestId"), d->m_pendingLogin.value(QStringLiteral("requestId"))},
                    {QStringLiteral("uid"), d->m_pendingLogin.value(QStringLiteral("uid"))},
                    {QStringLiteral("serverId"), d->m_serverInstance}},
        [this](const QJsonObject& reply) {
            d->m_pairStatusRun.finish();
            // A late answer for a login that has ended already changes nothing.
            if (SignIn::pendingStatus(d->m_pendingLogin) != SignIn::PendingStatus::Pending)
                return;
            const SignIn::PendingStatus status = SignIn::pendingStatus(reply.value(QStringLiteral("status")).toString());
            switch (status) {
            case SignIn::PendingStatus::Pending: {
                const bool confirmed = reply.value(QStringLiteral("confirmed")).toBool(false);
                if (confirmed != d->m_pendingLogin.value(QStringLiteral("confirmed")).toBool(false)) {
                    d->m_pendingLogin.insert(QStringLiteral("confirmed"), confirmed);
                    Q_EMIT pendingLoginChanged();
                }
                break;
            }
            case SignIn::PendingStatus::Approved: {
                // finishPending wipes the kept password; the new sign-in needs its own copy.
                QString password(d->m_keptPassword.constData(), d->m_keptPassword.size());
                const QString uid = d->m_pendingLogin.value(QStringLiteral("uid")).toString();
                d->finishPending(status);
                authenticateDevice(QStringLiteral("uid:") + uid, password, true, QByteArray(), QString());
                wipe(password);
                break;
            }
            case SignIn::PendingStatus::Rejected:
            case SignIn::PendingStatus::Expired:
            case SignIn::PendingStatus::Cancelled:
            case SignIn::PendingStatus::Revoked:
                d->finishPending(status);
                break;
            case SignIn::PendingStatus::None:
                break; // a status this client does not know: ask again on the next tick
            }
        },
        [this](const QString& code) {
            d->m_pairStatusRun.finish();
            if (SignIn::pendingStatus(d->m_pendingLogin) != SignIn::PendingStatus::Pending)
                return;
            // The server no longer knows the ticket or the request: it ran out.
            if (code == QLatin1String("unauthorized") || code == QLatin1String("invalid_pairing"))
                d->finishPending(SignIn::PendingStatus::Expired);
        });
}

void ChatClient::cancelPendingLogin()
{
    if (SignIn::pendingStatus(d->m_pendingLogin) != SignIn::PendingStatus::Pending)
        return;
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("pair_cancel")},
                    {QStringLiteral("ticket"), d->m_keptTicket},
                    {QStringLiteral("key"), d->m_pendingLogin.value(QStringLiteral("key"))},
                    {QStringLiteral("uid"), d->m_pendingLogin.value(QStringLiteral("uid"))},
                    {QStringLiteral("requestId"), d->m_pendingLogin.value(QStringLiteral("requestId"))},
                    {QStringLiteral("serverId"), d->m_serverInstance}},
        [this](const QJsonObject&) {
            if (SignIn::pendingStatus(d->m_pendingLogin) == SignIn::PendingStatus::Pending)
                d->finishPending(SignIn::PendingStatus::Cancelled);
        },
        // Perhaps decided meanwhile: the status the server reports settles it.
        [this](const QString&) { refreshLoginRequests(); });
}

void ChatClient::receiveLoginProof(QString uri)
{
    static const QRegularExpression offerForm(QStringLiteral("^[0-9a-f]{64}$"));
    const auto pending = [this](const char* name) { return d->m_pendingLogin.value(QLatin1String(name)).toString(); };

    PairingLink::Items items;
    bool accepted = SignIn::pendingStatus(d->m_pendingLogin) == SignIn::PendingStatus::Pending
                    && PairingLink::read(uri, kAuthority, items, kOfferPath) && items.size() == kOfferItems;
    if (accepted) {
        bool isNumber = false;
        qint64 expires = PairingLink::item(items, QStringLiteral("expires")).toLongLong(&isNumber);
        if (!isNumber)
            expires = 0;
        accepted = PairingLink::item(items, QStringLiteral("v")) == QLatin1String("2")
            && PairingLink::item(items, QStringLiteral("origin")) == endpointLabel()
            && PairingLink::item(items, QStringLiteral("serverId")) == d->m_serverInstance
            && PairingLink::item(items, QStringLiteral("key")) == pending("key") && PairingLink::item(items, QStringLiteral("uid")) == pending("uid")
            && PairingLink::item(items, QStringLiteral("requestId")) == pending("requestId")
            && offerForm.match(PairingLink::item(items, QStringLiteral("offer"))).hasMatch()
            && expires == JsonNumber::whole(d->m_pendingLogin.value(QStringLiteral("expires")), 0) && expires > Clock::nowSeconds();
    }
    if (!accepted) {
        report(tr("配对凭证已过期，或账号、设备及服务器不匹配。"));
        return;
    }

    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("pair_receive")},
                    {QStringLiteral("ticket"), d->m_keptTicket},
                    {QStringLiteral("uid"), PairingLink::item(items, QStringLiteral("uid"))},
                    {QStringLiteral("key"), PairingLink::item(items, QStringLiteral("key"))},
                    {QStringLiteral("serverId"), d->m_serverInstance},
                    {QStringLiteral("requestId"), PairingLink::item(items, QStringLiteral("requestId"))},
                    {QStringLiteral("offer"), PairingLink::item(items, QStringLiteral("offer"))}},
        [this](const QJsonObject&) {
            if (SignIn::pendingStatus(d->m_pendingLogin) != SignIn::PendingStatus::Pending)
                return;
            d->m_pendingLogin.insert(QStringLiteral("confirmed"), true);
            Q_EMIT pendingLoginChanged();
        },
        nullptr);
}

void ChatClient::Private::finishPending(SignIn::PendingStatus status)
{
    // Without a record there is no login to end, and none to make up.
    if (m_pendingLogin.isEmpty())
        return;
    stopPendingLogin();
    m_pendingLogin.insert(QStringLiteral("status"), SignIn::statusText(status));
    Q_EMIT q->pendingLoginChanged();
}

const QJsonObject& ChatClient::pendingLogin() const { return d->m_pendingLogin; }
