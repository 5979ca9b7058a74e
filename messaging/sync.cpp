#include "core/chatclient_p.h"

#include "core/clock.h"
#include "core/jsonnumber.h"
#include "core/messagebox.h"
#include "core/secrets.h"
#include "core/storejson.h"
#include "messaging/history.h"
#include "messaging/records.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <atomic>
#include <optional>
#include <vector>

// Private messages come by paging the account's server sequence. A page is stored whole or not
// at all, and the cursor moves only with a committed page. A single envelope that does not open
// is the sender's doing, so it is skipped and passed over instead of holding the page back
// forever; only a page that breaks the order or names someone else is refused.
//
// A reply goes: overtaken by a contacts change? start over; then, when it says there is more,
// the page after its last envelope is asked for at once, and the reply is held until that
// request is out, so the server builds the next page while this one is opened and filed; then
// the page is checked (or refused) and each envelope taken (deferred, filed, or skipped) into
// the run's copy of the store; then that copy is committed with its cursor, or kept for the
// next page; then the next page's answer, or the end-of-sync signals. A refused or uncommitted
// page drops what was asked ahead; so does a contacts change (through the generation the answer
// carries) and the session reset, which also drop every page taken since the last commit: the
// server keeps them, and the next run asks after the committed cursor.
//
// Opening the envelopes was most of the GUI thread's work per page, so a page's envelopes are
// opened on pool threads as soon as its reply is in, while the GUI thread goes on with the page
// before it, the request asked ahead and the next reply; the page is taken once they are back.
// What crosses is the reply's envelopes, the keys chosen here from the store and a copy of the
// device's secret key, wiped when the last part is done; what comes back is used only by the
// same session and run, and for an envelope whose key is still the one chosen when it is taken.

namespace {

// How long a page waits for the request asked ahead of it to go out; past that the page is taken
// anyway, and the request merely overlaps less.
constexpr int LongestHoldMs = 100;

// A commit rewrites the whole store, so a long backlog committed page by page costs the square
// of its length. The first page of a run is committed at once (a short sync is one page, and the
// screens get the oldest news without waiting); later ones gather until this long has passed
// since the run's last commit or this many envelopes wait, or the run ends.
constexpr qint64 GatherMs = 1000;
constexpr qsizetype GatherEnvelopes = 20000;

// Envelopes per pool task: a page of 2 000 opens on several threads.
constexpr qsizetype OpenPart = 250;

}

// One "sync" request of a run and, once it came, its answer.
struct ChatClient::Private::SyncAsk {
    qint64 after = 0;
    qint64 generation = 0;           // of the contacts refresh, when it was asked
    std::optional<QJsonObject> reply;
    bool failed = false;
    bool taking = false;
    // Its envelopes' openings, back from the pool; while `opening`, taking the page waits for them.
    std::shared_ptr<SyncOpening> opened;
    bool opening = false;
    bool takeWhenOpened = false;
};

// One page's envelopes opened on pool threads: each task writes only its own part of `records`.
struct ChatClient::Private::SyncOpening {
    std::vector<Opening> openings; // by the envelope's place in the page; no key: not opened here
    std::vector<QJsonObject> records;
    QByteArray secret;
    std::atomic<qsizetype> partsLeft{0};
    QPromise<void> done;
};

// An envelope taken since the run's last commit, with what opening it gave: taking it again on
// a store that moved meanwhile need not open it again.
struct ChatClient::SyncTaken {
    QJsonObject envelope;
    std::optional<QJsonObject> opened;
};

// The run's copy of the store: every page taken since its last commit is filed into it.
struct ChatClient::SyncPage {
    QJsonObject on; // the store it was made on; a commit from anywhere else replaces it
    QJsonObject store;
    QJsonArray messages;
    QJsonArray outbox;
    QJsonArray deferred;
    QJsonObject pins;
    // A long backlog would otherwise be scanned once per envelope; made with the first record
    // filed, so a page that brings nothing does not index the whole history. Kept from page to
    // page while the copy works on the same store.
    std::optional<Records::Index> positions;
    qint64 committed = 0;     // the cursor of the last commit, where `taken` starts
    qint64 running = 0;       // the seq of the last envelope taken
    QList<SyncTaken> taken;
    qint64 committedMs = -1;  // the run's last commit; -1 before its first
    bool retaken = false;     // `taken` went again onto a store committed by someone else
    qsizetype refused = 0;    // envelopes passed over because they did not open or bind

    SyncPage(const QJsonObject& current, qint64 cursor)
        : on(current)
        , store(current)
        , messages(current.value(QStringLiteral("messages")).toArray())
        , outbox(current.value(QStringLiteral("outbox")).toArray())
        , deferred(current.value(QStringLiteral("deferred")).toArray())
        , pins(current.value(QStringLiteral("pins")).toObject())
        , committed(cursor)
        , running(cursor)
    {
    }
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
    m_syncPage.reset();
}

