// tarvexcheck's cost against one compile: the check compiles the script with
// an observer attached and then builds the model of the script and its
// findings. Measured on the script of small procedures that fills the 64 KB
// heap and on a long straight-line script; the check should stay within
// twice one compile.
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON
//   cmake --build build/bench --target checkBench && build/bench/checkBench
#include "analysis/scriptModel.h"
#include "check/scriptCheck.h"
#include "driver/compile.h"
#include "support/scriptGenerator.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

namespace {

std::string generate(std::int64_t shape, int size)
{
    return shape == 0 ? tarvex::testing::manyRoutinesScript(size) : tarvex::testing::straightLineScript(size);
}

bool compiles(const std::string& source)
{
    std::istringstream input(source, std::ios::binary);
    return tarvex::compileSource(input.rdbuf(), [](std::string_view) {}).status != 2;
}

// Shape 0: small procedures, shape 1: straight-line statements; each of the
// largest size that still compiles, so that its image nearly fills the heap.
const std::string& script(std::int64_t shape)
{
    static std::string scripts[2];
    std::string& found = scripts[shape];
    if (found.empty()) {
        int low = 1;
        int high = shape == 0 ? 4000 : 20000;
        while (low < high) {
            int middle = (low + high + 1) / 2;
            if (compiles(generate(shape, middle))) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        found = generate(shape, low);
    }
    return found;
}

void compileOnce(benchmark::State& state)
{
    const std::string& source = script(state.range(0));
    for (auto _ : state) {
        std::istringstream input(source, std::ios::binary);
        auto result = tarvex::compileSource(input.rdbuf(), [](std::string_view) {});
        benchmark::DoNotOptimize(result.image.data());
        if (result.status == 2) state.SkipWithError("script did not compile");
    }
}

void checkOnce(benchmark::State& state)
{
    const std::string& source = script(state.range(0));
    for (auto _ : state) {
        auto findings = tarvex::checkScript(source);
        benchmark::DoNotOptimize(findings.data());
    }
}

void modelOnly(benchmark::State& state)
{
    const std::string& source = script(state.range(0));
    for (auto _ : state) {
        auto model = tarvex::analysis::buildScriptModel(source);
        benchmark::DoNotOptimize(model.statements.data());
    }
}

BENCHMARK(compileOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(checkOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(modelOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
