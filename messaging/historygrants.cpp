/*
 * Passes older message text to the account's other devices, one request at a time. grantCloudText
 * finds the first device and kind of history whose stored position lies below the server's limit
 * and asks what is lacking. answerHistoryNeeded seals the first listed message held here, and
 * advanceGrant stores the new position and schedules grantCloudText again. m_cloudGrantRun spans
 * the whole chain, so each path that ends it has to finish the run.
 */
#include "core/chatclient_p.h"

#include "core/jsonnumber.h"
#include "core/messagebox.h"
#include "messaging/cloudtext.h"
#include "messaging/visibleindex.h"

#include <QTimer>

// Text history for the account's devices that joined later: the server names the messages a
// device lacks, and this device re-seals the text of those it holds, one message per request, so
// that a position only moves past what was really granted or what this device cannot give.

namespace {

QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

}

void ChatClient::grantCloudText()
{
    // A message the index does not show counts as one this device cannot give once the sync is
    // past it, so a start before these lists are in could move a position past text that is held.
    if (d->m_cloudGrantRun.inFlight() || d->m_uid.isEmpty() || d->m_serverInstance.isEmpty() || !d->m_contactsLoaded || !d->m_groupsLoaded
        || !d->m_recallsLoaded)
        return;
    const QString ownKey = publicKey();
    const QJsonObject positions = d->m_store.value(QStringLiteral("grantPositions")).toObject();
    for (const QJsonValue& value : d->m_devices) {
        const QJsonObject row = value.toObject();
        const QString targetKey = text(row, "key");
        if (targetKey == ownKey || text(row, "status") != QLatin1String("active"))
            continue;
        // The server's list alone does not make a device the user's: history goes only to one
        // this account has confirmed.
        if (!trusts(d->m_uid, targetKey, d->m_accountKey))
            continue;
        for (const bool group : {false, true}) {
            const QString name = group ? QStringLiteral("group") : QStringLiteral("direct");
            // A device row without a limit reads as 0, which no position is below, so nothing is
            // requested for it.
            const qint64 before = JsonNumber::whole(row.value(QStringLiteral("historyBefore")).toObject().value(name), 0);
            const QString positionKey = name + u'/' + targetKey;
            const qint64 position = JsonNumber::whole(positions.value(positionKey), 0);
            if (position >= before)
                continue;
            d->m_cloudGrantRun.begin();
            rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("history_needed")},
                            {QStringLiteral("group"), group},
                            {QStringLiteral("targetKey"), targetKey},
                            {QStringLiteral("after"), position}},
                [this, group, targetKey, positionKey, position, before](const QJsonObject& reply) {
                    d->answerHistoryNeeded(group, targetKey, positionKey, position, before, reply);
                },
                [this](QString) { d->m_cloudGrantRun.finish(); });
            // One request per call. A finished kind has its position at the limit, so a later pass
            // falls through to the next kind or device.
            return;
        }
    }
}

void ChatClient::Private::answerHistoryNeeded(bool group, const QString& targetKey, const QString& positionKey,
                                     qint64 position, qint64 before, const QJsonObject& reply)
{
    const qint64 synced = JsonNumber::whole(m_store.value(group ? QStringLiteral("groupAfter") : QStringLiteral("after")), 0);
    const VisibleIndex* history = visibleIndex(group);
    for (const QJsonValue& value : reply.value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = value.toObject();
        const qint64 seq = JsonNumber::whole(item.value(QStringLiteral("seq")), 0);
        // With position 40 and limit 100, only seq 41 to 100 is considered.
        if (seq <= position || seq > before)
            continue;
        QJsonObject found;
        const QJsonArray candidates = history ? history->rowsWith(text(item, "from"), text(item, "id")) : QJsonArray();
        for (const QJsonValue& candidate : candidates) {
            const QJsonObject row = candidate.toObject();
            // Sender and id can match several rows; seq and conversation must agree too, and there
            // must be text to give.
            if (JsonNumber::whole(row.value(QStringLiteral("seq")), 0) == seq
                && CloudText::scopeFor(row, m_uid, group) == text(item, "scope")
                && !CloudText::textFields(row).isEmpty()) {
                found = row;
                break;
            }
        }
        if (found.isEmpty()) {
            // Not synced that far: the message may still come, so the position waits for it.
            if (synced < seq) {
                m_cloudGrantRun.finish();
                return;
            }
            // Synced past it without finding text: the item is skipped, and the position passes it
            // with the next grant or at the end of the page.
            continue;
        }

        // Purpose, seq and both device keys are sealed in with the text, not just named in the
        // request around it.
        QJsonObject payload = CloudText::payload(m_serverInstance, m_uid, group, found);
        payload.insert(QStringLiteral("purpose"), QStringLiteral("Zendra text grant v1"));
        payload.insert(QStringLiteral("seq"), seq);
        payload.insert(QStringLiteral("recipientKey"), targetKey);
        payload.insert(QStringLiteral("grantorKey"), q->publicKey());
        const QString box = MessageBox::seal(payload, CloudText::decode(targetKey), m_deviceKey);
        if (box.isEmpty()) {
            m_cloudGrantRun.finish();
            return;
        }
        q->rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("history_grant")},
                        {QStringLiteral("group"), group},
                        {QStringLiteral("seq"), seq},
                        {QStringLiteral("targetKey"), targetKey},
                        {QStringLiteral("box"), box}},
            [this, positionKey, position, before, seq](const QJsonObject&) {
                advanceGrant(positionKey, position, before, seq);
            },
            [this](QString) { m_cloudGrantRun.finish(); });
        // The rest of the page is dropped; the next request starts after the seq just granted.
        return;
    }
    // Reached when no item on the page could be given. The last page moves the position straight
    // to the limit, which closes this kind for the device.
    const bool more = reply.value(QStringLiteral("more")).toBool();
    advanceGrant(positionKey, position, before, more ? JsonNumber::whole(reply.value(QStringLiteral("next")), 0) : before);
}

void ChatClient::Private::advanceGrant(const QString& positionKey, qint64 start, qint64 before, qint64 value)
{
    // Must come before the restart below, since grantCloudText returns at once while a run is in
    // flight.
    m_cloudGrantRun.finish();
    // Without progress the same page would be requested again without end.
    if (value <= start)
        return;
    QJsonObject store = m_store;
    QJsonObject positions = store.value(QStringLiteral("grantPositions")).toObject();
    // With a limit of 100, a value of 130 is stored as 100.
    positions.insert(positionKey, qMin(value, before));
    store.insert(QStringLiteral("grantPositions"), positions);
    if (!q->commit(store))
        return;
    // The session may change before the timer fires; the restart then belongs to nobody and is
    // dropped.
    const qint64 generation = m_sessionGeneration;
    QTimer::singleShot(0, q, [this, generation] {
        if (generation == m_sessionGeneration)
            q->grantCloudText();
    });
}
