/*
 * Fetches the message requests waiting for this account, opens each one, keeps the rows in the
 * store and hands out those still fit to show. A reply passes from refreshStrangers to
 * storeStrangerInbox, which works on copies and commits them together. Stored rows are pruned by
 * expireStrangers and filtered again by strangerRequests on each read. That read depends on
 * m_strangerInboxLoaded: rows kept from earlier stay hidden until a reply has been accepted.
 */
#include "core/chatclient_p.h"

#include "core/base64.h"
#include "core/clock.h"
#include "core/jsonnumber.h"
#include "messaging/records.h"

#include <QSet>

// The requests strangers wrote to this account. Each inbox reply replaces the stored list whole;
// every sender key is pinned on first sight, and a reply that shows another key for a pinned uid
// is dropped whole, so the server cannot slip a different sender under a known one.

namespace {

const QString kInbox = QStringLiteral("strangerInbox");

// A row without a usable expiry yields 0, which the callers here treat as already expired.
qint64 expiresOf(const QJsonObject& row)
{
    return JsonNumber::whole(row.value(QStringLiteral("expires")), 0);
}

}

void ChatClient::refreshStrangers()
{
    if (d->m_strangerInboxRun.inFlight() || d->m_uid.isEmpty() || !d->m_contactsLoaded)
        return;
    d->m_strangerInboxRun.begin();
    // Resolving a request invalidates the run in flight; the generation taken here lets the reply
    // notice that and be asked for again instead of stored.
    const qint64 generation = d->m_strangerInboxRun.generation();
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("stranger_inbox")}},
        [this, generation](const QJsonObject& reply) {
            // Must come before the restart below, since refreshStrangers returns at once while a
            // run is in flight.
            d->m_strangerInboxRun.finish();
            if (d->m_strangerInboxRun.restartDue(generation)) {
                refreshStrangers();
                return;
            }
            d->storeStrangerInbox(reply);
        },
        [this](QString) { d->m_strangerInboxRun.finish(); });
}

void ChatClient::Private::storeStrangerInbox(const QJsonObject& reply)
{
    const QJsonValue requests = reply.value(QStringLiteral("requests"));
    if (!requests.isArray()) {
        q->report(ChatClient::tr("陌生人请求列表无效。"));
        return;
    }

    QJsonObject store = m_store;
    QJsonObject pins = store.value(QStringLiteral("pins")).toObject();
    const qint64 now = Clock::nowSeconds();
    QJsonArray rows;
    for (const QJsonValue& value : requests.toArray()) {
        const QJsonObject r = value.toObject();
        const QString uid = r.value(QStringLiteral("uid")).toString();
        const QString key = r.value(QStringLiteral("key")).toString();
        // Pins grow inside this loop, so two rows of one reply giving the same uid different keys
        // fail here too. Returning leaves m_store untouched, because only the local copies have
        // changed.
        if (uid.isEmpty() || Base64::decodeStrict(key).size() != 32
            || (pins.contains(uid) && pins.value(uid).toString() != key)) {
            m_strangerInboxLoaded = false;
            Q_EMIT q->changed();
            q->report(ChatClient::tr("陌生人请求公钥无效。"));
            return;
        }
        pins.insert(uid, key);
        // Checked after pinning, so even an expired row pins its sender. With now at 1000, an
        // expiry of 1000 is dropped and 1001 is kept.
        if (expiresOf(r) <= now)
            continue;

        // The sender and recipient are this client's own binding, never the server's word.
        QJsonObject envelope = r;
        envelope.insert(QStringLiteral("from"), uid);
        envelope.insert(QStringLiteral("to"), m_uid);
        const QJsonObject message = q->openEnvelope(envelope, key);
        // A message that did not open is still listed, with empty text and valid false:
        // resolveStranger then refuses to accept it but can reject it.
        rows.append(QJsonObject{{QStringLiteral("uid"), uid},
                                {QStringLiteral("username"), r.value(QStringLiteral("username"))},
                                {QStringLiteral("key"), key},
                                {QStringLiteral("devices"), r.value(QStringLiteral("devices"))},
                                {QStringLiteral("id"), r.value(QStringLiteral("id"))},
                                {QStringLiteral("expires"), r.value(QStringLiteral("expires"))},
                                {QStringLiteral("text"), message.value(QStringLiteral("text")).toString()},
                                {QStringLiteral("valid"), !message.isEmpty()}});
    }

    store.insert(QStringLiteral("pins"), pins);
    store.insert(kInbox, rows);
    const bool wasLoaded = m_strangerInboxLoaded;
    const bool unchanged = store == m_store; // else commit announces it
    // Set before the commit so that listeners it notifies can already read the list; a failed
    // commit takes it back.
    m_strangerInboxLoaded = true;
    if (!q->commit(store)) {
        m_strangerInboxLoaded = false;
        return;
    }
    // The list became readable even when the stored copy did not change.
    if (!wasLoaded && unchanged)
        Q_EMIT q->changed();
    q->flushStrangers();
}

void ChatClient::expireStrangers()
{
    if (d->m_uid.isEmpty())
        return;
    QJsonArray inbox = d->m_store.value(kInbox).toArray();
    const qint64 now = Clock::nowSeconds();
    bool removed = false;
    // Runs backwards so that a removal shifts only rows already visited.
    for (qsizetype i = inbox.size() - 1; i >= 0; --i) {
        if (expiresOf(inbox.at(i).toObject()) <= now) {
            inbox.removeAt(i);
            removed = true;
        }
    }
    if (!removed)
        return;
    QJsonObject store = d->m_store;
    store.insert(kInbox, inbox);
    commit(store);
}

QJsonArray ChatClient::strangerRequests() const
{
    if (!d->m_contactsLoaded || !d->m_strangerInboxLoaded)
        return {};
    const QSet<QString> blockedUids = Records::blockedUids(blocked());
    const qint64 now = Clock::nowSeconds();
    QJsonArray shown;
    for (const QJsonValue& value : d->m_store.value(kInbox).toArray()) {
        const QJsonObject row = value.toObject();
        // Blocked senders are only hidden, so unblocking one shows a stored, unexpired request
        // again.
        if (expiresOf(row) > now && !blockedUids.contains(row.value(QStringLiteral("uid")).toString()))
            shown.append(row);
    }
    return shown;
}
