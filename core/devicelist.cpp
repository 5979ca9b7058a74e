/*
 * Fetches the account's device list, checks and annotates each row, and keeps the result in
 * d->m_devices, which the profile, the getter and the approval lookup read. Approving or revoking
 * goes to the server first and then fetches the list again, rather than editing it locally. A list
 * that does not show this device as active ends the session.
 */
#include "core/chatclient_p.h"

#include "core/base64.h"
#include "core/jsonnumber.h"

#include <QTimer>

// The own account's devices as the server lists them. Every outgoing message is also sealed to
// the active ones, so the list is taken whole or not at all.

namespace {

bool isDeviceKey(const QString& text)
{
    return Base64::decodeCanonical(text).size() == 32;
}

}

QJsonObject ChatClient::ownProfile() const
{
    // Only active rows give their key; pending or revoked devices stay out of the profile.
    QJsonArray active;
    for (const QJsonValue& value : d->m_devices) {
        const QJsonObject row = value.toObject();
        if (row.value(QStringLiteral("status")).toString() == QLatin1String("active"))
            active.append(row.value(QStringLiteral("key")));
    }
    return QJsonObject{{QStringLiteral("uid"), d->m_uid},
                       {QStringLiteral("key"), d->m_accountKey},
                       {QStringLiteral("recoveryKey"), d->m_recoveryKey},
                       {QStringLiteral("devices"), active}};
}

QJsonArray ChatClient::devices() const
{
    return d->m_devices;
}

void ChatClient::refreshDevices()
{
    if (d->m_uid.isEmpty() || !d->m_deviceListRun.begin())
        return;
    // The guard is released first in the reply handler, so none of the early returns below can
    // leave it held and block later refreshes.
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("device_list")}, {QStringLiteral("pairingVersion"), 2}},
        [this](const QJsonObject& reply) {
            // A start turned away while this was under way asks again once this list is taken.
            if (d->m_deviceListRun.finish())
                QTimer::singleShot(0, this, [this] { refreshDevices(); });
            const QString own = publicKey();
            QJsonArray list;
            bool activeHere = false;
            for (const QJsonValue& value : reply.value(QStringLiteral("devices")).toArray()) {
                QJsonObject row = value.toObject();
                const QString key = row.value(QStringLiteral("key")).toString();
                // One bad key drops the whole reply: d->m_devices is not yet assigned, so the
                // previous list stays in force.
                if (!isDeviceKey(key)) {
                    report(tr("设备公钥无效。"));
                    return;
                }
                const bool current = key == own;
                // Set after the server's own members, so a reply cannot supply its own "id",
                // "current" or "label".
                row.insert(QStringLiteral("id"), key);
                row.insert(QStringLiteral("current"), current);
                row.insert(QStringLiteral("label"), QString());
                if (current && row.value(QStringLiteral("status")).toString() == QLatin1String("active"))
                    activeHere = true;
                list.append(row);
            }
            // A missing or empty "devices" array ends up here too, because the loop then never
            // finds this device.
            if (!activeHere) {
                clearSession();
                Q_EMIT changed();
                report(tr("本机已撤销，请从受信设备核对。"));
                return;
            }
            if (list == d->m_devices)
                return;
            // Taken before the assignment, to signal login requests only when the new list alters
            // them.
            const QJsonArray requestsBefore = loginRequests();
            d->m_devices = list;
            if (loginRequests() != requestsBefore)
                Q_EMIT loginRequestsChanged();
            Q_EMIT changed();
        },
        [this](const QString&) { d->m_deviceListRun.finish(); });
}

void ChatClient::approveDevice(QString key)
{
    // Works from the last fetched list, so a key that is not pending there sends nothing and ends
    // in the report below.
    for (const QJsonValue& value : d->m_devices) {
        const QJsonObject row = value.toObject();
        if (row.value(QStringLiteral("key")).toString() != key
            || row.value(QStringLiteral("status")).toString() != QLatin1String("pending"))
            continue;
        // Version 2 rows are approved by request id; a row without a version reads as 0 and takes
        // the direct request by key.
        if (JsonNumber::whole(row.value(QStringLiteral("pairingVersion")), 0) == 2) {
            approveLoginRequest(row.value(QStringLiteral("requestId")).toString());
            return;
        }
        QJsonObject request{{QStringLiteral("op"), QStringLiteral("device_approve")}, {QStringLiteral("key"), key}};
        if (row.contains(QStringLiteral("pairingNonce")))
            request.insert(QStringLiteral("pairingNonce"), row.value(QStringLiteral("pairingNonce")));
        rpc(
            request,
            [this, key](const QJsonObject&) {
                // Trusted at once, so the new device's first messages are not held back.
                d->trustKey(d->m_uid, key);
                refreshDevices();
            },
            nullptr);
        return;
    }
    report(tr("请选择待批准设备。"));
}

void ChatClient::revokeDevice(QString key)
{
    if (d->m_uid.isEmpty() || !isDeviceKey(key)) {
        report(tr("设备无效。"));
        return;
    }
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("device_revoke")}, {QStringLiteral("key"), key}},
        [this, key](const QJsonObject&) {
            // Revoking this very device ends the session at once instead of asking for the list
            // again.
            if (key == publicKey()) {
                clearSession();
                Q_EMIT changed();
                return;
            }
            refreshDevices();
        },
        nullptr);
}
