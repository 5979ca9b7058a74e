/*
 * Decides which device keys of an account may be used, and lists those a user still has to compare
 * by hand. trusts is the one test behind both the pending list and the roster check. verifyRoster
 * refuses a profile holding an untrusted device and parks it in m_awaitingVerification, from where
 * unverifiedDevices turns it into rows. verificationDevices adds the contacts' other devices,
 * verifyPeerDevice accepts only a pair found in that list, and trustKey commits it to the store's
 * verifiedDevices, which trusts reads next time.
 */
#include "core/chatclient_p.h"

#include "core/base64.h"
#include "core/clock.h"
#include "core/jsonnumber.h"
#include "messaging/history.h"
#include "messaging/records.h"

#include <QSet>

// Trust on first sight for an account's first device (its pinned account key), explicit
// confirmation of the full public key for every further one.

namespace {

QJsonArray roster(const QJsonObject& profile)
{
    return profile.value(QStringLiteral("devices")).toArray();
}

// Empty when the account has no pin, which callers must tell apart from a pin that differs.
QString pinOf(const QJsonObject& store, const QString& uid)
{
    return store.value(QStringLiteral("pins")).toObject().value(uid).toString();
}

bool confirmed(const QJsonObject& store, const QString& uid, const QString& deviceKey)
{
    return store.value(QStringLiteral("verifiedDevices"))
        .toObject()
        .value(uid)
        .toArray()
        .contains(QJsonValue(deviceKey));
}

// The newline keeps the two parts apart: without it "ab" + "c" and "a" + "bc" would be one entry.
// A canonical Base64 key holds no newline itself.
QString rowKey(const QString& uid, const QString& deviceKey)
{
    return uid + u'\n' + deviceKey;
}

}

// The form is checked first, so a malformed key is refused even when it equals accountKey.
// accountKey is taken as given and not compared with the pin here; verifyRoster does that before
// it calls.
bool ChatClient::trusts(const QString& uid, const QString& deviceKey, const QString& accountKey) const
{
    if (Base64::decodeKey(deviceKey, Base64::Spelling::Canonical).isEmpty())
        return false;
    if (deviceKey == accountKey)
        return true;
    if (uid == d->m_uid && deviceKey == publicKey())
        return true;
    return confirmed(d->m_store, uid, deviceKey);
}

bool ChatClient::Private::trustKey(const QString& uid, const QString& deviceKey)
{
    QJsonObject store = m_store;
    QJsonObject verified = store.value(QStringLiteral("verifiedDevices")).toObject();
    QJsonArray keys = verified.value(uid).toArray();
    if (!keys.contains(QJsonValue(deviceKey)))
        keys.append(deviceKey);
    // toObject() and toArray() return copies, so the list has to be put back at each level or the
    // new key would be lost.
    verified.insert(uid, keys);
    store.insert(QStringLiteral("verifiedDevices"), verified);
    if (!q->commit(store))
        return false;
    // Envelopes held back from this device can be filed now.
    q->refreshRecalls();
    return true;
}

QJsonArray ChatClient::unverifiedDevices() const
{
    const QSet<QString> blockedUids = Records::blockedUids(blocked());

    QJsonArray rows;
    // Shared by all the visits below: a device met as a friend and again as a group member gives
    // one row, with the username of the first profile that named it.
    QSet<QString> listed;
    const auto visit = [&](const QJsonObject& profile) {
        const QString uid = profile.value(QStringLiteral("uid")).toString();
        const QString accountKey = profile.value(QStringLiteral("key")).toString();
        if (uid.isEmpty() || blockedUids.contains(uid))
            return;
        for (const QJsonValue& device : roster(profile)) {
            const QString key = device.toString();
            if (Base64::decodeKey(key, Base64::Spelling::Canonical).isEmpty() || trusts(uid, key, accountKey) || listed.contains(rowKey(uid, key)))
                continue;
            listed.insert(rowKey(uid, key));
            QJsonObject row{{QStringLiteral("uid"), uid}, {QStringLiteral("key"), key}};
            if (profile.contains(QStringLiteral("username")))
                row.insert(QStringLiteral("username"), profile.value(QStringLiteral("username")).toString());
            rows.append(row);
        }
    };
    const auto visitAll = [&](const QJsonArray& profiles) {
        for (const QJsonValue& profile : profiles)
            visit(profile.toObject());
    };

    QJsonObject own = ownProfile();
    if (const QString name = d->m_store.value(QStringLiteral("ownUsername")).toString(); !name.isEmpty())
        own.insert(QStringLiteral("username"), name);
    visit(own);
    visitAll(d->m_store.value(QStringLiteral("friends")).toArray());
    visitAll(d->m_store.value(QStringLiteral("requests")).toArray());
    visitAll(d->m_store.value(QStringLiteral("strangerInbox")).toArray());
    for (const QJsonValue& group : d->m_store.value(QStringLiteral("groups")).toArray())
        visitAll(group.toObject().value(QStringLiteral("members")).toArray());
    visitAll(d->m_awaitingVerification);

    const qint64 now = Clock::nowSeconds();
    for (const QJsonValue& value : d->m_store.value(QStringLiteral("deferred")).toArray()) {
        const QJsonObject row = value.toObject();
        const qint64 disappears = JsonNumber::whole(row.value(QStringLiteral("disappears")), 0);
        // Zero means no expiry. With now at 1000, a row that disappears at 1000 is skipped and one
        // at 1001 still counts.
        if (disappears != 0 && disappears <= now)
            continue;
        if (History::wasWithdrawn(d->m_store, row.value(QStringLiteral("kind")).toString(), row))
            continue;
        const QString from = row.value(QStringLiteral("from")).toString();
        // A deferred row carries no profile, so one is built with the pin as account key: a sender
        // using its pinned key gives no row. Without a pin the account key is empty and matches no
        // valid device key.
        visit(QJsonObject{{QStringLiteral("uid"), from},
                          {QStringLiteral("key"), pinOf(d->m_store, from)},
                          {QStringLiteral("devices"), QJsonArray{row.value(QStringLiteral("senderKey"))}}});
    }
    return rows;
}

