#include "bench/measure.h"
#include "core/base64.h"
#include "core/messagebox.h"
#include "server/wire.h"
#include "tests/support/directpeer.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <sodium.h>

#include <cstdio>

// Receiving a backlog: Bob has queued messages for Alice through the reference server on
// loopback (on a thread of its own), and Alice's private sync takes them all in, page by page,
// each page one TLS round trip and one commit. Beside it the rate of opening the same envelopes
// with no network and no store, and of the bare crypto_box_open_easy on their boxes.

namespace {

constexpr int Messages = 5000;
constexpr int Batch = 100;

struct Backlog {
    TestServer server{QString(), TestServer::Loop::OwnThread};
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};
    QJsonObject aliceBefore;  // Alice's store before the sync
    QJsonArray envelopes;     // as the server hands them to Alice
    QList<qsizetype> pages;   // how many of them each page of the server's holds
    double sendSeconds = 0;   // Bob's queueing and sending of all of them
    double roundTripMs = 0;   // an empty sync of an empty account: the transport alone
    QString error;

    Backlog()
    {
        if (!server.ok()) {
            error = QStringLiteral("the server did not start: ") + server.error();
            return;
        }
        server.hooks().setRecording(false);
        DirectPeer::befriend(server, alice.uid, bob.uid);
        if (!refreshed(alice) || !refreshed(bob)) {
            error = QStringLiteral("the first refresh did not finish");
            return;
        }
        aliceBefore = alice.client.accountStore();
        roundTripMs = emptySyncMs();
        if (roundTripMs < 0) {
            error = QStringLiteral("an empty sync did not finish");
            return;
        }
        if (!queue() || !fetch())
            return;
        if (envelopes.size() != Messages)
            error = QStringLiteral("the server holds %1 envelopes for Alice").arg(envelopes.size());
    }

    static bool refreshed(DirectPeer& peer)
    {
        peer.client.refresh();
        const bool done = Measure::spinUntil([&] { return peer.idle(); }, 30000);
        if (!peer.failed.isEmpty())
            std::fprintf(stderr, "sync: refresh reported: %s\n", qPrintable(peer.lastFailure()));
        return done;
    }

    // In batches, each sent before the next is queued. Bob's own copies go once a batch is
    // accepted: his growing history is the store benchmark's subject, not this one's.
    bool queue()
    {
        std::fprintf(stderr, "sync: Bob queues %d messages for Alice...\n", Messages);
        const auto start = Measure::Clock::now();
        for (int sent = 0; sent < Messages; sent += Batch) {
            for (int i = 0; i < Batch; ++i) {
                const QString text = QStringLiteral("第 %1 条：明天下午三点在老地方见？资料我已经整理好了。").arg(sent + i);
                if (!bob.client.sendText(alice.uid, text, QString(), QString())) {
                    error = QStringLiteral("queueing failed: ") + bob.lastFailure();
                    return false;
                }
            }
            if (!Measure::spinUntil([&] { return bob.outbox().isEmpty() && !bob.access.sendInFlight(); })) {
                error = QStringLiteral("sending stalled at %1").arg(sent);
                return false;
            }
            bob.access.setStoreMember(QStringLiteral("messages"), QJsonArray());
        }
        sendSeconds = Measure::secondsSince(start);
        return true;
    }

    bool fetch()
    {
        qint64 after = 0;
        for (;;) {
            const QJsonObject reply = server.call({{QStringLiteral("op"), QStringLiteral("sync")},
                                                   {QStringLiteral("v"), 1},
                                                   {QStringLiteral("token"), alice.access.token()},
                                                   {QStringLiteral("after"), after}});
            const QJsonArray page = reply.value(QStringLiteral("messages")).toArray();
            for (const QJsonValue& e : page)
                envelopes.append(e);
            if (!page.isEmpty())
                pages.append(page.size());
            if (page.isEmpty() || !reply.value(QStringLiteral("more")).toBool())
                return true;
            after = page.last().toObject().value(QStringLiteral("seq")).toInteger();
        }
    }

    // Milliseconds of one sync that finds nothing new: one request, the store compared and not
    // written. -1 when one stalls.
    double emptySyncMs()
    {
        constexpr int Trips = 20;
        const auto start = Measure::Clock::now();
        for (int i = 0; i < Trips; ++i) {
            alice.access.asIfContactsRefreshUnderWay();
            alice.client.syncPage();
            if (!Measure::spinUntil([&] { return !alice.access.contactsRefreshInFlight(); }))
                return -1;
        }
        return Measure::secondsSince(start) * 1000 / Trips;
    }

