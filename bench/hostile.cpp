/*
 * Measures how far a client's store and resident memory grow while an in-process server feeds it
 * oversized replies. One benchmark sets a new groups reply before each refresh and repeats for a
 * fixed time; the other replaces the friend_activity handler and lets a single refresh fetch pages
 * until the client stops. Both finish an ordinary sync first, so the memory baseline comes after
 * sign-in and set-up. main() chooses the memory secret store and initialises libsodium before any
 * client exists.
 */
#include "bench/measure.h"
#include "server/friendlog.h"
#include "tests/support/directpeer.h"
#include "tests/support/friendpair.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>

#include <sodium.h>

#include <cstdio>

// What a hostile server can make one signed-in client hold: a "groups" reply that names 20,000
// members never seen before (or 5,000, within what one reply may pin), every refresh for 45 s,
// and a "friend_activity" that always says
// "more" with one row of 1.9 MB a page. Both drive a real ChatClient against the reference
// server in process, whose replies a hook writes; the figures are the client's store and its
// resident memory.

namespace {

constexpr int Seconds = 45;
constexpr int RowBytes = 1900000;

QString someKey()
{
    QByteArray raw(32, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    return QString::fromLatin1(raw.toBase64());
}

double mib(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// Resets the peak resident set, so VmHWM then tells the peak of what follows.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // If the file cannot be opened nothing is reset, and VmHWM still tells the highest mark since
    // the process started.
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

void BM_HostileGroups(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        TestServer server;
        // The server lives in this process, so whatever it keeps also counts in the resident
        // figures below.
        server.hooks().setRecording(false);
        DirectPeer me(server, QStringLiteral("me"));
        if (!server.ok() || !FriendPair::sync(me)) {
            state.SkipWithError("the first refresh did not finish");
            return;
        }
        // One key serves all the invented members of the run. They count as new through their
        // uids, and no time goes into drawing thousands of keys.
        const QString key = someKey();
        const QJsonObject self{{"uid", me.uid}, {"key", me.key}, {"role", "owner"}};
        const qint64 residentBefore = Measure::residentBytes();
        const auto start = Measure::Clock::now();
        int rounds = 0;
        // The time is looked at between rounds only, so a round begun just before the limit still
        // runs to its end.
        while (Measure::secondsSince(start) < Seconds) {
            QJsonArray members{self};
            // The round number keeps uids from repeating: round 0 names h0-0, h0-1 and so on,
            // round 1 starts at h1-0. Each refresh thus brings count members not named before.
            for (int i = 0; i < count; ++i)
                members.append(QJsonObject{{"uid", QStringLiteral("h%1-%2").arg(rounds).arg(i)}, {"key", key}, {"role", "member"}});
            const QJsonObject group{{"gid", "g-hostile"}, {"name", "x"}, {"epoch", 1}, {"members", members}};
            server.hooks().setReply(QStringLiteral("groups"),
                                    {{"ok", true}, {"groups", QJsonArray{group}}, {"invites", QJsonArray{}}});
            me.client.refreshGroups();
            // Waits for this refresh to end before the next round sets another reply, so that
            // rounds do not overlap. A refresh gets at most 60 seconds.
            if (!Measure::spinUntil([&] { return !me.access.groupsInFlight(); }, 60000)) {
                state.SkipWithError("a groups refresh did not finish");
                return;
            }
            ++rounds;
        }
        state.counters["refreshes"] = rounds;
        state.counters["pins"] = double(me.client.accountStore().value(QStringLiteral("pins")).toObject().size());
        // Decimal megabytes, while the memory figures are in MiB: 1048576 bytes would show as 1.05
        // here and as 1.00 there.
        state.counters["store_MB"] = double(QFileInfo(me.access.storePath()).size()) / 1e6;
        state.counters["resident_MiB"] = mib(Measure::residentBytes());
        // Measured again after another heap trim, so it may differ slightly from resident_MiB
        // minus the baseline.
        state.counters["resident_growth_MiB"] = mib(Measure::residentBytes() - residentBefore);
        state.counters["failures"] = double(me.failed.size());
    }
}

void BM_HostileFriendActivity(benchmark::State& state)
{
    for (auto _ : state) {
        TestServer server;
        server.hooks().setRecording(false);
        DirectPeer alice(server, QStringLiteral("alice"));
        if (!server.ok() || !FriendPair::sync(alice)) {
            state.SkipWithError("the first refresh did not finish");
            return;
        }
        // These characters take one byte each in the JSON text but two in a QString, so a row of
        // 1.9 MB holds about 3.8 MB once parsed into one.
        const QString padding(RowBytes, u'x');
        int pages = 0;
        // The handler holds pages and padding by reference, so requests may reach it only while
        // this round's variables exist.
        server.server().ops().add(QStringLiteral("friend_activity"), [&](ServerState& s, Session& session, const QJsonObject& request) {
            // The cursor moves on with each page, so no page looks like a repeat: after 0 gives
            // row r0 and next 1, after 1 gives r1 and next 2. A missing value reads as 0.
            const qint64 after = request.value(QStringLiteral("after")).toInteger();
            ++pages;
            const QJsonObject row{{"id", QStringLiteral("r%1").arg(after)},
                                  {"peer", QJsonObject{{"uid", "100000000001"}, {"key", "k"}}},
                                  {"direction", "in"}, {"status", "pending"}, {"padding", padding}};
            return QJsonObject{{"ok", true}, {"revision", FriendLog::revision(s, session.uid)},
                               {"rows", QJsonArray{row}}, {"next", after + 1}, {"more", true}};
        });
        FriendLog::raise(server.state(), {alice.uid});
        // Taken before the reset: reading it trims the heap, so the peak then starts from about
        // this baseline.
        const qint64 residentBefore = Measure::residentBytes();
        resetPeak();
        const auto start = Measure::Clock::now();
        alice.client.refresh();
        // Nothing may be in flight yet when the wait begins. Asking for at least one page keeps it
        // from ending before the first request is served. The limit is ten minutes.
        if (!Measure::spinUntil([&] { return pages > 0 && !alice.access.friendActivityInFlight(); }, 600000)) {
            state.SkipWithError("the friend activity did not stop");
            return;
        }
        state.SetIterationTime(Measure::secondsSince(start));
        // The kernel gives this field in KiB, hence the factor.
        const qint64 peak = Measure::procField("/proc/self/status", "VmHWM") * 1024;
        state.counters["pages"] = pages;
        state.counters["peak_MiB"] = mib(peak);
        state.counters["peak_growth_MiB"] = mib(peak - residentBefore);
        state.counters["failures"] = double(alice.failed.size());
    }
}

}

BENCHMARK(BM_HostileFriendActivity)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// One iteration is enough, as the loop inside already fills the 45 seconds. No manual time is set,
// so the reported time includes the server set-up and first sync; the counters are the real
// result.
BENCHMARK(BM_HostileGroups)->Arg(20000)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    // Before anything could open a secret store: the benchmark must never reach a real keyring.
    qputenv("ZENDRA_SECRET_STORE", "memory");
    // The event loop that spinUntil() turns needs an application object.
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    return Measure::runBenchmarks(argc, argv);
}
