// The built-in operations dispatcher on a fold stack: operand order, the
// operator mapping, array builders, bnot, indexing, constants, empty-stack
// faults and the order in which handles are released.
#include "eval/builtins.h"

#include "heap/heap.h"
#include "heap/values.h"
#include "support/heapFixture.h"

#include "symbols/symbolIds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <initializer_list>
#include <vector>

using namespace tarvex;

namespace {

// Models the evaluator's fold stack as a cell array whose last element is the top. Values are
// owned through the stack, and the helpers return their temporary handles, so between calls only
// the stack itself occupies a slot.
class Builtins : public HeapFixture {
protected:
    // The base SetUp is not called; reset prepares the heap itself.
    void SetUp() override { reset(); }

    // Also called for each table row, because a fault or leftover value from one row would distort
    // the next. It invalidates the handles made before it, including the old stack.
    void reset()
    {
        initHeap();
        // Starts with no elements but with spare room of 8 behind them. This handle is the one in
        // use when tests expect handleSlotCount - 1 free slots.
        stack = newArray(kindCell, 0, 8);
    }

    void push(std::int32_t value)
    {
        Ref v = newInteger(value);
        appendElement(stack, v);
        // The stack keeps the value alive once it is appended, so the handle can go at once.
        releaseRef(v);
    }

    void pushAll(std::initializer_list<std::int32_t> values)
    {
        for (std::int32_t v : values) push(v);
    }

    std::uint16_t depth() { return elementCount(stack); }

    // A new Ref to the element at [fromTop] (0 = top) of the stack.
    Ref peek(std::uint16_t fromTop = 0)
    {
        // With a depth of 3 and fromTop 1 this reads index 1. On an empty stack the subtraction
        // would wrap to 65535, so tests assert the depth before they look at the top.
        return readElement(stack, static_cast<std::uint16_t>(depth() - 1 - fromTop));
    }

    std::int32_t topValue()
    {
        Ref top = peek();
        std::int32_t value = int32Value(top);
        releaseRef(top);
        return value;
    }

    // The type is saved before the release, as the handle must not be used after it.
    std::uint8_t topType()
    {
        Ref top = peek();
        std::uint8_t type = typeOf(refCell(top));
        releaseRef(top);
        return type;
    }

    // Expects an array of integers on top and leaves it there. Each element goes through its own
    // short-lived handle.
    std::vector<std::int32_t> topElements()
    {
        Ref top = peek();
        std::vector<std::int32_t> values;
        for (std::uint16_t i = 0; i < elementCount(top); ++i) {
            Ref e = readElement(top, i);
            values.push_back(int32Value(e));
            releaseRef(e);
        }
        releaseRef(top);
        return values;
    }

