// Generated scripts for the robustness tests, the build comparison and the
// benchmarks: fragment soup (random pieces of statements, well-formed or not),
// structured programs (routines, nested blocks, expressions of every kind,
// some with one random fragment spliced in) and large scripts of one shape.
#pragma once

#include <random>
#include <string>

namespace tarvex::testing {

// Up to 60 random fragments, three in four after a header line.
std::string fragmentSoup(std::mt19937& random);

// Well-formed programs: functions f<n>(x) and procedures q<n> x defined
// before use, nested loops and if-chains, a third of them with one random
// fragment spliced into a line.
class ScriptGenerator {
public:
    explicit ScriptGenerator(std::mt19937& random) : random_(random) {}
    std::string script();

private:
    int below(int n);
    std::string variable();
    std::string expression(int depth);
    std::string value();
    void line(int depth, const std::string& text);
    void block(int depth, bool inLoop);
    void statement(int depth, bool inLoop);
    void routine();

    std::mt19937& random_;
    std::string out_;
    int routines_ = 0;
    // Whether this script still gets its one random fragment.
    bool splice_ = false;
};

// Straight-line statements: assignments, folded constants and calls.
std::string straightLineScript(int statements);
// Many small procedures, each called once after its definition.
std::string manyRoutinesScript(int routines);
// Loops nested [depth] deep around one assignment.
std::string nestedLoopsScript(int depth);

} // namespace tarvex::testing