    // Milliseconds the server takes to answer the first page of the backlog, its reply line
    // written, on its own thread and without the transport; best of five.
    double pageBuildMs()
    {
        const QByteArray line = QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("sync")},
                                                          {QStringLiteral("v"), 1},
                                                          {QStringLiteral("token"), alice.access.token()},
                                                          {QStringLiteral("after"), 0}})
                                    .toJson(QJsonDocument::Compact)
            + '\n';
        double best = -1;
        for (int i = 0; i < 5; ++i)
            server.onServerThread([&] {
                const auto start = Measure::Clock::now();
                benchmark::DoNotOptimize(server.server().answer(line, QString(), QStringLiteral("127.0.0.1")));
                const double ms = Measure::secondsSince(start) * 1000;
                best = best < 0 ? ms : std::min(best, ms);
            });
        return best;
    }

    // Empty syncs until one changes nothing. The receipts for the messages just taken in go a few
    // dozen per sync, so the syncs right after a backlog are not idle ones. False when it does
    // not settle.
    bool settle()
    {
        int changes = 0;
        const auto counter = QObject::connect(&alice.client, &ChatClient::changed, [&] { ++changes; });
        bool settled = false;
        for (int trip = 0; trip < 1000 && !settled; ++trip) {
            const int before = changes;
            alice.access.asIfContactsRefreshUnderWay();
            alice.client.syncPage();
            if (!Measure::spinUntil([&] {
                    return !alice.access.contactsRefreshInFlight() && !alice.access.receiptsInFlight()
                           && !alice.access.statusBatchInFlight();
                }))
                break;
            settled = changes == before;
        }
        QObject::disconnect(counter);
        return settled;
    }

    // One whole sync from an empty history; false when it stalls or takes in too little.
    bool sync()
    {
        alice.access.replaceStore(aliceBefore);
        alice.access.asIfContactsRefreshUnderWay();
        alice.client.syncPage();
        return Measure::spinUntil([&] { return !alice.access.contactsRefreshInFlight(); })
            && alice.client.accountStore().value(QStringLiteral("messages")).toArray().size() == Messages;
    }
};

// Made on first use, gone before the application object: the server's sockets need it.
std::unique_ptr<Backlog> g_backlog;

Backlog& backlog()
{
    if (!g_backlog)
        g_backlog = std::make_unique<Backlog>();
    return *g_backlog;
}

// Messages per second of `open` over every item, best of three passes.
template <class Items, class Open>
double rate(const Items& items, Open&& open)
{
    double best = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const auto start = Measure::Clock::now();
        for (const auto& item : items)
            open(item);
        best = std::max(best, double(items.size()) / Measure::secondsSince(start));
    }
    return best;
}

// The argument is the server's item cap of a page; 0 keeps its own limits, 100 pages as the
// server did before its pages were cut by size.
void BM_SyncBacklog(benchmark::State& state)
{
    Backlog& b = backlog();
    if (!b.error.isEmpty()) {
        state.SkipWithError(qPrintable(b.error));
        return;
    }
    const int cap = int(state.range(0));
    b.server.onServerThread([&] { Wire::pageLimits(b.server.state()).items = cap > 0 ? cap : Wire::PageLimits().items; });
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Measure::Clock::now();
        const bool ok = b.sync();
        seconds += Measure::secondsSince(start);
        if (!ok) {
            state.SkipWithError(qPrintable(QStringLiteral("the sync did not finish: ") + b.alice.lastFailure()));
            return;
        }
    }
    const double syncRate = double(state.iterations()) * Messages / seconds;
    state.SetItemsProcessed(state.iterations() * Messages);
    state.counters["page_build_ms"] = b.pageBuildMs();

    const double opens = rate(b.envelopes, [&](const QJsonValue& e) {
        benchmark::DoNotOptimize(b.alice.client.openPrivate(e.toObject(), b.bob.uid));
    });
    QList<QByteArray> boxes;
    for (const QJsonValue& e : b.envelopes)
        boxes.append(Base64::decodeStrict(e.toObject().value(QStringLiteral("box")).toString()));
    const QByteArray bobKey = Base64::decodeStrict(b.bob.key);
    const QByteArray& aliceSecret = b.alice.access.deviceKey();
    QByteArray plain(65536, Qt::Uninitialized);
    const double crypto = rate(boxes, [&](const QByteArray& sealed) {
        const unsigned char* in = MessageBox::bytes(sealed);
        benchmark::DoNotOptimize(crypto_box_open_easy(MessageBox::bytes(plain), in + crypto_box_NONCEBYTES,
                                                      quint64(sealed.size() - crypto_box_NONCEBYTES), in,
                                                      MessageBox::bytes(bobKey), MessageBox::bytes(aliceSecret)));
    });
    if (!b.settle()) {
        state.SkipWithError("the receipts after the sync did not settle");
        return;
    }
    const double idleSync = b.emptySyncMs();
    if (idleSync < 0) {
        state.SkipWithError("an empty sync did not finish");
        return;
    }
    state.counters["round_trip_ms"] = b.roundTripMs;
    state.counters["idle_sync_ms"] = idleSync;
    state.counters["messages"] = Messages;
    state.counters["page_items"] = cap;
    state.counters["sync_per_s"] = syncRate;
    state.counters["open_per_s"] = opens;
    state.counters["crypto_per_s"] = crypto;
    state.counters["crypto_ratio"] = crypto / syncRate; // how many times the bare crypto outruns the sync
    state.counters["open_ratio"] = opens / syncRate;
    state.counters["send_per_s"] = Messages / b.sendSeconds;
}
BENCHMARK(BM_SyncBacklog)->Arg(0)->Arg(100)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);