    // The stack all helpers work on. It is replaced by each reset, so a copy of this Ref must not
    // be kept across one.
    Ref stack;
};

// The operand pushed first is the left one, which the asymmetric rows show: id 1 gives 7 - 3 = 4
// and not -4, and id 26 gives 7 << 3 = 56 and not 3 << 7 = 384.
TEST_F(Builtins, OperatorsMapToTheirArithmeticWithFirstAsLeft)
{
    struct Case {
        std::uint16_t id;
        std::int32_t expected; // of 7 op 3
    };
    const Case cases[] = {
        {0, 10}, {1, 4},  {3, 21}, {4, 0},  {5, 1},  {6, 0},  {7, 0},  {8, 1},  {9, 1},
        {20, 3}, {21, 4}, {22, 7}, {23, 0}, {24, 2}, {25, 1}, {26, 56}, {27, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        reset();
        // The 99 is a guard below the operands. An operator that popped a third value or pushed
        // none would change the depth or the element checked underneath.
        pushAll({99, 7, 3});
        evaluateBuiltin(c.id, stack);
        EXPECT_FALSE(errorPending());
        ASSERT_EQ(depth(), 2);
        EXPECT_EQ(topValue(), c.expected);
        Ref below = peek(1);
        EXPECT_EQ(int32Value(below), 99);
        releaseRef(below);
    }
}

// The 42 below stays in place, so the depth of 2 shows that one value was popped and one pushed.
TEST_F(Builtins, UnaryOperatorsTakeOneOperand)
{
    struct Case {
        std::uint16_t id;
        std::int32_t operand, expected;
    };
    const Case cases[] = {{symbolId::negate, 5, -5}, {symbolId::negate, -70000, 70000}, {symbolId::logicalNot, 5, 0}, {symbolId::logicalNot, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        reset();
        pushAll({42, c.operand});
        evaluateBuiltin(c.id, stack);
        EXPECT_FALSE(errorPending());
        ASSERT_EQ(depth(), 2);
        EXPECT_EQ(topValue(), c.expected);
    }
}

// A fault doesn't unbalance the stack: two operands go and one value comes, so whatever runs next
// finds the depth it expects.
TEST_F(Builtins, FaultingOperationsStillPushTheirValueOrZero)
{
    pushAll({5, 0});
    evaluateBuiltin(24, stack); // div
    EXPECT_EQ(errorCode(), errorDivisionByZero);
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(topValue(), 0);
}

// The missing operand is recorded as an illegal index first, and since the first error stays, the
// null operands met afterwards do not change the code.
TEST_F(Builtins, PoppingAnEmptyStackIsAnIllegalIndexAndPushesZero)
{
    struct Case {
        std::uint16_t id;
        std::int32_t expected;
    };
    // The operation runs on null operands, read as 0 where a number is
    // needed: bnot(0, 0) is 255; the others give no value, so 0.
    const Case cases[] = {{0, 0}, {symbolId::negate, 0}, {symbolId::indexRead, 0}, {symbolId::bnot, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        reset();
        evaluateBuiltin(c.id, stack);
        EXPECT_EQ(errorCode(), errorIllegalIndex);
        ASSERT_EQ(depth(), 1);
        EXPECT_EQ(topValue(), c.expected);
        EXPECT_EQ(freeList().size(), static_cast<std::size_t>(handleSlotCount - 1));
    }
    // A binary operator with only one operand: the second is popped, the
    // first is missing.
    reset();
    // The 5 is taken as the right operand and the left is null. A null operand gives no value, so
    // 0 is pushed and not 0 - 5 = -5.
    push(5);
    evaluateBuiltin(1, stack);
    EXPECT_EQ(errorCode(), errorIllegalIndex);
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(topValue(), 0);
}

// Released slots go to the front of the free list, so the list's order after the call reveals the
// order of the releases. Reordering them in the dispatcher would change which handles later
// operations receive.
TEST_F(Builtins, OperandsAreReleasedFirstBeforeSecond)
{
    pushAll({7, 3});
    // Must be taken after the pushes, which use and return handles themselves.
    const std::vector<std::uint16_t> before = freeList();
    // Guards the indexing of the first entries and the begin() + 3 below.
    ASSERT_GE(before.size(), 4u);
    evaluateBuiltin(0, stack);
    // second took before[0], first before[1], the result before[2]; first is
    // released, then second, then the pushed result.
    std::vector<std::uint16_t> expected = {before[2], before[0], before[1]};
    expected.insert(expected.end(), before.begin() + 3, before.end());
    EXPECT_EQ(freeList(), expected);
}

// The count lies on top of the elements, so 72, 105, 2 makes a two-element array in the order the
// elements were pushed.
TEST_F(Builtins, ArrayBuildersFillFromTheFirstArgument)
{
    pushAll({72, 105, 2});
    evaluateBuiltin(symbolId::charBuilder, stack);
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(topType(), typeByteArray);
    EXPECT_EQ(topElements(), (std::vector<std::int32_t>{72, 105}));

    reset();
    pushAll({-1, 300, 2});
    evaluateBuiltin(symbolId::intBuilder, stack);
    EXPECT_EQ(topType(), typeWordArray);
    EXPECT_EQ(topElements(), (std::vector<std::int32_t>{-1, 300}));

    reset();
    pushAll({100000, 1});
    evaluateBuiltin(symbolId::longBuilder, stack);
    EXPECT_EQ(topType(), typeLongArray);
    EXPECT_EQ(topElements(), (std::vector<std::int32_t>{100000}));

    reset();
    // With a count of 0 the 8 is not an argument. It stays on the stack and the empty array goes
    // above it, hence the depth of 2.
    pushAll({8, 0});
    evaluateBuiltin(symbolId::charBuilder, stack);
    ASSERT_EQ(depth(), 2);
    EXPECT_EQ(topType(), typeByteArray);
    EXPECT_TRUE(topElements().empty());
    EXPECT_FALSE(errorPending());

    // A built array is writable and spare-free.
    Ref top = peek();
    EXPECT_TRUE(isWritable(refCell(top)));
    EXPECT_EQ(blockSize(refCell(top)), objectSize(refCell(top)));
}

// The result of the first builder stays on the stack and serves as the first argument of the
// second. Unlike the numeric builders, this one accepts an array as an element and stores it as an
// object.
TEST_F(Builtins, VariHoldsTheCellsItWasGiven)
{
    pushAll({3, 1});
    evaluateBuiltin(symbolId::charBuilder, stack); // char(3)
    push(70000);
    push(2);
    evaluateBuiltin(symbolId::variBuilder, stack); // vari(char(3), 70000)
    EXPECT_FALSE(errorPending());
    ASSERT_EQ(depth(), 1);
    Ref top = peek();
    EXPECT_EQ(typeOf(refCell(top)), typeRefArray);
    ASSERT_EQ(elementCount(top), 2);
    Ref inner = readElement(top, 0);
    EXPECT_EQ(typeOf(refCell(inner)), typeByteArray);
    EXPECT_EQ(readByteElement(inner, 0), 3);
    Ref second = readElement(top, 1);
    EXPECT_EQ(int32Value(second), 70000);
}

// A count of -1 marks the name used without arguments. It is popped, and the element kind is
// pushed as a number instead of an array.
TEST_F(Builtins, BareBuilderNamesStandForTheElementKinds)
{
    // The order matters: the position of each id is the kind number expected from it.
    const std::uint16_t ids[] = {symbolId::charBuilder, symbolId::intBuilder, symbolId::longBuilder, symbolId::variBuilder};
    for (std::int32_t kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        reset();
        push(-1);
        evaluateBuiltin(ids[kind], stack);
        EXPECT_FALSE(errorPending());
        ASSERT_EQ(depth(), 1);
        EXPECT_EQ(topType(), typeSmallInt);
        EXPECT_EQ(topValue(), kind);
    }
}

// An element that doesn't fit is stored as 0 and the array is still pushed, so 300 in a byte array
// gives {0} with a range error. The lowest 16-bit value, -32768, is accepted, while -32769 is not.
TEST_F(Builtins, BuilderElementsOutOfRangeForTheirKind)
{
    struct Case {
        std::uint16_t id;
        std::int32_t value;
        std::uint8_t error;
    };
    const Case cases[] = {
        {symbolId::charBuilder, 300, errorValueRange},
        {symbolId::charBuilder, -1, errorValueRange},
        {symbolId::intBuilder, 40000, errorValueRange},
        {symbolId::intBuilder, -32769, errorValueRange},
        {symbolId::intBuilder, -32768, 0},
        {symbolId::longBuilder, INT32_MIN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.value);
        reset();
        pushAll({c.value, 1});
        evaluateBuiltin(c.id, stack);
        EXPECT_EQ(errorCode(), c.error);
        ASSERT_EQ(depth(), 1);
        EXPECT_EQ(topElements(), (std::vector<std::int32_t>{c.error ? 0 : c.value}));
    }

    // An array where a byte is needed is a type fault.
    reset();
    pushAll({1, 1});
    evaluateBuiltin(symbolId::charBuilder, stack);
    // This is the count for the outer call; the array built just before is its one argument.
    push(1);
    evaluateBuiltin(symbolId::charBuilder, stack); // char(char(1))
    EXPECT_EQ(errorCode(), errorTypeFault);
    EXPECT_EQ(topElements(), (std::vector<std::int32_t>{0}));
}

// The value is cut to the width, complemented and read back, unsigned for a byte and signed for
// the wider kinds. So 256 in a byte is 0 and gives 255, while -256 in 16 bits is 0xFF00 and gives
// 0x00FF, also 255. Kind 3 has no numeric width and is a range error.
TEST_F(Builtins, BnotComplementsInTheWidthOfAnElementKind)
{
    enum class Form { small, int16, int32 };
    struct Case {
        std::int32_t value, width, expected;
        Form form;
        std::uint8_t error;
    };
    const Case cases[] = {
        {0, 0, 255, Form::small, 0},
        {0, 1, -1, Form::int16, 0},
        {0, 2, -1, Form::int16, 0},
        {255, 0, 0, Form::small, 0},
        {256, 0, 255, Form::small, 0},
        {5, 1, -6, Form::int16, 0},
        {32767, 1, -32768, Form::int16, 0},
        {65535, 1, 0, Form::small, 0},
        {65536, 1, -1, Form::int16, 0},
        {-256, 1, 255, Form::small, 0},
        {0x12345678, 2, -305419897, Form::int32, 0},
        {INT32_MIN, 2, 2147483647, Form::int32, 0},
        {-300, 2, 299, Form::int16, 0},
        {0, 3, 0, Form::small, errorValueRange},
    };
    // Indexed by the numeric value of Form, so both lists must keep the same order.
    const std::uint8_t types[] = {typeSmallInt, typeInt16, typeInt32};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bnot(" << c.value << ", " << c.width << ")");
        reset();
        pushAll({c.value, c.width});
        evaluateBuiltin(symbolId::bnot, stack);
        EXPECT_EQ(errorCode(), c.error);
        ASSERT_EQ(depth(), 1);
        EXPECT_EQ(topValue(), c.expected);
        EXPECT_EQ(topType(), types[static_cast<int>(c.form)]);
    }
}

// An index that fits 16 bits but lies outside the array is an illegal index and reads as 0. An
// index too large for 16 bits fails earlier, as a range error, and the read continues with element
// 0, which is why 65536 delivers 7.
TEST_F(Builtins, IndexingAConstantArray)
{
    struct Case {
        std::int32_t index, expected;
        std::uint8_t error;
    };
    const Case cases[] = {
        {0, 7, 0},
        {1, 8, 0},
        {2, 9, 0},
        {3, 0, errorIllegalIndex},
        {-1, 0, errorIllegalIndex},
        {65536, 7, errorValueRange}, // the index reads as 0 after the fault
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        reset();
        pushAll({7, 8, 9, 3});
        evaluateBuiltin(symbolId::charBuilder, stack);
        push(c.index);
        evaluateBuiltin(symbolId::indexRead, stack);
        EXPECT_EQ(errorCode(), c.error);
        ASSERT_EQ(depth(), 1);
        EXPECT_EQ(topValue(), c.expected);
    }
}

// The two arrays are separate objects with the same contents, so the 1 comes from comparing
// elements and not identity.
TEST_F(Builtins, SeparatelyBuiltEqualArraysCompareEqual)
{
    pushAll({1, 2, 2});
    evaluateBuiltin(symbolId::charBuilder, stack);
    pushAll({1, 2, 2});
    evaluateBuiltin(symbolId::charBuilder, stack);
    evaluateBuiltin(symbolId::equal, stack);
    EXPECT_FALSE(errorPending());
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(topValue(), 1);
}

// Constants take no operands: the 11 stays and one value is added. An id without a value still
// pushes 0 and records no error, so the stack grows by one in either case.
TEST_F(Builtins, NamedConstantsPushTheirValue)
{
    struct Case {
        std::uint16_t id;
        std::int32_t expected;
    };
    // cr, cpu_clockmax, sys_imageversion, crypt_continue and filefound (no value)
    const Case cases[] = {{250, 4096}, {179, 120000000}, {79, 33}, {166, 0}, {305, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        reset();
        push(11);
        evaluateBuiltin(c.id, stack);
        EXPECT_FALSE(errorPending());
        ASSERT_EQ(depth(), 2);
        EXPECT_EQ(topValue(), c.expected);
        EXPECT_EQ(freeList().size(), static_cast<std::size_t>(handleSlotCount - 1));
    }

    // Handled apart from the table because this constant is a byte array; only its type and length
    // are checked.
    reset();
    evaluateBuiltin(78, stack); // sys_companyname
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(topType(), typeByteArray);
    EXPECT_EQ(topElements().size(), 24u);
}

} // namespace