void ChatClient::Private::answerSync(const std::shared_ptr<SyncAsk>& ask, const QJsonObject& reply)
{
    if (ask != m_syncAsk)
        return;
    ask->reply = reply;
    openSyncPage(ask);
    // Asked ahead and come early: it waits for the page before it.
    if (!m_syncHeld)
        startSyncPage(ask);
}

void ChatClient::Private::openSyncPage(const std::shared_ptr<SyncAsk>& ask)
{
    const QJsonArray envelopes = ask->reply->value(QStringLiteral("messages")).toArray();
    if (envelopes.isEmpty() || m_deviceKey.isEmpty())
        return;
    auto job = std::make_shared<SyncOpening>();
    job->openings.reserve(size_t(envelopes.size()));
    for (const QJsonValue& value : envelopes) {
        const QJsonObject envelope = value.toObject();
        const QString from = envelope.value(QStringLiteral("from")).toString();
        const QString partner = from == m_uid ? envelope.value(QStringLiteral("to")).toString() : from;
        job->openings.push_back(envelope.value(QStringLiteral("withdrawn")).toBool() ? Opening{}
                                                                                      : privateOpeningOf(envelope, partner));
    }
    job->records.resize(job->openings.size());
    // A copy of its own: wipe() does not detach, so wiping a shared one would wipe the session's.
    job->secret = QByteArray(m_deviceKey.constData(), m_deviceKey.size());
    const qsizetype count = qsizetype(job->openings.size());
    job->partsLeft = (count + OpenPart - 1) / OpenPart;

    ask->opening = true;
    auto* watcher = new QFutureWatcher<void>(q);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, q, [this, ask, job, watcher, generation = m_sessionGeneration] {
        watcher->deleteLater();
        // Dropped with its run or its session meanwhile: what was opened goes with the job.
        if (generation != m_sessionGeneration || (ask != m_syncAsk && ask != m_syncHeld))
            return;
        ask->opened = job;
        ask->opening = false;
        if (std::exchange(ask->takeWhenOpened, false))
            takeHeldSyncPage();
    });
    watcher->setFuture(job->done.future());
    job->done.start();
    for (qsizetype begin = 0; begin < count; begin += OpenPart) {
        const qsizetype end = std::min(count, begin + OpenPart);
        QThreadPool::globalInstance()->start([job, begin, end, gate = m_syncOpenGate] {
            if (gate)
                gate();
            for (qsizetype i = begin; i < end; ++i) {
                const Opening& opening = job->openings[size_t(i)];
                if (!opening.senderKey.isEmpty())
                    job->records[size_t(i)] = MessageBox::openBox(opening.expected, opening.senderKey, job->secret);
            }
            if (--job->partsLeft == 0) {
                wipe(job->secret);
                job->done.finish();
            }
        });
    }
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
    if (!commitGathered())
        return;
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
        if (!commitGathered())
            return;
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
    if (ask->opening) {
        ask->takeWhenOpened = true;
        return;
    }
    ask->taking = true;
    // A contacts change while it was held: the page may predate it.
    if (m_contactsRefreshRun.restartDue(ask->generation)) {
        dropSync();
        q->refresh();
        return;
    }
    const QJsonArray envelopes = ask->reply->value(QStringLiteral("messages")).toArray();
    if (!inOrder(envelopes, ask->after)) {
        if (!commitGathered())
            return;
        dropSync();
        m_contactsRefreshRun.finish();
        q->report(ChatClient::tr("消息身份或序号校验失败，已保留同步位置。"));
        return;
    }
    const std::shared_ptr<SyncPage> page = syncPageOnStore(ask->after);
    const std::shared_ptr<SyncOpening> opened = std::exchange(ask->opened, nullptr);
    const qsizetype refusedBefore = page->refused;
    for (qsizetype i = 0; i < envelopes.size(); ++i) {
        page->taken.append(SyncTaken{envelopes.at(i).toObject(), std::nullopt});
        SyncTaken& taken = page->taken.last();
        // What the pool opened stands only while the store still gives the same key.
        if (opened && size_t(i) < opened->openings.size() && !opened->openings[size_t(i)].senderKey.isEmpty()) {
            const QString from = taken.envelope.value(QStringLiteral("from")).toString();
            const QString partner = from == m_uid ? taken.envelope.value(QStringLiteral("to")).toString() : from;
            if (privateOpeningOf(taken.envelope, partner).senderKey == opened->openings[size_t(i)].senderKey)
                taken.opened = std::move(opened->records[size_t(i)]);
        }
        takeEnvelope(*page, taken);
    }
    const bool refusedAny = page->refused != refusedBefore;
    const std::shared_ptr<SyncAsk> next = m_syncAsk != ask ? m_syncAsk : nullptr;
    const bool runEnds = !next || next->failed;
    const bool due = runEnds || page->retaken || page->committedMs < 0 || page->taken.size() >= GatherEnvelopes
                     || Clock::nowMs() - page->committedMs >= GatherMs;
    if (due && !commitSyncPage()) {
        dropSync();
        m_contactsRefreshRun.finish();
        return;
    }
    // The cursor moves past them so one bad envelope cannot stall the account, but the user
    // must know something addressed to them was kept from view: once per page, not per envelope.
    if (refusedAny)
        q->report(ChatClient::tr("有消息未通过身份校验，已略过，未显示。"));
    // Signed out, or another run begun, while the page was committed or the notice was shown.
    if (m_uid.isEmpty() || m_syncHeld != ask)
        return;
    m_syncHeld.reset();
    if (next) {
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

bool ChatClient::Private::inOrder(const QJsonArray& envelopes, qint64 after) const
{
    qint64 running = after;
    for (const QJsonValue& value : envelopes) {
        const QJsonObject envelope = value.toObject();
        const qint64 seq = JsonNumber::whole(envelope.value(QStringLiteral("seq")), 0);
        if (seq <= running
            || (envelope.value(QStringLiteral("from")).toString() != m_uid && envelope.value(QStringLiteral("to")).toString() != m_uid))
            return false;
        running = seq;
    }
    return true;
}

std::shared_ptr<ChatClient::SyncPage> ChatClient::Private::syncPageOnStore(qint64 cursor)
{
    if (m_syncPage && StoreJson::identical(m_syncPage->on, m_store))
        return m_syncPage;
    // Something else was committed while pages were gathered: they go again onto that store,
    // and in with this page.
    const std::shared_ptr<SyncPage> before = m_syncPage;
    m_syncPage = std::make_shared<SyncPage>(m_store, before ? before->committed : cursor);
    if (before) {
        m_syncPage->committedMs = before->committedMs;
        m_syncPage->taken = before->taken;
        m_syncPage->retaken = !before->taken.isEmpty();
        for (SyncTaken& taken : m_syncPage->taken)
            takeEnvelope(*m_syncPage, taken);
    }
    return m_syncPage;
}

bool ChatClient::Private::commitGathered()
{
    const std::shared_ptr<SyncAsk> run = m_syncAsk;
    if (m_syncPage && !m_syncPage->taken.isEmpty()) {
        syncPageOnStore(m_syncPage->running);
        commitSyncPage();
    }
    return m_syncAsk == run;
}

qint64 ChatClient::Private::syncGatheredUpTo() const
{
    return m_syncPage && !m_syncPage->taken.isEmpty() ? m_syncPage->running : 0;
}

bool ChatClient::Private::commitSyncPage()
{
    const std::shared_ptr<SyncPage> page = m_syncPage;
    // Every envelope taken moves the cursor; pages that moved nothing leave the store as is.
    QJsonObject store = page->store;
    if (page->running != page->committed) {
        store.insert(QStringLiteral("messages"), page->messages);
        store.insert(QStringLiteral("after"), page->running);
        store.insert(QStringLiteral("outbox"), page->outbox);
        store.insert(QStringLiteral("deferred"), page->deferred);
    }
    if (!q->commit(store))
        return false;
    // Whoever heard of the commit may have ended the run or committed again since.
    if (m_syncPage == page) {
        page->on = store;
        page->store = store;
        page->committed = page->running;
        page->taken.clear();
        page->committedMs = Clock::nowMs();
        page->retaken = false;
    }
    return true;
}

void ChatClient::Private::takeEnvelope(SyncPage& page, SyncTaken& taken)
{
    const QJsonObject& envelope = taken.envelope;
    const qint64 seq = JsonNumber::whole(envelope.value(QStringLiteral("seq")), 0);
    const QString from = envelope.value(QStringLiteral("from")).toString();
    const QString to = envelope.value(QStringLiteral("to")).toString();
    const QString partner = from == m_uid ? to : from;

    const bool withdrawn = envelope.value(QStringLiteral("withdrawn")).toBool()
                           || History::wasWithdrawn(page.store, QStringLiteral("private"), envelope);
    if (!withdrawn && q->isUnverifiedSender(envelope, page.pins.value(from).toString())) {
        QJsonObject held = envelope;
        held.insert(QStringLiteral("kind"), QStringLiteral("private"));
        page.deferred.append(held);
        page.running = seq;
        return;
    }
    if (!withdrawn && !taken.opened)
        taken.opened = q->openPrivate(envelope, partner);
    QJsonObject record = withdrawn ? History::placeholder(envelope) : *taken.opened;
    if (record.isEmpty()) {
        q->logEvent(QStringLiteral("sync rejected envelope seq %1 from %2").arg(seq).arg(from));
        ++page.refused;
        page.running = seq;
        return;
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
}
