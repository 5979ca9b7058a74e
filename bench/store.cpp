#include "bench/measure.h"
#include "bench/records.h"
#include "core/devicevault.h"
#include "core/secrets.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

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

// The floor of rewriting a sealed file of `plainSize` plaintext bytes: one secret box over them
// and one write(2) of the result to a file in `folder`. Buffers are made once, outside the time.
class Floor {
public:
    Floor(qsizetype plainSize, const QString& folder)
        : m_plain(plainSize, 'x')
        , m_sealed(plainSize + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES, Qt::Uninitialized)
        , m_path(QDir(folder).filePath(QStringLiteral("floor.box")).toLocal8Bit())
    {
        randombytes_buf(m_key, sizeof m_key);
    }

    bool seal()
    {
        auto* out = reinterpret_cast<unsigned char*>(m_sealed.data());
        randombytes_buf(out, crypto_secretbox_NONCEBYTES);
        return crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                                     reinterpret_cast<const unsigned char*>(m_plain.constData()),
                                     quint64(m_plain.size()), out, m_key)
            == 0;
    }

    // Opens what seal() made: the bare unsealing of a file of this size.
    bool unseal(QByteArray& plain) const
    {
        const auto* in = reinterpret_cast<const unsigned char*>(m_sealed.constData());
        return crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                          in + crypto_secretbox_NONCEBYTES,
                                          quint64(m_sealed.size() - crypto_secretbox_NONCEBYTES), in, m_key)
            == 0;
    }

    // With `sync`, also the fdatasync(2) the save-file does before its rename.
    bool write(bool sync = false) const
    {
        const int fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        bool ok = ::write(fd, m_sealed.constData(), size_t(m_sealed.size())) == m_sealed.size();
        ok = ok && (!sync || ::fdatasync(fd) == 0);
        return ::close(fd) == 0 && ok;
    }

    QByteArray& plain() { return m_plain; }

private:
    QByteArray m_plain;
    QByteArray m_sealed;
    QByteArray m_path;
    unsigned char m_key[crypto_secretbox_KEYBYTES];
};

qsizetype plainSizeOf(const QString& path)
{
    return QFileInfo(path).size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
}

