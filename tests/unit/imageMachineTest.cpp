// The image machine on hand-made images: every instruction group once or
// more, the CALL checks and returns, read from the main program's first
// global (element 1 of the main routine) after the run. Expected values
// follow from the instruction table by hand.
#include "run/imageMachine.h"

#include "compiler/opcodes.h"
#include "eval/builtins.h"
#include "heap/collector.h"
#include "heap/imageFormat.h"
#include "heap/values.h"
#include "inspect/imageInspector.h"
#include "symbols/dictionary.h"
#include "support/compileHarness.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tarvex;
using namespace tarvex::run;
using Bytes = std::vector<std::uint8_t>;

// A routine object [code, extra...] held by a new Ref, frozen.
Ref makeRoutine(const Bytes& code, const std::vector<Ref>& extra)
{
    Ref codeRef = newArray(kindByte, static_cast<std::uint16_t>(code.size()), 0);
    for (std::size_t i = 0; i < code.size(); ++i) writeByteElement(codeRef, static_cast<std::uint16_t>(i), code[i]);
    Ref routine = newArray(kindCell, static_cast<std::uint16_t>(1 + extra.size()), 0);
    writeElement(routine, 0, codeRef);
    for (std::size_t i = 0; i < extra.size(); ++i) writeElement(routine, static_cast<std::uint16_t>(i + 1), extra[i]);
    freezeObject(routine);
    releaseRef(codeRef);
    return routine;
}

struct Outcome {
    RunResult result;
    std::string global;  // element 1's box, rendered
    std::string output;
};

// Main routine = [mainCode, box 1 (result), box 2 (holds the helper), 100000].
// The helper: a function of one parameter and one other local (header 0x13)
// that returns the square of its argument.
Outcome runMain(const Bytes& mainCode, std::uint64_t maxSteps = 1000, bool stress = false)
{
    initHeap();
    Ref helper = makeRoutine({0x13, 0x40, 0x81, 0x41, 0x41, 0x13, 0x01}, {});
    Ref zero = newSmallInt(0);
    Ref result = newBox(zero);
    Ref helperBox = newBox(helper);
    Ref big = newInteger(100000);
    Ref main = makeRoutine(mainCode, {result, helperBox, big});
    releaseRef(big);
    releaseRef(helperBox);
    releaseRef(result);
    releaseRef(zero);
    releaseRef(helper);
    collectGarbage(0, true);
    Bytes image = buildImage(main);
    ImageInspection in = inspectImage(image.data(), image.size());
    EXPECT_TRUE(in.valid()) << (in.faults.empty() ? "" : in.faults[0]);
    DeviceModel model;
    RunOptions options;
    options.maxSteps = maxSteps;
    std::ostringstream output;
    ImageMachine machine(in.heapBytes, in.framing.root, in.routines, model, options, output, nullptr);
    Outcome outcome;
    // Under stress every allocation and resize collects first, so that an
    // object address the machine held across one shows up at once.
    setCollectionStress(stress);
    outcome.result = machine.run();
    setCollectionStress(false);
    for (const auto& [element, cell] : machine.mainGlobals())
        if (element == 1) outcome.global = machine.renderValue(cell);
    outcome.output = output.str();
    return outcome;
}

