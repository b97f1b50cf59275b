// The bytecode emitter up close: operand forms, built-in call forms, jumps and
// their patching, break scopes, constants and boxes, routine headers.
#include "compiler/bytecode.h"
#include "compiler/compilerContext.h"
#include "heap/heap.h"
#include "heap/values.h"
#include "support/heapFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace tarvex;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A fresh heap with a literal pool and an empty routine (code = header byte).
class Emitter : public HeapFixture {
protected:
    // Tests with a table also call this directly to restart between rows. It replaces the heap
    // objects but does not clear other state in routine, such as pending breaks.
    void SetUp() override
    {
        // Has to run first, since the arrays below are allocated on the heap it prepares.
        HeapFixture::SetUp();
        setErrorCode(0);
        context.literalPool = newArray(kindCell, 4, 8);
        setObjectType(context.literalPool, typeWeakArray);
        context.routine = &routine;
        // Element 0 is reserved for the code, so the first constant a routine receives has index
        // 1.
        routine.object = newArray(kindCell, 1, routineObjectSpare);
        // Starts with the header byte already counted, which puts the first emitted instruction at
        // position 1.
        routine.code = newArray(kindByte, 1, codeSpare);
        writeElement(routine.object, 0, routine.code);
    }

    // The code after the header byte.
    Bytes body() const
    {
        // Skips the header, so index 0 of the returned bytes is code position 1.
        Bytes bytes;
        for (std::uint16_t i = 1; i < codeCount(context); ++i) bytes.push_back(readByteElement(routine.code, i));
        return bytes;
    }

    // The context points to this member, so all emitter calls of a test write to the same routine.
    RoutineState routine{RoutineKind::mainProgram, nullptr};
    CompilerContext context;
};

struct InstructionCase {
    Group group;
    std::int16_t operand;
    Bytes expected;
};

// The high four bits of the first byte are the group and the low four the form. Operands 0 to 13
// sit in the low bits, 14 (E) announces one signed byte and 15 (F) two bytes, low byte first. So
// 13 is 7D, 14 is 7E 0E, 128 no longer fits a signed byte and becomes 7F 80 00, and -129 becomes
// 7F 7F FF.
TEST_F(Emitter, OperandFormsFollowTheOperandRange)
{
    const InstructionCase cases[] = {
        {Group::PUSHI, 13, {0x7D}},
        {Group::PUSHI, 14, {0x7E, 0x0E}},
        {Group::PUSHI, -1, {0x7E, 0xFF}},
        {Group::PUSHI, 127, {0x7E, 0x7F}},
        {Group::PUSHI, 128, {0x7F, 0x80, 0x00}},
        {Group::PUSHI, -128, {0x7E, 0x80}},
        {Group::PUSHI, -129, {0x7F, 0x7F, 0xFF}},
        {Group::PUSHI, 0, {0x70}},
        {Group::LOADL, 0, {0x40}},
        {Group::STOREG, 1, {0x91}},
        {Group::PUSHC, 20, {0x5E, 0x14}},
        {Group::CALL, 5, {0x35}},
        {Group::CALL, 0, {0x30}},
        {Group::CALL, 15, {0x3E, 0x0F}},
        {Group::RET, 1, {0x01}},
    };
    for (const auto& c : cases) {
        SetUp();
        emitInstruction(context, c.group, c.operand);
        EXPECT_EQ(body(), c.expected) << "group " << int(c.group) << " operand " << c.operand;
    }
    EXPECT_FALSE(errorPending());
}

// Even 0 and 5, which would fit in the opcode, take the two-byte form. A fixed size lets a jump be
// patched later without moving the code behind it.
TEST_F(Emitter, WideInstructionsAreAlwaysThreeBytes)
{
    emitInstruction(context, Group::JMP, 0, Width::wide);
    emitInstruction(context, Group::JMPF, 5, Width::wide);
    emitInstruction(context, Group::JMPB, -2, Width::wide);
    EXPECT_EQ(body(), (Bytes{0xAF, 0x00, 0x00, 0xCF, 0x05, 0x00, 0xBF, 0xFE, 0xFF}));
}

// Ids 0 to 13 are added to 0x10 and ids 14 to 27 use 0x20 plus the id less 14, so 27 is 2D. From
// 28 to 127 one byte follows 1E, and from 128 two bytes follow 1F: 347 is 0x015B, stored as 5B 01.
TEST_F(Emitter, BuiltinCallForms)
{
    const std::pair<std::uint16_t, Bytes> cases[] = {
        {0, {0x10}},          {13, {0x1D}},         {14, {0x20}}, {27, {0x2D}},
        {28, {0x1E, 0x1C}},   {29, {0x1E, 0x1D}},   {127, {0x1E, 0x7F}},
        {128, {0x1F, 0x80, 0x00}}, {347, {0x1F, 0x5B, 0x01}},
    };
    for (const auto& [id, expected] : cases) {
        SetUp();
        emitBuiltinCall(context, id);
        EXPECT_EQ(body(), expected) << "built-in " << id;
    }
}

