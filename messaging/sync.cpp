#include "core/chatclient_p.h"

#include "core/jsonnumber.h"
#include "core/storejson.h"
#include "messaging/history.h"
#include "messaging/records.h"

#include <optional>

// Private messages come by paging the account's server sequence. A page is stored whole or not
// at all, and the cursor moves only with a committed page. A single envelope that does not open
// is the sender's doing, so it is skipped and passed over instead of holding the page back
// forever; only a page that breaks the order or names someone else is refused.
//
// A reply goes: overtaken by a contacts change? start over; then each envelope is taken
// (deferred, filed, or skipped) or refuses the page; then the page is committed with its cursor;
// then the next page, or the end-of-sync signals.

// The copy of the store one reply works on, and how far it got.
struct ChatClient::SyncPage {
    QJsonObject store;
    QJsonArray messages;
    QJsonArray outbox;
    QJsonArray deferred;
    QJsonObject pins;
    // A long backlog would otherwise be scanned once per envelope; made with the first record
    // filed, so a page that brings nothing does not index the whole history.
    std::optional<Records::Index> positions;
    qint64 running = 0;       // the seq of the last envelope taken
};

struct ChatClient::SyncPositions {
    QJsonArray rows; // held, so that any other change to the stored list detaches from it
    Records::Index index;
};

void ChatClient::syncPage()
{
    const qint64 cursor = JsonNumber::whole(d->m_store.value(QStringLiteral("after")), 0);
    const qint64 generation = d->m_contactsRefreshRun.generation();
    d->m_pagedReads.start(QStringLiteral("sync"));
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("sync")}, {QStringLiteral("after"), cursor}},
        [this, cursor, generation](const QJsonObject& reply) { d->answerSync(cursor, generation, reply); },
        [this](QString) { d->m_contactsRefreshRun.finish(); });
}

void ChatClient::Private::answerSync(qint64 cursor, qint64 generation, const QJsonObject& reply)
{
    if (m_contactsRefreshRun.restartDue(generation)) {
        q->refresh();
        return;
    }
    const QJsonValue envelopes = reply.value(QStringLiteral("messages"));
    if (!envelopes.isArray()) {
        m_contactsRefreshRun.finish();
        q->report(ChatClient::tr("消息页格式无效。"));
        return;
    }

    const QJsonArray stored = m_store.value(QStringLiteral("messages")).toArray();
    SyncPage page{m_store,
                  stored,
                  m_store.value(QStringLiteral("outbox")).toArray(),
                  m_store.value(QStringLiteral("deferred")).toArray(),
                  m_store.value(QStringLiteral("pins")).toObject(),
                  std::nullopt,
                  cursor};
    // Indexing a long history again for every page would cost more than the page itself.
    if (m_syncPositions && StoreJson::identical(m_syncPositions->rows, stored))
        page.positions.emplace(std::move(m_syncPositions->index));
    m_syncPositions.reset();
    for (const QJsonValue& value : envelopes.toArray()) {
        if (!takeEnvelope(page, value.toObject())) {
            m_contactsRefreshRun.finish();
            q->report(ChatClient::tr("消息身份或序号校验失败，已保留同步位置。"));
            return;
        }
    }

    // Every envelope taken moves the cursor; a page that moved nothing leaves the store as is.
    QJsonObject store = page.store;
    if (page.running != cursor) {
        store.insert(QStringLiteral("messages"), page.messages);
        store.insert(QStringLiteral("after"), page.running);
        store.insert(QStringLiteral("outbox"), page.outbox);
        store.insert(QStringLiteral("deferred"), page.deferred);
    }
    if (!q->commit(store)) {
        m_contactsRefreshRun.finish();
        return;
    }
    if (m_uid.isEmpty())
        return;
    // Past the bound the run ends here as if it were done; the next refresh goes on from the cursor.
    if (reply.value(QStringLiteral("more")).toBool() && cursor < page.running && q->followPage(QStringLiteral("sync"))) {
        if (page.positions)
            m_syncPositions = std::make_shared<SyncPositions>(SyncPositions{page.messages, std::move(*page.positions)});
        q->syncPage();
        return;
    }
    m_contactsRefreshRun.finish();
    m_lastBackgroundError.clear();
    q->refreshConversationSignals();
    q->refreshTyping();
    q->flush();
}

bool ChatClient::Private::takeEnvelope(SyncPage& page, const QJsonObject& envelope)
{
    const qint64 seq = JsonNumber::whole(envelope.value(QStringLiteral("seq")), 0);
    const QString from = envelope.value(QStringLiteral("from")).toString();
    const QString to = envelope.value(QStringLiteral("to")).toString();
    const QString partner = from == m_uid ? to : from;
    if (seq <= page.running || (from != m_uid && to != m_uid))
        return false;

    const bool withdrawn = envelope.value(QStringLiteral("withdrawn")).toBool()
                           || History::wasWithdrawn(page.store, QStringLiteral("private"), envelope);
    if (!withdrawn && q->isUnverifiedSender(envelope, page.pins.value(from).toString())) {
        QJsonObject held = envelope;
        held.insert(QStringLiteral("kind"), QStringLiteral("private"));
        page.deferred.append(held);
        page.running = seq;
        return true;
    }
    QJsonObject record = withdrawn ? History::placeholder(envelope) : q->openPrivate(envelope, partner);
    if (record.isEmpty()) {
        q->logEvent(QStringLiteral("sync rejected envelope seq %1 from %2").arg(seq).arg(from));
        page.running = seq;
        return true;
    }
    Records::stampFromServer(record, envelope, seq, withdrawn, from == m_uid);
    if (!page.positions)
        page.positions.emplace(page.messages);
    Records::file(page.messages, record, Records::Placement::AtEnd, Records::OnDuplicate::Replace, &page.store,
                  &*page.positions);
    // Back from the server: whichever own device sent it, it is no longer waiting to go.
    if (from == m_uid)
        Records::dropEntries(page.outbox, record.value(QStringLiteral("id")));
    page.running = seq;
    return true;
}