QJsonArray ChatClient::verificationDevices() const
{
    // Pending devices come first and seed the set, so the loop over friends adds only devices not
    // already shown. Only the rows added there carry "verified" and "changed".
    QJsonArray rows = unverifiedDevices();
    QSet<QString> listed;
    for (const QJsonValue& row : rows) {
        const QJsonObject r = row.toObject();
        listed.insert(rowKey(r.value(QStringLiteral("uid")).toString(), r.value(QStringLiteral("key")).toString()));
    }

    for (const QJsonValue& value : friends()) {
        const QJsonObject contact = value.toObject();
        const QString uid = contact.value(QStringLiteral("uid")).toString();
        const QString pin = pinOf(d->m_store, uid);
        // A contact without a pin does not count as changed; there is nothing to compare with.
        const bool changedKey = !pin.isEmpty() && pin != contact.value(QStringLiteral("key")).toString();
        for (const QJsonValue& device : roster(contact)) {
            const QString key = device.toString();
            if (Base64::decodeKey(key, Base64::Spelling::Canonical).isEmpty() || listed.contains(rowKey(uid, key)))
                continue;
            listed.insert(rowKey(uid, key));
            QJsonObject row{{QStringLiteral("uid"), uid},
                            {QStringLiteral("key"), key},
                            {QStringLiteral("verified"), confirmed(d->m_store, uid, key)},
                            {QStringLiteral("changed"), changedKey}};
            if (contact.contains(QStringLiteral("username")))
                row.insert(QStringLiteral("username"), contact.value(QStringLiteral("username")).toString());
            rows.append(row);
        }
    }
    return rows;
}

void ChatClient::verifyPeerDevice(QString uid, QString deviceKey)
{
    for (const QJsonValue& value : verificationDevices()) {
        const QJsonObject row = value.toObject();
        if (row.value(QStringLiteral("uid")).toString() != uid || row.value(QStringLiteral("key")).toString() != deviceKey)
            continue;
        // An already confirmed device may be named again: trustKey adds no duplicate but still
        // commits.
        if (d->trustKey(uid, deviceKey))
            refresh();
        return;
    }
    report(tr("输入的完整公钥与待核对设备不符。"));
}

bool ChatClient::verifyRoster(const QJsonObject& profile)
{
    const QString accountKey = profile.value(QStringLiteral("key")).toString();
    const QString uid = profile.value(QStringLiteral("uid")).toString();
    const QJsonArray devices = roster(profile);
    const QJsonObject pins = d->m_store.value(QStringLiteral("pins")).toObject();

    // A missing pin passes, which is the trust on first sight; a pin that differs refuses the
    // whole profile. Nothing is pinned here.
    if (uid.isEmpty() || Base64::decodeKey(accountKey, Base64::Spelling::Canonical).isEmpty() || devices.isEmpty()
        || (pins.contains(uid) && pins.value(uid).toString() != accountKey)) {
        report(tr("设备名单缺失或原始公钥已变更，请刷新并核对身份。"));
        return false;
    }

    QSet<QString> seen;
    for (const QJsonValue& device : devices) {
        const QString key = device.toString();
        // One malformed or repeated key refuses the entire roster rather than just that entry.
        if (Base64::decodeKey(key, Base64::Spelling::Canonical).isEmpty() || seen.contains(key)) {
            report(tr("设备名单无效。"));
            return false;
        }
        seen.insert(key);
        if (trusts(uid, key, accountKey))
            continue;
        // The whole profile is compared, so an identical one is not queued twice, while one with a
        // further device is. It is queued before changed() so that a listener asking for
        // unverifiedDevices already sees it. The loop stops at the first untrusted device, but the
        // queued profile brings the others into that list too.
        if (!d->m_awaitingVerification.contains(profile))
            d->m_awaitingVerification.append(profile);
        Q_EMIT changed();
        report(tr("请先独立核对账号 %1 新设备的完整公钥。").arg(uid));
        return false;
    }
    return true;
}
