// tarvexls: the time from a change of a 10,000-line document to its published
// diagnostics, and the part of it that is the server's own (JSON, the line
// index, the ranges) rather than the compile that finds the diagnostics.
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON
//   cmake --build build/bench --target lsBench && build/bench/lsBench
#include "ls/languageServer.h"
#include "support/scriptGenerator.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using json = nlohmann::json;

// A provider that finds nothing: what is left is the server's own work.
class NoDiagnostics : public tarvex::ls::DiagnosticsProvider {
public:
    std::vector<tarvex::ls::ScriptDiagnostic> diagnose(std::string_view) override { return {}; }
    std::string_view sourceName() const override { return "none"; }
};

// 10,000 lines: either straight-line statements or small procedures, each
// with one statement of the last line changed on every iteration (an edit
// at the end, so the compile runs through the whole text up to it).
std::string document(int shape)
{
    std::string text = shape == 0 ? tarvex::testing::straightLineScript(10000)
                                   : tarvex::testing::manyRoutinesScript(2500);
    std::size_t lines = 0;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && ++lines == 10000) {
            cut = i + 1;
            break;
        }
    }
    return cut ? text.substr(0, cut) : text;
}

void changeBench(benchmark::State& state, bool compile)
{
    const std::string text = document(static_cast<int>(state.range(0)));
    std::size_t published = 0;
    tarvex::ls::LanguageServer server(
        [&](const std::string& body) { published += body.size(); },
        compile ? tarvex::ls::makeDiagnosticsProvider() : std::make_unique<NoDiagnostics>());
    server.handle(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}}.dump());
    server.handle(json{{"jsonrpc", "2.0"},
                       {"method", "textDocument/didOpen"},
                       {"params", {{"textDocument", {{"uri", "file:///big.bas"}, {"version", 1}, {"text", text}}}}}}
                      .dump());
    int version = 1;
    std::string changes[2] = {text + "x = 1\n", text + "x = 2\n"};
    for (auto _ : state) {
        ++version;
        std::string message =
            json{{"jsonrpc", "2.0"},
                 {"method", "textDocument/didChange"},
                 {"params",
                  {{"textDocument", {{"uri", "file:///big.bas"}, {"version", version}}},
                   {"contentChanges", {{{"text", changes[version % 2]}}}}}}}
                .dump();
        server.handle(message);
    }
    benchmark::DoNotOptimize(published);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void didChangeWithDiagnostics(benchmark::State& state) { changeBench(state, true); }
void didChangeServerOnly(benchmark::State& state) { changeBench(state, false); }

// Argument: 0 straight-line statements, 1 small procedures.
BENCHMARK(didChangeWithDiagnostics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(didChangeServerOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
