// tarvexls: the time from a change of a 10,000-line document to its published
// diagnostics, and the part of it that is the server's own (JSON, the line
// index, the ranges) rather than the compile that finds the diagnostics; and
// completion, the outline, hover and definition on documents of 5,000 and
// 50,000 names (their cost should grow with the names, not their square).
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON
//   cmake --build build/bench --target lsBench && build/bench/lsBench
//   build/bench/lsBench --benchmark_filter='completion|outline|hover|definition' 
#include "ls/languageServer.h"
#include "support/scriptGenerator.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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

// A script of [names] names: every tenth a function with a local, the rest
// variables of the main program; the last line calls the last function.
std::string namesDocument(int names)
{
    std::string text;
    int lastFunction = 0;
    for (int i = 0; i < names; ++i) {
        std::string n = std::to_string(i);
        if (i % 10 == 0) {
            text += "function f" + n + "(a)\n  local v" + n + " = a\n  return v" + n + "\nendfunction\n";
            lastFunction = i;
        } else {
            text += "x" + n + " = " + n + "\n";
        }
    }
    text += "y = f" + std::to_string(lastFunction) + "(1)\n";
    return text;
}

void requestBench(benchmark::State& state, const char* method)
{
    const int names = static_cast<int>(state.range(0));
    const std::string text = namesDocument(names);
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::size_t answered = 0;
    tarvex::ls::LanguageServer server([&](const std::string& body) { answered += body.size(); },
                                      std::make_unique<NoDiagnostics>());
    server.handle(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}}.dump());
    server.handle(json{{"jsonrpc", "2.0"},
                       {"method", "textDocument/didOpen"},
                       {"params", {{"textDocument", {{"uri", "file:///names.bas"}, {"version", 1}, {"text", text}}}}}}
                      .dump());
    // The cursor on the called function's name in the last line.
    const std::string request =
        json{{"jsonrpc", "2.0"},
             {"id", 2},
             {"method", method},
             {"params",
              {{"textDocument", {{"uri", "file:///names.bas"}}},
               {"position", {{"line", lines - 1}, {"character", 5}}}}}}
            .dump();
    for (auto _ : state) server.handle(request);
    benchmark::DoNotOptimize(answered);
    state.counters["names"] = names;
}

void completion(benchmark::State& state) { requestBench(state, "textDocument/completion"); }
void outline(benchmark::State& state) { requestBench(state, "textDocument/documentSymbol"); }
void hover(benchmark::State& state) { requestBench(state, "textDocument/hover"); }
void definition(benchmark::State& state) { requestBench(state, "textDocument/definition"); }

BENCHMARK(completion)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(outline)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(hover)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(definition)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void didChangeWithDiagnostics(benchmark::State& state) { changeBench(state, true); }
void didChangeServerOnly(benchmark::State& state) { changeBench(state, false); }

// Argument: 0 straight-line statements, 1 small procedures.
BENCHMARK(didChangeWithDiagnostics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(didChangeServerOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
