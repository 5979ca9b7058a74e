/*
 * Turns a message into sealed boxes for its recipients and turns received envelopes back into
 * message objects. Sealing runs through sealRecipients, which checks the device lists first, then
 * encrypts, then measures the result. Opening starts in openingOf, which picks the sender's key
 * and the member values a box must repeat; MessageBox::openBox then compares them. releaseDeferred
 * retries parked rows on a copy of the store and commits that copy when it changed. Pinned account
 * keys in the store steer the opening side.
 */
#include "core/chatclient_p.h"

#include "core/base64.h"
#include "core/clock.h"
#include "core/jsonnumber.h"
#include "core/messagebox.h"
#include "core/wirelimits.h"
#include "messaging/history.h"
#include "messaging/records.h"

#include <QJsonDocument>
#include <QSet>

// A message leaves sealed once for every device that may read it, the sender's own account
// included, and only while every one of those devices is trusted. What comes back is opened only
// when it is bound to this device and to a sending device this client trusts.

namespace {

QJsonArray roster(const QJsonObject& profile)
{
    return profile.value(QStringLiteral("devices")).toArray();
}

// The account is still only its first device.
bool singleDevice(const QJsonObject& profile)
{
    const QJsonArray devices = roster(profile);
    return devices.size() == 1 && devices.at(0) == profile.value(QStringLiteral("key"));
}

// The pinned account key of `uid`; `fallback` only for an account never pinned.
QString accountKeyOf(const QJsonObject& store, const QString& uid, const QJsonValue& fallback)
{
    const QJsonObject pins = store.value(QStringLiteral("pins")).toObject();
    // A pin that exists but is not a string yields an empty key, not the fallback, so a damaged
    // pin cannot let the envelope supply its own key.
    return pins.contains(uid) ? pins.value(uid).toString() : fallback.toString();
}

}

bool ChatClient::sealPrivate(QJsonObject& out, const QJsonObject& message, const QJsonObject& peer)
{
    // With oneself as peer the own profile stays the only recipient; listing it twice would make
    // sealRecipients skip both copies in the single-box form.
    QJsonArray recipients{ownProfile()};
    if (peer.value(QStringLiteral("uid")).toString() != d->m_uid)
        recipients.append(peer);
    return sealRecipients(out, message, recipients, false);
}

bool ChatClient::sealRecipients(QJsonObject& out, const QJsonObject& message, const QJsonArray& recipients,
                                bool forceAccounts)
{
    const QString ownDevice = publicKey();
    bool allSingle = true;
    bool listsThisDevice = false;
    // This pass finishes before anything is encrypted, because one failed roster stops the whole
    // message and one multi-device account changes the form for all recipients.
    for (const QJsonValue& value : recipients) {
        const QJsonObject profile = value.toObject();
        if (!verifyRoster(profile))
            return false;
        allSingle = allSingle && singleDevice(profile);
        if (profile.value(QStringLiteral("uid")).toString() == d->m_uid && !ownDevice.isEmpty()
            && roster(profile).contains(QJsonValue(ownDevice)))
            listsThisDevice = true;
    }
    // A device list that lacks this device is stale: sealing by it would leave devices out.
    if (!listsThisDevice) {
        report(tr("本机不在最新设备名单，请刷新。"));
        return false;
    }

    // There are three forms: one `box` string, `boxes` by uid, or `boxes` by uid and device key.
    // With an own account of two devices and a peer of one, allSingle is false and three boxes are
    // made, each under its uid and device.
    const bool perDevice = !allSingle;
    const bool singleBox = !forceAccounts && allSingle;
    const bool withRecovery = !d->m_recoveryKey.isEmpty() && !message.contains(QStringLiteral("attachment"))
                              && !message.contains(QStringLiteral("kind"));

    QJsonObject boxes;
    for (const QJsonValue& value : recipients) {
        const QJsonObject profile = value.toObject();
        const QString uid = profile.value(QStringLiteral("uid")).toString();
        // One box between the two first devices: the peer's. The own account reads it with the
        // peer's key, so it needs no box of its own (the self-chat has only the own profile).
        if (singleBox && recipients.size() > 1 && uid == d->m_uid)
            continue;
        QJsonObject perUid = boxes.value(uid).toObject();
        for (const QJsonValue& device : roster(profile)) {
            const QString deviceKey = device.toString();
            QJsonObject body = message;
            if (withRecovery)
                body.insert(QStringLiteral("authorRecovery"), d->m_recoveryKey);
            if (forceAccounts)
                body.insert(QStringLiteral("to"), uid);
            if (perDevice) {
                // openingOf sets the same three members from the receiver's own view, and openBox
                // refuses a difference, so a box sealed for one device does not open as another's.
                body.insert(QStringLiteral("fromDevice"), ownDevice);
                body.insert(QStringLiteral("toDevice"), deviceKey);
                body.insert(QStringLiteral("recipientUid"), uid);
            }
            const QString box = MessageBox::seal(body, Base64::decodeKey(deviceKey, Base64::Spelling::Canonical), d->m_deviceKey);
            // A device key that does not decode to 32 bytes makes seal return empty, so one bad
            // key fails the whole message instead of silently leaving a device out.
            if (box.isEmpty() || box.size() > WireLimits::kMaxBoxChars) {
                report(tr("消息加密失败或长度过大。"));
                return false;
            }
            if (singleBox)
                out.insert(QStringLiteral("box"), box);
            else if (perDevice)
                perUid.insert(deviceKey, box);
            else
                boxes.insert(uid, box);
        }
        if (perDevice)
            boxes.insert(uid, perUid);
    }
    if (!singleBox)
        out.insert(QStringLiteral("boxes"), boxes);

    // The size counts whatever the caller had already put in `out` as well, and a size equal to
    // the limit is refused. On this failure `out` already holds the boxes, so it must not be sent.
    if (QJsonDocument(out).toJson(QJsonDocument::Compact).size() >= WireLimits::kMaxEnvelopeBytes) {
        report(tr("设备信封总大小超过上限，请缩短正文。"));
        return false;
    }
    return true;
}