// Commits one new message into a store of range(0) records. Time and bytes are the commit's;
// building the edited copy, as a caller does first, is "edit_us". "floor_ratio" is the commit
// over the floor of the same file (Floor), the two timed alternately; "synced_floor_ratio" the
// same over a floor that also syncs the data to disk, as the save-file does.
void BM_StoreCommit(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QJsonObject base = storeOf(count);
    OpenStore open(history().uid());
    if (!open.client.commit(base)) {
        state.SkipWithError("writing the store failed");
        return;
    }
    Floor floor(plainSizeOf(open.path), open.profile.path());
    double editSeconds = 0;
    double commitSeconds = 0;
    double floorSeconds = 0;
    double syncedSeconds = 0;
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
        const double commitTime = Measure::secondsSince(t1);
        written += Measure::bytesWritten() - before;
        const auto t2 = Measure::Clock::now();
        bool floorOk = floor.seal() && floor.write();
        floorSeconds += Measure::secondsSince(t2);
        const auto t3 = Measure::Clock::now();
        floorOk = floorOk && floor.seal() && floor.write(true);
        syncedSeconds += Measure::secondsSince(t3);
        commitSeconds += commitTime;
        state.SetIterationTime(commitTime);
        if (!ok || !floorOk) {
            state.SkipWithError(ok ? "the floor's write failed" : "commit failed");
            return;
        }
    }
    const double n = double(state.iterations());
    state.counters["records"] = count;
    state.counters["bytes_per_commit"] = double(written) / n;
    state.counters["file_MiB"] = double(QFileInfo(open.path).size()) / MiB;
    state.counters["edit_us"] = editSeconds * 1e6 / n;
    state.counters["floor_us"] = floorSeconds * 1e6 / n;
    state.counters["floor_ratio"] = commitSeconds / floorSeconds;
    state.counters["synced_floor_ratio"] = commitSeconds / syncedSeconds;
}
BENCHMARK(BM_StoreCommit)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreCommit)->Arg(100000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// One message arriving into an account of range(0) records: its commit, then the first read of
// the visible history after it, a lookup of the new message as an attachment step or a screen
// makes it ("index_ms"); "index_share" is that over the commit.
void BM_Arrival(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QJsonObject base = storeOf(count);
    OpenStore open(history().uid());
    open.loadLists();
    if (!open.client.commit(base)) {
        state.SkipWithError("writing the store failed");
        return;
    }
    (void)open.client.visibleMessage(false, history().uid(), QString());
    QJsonObject current = base;
    double commitSeconds = 0;
    double indexSeconds = 0;
    qint64 seq = count + 1;
    for (auto _ : state) {
        const QJsonObject added = history().fresh(++seq);
        QJsonArray messages = current.value(QStringLiteral("messages")).toArray();
        messages.append(added);
        current.insert(QStringLiteral("messages"), messages);
        current.insert(QStringLiteral("after"), seq);

        const auto t0 = Measure::Clock::now();
        const bool ok = open.client.commit(current);
        const auto t1 = Measure::Clock::now();
        const QJsonObject shown = open.client.visibleMessage(false, added.value(QStringLiteral("from")).toString(),
                                                             added.value(QStringLiteral("id")).toString());
        const auto t2 = Measure::Clock::now();
        if (!ok || shown.isEmpty()) {
            state.SkipWithError(ok ? "the new message is not visible" : "commit failed");
            return;
        }
        const double c = std::chrono::duration<double>(t1 - t0).count();
        commitSeconds += c;
        indexSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(c + std::chrono::duration<double>(t2 - t1).count());
    }
    const double n = double(state.iterations());
    state.counters["records"] = count;
    state.counters["commit_ms"] = commitSeconds * 1e3 / n;
    state.counters["index_ms"] = indexSeconds * 1e3 / n;
    state.counters["index_share"] = indexSeconds / commitSeconds;
}
BENCHMARK(BM_Arrival)->Arg(100000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reads, unseals and parses a store file of range(0) records, as signing in does. "floor_ratio"
// is that over the bare unsealing of a file of the same size plus QJsonDocument::fromJson of
// the same plaintext, the two timed alternately, each first in every other round, after two
// untimed rounds of each.
// "first_open_ms" is the first open of the process, before either is timed.
void BM_StoreOpen(benchmark::State& state)
{
    const int count = int(state.range(0));
    OpenStore open(history().uid());
    if (!open.client.commit(storeOf(count))) {
        state.SkipWithError("writing the store failed");
        return;
    }
    Floor floor(plainSizeOf(open.path), open.profile.path());
    QByteArray plain;
    QFile file(open.path);
    if (!file.open(QIODevice::ReadOnly) || !DeviceVault::openCache(file.readAll(), open.key, plain) || !floor.seal()) {
        state.SkipWithError("the store did not open");
        return;
    }
    floor.plain() = plain; // the bare parse reads the same JSON
    QByteArray opened(plain.size(), Qt::Uninitialized);
    const auto ours = [&] {
        QJsonObject store;
        return ChatClient::readStore(open.path, open.key, store)
            && store.value(QStringLiteral("messages")).toArray().size() == count;
    };
    const auto bare = [&] {
        const bool ok = floor.unseal(opened);
        return ok && QJsonDocument::fromJson(floor.plain()).isObject();
    };
    // The first open of a process also pays for growing the heap (page faults); whichever of the
    // two ran first would carry it, so two untimed rounds of each come before the timed ones.
    const auto cold = Measure::Clock::now();
    if (!ours()) {
        state.SkipWithError("the store did not open whole");
        return;
    }
    const double firstSeconds = Measure::secondsSince(cold);
    // The heap takes a few opens of this size to settle.
    for (int round = 0; round < 2; ++round) {
        if (!bare() || (round > 0 && !ours())) {
            state.SkipWithError("the store or the bare parse did not open");
            return;
        }
    }
    double oursSeconds = 0;
    double floorSeconds = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double o = 0;
        double f = 0;
        bool ok = true;
        for (int turn = 0; turn < 2; ++turn) {
            const bool runOurs = (turn == 0) == oursFirst;
            const auto t = Measure::Clock::now();
            ok = (runOurs ? ours() : bare()) && ok;
            (runOurs ? o : f) = Measure::secondsSince(t);
        }
        oursFirst = !oursFirst;
        if (!ok) {
            state.SkipWithError("the store or the bare parse did not open");
            return;
        }
        oursSeconds += o;
        floorSeconds += f;
        state.SetIterationTime(o);
    }
    wipe(plain);
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["file_MiB"] = double(QFileInfo(open.path).size()) / MiB;
    state.counters["first_open_ms"] = firstSeconds * 1e3;
    state.counters["floor_ms"] = floorSeconds * 1e3 / double(state.iterations());
    state.counters["floor_ratio"] = oursSeconds / floorSeconds;
}
BENCHMARK(BM_StoreOpen)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreOpen)->Arg(100000)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

// Where the bytes of a parsed store lie, as Qt 6 lays out its JSON containers: every object and
// array is a container of its own (a shared header, an element table of 16 bytes per key and per
// value, and a byte buffer); every string, key or value, sits in its container's buffer after an
// 8-byte length, as Latin-1 when it is plain ASCII and as UTF-16 otherwise. What the resident set
// holds beyond these is the allocator's rounding and the spare capacity of growing buffers.
struct Layout {
    qint64 containers = 0;
    qint64 elements = 0;
    qint64 keyBytes = 0;
    qint64 valueBytes = 0;

