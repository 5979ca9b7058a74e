#include "core/chatclient.h"

#include "core/jsonnumber.h"
#include "messaging/history.h"
#include "messaging/records.h"

// Private messages come by paging the account's server sequence. A page is stored whole or not
// at all, and the cursor moves only with a committed page. A single envelope that does not open
// is the sender's doing, so it is skipped and passed over instead of holding the page back
// forever; only a page that breaks the order or names someone else is refused.

void ChatClient::syncPage()
{
    const qint64 cursor = JsonNumber::whole(m_store.value(QStringLiteral("after")), 0);
    const qint64 generation = m_contactsGeneration;
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("sync")}, {QStringLiteral("after"), cursor}},
        [this, cursor, generation](const QJsonObject& reply) {
            if (generation != m_contactsGeneration) {
                m_contactsRefreshInFlight = false;
                refresh();
                return;
            }
            const QJsonValue page = reply.value(QStringLiteral("messages"));
            if (!page.isArray()) {
                m_contactsRefreshInFlight = false;
                report(tr("消息页格式无效。"));
                return;
            }
            QJsonObject store = m_store;
            QJsonArray messages = store.value(QStringLiteral("messages")).toArray();
            QJsonArray outbox = store.value(QStringLiteral("outbox")).toArray();
            QJsonArray deferred = store.value(QStringLiteral("deferred")).toArray();
            const QJsonObject pins = store.value(QStringLiteral("pins")).toObject();
            qint64 running = cursor;
            // A long backlog would otherwise be scanned once per envelope.
            Records::Index positions(messages);

            for (const QJsonValue& value : page.toArray()) {
                const QJsonObject envelope = value.toObject();
                const qint64 seq = JsonNumber::whole(envelope.value(QStringLiteral("seq")), 0);
                const QString from = envelope.value(QStringLiteral("from")).toString();
                const QString to = envelope.value(QStringLiteral("to")).toString();
                const QString partner = from == m_uid ? to : from;
                if (seq <= running || (from != m_uid && to != m_uid)) {
                    m_contactsRefreshInFlight = false;
                    report(tr("消息身份或序号校验失败，已保留同步位置。"));
                    return;
                }
                const bool withdrawn = envelope.value(QStringLiteral("withdrawn")).toBool()
                                       || History::wasWithdrawn(store, QStringLiteral("private"), envelope);
                if (!withdrawn && isUnverifiedSender(envelope, pins.value(from).toString())) {
                    QJsonObject held = envelope;
                    held.insert(QStringLiteral("kind"), QStringLiteral("private"));
                    deferred.append(held);
                    running = seq;
                    continue;
                }
                QJsonObject record = withdrawn ? History::placeholder(envelope) : openPrivate(envelope, partner);
                if (record.isEmpty()) {
                    logEvent(QStringLiteral("sync rejected envelope seq %1 from %2").arg(seq).arg(from));
                    running = seq;
                    continue;
                }
                Records::stampFromServer(record, envelope, seq, withdrawn, from == m_uid);
                Records::file(messages, record, Records::Placement::AtEnd, Records::OnDuplicate::Replace, &store,
                              &positions);
                // Back from the server: whichever own device sent it, it is no longer waiting to go.
                if (from == m_uid)
                    Records::dropEntries(outbox, record.value(QStringLiteral("id")));
                running = seq;
            }

            // Every envelope taken moves the cursor; a page that moved nothing leaves the store as is.
            if (running != cursor) {
                store.insert(QStringLiteral("messages"), messages);
                store.insert(QStringLiteral("after"), running);
                store.insert(QStringLiteral("outbox"), outbox);
                store.insert(QStringLiteral("deferred"), deferred);
            }
            if (!commit(store)) {
                m_contactsRefreshInFlight = false;
                return;
            }
            if (m_uid.isEmpty())
                return;
            if (reply.value(QStringLiteral("more")).toBool() && cursor < running) {
                syncPage();
                return;
            }
            m_contactsRefreshInFlight = false;
            m_lastBackgroundError.clear();
            refreshConversationSignals();
            refreshTyping();
            flush();
        },
        [this](QString) { m_contactsRefreshInFlight = false; });
}