// The flag selects the group, and with it the high four bits: true gives 6 and 9, false gives 4
// and 8. The low bits hold the slot number.
TEST_F(Emitter, LoadsAndStoresByScope)
{
    emitLoad(context, 2, true);
    emitLoad(context, 2, false);
    emitStore(context, 3, true);
    emitStore(context, 3, false);
    EXPECT_EQ(body(), (Bytes{0x62, 0x42, 0x93, 0x83}));
}

TEST_F(Emitter, ForwardJumpLandsOnItsTarget)
{
    emitInstruction(context, Group::PUSHI, 1);                 // position 1
    std::uint16_t operand = emitForwardJump(context, Group::JMPF, 0); // 2..4
    // The returned position is that of the operand, one past the opcode, and is what patchJump
    // expects.
    EXPECT_EQ(operand, 3);
    emitInstruction(context, Group::PUSHI, 2);                 // 5
    emitInstruction(context, Group::PUSHI, 200);               // 6..8
    patchJump(context, operand, codeCount(context));           // target 9
    // The jump ends at 5; 5 + 4 = 9.
    EXPECT_EQ(body(), (Bytes{0x71, 0xCF, 0x04, 0x00, 0x72, 0x7F, 0xC8, 0x00}));
}

// The distance is stored as a positive number and the group carries the direction. It is counted
// from the end of the jump, so its own three bytes are included.
TEST_F(Emitter, BackwardJumpLandsOnItsTarget)
{
    emitInstruction(context, Group::PUSHI, 1); // 1
    emitInstruction(context, Group::PUSHI, 2); // 2
    emitBackwardJump(context, Group::JMPBF, 1);
    // Emitted at count 3, ends at 6; 6 - 5 = 1.
    EXPECT_EQ(body(), (Bytes{0x71, 0x72, 0xDF, 0x05, 0x00}));
}

TEST_F(Emitter, JumpDistanceBeyondTheSignedOperandIsRefused)
{
    std::uint16_t operand = emitForwardJump(context, Group::JMP, 0);
    // operand + 2 is the end of the jump, so this asks for a distance of exactly 32767, the
    // largest signed 16-bit number.
    patchJump(context, operand, operand + 2 + 32767);
    EXPECT_FALSE(errorPending());
    EXPECT_EQ(readWordAt(routine.code, operand), 32767);
    patchJump(context, operand, operand + 2 + 32768);
    EXPECT_EQ(errorCode(), errorOutOfMemory);
}

// The low four bits alone decide the length: F means three bytes, E two and anything lower one.
TEST_F(Emitter, InstructionLengthByForm)
{
    EXPECT_EQ(instructionLength(0xAF), 3);
    EXPECT_EQ(instructionLength(0x7E), 2);
    EXPECT_EQ(instructionLength(0x7D), 1);
    EXPECT_EQ(instructionLength(0x00), 1);
}

// An if-chain jump patched to distance 0 has the bytes of a break placeholder;
// only real breaks are resolved.
TEST_F(Emitter, BreakResolutionLeavesAPatchedZeroJumpAlone)
{
    openBreakScope(context); // routine
    openBreakScope(context); // loop from 1
    std::uint16_t chainJump = emitForwardJump(context, Group::JMP, 0); // 1..3
    // The jump ends at 4 and the code count is 4, so the stored distance is 0.
    patchJump(context, chainJump, codeCount(context));                 // distance 0
    emitBreakPlaceholder(context);                                     // 4..6
    emitInstruction(context, Group::PUSHI, 1);                         // 7
    // The break ends at 7 and the loop at 8, which gives it distance 1. The chain jump lies in the
    // same range but was not registered as a break, so its 0 stays.
    resolveBreaks(context, 1, codeCount(context));                     // loop ends at 8
    EXPECT_EQ(body(), (Bytes{0xAF, 0x00, 0x00, 0xAF, 0x01, 0x00, 0x71}));
    // Closes the routine's own scope, after which no break may be left waiting.
    resolveBreaks(context, 1, codeCount(context));
    EXPECT_TRUE(routine.pendingBreaks.empty());
}

