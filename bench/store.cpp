#include "bench/measure.h"
#include "bench/records.h"
#include "core/devicevault.h"
#include "core/secrets.h"

#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>

// The account store is rewritten whole on every commit and read whole at sign-in, so its cost
// grows with the history; these figures say by how much.

namespace {

constexpr double MiB = 1024.0 * 1024.0;

History& history()
{
    static History h;
    return h;
}

// Building the largest history seals and opens every record once; say so rather than look hung.
const QJsonObject& largest()
{
    static const QJsonObject store = [] {
        std::fprintf(stderr, "store: building a history of 100000 records...\n");
        const auto start = Measure::Clock::now();
        QJsonObject s = history().store(100000);
        std::fprintf(stderr, "store: built in %.1f s\n", Measure::secondsSince(start));
        return s;
    }();
    return store;
}

QJsonObject storeOf(int count)
{
    if (count == 100000)
        return largest();
    return history().store(count);
}

// What the session unlock does with the store file: read, unseal, parse.
QJsonObject load(const QString& path, const QByteArray& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray plain;
    QJsonObject store;
    if (DeviceVault::openCache(file.readAll(), key, plain))
        store = QJsonDocument::fromJson(plain).object();
    wipe(plain);
    return store;
}

// Commits one new message into a store of range(0) records. Time and bytes are the commit's;
// building the edited copy, as a caller does first, is "edit_us".
void BM_StoreCommit(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QJsonObject base = storeOf(count);
    OpenStore open(history().uid());
    if (!open.client.commit(base)) {
        state.SkipWithError("writing the store failed");
        return;
    }
    double editSeconds = 0;
    qint64 written = 0;
    qint64 seq = count + 1;
    for (auto _ : state) {
        const QJsonObject added = history().fresh(++seq);
        const auto t0 = Measure::Clock::now();
        QJsonObject edited = base;
        QJsonArray messages = edited.value(QStringLiteral("messages")).toArray();
        messages.append(added);
        edited.insert(QStringLiteral("messages"), messages);
        edited.insert(QStringLiteral("after"), seq);
        editSeconds += Measure::secondsSince(t0);

        const qint64 before = Measure::bytesWritten();
        const auto t1 = Measure::Clock::now();
        const bool ok = open.client.commit(edited);
        state.SetIterationTime(Measure::secondsSince(t1));
        written += Measure::bytesWritten() - before;
        if (!ok) {
            state.SkipWithError("commit failed");
            return;
        }
    }
    const double n = double(state.iterations());
    state.counters["records"] = count;
    state.counters["bytes_per_commit"] = double(written) / n;
    state.counters["file_MiB"] = double(QFileInfo(open.path).size()) / MiB;
    state.counters["edit_us"] = editSeconds * 1e6 / n;
}
BENCHMARK(BM_StoreCommit)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreCommit)->Arg(100000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reads, unseals and parses a store file of range(0) records, as signing in does.
void BM_StoreOpen(benchmark::State& state)
{
    const int count = int(state.range(0));
    OpenStore open(history().uid());
    if (!open.client.commit(storeOf(count))) {
        state.SkipWithError("writing the store failed");
        return;
    }
    for (auto _ : state) {
        const QJsonObject store = load(open.path, open.key);
        if (store.value(QStringLiteral("messages")).toArray().size() != count) {
            state.SkipWithError("the store did not open whole");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["file_MiB"] = double(QFileInfo(open.path).size()) / MiB;
}
BENCHMARK(BM_StoreOpen)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreOpen)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

// What a loaded store of range(0) records keeps resident: the process's resident set with the
// parsed store held, less the same without it (file bytes and plaintext already released).
void BM_StoreResident(benchmark::State& state)
{
    const int count = int(state.range(0));
    OpenStore open(history().uid());
    if (!open.client.commit(storeOf(count))) {
        state.SkipWithError("writing the store failed");
        return;
    }
    qint64 held = 0;
    qint64 plainBytes = 0;
    for (auto _ : state) {
        const qint64 before = Measure::residentBytes();
        const QJsonObject store = load(open.path, open.key);
        held = Measure::residentBytes() - before;
        state.PauseTiming();
        plainBytes = QJsonDocument(store).toJson(QJsonDocument::Compact).size();
        state.ResumeTiming();
    }
    state.counters["resident_MiB"] = double(held) / MiB;
    state.counters["json_MiB"] = double(plainBytes) / MiB;
    state.counters["bytes_per_record"] = double(held) / count;
}
BENCHMARK(BM_StoreResident)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