TEST(ImageMachine, EveryInstructionGroup)
{
    struct Case {
        const char* what;
        Bytes code;
        const char* global;
    } const cases[] = {
        {"PUSHI inline, STOREG", {0x01, 0x75, 0x91}, "5"},
        {"PUSHI byte form, negative", {0x01, 0x7E, 0xFF, 0x91}, "-1"},
        {"PUSHI word form", {0x01, 0x7F, 0x2C, 0x01, 0x91}, "300"},
        {"PUSHC", {0x01, 0x53, 0x91}, "100000"},
        {"LOADG", {0x01, 0x74, 0x91, 0x61, 0x61, 0x10, 0x91}, "8"},
        {"CALLB + and *", {0x01, 0x73, 0x74, 0x13, 0x72, 0x10, 0x91}, "14"},
        {"CALLB2 div", {0x01, 0x77, 0x72, 0x2A, 0x91}, "3"},
        {"CALLB byte form, mod", {0x01, 0x77, 0x72, 0x1E, 0x19, 0x91}, "1"},
        {"char builder, indexRead", {0x01, 0x79, 0x78, 0x72, 0x1D, 0x71, 0x1A, 0x91}, "8"},
        {"JMP skips", {0x01, 0x71, 0x91, 0xAF, 0x02, 0x00, 0x79, 0x91}, "1"},
        {"JMPF jumps on 0", {0x01, 0x71, 0x91, 0x70, 0xCF, 0x02, 0x00, 0x79, 0x91}, "1"},
        {"JMPF falls through on 1", {0x01, 0x71, 0x91, 0x71, 0xCF, 0x02, 0x00, 0x79, 0x91}, "9"},
        {"JMPT jumps on 1", {0x01, 0x71, 0x91, 0x71, 0xEF, 0x02, 0x00, 0x79, 0x91}, "1"},
        {"JMPT falls through on 0", {0x01, 0x71, 0x91, 0x70, 0xEF, 0x02, 0x00, 0x79, 0x91}, "9"},
        // g = 0; loop: g = g + 1; until g = 5 (JMPBF back to the loop start at 3)
        {"JMPBF loops", {0x01, 0x70, 0x91, 0x61, 0x71, 0x10, 0x91, 0x61, 0x75, 0x14, 0xDF, 0x0A, 0x00}, "5"},
        // the same with JMPBT on g <> 5
        {"JMPBT loops", {0x01, 0x70, 0x91, 0x61, 0x71, 0x10, 0x91, 0x61, 0x75, 0x15, 0xFF, 0x0A, 0x00}, "5"},
        // g = 3; JMP 3 -> 9; (6: g = 7, RET 0); 9: JMPB back to 6
        {"JMPB", {0x01, 0x73, 0x91, 0xAF, 0x03, 0x00, 0x77, 0x91, 0x00, 0xBF, 0x06, 0x00}, "7"},
        {"CALL, LOADL, STOREL, RET 1", {0x01, 0x62, 0x76, 0x33, 0x91}, "36"},
        {"RET 0 ends the main program", {0x01, 0x74, 0x91, 0x00, 0x79, 0x91}, "4"},
        {"running off the end ends it", {0x01, 0x74, 0x91}, "4"},
    };
    for (bool stress : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (stress ? ", collecting at every allocation" : ""));
            Outcome o = runMain(c.code, 1000, stress);
            EXPECT_EQ(o.result.end, RunEnd::finished) << o.result.reason;
            EXPECT_EQ(o.global, c.global);
        }
    }
}

TEST(ImageMachine, CallChecksAndErrorsStopWithoutACatchPoint)
{
    struct Case {
        const char* what;
        Bytes code;
        std::uint8_t error;
    } const cases[] = {
        // The helper takes 1 argument and returns a value: operand 3 only.
        {"operand 2: no result wanted", {0x01, 0x62, 0x76, 0x32, 0x91}, 6},
        {"operand 5: two arguments", {0x01, 0x62, 0x76, 0x76, 0x35, 0x91}, 6},
        {"callee is an integer", {0x01, 0x53, 0x76, 0x33, 0x91}, 7},
        {"callee is a box's content 0", {0x01, 0x61, 0x76, 0x33, 0x91}, 7},
        {"div by 0", {0x01, 0x71, 0x70, 0x2A, 0x91}, 5},
        {"index past the end", {0x01, 0x71, 0x71, 0x1D, 0x72, 0x1A, 0x91}, 8},
        {"index into an integer", {0x01, 0x71, 0x70, 0x1A, 0x91}, 9},
        {"indexWrite into an integer", {0x01, 0x61, 0x70, 0x70, 0x1B}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = runMain(c.code);
        EXPECT_EQ(o.result.end, RunEnd::scriptError) << o.result.reason;
        EXPECT_EQ(o.result.error, c.error);
    }
}

TEST(ImageMachine, CatchPointResumesWithTheErrorNumber)
{
    // g = 1 div 0; catch g (CALLB catchValue, STOREG 1); then g = g + 100.
    for (bool stress : {false, true}) {
        Outcome o = runMain({0x01, 0x71, 0x70, 0x2A, 0x91, 0x1E, 0x1D, 0x91, 0x61, 0x7E, 0x64, 0x10, 0x91}, 1000, stress);
        EXPECT_EQ(o.result.end, RunEnd::finished);
        EXPECT_EQ(o.global, "105");
    }
}

TEST(ImageMachine, StepLimitAndMalformedCodeStop)
{
    Outcome loop = runMain({0x01, 0xBF, 0x03, 0x00}, 50);
    EXPECT_EQ(loop.result.end, RunEnd::stopped);
    EXPECT_EQ(loop.result.steps, 50u);
    // A pop from an empty operand stack is no state the device defines.
    Outcome empty = runMain({0x01, 0x91});
    EXPECT_EQ(empty.result.end, RunEnd::stopped);
}

// The stack array grows by doubling and past 256 elements (where its form
// changes): deep recursion with locals, the operators' results on top of the
// frames, the same values with and without collection stress, and the array
// keeps its capacity when the recursion unwinds and goes deep again.
TEST(ImageMachine, DeepStackGrowsAndKeepsItsValues)
{
    const std::string source = "function sum(n)\n"
                               "  a = n\n"
                               "  b = n * 2\n"
                               "  if n = 0\n"
                               "    return 0\n"
                               "  endif\n"
                               "  return a + b + sum(n - 1)\n"
                               "end\n"
                               "r = sum(300) + sum(5) * 100000 + sum(299)\n";
    tarvex::testing::Compilation compiled = tarvex::testing::compileText(source);
    ASSERT_LE(compiled.status, 1);
    ImageInspection in = inspectImage(compiled.image.data(), compiled.image.size());
    ASSERT_TRUE(in.valid());
    for (bool stress : {false, true}) {
        DeviceModel model;
        RunOptions options;
        std::ostringstream output;
        ImageMachine machine(in.heapBytes, in.framing.root, in.routines, model, options, output, nullptr);
        setCollectionStress(stress);
        RunResult result = machine.run();
        setCollectionStress(false);
        EXPECT_EQ(result.end, RunEnd::finished) << result.reason;
        EXPECT_EQ(result.peakDepth, 302u);
        std::string r;
        for (const auto& [element, cell] : machine.mainGlobals()) r += machine.renderValue(cell) + ";";
        // 3 * (1 + ... + 300), 3 * 15 * 100000 and 3 * (1 + ... + 299).
        EXPECT_NE(r.find(std::to_string(135450 + 4500000 + 134550) + ";"), std::string::npos) << r;
    }
}

} // namespace

