#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>

// Process figures from /proc and a paired timer, shared by the benchmarks.
namespace Measure {

using Clock = std::chrono::steady_clock;

// The body of every benchmark program's main, after its own set-up: unknown flags are an error
// rather than silently ignored, so a mistyped filter never reports an empty run as success.
inline int runBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One "name: value" line of a /proc/self file; -1 when absent.
inline qint64 procField(const char* file, const QByteArray& name)
{
    QFile f(QString::fromLatin1(file));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(QByteArray(name + ':')))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Bytes this process handed to write(2) so far: a whole-file rewrite shows up in full.
inline qint64 bytesWritten() { return procField("/proc/self/io", "wchar"); }

// Resident set after giving freed heap back, so a delta counts what is still held.
inline qint64 residentBytes()
{
    malloc_trim(0);
    const qint64 kib = procField("/proc/self/status", "VmRSS");
    return kib < 0 ? -1 : kib * 1024;
}

// Runs `ours` and `raw` alternately, so a loaded machine slows both alike. The benchmark's time
// is ours (register it with UseManualTime()); "raw_us" and "ratio" (ours / raw) go beside it.
template <class Ours, class Raw>
void paired(benchmark::State& state, Ours&& ours, Raw&& raw)
{
    double oursSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        raw();
        const auto t2 = Clock::now();
        const double o = std::chrono::duration<double>(t1 - t0).count();
        oursSeconds += o;
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(o);
    }
    if (state.iterations() == 0 || rawSeconds <= 0)
        return;
    state.counters["raw_us"] = rawSeconds * 1e6 / double(state.iterations());
    state.counters["ratio"] = oursSeconds / rawSeconds;
}

// Runs the event loop until `done` holds, without the polling sleeps of QTest::qWaitFor that
// would swamp a throughput figure. False after timeoutMs.
template <class Done>
bool spinUntil(Done&& done, int timeoutMs = 120000)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wake; // so a wait with nothing arriving still sees the deadline
    wake.start(100);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The longest stretch the event loop was held while it ran: how late a 1 ms timer came. (A timer
// of 0 ms, due on every turn, would keep the loop from ever waiting and cost the client its time.)
struct TickProbe {
    static constexpr qint64 PeriodNs = 1000000;
    QTimer timer;
    QElapsedTimer clock;
    qint64 longestNs = 0;
    qint64 lastNs = 0;
    TickProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longestNs = std::max(longestNs, now - lastNs - PeriodNs);
            lastNs = now;
        });
        clock.start();
        timer.start();
    }
};

}