// The same backlog taken into an account that already holds 100 000 records: the store's size
// is all that differs from BM_SyncBacklog. The history is the backlog's own records under other
// ids, so its records have the synced ones' shape. The store is committed once before the time,
// as a running session has, and "commit_share" is the part of the sync's time that replaying the
// sync's own commits (each page's store, in order) takes.
void BM_SyncIntoLargeStore(benchmark::State& state)
{
    constexpr int Held = 100000;
    Backlog& b = backlog();
    if (!b.error.isEmpty()) {
        state.SkipWithError(qPrintable(b.error));
        return;
    }
    QJsonArray history;
    {
        QJsonArray opened;
        for (const QJsonValue& e : b.envelopes)
            opened.append(b.alice.client.openPrivate(e.toObject(), b.bob.uid));
        for (int i = 0; history.size() < Held; ++i) {
            QJsonObject record = opened.at(i % opened.size()).toObject();
            record.insert(QStringLiteral("id"), QString(record.value(QStringLiteral("id")).toString() + u'-' + QString::number(i)));
            record.insert(QStringLiteral("status"), i % 2 ? QStringLiteral("received") : QStringLiteral("accepted"));
            record.insert(QStringLiteral("arrival"), i + 1);
            history.append(record);
        }
    }
    b.server.onServerThread([&] { Wire::pageLimits(b.server.state()) = Wire::PageLimits(); });
    QJsonObject large = b.aliceBefore;
    large.insert(QStringLiteral("messages"), history);
    large.insert(QStringLiteral("arrivalCounter"), Held);

    double seconds = 0;
    double commitSeconds = 0;
    for (auto _ : state) {
        b.alice.access.replaceStore(b.aliceBefore);
        if (!b.alice.client.commit(large)) {
            state.SkipWithError("writing the large store failed");
            return;
        }
        b.alice.access.asIfContactsRefreshUnderWay();
        const auto start = Measure::Clock::now();
        b.alice.client.syncPage();
        const bool done = Measure::spinUntil([&] { return !b.alice.access.contactsRefreshInFlight(); }, 900000);
        seconds += Measure::secondsSince(start);
        const QJsonObject synced = b.alice.client.accountStore();
        const QJsonArray messages = synced.value(QStringLiteral("messages")).toArray();
        if (!done || messages.size() != Held + Messages) {
            state.SkipWithError(qPrintable(QStringLiteral("the sync did not finish (%1, %2 records): ")
                                               .arg(done ? QStringLiteral("idle") : QStringLiteral("timed out"))
                                               .arg(messages.size())
                                           + b.alice.lastFailure()));
            return;
        }

        // The sync's commits again, page by page from the same start.
        b.alice.access.replaceStore(b.aliceBefore);
        b.alice.client.commit(large);
        QJsonObject page = large;
        QJsonArray grown = history;
        qsizetype taken = 0;
        for (const qsizetype pageSize : std::as_const(b.pages)) {
            const qsizetype next = std::min<qsizetype>(taken + pageSize, Messages);
            for (; taken < next; ++taken)
                grown.append(messages.at(Held + taken));
            page.insert(QStringLiteral("messages"), grown);
            page.insert(QStringLiteral("after"), grown.last().toObject().value(QStringLiteral("seq")));
            page.insert(QStringLiteral("arrivalCounter"), Held + taken);
            const auto t0 = Measure::Clock::now();
            const bool ok = b.alice.client.commit(page);
            commitSeconds += Measure::secondsSince(t0);
            if (!ok) {
                state.SkipWithError("a replayed commit failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * Messages);
    state.counters["held"] = Held;
    state.counters["sync_per_s"] = double(state.iterations()) * Messages / seconds;
    state.counters["commit_share"] = commitSeconds / seconds;
    state.counters["commit_ms"] = commitSeconds * 1e3 / double(state.iterations()) / double(std::max<qsizetype>(1, b.pages.size()));
    state.counters["pages"] = double(b.pages.size());
}
BENCHMARK(BM_SyncIntoLargeStore)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
    // Before anything could open a secret store: the benchmark must never reach a real keyring.
    qputenv("ZENDRA_SECRET_STORE", "memory");
    QCoreApplication app(argc, argv);
    if (const int rc = Measure::runBenchmarks(argc, argv); rc != 0)
        return rc;
    g_backlog.reset();
    return 0;
}