// Every binary operator the dispatcher computes, on integers of each form
// (immediate, 16-bit, 32-bit) and on a byte array: the run gives the value
// computeBuiltin gives for the same operands, and the same error, also when
// every allocation collects first.
TEST(ImageMachine, BinaryOperatorsGiveTheDispatchersResults)
{
    // An operand: an integer in the 16-bit range (PUSHI word form), the
    // main routine's 100000 (PUSHC 3), or the byte array "AB".
    enum class Kind { word, big, bytes };
    struct Operand {
        Kind kind;
        std::int16_t value;
    };
    const Operand operands[] = {{Kind::word, 0},     {Kind::word, 7},      {Kind::word, 255},
                                {Kind::word, 256},   {Kind::word, -1},     {Kind::word, -32768},
                                {Kind::word, 32767}, {Kind::big, 0},       {Kind::bytes, 0}};
    auto pushCode = [](const Operand& o, Bytes& code) {
        if (o.kind == Kind::big) code.push_back(0x53);
        else if (o.kind == Kind::bytes) code.insert(code.end(), {0x7E, 'A', 0x7E, 'B', 0x72, 0x1D});
        else {
            auto bits = static_cast<std::uint16_t>(o.value);
            code.insert(code.end(), {0x7F, static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)});
        }
    };
    auto operandRef = [](const Operand& o) {
        if (o.kind == Kind::big) return newInteger(100000);
        if (o.kind == Kind::word) return newInteger(o.value);
        Ref bytes = newArray(kindByte, 2, 0);
        writeByteElement(bytes, 0, 'A');
        writeByteElement(bytes, 1, 'B');
        return bytes;
    };
    int operators = 0;
    for (std::uint16_t id = 0; id < builtinHighLast + 1; ++id) {
        const SymbolAttributes a = symbolAttributes(id);
        if (!a.isFoldable() || !a.isOperator() || !a.isBinary() || binaryArithOp(id) < 0) continue;
        ++operators;
        for (const Operand& left : operands) {
            for (const Operand& right : operands) {
                // The dispatcher's answer on a fresh heap.
                initHeap();
                Ref first = operandRef(left);
                Ref second = operandRef(right);
                Ref value = computeBuiltin(id, first, second, nullRef);
                const std::uint8_t error = errorCode();
                std::string expected = "0";
                if (value) {
                    Cell c = refCell(value);
                    if (isArray(c)) {
                        expected = "\"";
                        for (std::uint16_t i = 0; i < elementCount(c); ++i)
                            expected += static_cast<char>(readHeapByte(static_cast<std::uint16_t>(dataStart(c) + i)));
                        expected += "\"";
                    } else {
                        expected = std::to_string(int32Value(value));
                    }
                }
                Bytes code = {0x01};
                pushCode(left, code);
                pushCode(right, code);
                if (id < builtinHighBase) code.push_back(static_cast<std::uint8_t>(0x10 + id));
                else code.push_back(static_cast<std::uint8_t>(0x20 + id - builtinHighBase));
                code.push_back(0x91);
                for (bool stress : {false, true}) {
                    SCOPED_TRACE(symbolName(id) + " " + std::to_string(static_cast<int>(left.kind)) + ":" +
                                 std::to_string(left.value) + " " + std::to_string(static_cast<int>(right.kind)) +
                                 ":" + std::to_string(right.value) + (stress ? ", collecting" : ""));
                    Outcome o = runMain(code, 1000, stress);
                    if (error != 0) {
                        EXPECT_EQ(o.result.end, RunEnd::scriptError);
                        EXPECT_EQ(o.result.error, error);
                    } else {
                        EXPECT_EQ(o.result.end, RunEnd::finished) << o.result.reason;
                        EXPECT_EQ(o.global, expected);
                    }
                }
            }
        }
    }
    EXPECT_GE(operators, 15);
}

