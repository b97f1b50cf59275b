// The tools' model of a script held to the compiler: over every script test,
// every example, every checker fixture and thousands of generated scripts of
// each kind, the model and the compile observer must agree on the routines
// and their parameters, the local slots in slot order, the globals in order
// of first reference, the statements (place and line counter) and, for a
// script with an error, the first error's code and line. And the model's own
// facts on small scripts: names, calls, kinds, flow, errors after the first.
#include "analysis/scriptModel.h"
#include "compiler/compileObserver.h"
#include "support/compileHarness.h"
#include "support/scriptGenerator.h"
#include "support/testFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvex;
using namespace tarvex::analysis;
using tarvex::testing::compileText;

// What the compiler says, as the comparison needs it.
struct Observed : CompileObserver {
    struct RoutineSeen {
        RoutineKind kind;
        std::string name;
        std::vector<std::string> slots;
        std::uint32_t line = 0;
        std::size_t parameters = 0;
    };
    std::vector<RoutineSeen> routines;
    std::vector<std::string> globals;
    std::vector<std::string> statements;
    bool header = false;
    bool error = false;
    std::uint8_t code = 0;
    std::uint16_t errorLine = 0;
    SourcePoint errorAt;
    std::string source;

    // Whether nothing but blanks, line ends, ':', continuation marks and
    // comments follows [offset] (or a byte 0, which ends the input).
    bool onlyEmptyStatementsFrom(std::size_t offset) const
    {
        for (std::size_t i = offset; i < source.size(); ++i) {
            char c = source[i];
            if (c == '\0') return true;
            if (c == '!') {
                while (i < source.size() && source[i] != '\n' && source[i] != '\r') ++i;
                continue;
            }
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ':' && c != '_') return false;
        }
        return true;
    }

    void headerRejected(std::string_view, const SourcePoint&) override { header = true; }
    void routineEnds(const RoutineEvent& event) override
    {
        RoutineSeen seen{event.kind, std::string(event.name), {}, event.at.line, event.parameters.size()};
        seen.slots.assign(event.parameters.begin(), event.parameters.end());
        seen.slots.insert(seen.slots.end(), event.locals.begin(), event.locals.end());
        routines.push_back(std::move(seen));
    }
    void globalResolved(const GlobalEvent& event) override
    {
        if (event.isNew) globals.emplace_back(event.name);
    }
    void statementBegins(const StatementEvent& event) override
    {
        if (error) return;
        // The empty statement the compiler meets at the end of the input is
        // no statement of the script.
        if (onlyEmptyStatementsFrom(event.at.offset)) return;
        statements.push_back(std::to_string(event.at.line) + ":" + std::to_string(event.at.column) + " #" +
                             std::to_string(event.lineNumber));
    }
    void errorRaised(const DiagnosticEvent& event) override
    {
        if (error) return;
        error = true;
        code = event.code;
        errorLine = event.lineNumber;
        errorAt = event.at;
    }
};

// Faults only a constant's value or the heap's size shows: the model
// computes no constants and keeps no heap.
bool valueFault(std::uint8_t code) { return code == 1 || code == 2 || code == 3 || code == 4 || code == 5 || code == 8 || code == 9; }

struct Tally {
    int scripts = 0;
    int clean = 0;
    int errors = 0;
    int valueFaults = 0;
};

