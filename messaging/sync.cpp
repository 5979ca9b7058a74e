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
// A reply goes: overtaken by a contacts change? start over; then, when it says there is more,
// the page after its last envelope is asked for at once, and the reply is held until that
// request is out, so the server builds the next page while this one is opened and filed; then
// each envelope is taken (deferred, filed, or skipped) or refuses the page; then the page is
// committed with its cursor; then the next page's answer, or the end-of-sync signals. A refused
// or uncommitted page drops what was asked ahead; so does a contacts change (through the
// generation the answer carries) and the session reset.

namespace {

// How long a page waits for the request asked ahead of it to go out; past that the page is taken
// anyway, and the request merely overlaps less.
constexpr int LongestHoldMs = 100;

}

// One "sync" request of a run and, once it came, its answer.
struct ChatClient::Private::SyncAsk {
    qint64 after = 0;
    qint64 generation = 0;           // of the contacts refresh, when it was asked
    std::optional<QJsonObject> reply;
    bool failed = false;
    bool taking = false;
};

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
    d->dropSync();
    d->askSync(JsonNumber::whole(d->m_store.value(QStringLiteral("after")), 0));
}

void ChatClient::Private::askSync(qint64 after)
{
    auto ask = std::make_shared<SyncAsk>();
    ask->after = after;
    ask->generation = m_contactsRefreshRun.generation();
    m_syncAsk = ask;
    m_pagedReads.start(QStringLiteral("sync"));
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("sync")}, {QStringLiteral("after"), after}};
    OkCallback answered = [this, ask](const QJsonObject& reply) { answerSync(ask, reply); };
    ErrorCallback failed = [this, ask](QString) { syncFailed(ask); };
    // Only a page held for this request waits for it to go out; the first request of a run goes
    // as every other one does, in its turn with the rest of the cascade.
    if (!m_syncHeld) {
        q->rpc(request, std::move(answered), std::move(failed));
        return;
    }
    rpcWithSent(request, std::move(answered), std::move(failed), [this, ask] {
        // Queued: the page must not be taken inside the socket's own signal.
        if (ask == m_syncAsk && m_syncHeld)
            QTimer::singleShot(0, q, [this] { takeHeldSyncPage(); });
    });
}

void ChatClient::Private::dropSync()
{
    m_syncAsk.reset();
    m_syncHeld.reset();
}

void ChatClient::Private::answerSync(const std::shared_ptr<SyncAsk>& ask, const QJsonObject& reply)
{
    if (ask != m_syncAsk)
        return;
    ask->reply = reply;
    // Asked ahead and come early: it waits for the page before it.
    if (!m_syncHeld)
        startSyncPage(ask);
}

void ChatClient::Private::syncFailed(const std::shared_ptr<SyncAsk>& ask)
{
    if (ask != m_syncAsk)
        return;
    ask->failed = true;
    // The page before it is still good; the run ends once that one is in.
    if (m_syncHeld) {
        QTimer::singleShot(0, q, [this] { takeHeldSyncPage(); });
        return;
    }
    dropSync();
    m_contactsRefreshRun.finish();
}

void ChatClient::Private::startSyncPage(const std::shared_ptr<SyncAsk>& ask)
{
    if (m_contactsRefreshRun.restartDue(ask->generation)) {
        dropSync();
        q->refresh();
        return;
    }
    const QJsonObject& reply = *ask->reply;
    const QJsonValue envelopes = reply.value(QStringLiteral("messages"));
    if (!envelopes.isArray()) {
        dropSync();
        m_contactsRefreshRun.finish();
        q->report(ChatClient::tr("消息页格式无效。"));
        return;
    }
    m_syncHeld = ask;
    // Past the bound the run ends with this page as if it were done; the next refresh goes on
    // from the cursor.
    const QJsonArray list = envelopes.toArray();
    const qint64 last = list.isEmpty() ? ask->after : JsonNumber::whole(list.last().toObject().value(QStringLiteral("seq")), 0);
    if (reply.value(QStringLiteral("more")).toBool() && last > ask->after && q->followPage(QStringLiteral("sync"))) {
        askSync(last);
        if (m_syncHeld == ask)
            QTimer::singleShot(LongestHoldMs, q, [this, ask] {
                if (m_syncHeld == ask)
                    takeHeldSyncPage();
            });
        return;
    }
    takeHeldSyncPage();
}

void ChatClient::Private::takeHeldSyncPage()
{
    const std::shared_ptr<SyncAsk> ask = m_syncHeld;
    if (!ask || ask->taking)
        return;
    ask->taking = true;
    // A contacts change while it was held: the page may predate it.
    if (m_contactsRefreshRun.restartDue(ask->generation)) {
        dropSync();
        q->refresh();
        return;
    }
    const qint64 cursor = ask->after;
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
    for (const QJsonValue& value : ask->reply->value(QStringLiteral("messages")).toArray()) {
        if (!takeEnvelope(page, value.toObject())) {
            dropSync();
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
        dropSync();
        m_contactsRefreshRun.finish();
        return;
    }
    // Signed out, or another run begun, while the page was committed.
    if (m_uid.isEmpty() || m_syncHeld != ask)
        return;
    m_syncHeld.reset();
    const std::shared_ptr<SyncAsk> next = m_syncAsk;
    if (next && next != ask) {
        if (page.positions)
            m_syncPositions = std::make_shared<SyncPositions>(SyncPositions{page.messages, std::move(*page.positions)});
        if (next->failed) {
            dropSync();
            m_contactsRefreshRun.finish();
        } else if (next->reply) {
            startSyncPage(next);
        }
        return;
    }
    dropSync();
    const bool again = m_contactsRefreshRun.finish();
    m_lastBackgroundError.clear();
    q->refreshConversationSignals();
    q->refreshTyping();
    q->flush();
    if (again)
        q->refresh();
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
