// tarvexls: the time from a change of a 10,000-line document to its published
// diagnostics, and the part of it that is the server's own (JSON, the line
// index, the ranges) rather than the compile that finds the diagnostics; and
// completion, the outline, hover and definition on documents of 5,000 and
// 50,000 names (their cost should grow with the names, not their square);
// and each request on the script's model (references, highlights, rename,
// signature help, semantic tokens, quick fixes) on a 10,000-line document,
// with the model made anew after a change ("afterChange") or reused.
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

// The same names in a script that compiles: the header line, functions
// closed with `end`.
std::string modelDocument(int names)
{
    std::string text = "#Tarvex 2, v07\n";
    int lastFunction = 0;
    for (int i = 0; i < names; ++i) {
        std::string n = std::to_string(i);
        if (i % 10 == 0) {
            text += "function f" + n + "(a)\n  v" + n + " = a\n  return v" + n + "\nend\n";
            lastFunction = i;
        } else {
            text += "x" + n + " = " + n + "\n";
        }
    }
    text += "y = f" + std::to_string(lastFunction) + "(1)\n";
    return text;
}

// The names that make a 10,000-line document of modelDocument.
constexpr int tenThousandLines = 7692;

void requestBench(benchmark::State& state, const char* method, json extra = json::object(), int column = 5,
                  bool afterChange = false, bool compiles = false)
{
    const int names = static_cast<int>(state.range(0));
    const std::string text = compiles ? modelDocument(names) : namesDocument(names);
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::size_t answered = 0;
    tarvex::ls::LanguageServer server([&](const std::string& body) { answered += body.size(); },
                                      std::make_unique<NoDiagnostics>());
    server.handle(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}}.dump());
    server.handle(json{{"jsonrpc", "2.0"},
                       {"method", "textDocument/didOpen"},
                       {"params", {{"textDocument", {{"uri", "file:///names.bas"}, {"version", 1}, {"text", text}}}}}}
                      .dump());
    // The cursor on the called function's name in the last line (or at
    // [column] of it).
    json params{{"textDocument", {{"uri", "file:///names.bas"}}}, {"position", {{"line", lines - 1}, {"character", column}}}};
    params.update(extra);
    const std::string request = json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", method}, {"params", params}}.dump();
    // A change before each request: the model of the script is made anew.
    std::string changes[2];
    if (afterChange) {
        changes[0] = json{{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
                          {"params", {{"textDocument", {{"uri", "file:///names.bas"}, {"version", 2}}},
                                      {"contentChanges", {{{"text", text + "z = 1\n"}}}}}}}.dump();
        changes[1] = json{{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
                          {"params", {{"textDocument", {{"uri", "file:///names.bas"}, {"version", 3}}},
                                      {"contentChanges", {{{"text", text + "z = 2\n"}}}}}}}.dump();
    }
    std::size_t round = 0;
    for (auto _ : state) {
        if (afterChange) server.handle(changes[++round % 2]);
        server.handle(request);
    }
    benchmark::DoNotOptimize(answered);
    state.counters["names"] = names;
}

void completion(benchmark::State& state) { requestBench(state, "textDocument/completion"); }
void outline(benchmark::State& state) { requestBench(state, "textDocument/documentSymbol"); }
void hover(benchmark::State& state) { requestBench(state, "textDocument/hover"); }
void definition(benchmark::State& state) { requestBench(state, "textDocument/definition"); }

// The requests on the model of the script, on 10,000 lines.
int lastCall(int names)
{
    int last = (names - 1) / 10 * 10;
    return static_cast<int>(std::string("y = f" + std::to_string(last) + "(").size());
}
void references(benchmark::State& state)
{
    requestBench(state, "textDocument/references", {{"context", {{"includeDeclaration", true}}}}, 5, false, true);
}
void documentHighlight(benchmark::State& state)
{
    requestBench(state, "textDocument/documentHighlight", json::object(), 5, false, true);
}
void prepareRename(benchmark::State& state)
{
    requestBench(state, "textDocument/prepareRename", json::object(), 5, false, true);
}
void rename(benchmark::State& state) { requestBench(state, "textDocument/rename", {{"newName", "renamed"}}, 5, false, true); }
void signatureHelp(benchmark::State& state)
{
    requestBench(state, "textDocument/signatureHelp", json::object(), lastCall(static_cast<int>(state.range(0))), false,
                 true);
}
void semanticTokensFull(benchmark::State& state)
{
    requestBench(state, "textDocument/semanticTokens/full", json::object(), 5, false, true);
}
void codeAction(benchmark::State& state)
{
    // A did-you-mean on the last line's variable: the fix is checked on the
    // whole edited text (a model made anew) before it is offered.
    const std::string text = modelDocument(static_cast<int>(state.range(0)));
    const int line = static_cast<int>(std::count(text.begin(), text.end(), '\n')) - 1;
    json range{{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line}, {"character", 1}}}};
    json diagnostic{{"range", range}, {"code", "T107"}, {"message", "`y` is read but written nowhere; did you mean `yy`?"}};
    requestBench(state, "textDocument/codeAction", {{"range", range}, {"context", {{"diagnostics", json::array({diagnostic})}}}},
                 5, false, true);
}
void hoverAfterChange(benchmark::State& state)
{
    requestBench(state, "textDocument/hover", json::object(), 5, true, true);
}
void semanticTokensAfterChange(benchmark::State& state)
{
    requestBench(state, "textDocument/semanticTokens/full", json::object(), 5, true, true);
}
void completionAfterChange(benchmark::State& state)
{
    requestBench(state, "textDocument/completion", json::object(), 5, true, true);
}

BENCHMARK(references)->Arg(tenThousandLines)->Unit(benchmark::kMillisecond);
BENCHMARK(documentHighlight)->Arg(tenThousandLines)->Unit(benchmark::kMillisecond);
BENCHMARK(prepareRename)->Arg(tenThousandLines)->Unit(benchmark::kMillisecond);
BENCHMARK(rename)->Arg(tenThousandLines)->Unit(benchmark::kMillisecond);
BENCHMARK(signatureHelp)->Arg(tenThousandLines)->Unit(benchmark::kMillisecond);
BENCHMARK(semanticTokensFull)->Arg(tenThousandLines)->Unit(benchmark::kMillisecond);
BENCHMARK(codeAction)->Arg(tenThousandLines)->Unit(benchmark::kMillisecond);
BENCHMARK(hoverAfterChange)->Arg(tenThousandLines)->Unit(benchmark::kMillisecond);
BENCHMARK(semanticTokensAfterChange)->Arg(tenThousandLines)->Unit(benchmark::kMillisecond);
BENCHMARK(completionAfterChange)->Arg(tenThousandLines)->Unit(benchmark::kMillisecond);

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