bool ChatClient::isUnverifiedSender(const QJsonObject& envelope, const QString& accountKey) const
{
    if (!envelope.value(QStringLiteral("multi")).toBool())
        return false;
    return !trusts(envelope.value(QStringLiteral("from")).toString(),
                   envelope.value(QStringLiteral("senderKey")).toString(), accountKey);
}

ChatClient::Private::Opening ChatClient::Private::openingOf(const QJsonObject& envelope, const QString& key) const
{
    // The envelope is the base of the expected values, and senderKey stays empty until the end, so
    // the early return for an untrusted device reads as a refusal in openEnvelope.
    Opening opening{envelope, {}};
    QString openingKey = key;
    if (envelope.value(QStringLiteral("multi")).toBool()) {
        const QString from = envelope.value(QStringLiteral("from")).toString();
        const QString senderKey = envelope.value(QStringLiteral("senderKey")).toString();
        if (!q->trusts(from, senderKey, accountKeyOf(m_store, from, envelope.value(QStringLiteral("key")))))
            return opening;
        opening.expected.insert(QStringLiteral("fromDevice"), senderKey);
        opening.expected.insert(QStringLiteral("toDevice"), q->publicKey());
        opening.expected.insert(QStringLiteral("recipientUid"), m_uid);
        openingKey = senderKey;
    } else {
        // Device members come only from this client's own binding, never from the server.
        for (const char* member : {"fromDevice", "toDevice", "recipientUid"})
            opening.expected.remove(QLatin1String(member));
    }
    opening.senderKey = Base64::decodeKey(openingKey, Base64::Spelling::Canonical);
    return opening;
}

ChatClient::Private::Opening ChatClient::Private::privateOpeningOf(const QJsonObject& envelope, const QString& uid) const
{
    return openingOf(envelope, accountKeyOf(m_store, uid, envelope.value(QStringLiteral("key"))));
}

QJsonObject ChatClient::openEnvelope(const QJsonObject& envelope, const QString& key) const
{
    const Private::Opening opening = d->openingOf(envelope, key);
    if (opening.senderKey.isEmpty())
        return {};
    return MessageBox::openBox(opening.expected, opening.senderKey, d->m_deviceKey);
}

QJsonObject ChatClient::openPrivate(const QJsonObject& envelope, const QString& uid) const
{
    // The key follows `uid`, not `from`: both ends of a crypto_box pair derive the same shared
    // key, so the one box of an own message opens with the peer's key.
    return openEnvelope(envelope, accountKeyOf(d->m_store, uid, envelope.value(QStringLiteral("key"))));
}

void ChatClient::releaseDeferred()
{
    QJsonObject store = d->m_store;
    QJsonArray deferred = store.value(QStringLiteral("deferred")).toArray();
    if (deferred.isEmpty() || !historyReady())
        return;

    const QSet<QString> blockedUids = Records::blockedUids(blocked());
    const qint64 now = Clock::nowSeconds();

    // `i` moves only past rows that stay, since removeAt shifts the next row into place: if row 0
    // stays and row 1 goes, old row 2 is read at index 1.
    qsizetype i = 0;
    while (i < deferred.size()) {
        const QJsonObject row = deferred.at(i).toObject();
        const QString kind = row.value(QStringLiteral("kind")).toString();
        const QString from = row.value(QStringLiteral("from")).toString();
        // 0 stands for no deadline. The deadline second itself already counts as expired:
        // disappears 1000 with now 1000 drops the row.
        const qint64 disappears = JsonNumber::whole(row.value(QStringLiteral("disappears")), 0);
        if (blockedUids.contains(from)
            || (kind == QLatin1String("private") && blockedUids.contains(row.value(QStringLiteral("to")).toString()))
            || (disappears >= 1 && now >= disappears) || History::wasWithdrawn(store, kind, row)) {
            deferred.removeAt(i);
            continue;
        }

        const QString accountKey = accountKeyOf(store, from, row.value(QStringLiteral("key")));
        // An untrusted sender or a box that does not open leaves the row queued, so a later call
        // can try it again once trust or keys have changed.
        if (isUnverifiedSender(row, accountKey)) {
            ++i;
            continue;
        }
        QJsonObject message = openEnvelope(row, accountKey);
        if (message.isEmpty()) {
            ++i;
            continue;
        }
        message.insert(QStringLiteral("seq"), row.value(QStringLiteral("seq")));
        message.insert(QStringLiteral("created"), row.value(QStringLiteral("created")));
        Records::setStatus(message, Records::arrived(from == d->m_uid));

        const QString listKey = Records::listKey(kind == QLatin1String("group"));
        QJsonArray list = store.value(listKey).toArray();
        if (Records::file(list, message, Records::Placement::BeforeLaterSeq, Records::OnDuplicate::Keep, &store)
            == Records::Filed::Added)
            store.insert(listKey, list);
        // The row leaves the queue even when filing found a duplicate; otherwise it would be
        // opened again on each call.
        deferred.removeAt(i);
    }

    store.insert(QStringLiteral("deferred"), deferred);
    if (store != d->m_store)
        commit(store);
}
