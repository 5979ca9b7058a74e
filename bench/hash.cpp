#include "core/hash.h"

#include <benchmark/benchmark.h>

// The server key, account folder and store file names are all built through hash().
static void BM_Hash(benchmark::State& state)
{
    const QString text = QString(int(state.range(0)), u'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(hash(text));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Hash)->Arg(64)->Arg(4096);

BENCHMARK_MAIN();
