// Compile-time benchmarks over generated scripts of growing size. Compare the
// rates reported for the different sizes: the compiler's own passes are
// linear, but every growth of an array past its spare room runs a full
// collection of the heap, so long routines cost about code size x heap in use
// (bounded, as the heap is at most 64512 bytes).
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON
//   cmake --build build/bench --target compileBench && build/bench/compileBench
#include "driver/compile.h"
#include "driver/diagnostics.h"
#include "support/scriptGenerator.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

namespace {

void runCompile(benchmark::State& state, const std::string& source)
{
    for (auto _ : state) {
        std::istringstream input(source, std::ios::binary);
        auto result = tarvex::compileSource(input.rdbuf(), [](std::string_view) {});
        benchmark::DoNotOptimize(result.image.data());
        if (result.status == 2) state.SkipWithError("script did not compile");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void straightLineBench(benchmark::State& state) { runCompile(state, tarvex::testing::straightLineScript(static_cast<int>(state.range(0)))); }
void manyRoutinesBench(benchmark::State& state) { runCompile(state, tarvex::testing::manyRoutinesScript(static_cast<int>(state.range(0)))); }
void nestedLoopsBench(benchmark::State& state) { runCompile(state, tarvex::testing::nestedLoopsScript(static_cast<int>(state.range(0)))); }

BENCHMARK(straightLineBench)->Arg(250)->Arg(1000)->Arg(4000);
BENCHMARK(manyRoutinesBench)->Arg(25)->Arg(100)->Arg(400);
BENCHMARK(nestedLoopsBench)->Arg(50)->Arg(200)->Arg(450);

} // namespace

BENCHMARK_MAIN();