// Breaks leave their innermost loop; a break outside loops goes to the end.
TEST_F(Emitter, BreaksResolveInnermostFirst)
{
    openBreakScope(context);        // routine
    emitBreakPlaceholder(context);  // 1..3, routine level
    openBreakScope(context);        // outer loop
    emitBreakPlaceholder(context);  // 4..6
    openBreakScope(context);        // inner loop
    emitBreakPlaceholder(context);  // 7..9
    // Scopes are closed from the inside out. This break ends at 10, the loop's end, so its
    // distance is 0; the outer one gets 11 - 7 = 4 and the routine's 12 - 4 = 8.
    resolveBreaks(context, 7, 10);  // inner loop ends at 10
    emitInstruction(context, Group::PUSHI, 0); // 10
    resolveBreaks(context, 4, 11);  // outer loop ends at 11
    emitInstruction(context, Group::PUSHI, 0); // 11
    resolveBreaks(context, 1, 12);
    EXPECT_EQ(body(), (Bytes{0xAF, 0x08, 0x00, 0xAF, 0x04, 0x00, 0xAF, 0x00, 0x00, 0x70, 0x70}));
}

// -5 fits an immediate operand, whereas 100000 exceeds 16 bits. It is stored as element 1 of the
// routine, after the code, and loaded with 51.
TEST_F(Emitter, ConstantsSmallIntegersInlineOthersInTheRoutine)
{
    emitConstant(context, newInteger(-5));
    emitConstant(context, newInteger(100000));
    EXPECT_EQ(body(), (Bytes{0x7E, 0xFB, 0x51}));
    EXPECT_EQ(elementCount(routine.object), 2);
    Ref stored = readElement(routine.object, 1);
    EXPECT_EQ(int32Value(stored), 100000);
    releaseRef(stored);
}

// The text is built anew each time, yet both elements end up at one frozen object. Sharing applies
// to the object and not to the constant index, so the two loads are 51 and 52.
TEST_F(Emitter, SameStringTwiceGivesTwoElementsHoldingOneObject)
{
    for (int i = 0; i < 2; ++i) {
        Ref text = newArray(kindByte, 2, 0);
        writeByteElement(text, 0, 'a');
        writeByteElement(text, 1, 'b');
        emitConstant(context, text);
    }
    EXPECT_EQ(body(), (Bytes{0x51, 0x52}));
    ASSERT_EQ(elementCount(routine.object), 3);
    EXPECT_EQ(readCellElement(routine.object, 1), readCellElement(routine.object, 2));
    EXPECT_EQ(typeOf(readCellElement(routine.object, 1)), typeFrozenByteArray);
}

TEST_F(Emitter, SameBoxTwiceGetsOneElement)
{
    Ref zero = newSmallInt(0);
    Ref box = newBox(zero);
    releaseRef(zero);
    // A second handle to the same cell shows that a box is recognised by its object and not by the
    // handle passed in.
    Ref again = newHandle(refCell(box));
    EXPECT_EQ(constantIndex(context, box), 1);
    EXPECT_EQ(constantIndex(context, again), 1);
    EXPECT_EQ(elementCount(routine.object), 2);
}

struct HeaderCase {
    bool returnsValue;
    std::uint16_t params;
    std::uint16_t locals;
    Bytes expected; // byte 0, then any trailer
};

// The short form packs the return flag in bit 0, the parameters in bits 1 to 3 and the locals in
// the high four bits: 2 parameters and 3 locals give 4 + 0x30 = 0x34. More than 7 parameters or 14
// locals set all the high bits, and a four-byte trailer carries the counts, with 300 locals as 2C
// 01.
TEST_F(Emitter, RoutineHeaderShortAndLongForms)
{
    const HeaderCase cases[] = {
        {true, 0, 0, {0x01}},
        {false, 2, 3, {0x34}},
        {true, 7, 14, {0xEF}},
        {true, 8, 0, {0xFF, 0x00, 0x08, 0x00, 0x00}},
        {false, 0, 15, {0xFE, 0x00, 0x00, 0x0F, 0x00}},
        {true, 3, 300, {0xFF, 0x00, 0x03, 0x2C, 0x01}},
    };
    for (const auto& c : cases) {
        SetUp();
        writeRoutineHeader(context, c.returnsValue, c.params, c.locals);
        Bytes bytes;
        // Reads from position 0 instead of using body(), because the header byte itself is under
        // test.
        for (std::uint16_t i = 0; i < codeCount(context); ++i) bytes.push_back(readByteElement(routine.code, i));
        EXPECT_EQ(bytes, c.expected) << c.params << " params, " << c.locals << " locals";
    }
}

} // namespace