    static qint64 stringBytes(const QString& text)
    {
        bool ascii = true;
        for (const QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        return 8 + (ascii ? text.size() : 2 * text.size());
    }

    void add(const QJsonValue& value)
    {
        if (value.isObject()) {
            const QJsonObject object = value.toObject();
            ++containers;
            elements += 2 * object.size();
            for (auto it = object.begin(); it != object.end(); ++it) {
                keyBytes += stringBytes(it.key());
                add(it.value());
            }
        } else if (value.isArray()) {
            const QJsonArray array = value.toArray();
            ++containers;
            elements += array.size();
            for (const QJsonValue& element : array)
                add(element);
        } else if (value.isString()) {
            valueBytes += stringBytes(value.toString());
        }
    }
};

// What a loaded store of range(0) records keeps resident: the process's resident set with the
// parsed store held, less the same without it (file bytes and plaintext already released).
// The layout counters split it: "headers_MiB" (one shared header and two buffer headers per
// container), "elements_MiB", "keys_MiB" (the member names, repeated in every record),
// "strings_MiB" and "slack_MiB", the rest.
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
        QJsonObject store;
        ChatClient::readStore(open.path, open.key, store);
        held = Measure::residentBytes() - before;
        state.PauseTiming();
        plainBytes = QJsonDocument(store).toJson(QJsonDocument::Compact).size();
        state.ResumeTiming();
    }
    state.counters["resident_MiB"] = double(held) / MiB;
    state.counters["json_MiB"] = double(plainBytes) / MiB;
    state.counters["bytes_per_record"] = double(held) / count;
    state.counters["over_json"] = double(held) / double(plainBytes);
    Layout layout;
    {
        QJsonObject store;
        ChatClient::readStore(open.path, open.key, store);
        layout.add(store);
    }
    const double headers = double(layout.containers) * (64 + 16 + 16);
    const double elements = double(layout.elements) * 16;
    state.counters["headers_MiB"] = headers / MiB;
    state.counters["elements_MiB"] = elements / MiB;
    state.counters["keys_MiB"] = double(layout.keyBytes) / MiB;
    state.counters["strings_MiB"] = double(layout.valueBytes) / MiB;
    state.counters["slack_MiB"] = (double(held) - headers - elements - double(layout.keyBytes) - double(layout.valueBytes)) / MiB;
}
BENCHMARK(BM_StoreResident)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Resets the resident high-water mark (VmHWM), so a later read of it is the peak since.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// What a signed-in client holds for a store of range(0) records beyond the parsed store itself:
// "index_MiB", the kept visible history once a screen has read it; "commit_MiB", the last
// commit's JSON and the spare buffer a commit leaves; each also over the JSON. "read_peak_MiB":
// how far the resident set rose above its level while the conversation list and one message
// were read (a copy of the history made for the read shows here).
void BM_ClientResident(benchmark::State& state)
{
    const int count = int(state.range(0));
    OpenStore written(history().uid());
    if (!written.client.commit(storeOf(count))) {
        state.SkipWithError("writing the store failed");
        return;
    }
    for (auto _ : state) {
        OpenStore open(history().uid());
        open.loadLists();
        QJsonObject store;
        if (!ChatClient::readStore(written.path, written.key, store)) {
            state.SkipWithError("the store did not open");
            return;
        }
        const qint64 plainBytes = QJsonDocument(store).toJson(QJsonDocument::Compact).size();
        open.access.replaceStore(store);
        store = {};
        const QJsonObject last = open.access.store().value(QStringLiteral("messages")).toArray().last().toObject();
        const QString from = last.value(QStringLiteral("from")).toString();
        const QString id = last.value(QStringLiteral("id")).toString();

        const qint64 beforeRead = Measure::residentBytes();
        resetPeak();
        (void)open.client.conversations();
        (void)open.client.visibleMessage(false, from, id);
        const qint64 peak = Measure::procField("/proc/self/status", "VmHWM") * 1024;
        const qint64 indexed = Measure::residentBytes();

        QJsonObject edited = open.client.accountStore();
        edited.insert(QStringLiteral("after"), count + 1);
        if (!open.client.commit(edited)) {
            state.SkipWithError("commit failed");
            return;
        }
        const qint64 committed = Measure::residentBytes();
        state.counters["json_MiB"] = double(plainBytes) / MiB;
        state.counters["index_MiB"] = double(indexed - beforeRead) / MiB;
        state.counters["index_over_json"] = double(indexed - beforeRead) / double(plainBytes);
        state.counters["commit_MiB"] = double(committed - indexed) / MiB;
        state.counters["commit_over_json"] = double(committed - indexed) / double(plainBytes);
        state.counters["read_peak_MiB"] = double(peak - beforeRead) / MiB;
    }
}
BENCHMARK(BM_ClientResident)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