// Element reads of each array kind with indices of each form, in range and
// not, and of a value that is no array: the run gives what computeBuiltin
// gives (value or error), also when every allocation collects first.
TEST(ImageMachine, ElementReadsGiveTheDispatchersResults)
{
    // The arrays as code that builds them, and as the dispatcher's operand.
    struct Array {
        const char* what;
        Bytes code;
        std::uint8_t kind; // 4: the integer 5, no array
        std::vector<std::int32_t> elements;
    };
    const Array arrays[] = {
        // char(65, 66)
        {"char", {0x7E, 'A', 0x7E, 'B', 0x72, 0x1D}, kindByte, {65, 66}},
        // int(300, -5): CALLB2 intBuilder
        {"int", {0x7F, 0x2C, 0x01, 0x7E, 0xFB, 0x72, 0x20}, kindWord, {300, -5}},
        // long(100000, 7): CALLB2 longBuilder
        {"long", {0x53, 0x77, 0x72, 0x21}, kindLong, {100000, 7}},
        // vari(7, 100000): CALLB2 variBuilder
        {"vari", {0x77, 0x53, 0x72, 0x22}, kindCell, {7, 100000}},
        {"no array", {0x75}, 4, {}},
    };
    struct Index {
        const char* what;
        Bytes code;
        std::int32_t value;
    };
    const Index indices[] = {
        {"0", {0x70}, 0},
        {"1", {0x71}, 1},
        {"2, past the end", {0x72}, 2},
        {"256, 16-bit", {0x7F, 0x00, 0x01}, 256},
        {"-1, 16-bit", {0x7F, 0xFF, 0xFF}, -1},
        {"100000, 32-bit", {0x53}, 100000},
    };
    for (const Array& array : arrays) {
        for (const Index& index : indices) {
            initHeap();
            Ref first;
            if (array.kind == 4) {
                first = newInteger(5);
            } else {
                first = newArray(array.kind, static_cast<std::uint16_t>(array.elements.size()), 0);
                for (std::size_t i = 0; i < array.elements.size(); ++i) {
                    Ref element = newInteger(array.elements[i]);
                    writeElement(first, static_cast<std::uint16_t>(i), element);
                    releaseRef(element);
                }
            }
            Ref second = newInteger(index.value);
            Ref value = computeBuiltin(symbolId::indexRead, first, second, nullRef);
            const std::uint8_t error = errorCode();
            const std::string expected = value ? std::to_string(int32Value(value)) : "0";
            Bytes code = {0x01};
            code.insert(code.end(), array.code.begin(), array.code.end());
            code.insert(code.end(), index.code.begin(), index.code.end());
            code.insert(code.end(), {0x1A, 0x91});
            for (bool stress : {false, true}) {
                SCOPED_TRACE(std::string(array.what) + "[" + index.what + "]" + (stress ? ", collecting" : ""));
                Outcome o = runMain(code, 1000, stress);
                if (error != 0) {
                    EXPECT_EQ(o.result.end, RunEnd::scriptError);
                    EXPECT_EQ(o.result.error, error);
                } else {
                    EXPECT_EQ(o.result.end, RunEnd::finished) << o.result.reason;
                    EXPECT_EQ(o.global, expected);
                }
            }
        }
    }
}