// Compares model and compiler on [source]; gives a description of every
// disagreement (empty when they agree).
std::string compare(const std::string& source, Tally& tally)
{
    Observed observed;
    observed.source = source;
    compileText(source, &observed);
    ScriptModel model = buildScriptModel(source);
    ++tally.scripts;
    std::ostringstream out;

    if (observed.header || model.headerRejected) {
        if (observed.header != model.headerRejected) out << "header: compiler " << observed.header << ", model " << model.headerRejected << "\n";
        return out.str();
    }
    if (observed.error) {
        ++tally.errors;
        if (model.errors.empty()) {
            if (valueFault(observed.code)) {
                ++tally.valueFaults;
                return {};
            }
            out << "error: compiler " << int(observed.code) << " at " << observed.errorLine << ", model none\n";
            return out.str();
        }
        const ModelError& first = model.errors.front();
        if (first.code == observed.code && first.lineNumber == observed.errorLine) {
            if (first.at.line != observed.errorAt.line || first.at.column != observed.errorAt.column) {
                out << "error " << int(first.code) << " place: compiler " << observed.errorAt.line << ":"
                    << observed.errorAt.column << ", model " << first.at.line << ":" << first.at.column << "\n";
            }
            return out.str();
        }
        // A fault of a constant's value comes before any the model finds.
        if (valueFault(observed.code) && first.lineNumber >= observed.errorLine) {
            ++tally.valueFaults;
            return {};
        }
        out << "error: compiler " << int(observed.code) << " at " << observed.errorLine << ", model " << int(first.code)
            << " at " << first.lineNumber << "\n";
        return out.str();
    }
    ++tally.clean;
    if (!model.errors.empty()) {
        out << "error: compiler none, model " << int(model.errors.front().code) << " at " << model.errors.front().lineNumber
            << "\n";
        return out.str();
    }

    // Routines: the compiler reports them as they end (the main program
    // last); the model lists the main program first.
    std::vector<Observed::RoutineSeen> modelRoutines;
    for (std::size_t i = 1; i < model.routines.size(); ++i) {
        const Routine& r = model.routines[i];
        modelRoutines.push_back({r.kind, r.name, r.slots, r.at.line, r.parameters.size()});
    }
    modelRoutines.push_back({model.routines[0].kind, model.routines[0].name, model.routines[0].slots, 1, 0});
    if (modelRoutines.size() != observed.routines.size()) {
        out << "routines: compiler " << observed.routines.size() << ", model " << modelRoutines.size() << "\n";
    } else {
        for (std::size_t i = 0; i < modelRoutines.size(); ++i) {
            const auto& a = observed.routines[i];
            const auto& b = modelRoutines[i];
            if (a.kind != b.kind || a.name != b.name || a.slots != b.slots || a.parameters != b.parameters ||
                (a.kind != RoutineKind::mainProgram && a.line != b.line)) {
                out << "routine " << a.name << " / " << b.name << ": slots";
                for (const auto& s : a.slots) out << " " << s;
                out << " /";
                for (const auto& s : b.slots) out << " " << s;
                out << "\n";
            }
        }
    }
    std::vector<std::string> globals;
    for (const GlobalName& g : model.globals) globals.push_back(g.name);
    if (globals != observed.globals) {
        out << "globals: compiler";
        for (const auto& g : observed.globals) out << " " << g;
        out << " / model";
        for (const auto& g : globals) out << " " << g;
        out << "\n";
    }
    std::vector<std::string> statements;
    for (const Statement& s : model.statements) {
        statements.push_back(std::to_string(s.at.line) + ":" + std::to_string(s.at.column) + " #" +
                             std::to_string(s.lineNumber));
    }
    if (statements != observed.statements) {
        out << "statements: compiler " << observed.statements.size() << ", model " << statements.size() << "\n";
        for (std::size_t i = 0; i < std::max(statements.size(), observed.statements.size()); ++i) {
            std::string a = i < observed.statements.size() ? observed.statements[i] : "-";
            std::string b = i < statements.size() ? statements[i] : "-";
            if (a != b) {
                out << "  first difference: " << a << " / " << b << "\n";
                break;
            }
        }
    }
    return out.str();
}

void expectAgreement(const std::string& source, const std::string& what, Tally& tally)
{
    std::string difference = compare(source, tally);
    EXPECT_EQ(difference, "") << what << "\n--- script ---\n" << source;
}

std::vector<fs::path> corpusFiles()
{
    std::vector<fs::path> files;
    for (const char* folder : {"tests/scripts", "examples", "tests/check"}) {
        fs::path root = fs::path(TARVEX_SOURCE_DIR) / folder;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            std::string extension = entry.path().extension().string();
            for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (entry.is_regular_file() && extension == ".bas") files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ScriptModelVersusCompiler, EveryCorpusScript)
{
    Tally tally;
    for (const fs::path& path : corpusFiles()) {
        expectAgreement(tarvex::testing::readFile(path), path.string(), tally);
    }
    EXPECT_GE(tally.scripts, 100);
    EXPECT_GE(tally.errors, 50);
    std::cout << "corpus: " << tally.scripts << " scripts, " << tally.clean << " clean, " << tally.errors
              << " with an error (" << tally.valueFaults << " of a constant's value)\n";
}

TEST(ScriptModelVersusCompiler, GeneratedFragmentSoup)
{
    Tally tally;
    std::mt19937 random(20261218);
    for (int round = 0; round < 2000; ++round) {
        expectAgreement(tarvex::testing::fragmentSoup(random), "fragment soup " + std::to_string(round), tally);
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << "fragment soup: " << tally.scripts << " scripts, " << tally.clean << " clean, " << tally.errors
              << " with an error (" << tally.valueFaults << " of a constant's value)\n";
}

TEST(ScriptModelVersusCompiler, GeneratedStructuredPrograms)
{
    Tally tally;
    std::mt19937 random(18122026);
    tarvex::testing::ScriptGenerator generator(random);
    for (int round = 0; round < 2000; ++round) {
        expectAgreement(generator.script(), "structured program " + std::to_string(round), tally);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GE(tally.clean, 500);
    std::cout << "structured programs: " << tally.scripts << " scripts, " << tally.clean << " clean, " << tally.errors
              << " with an error (" << tally.valueFaults << " of a constant's value)\n";
}

TEST(ScriptModelVersusCompiler, GeneratedScriptsOfOneShape)
{
    Tally tally;
    for (int n : {1, 2, 5, 17, 60, 200}) {
        expectAgreement(tarvex::testing::straightLineScript(n), "straight line " + std::to_string(n), tally);
        expectAgreement(tarvex::testing::manyRoutinesScript(n), "many routines " + std::to_string(n), tally);
    }
    for (int depth : {1, 3, 40, 499, 500, 501}) {
        expectAgreement(tarvex::testing::nestedLoopsScript(depth), "nested loops " + std::to_string(depth), tally);
    }
}

} // namespace
