// Value arithmetic: integer rules with their result forms, faults and read
// order, array comparison and concatenation.
#include "heap/arithmetic.h"

#include "heap/heap.h"
#include "heap/values.h"
#include "support/heapFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace tarvex;

namespace {

// The value none stands both for a null Ref and for a cell that is not an integer, so a failed or
// wrongly typed result can't match an expected integer form.
enum class Form { none, small, int16, int32 };

// Reads the storage form from the type of the cell behind the Ref. The null test comes first
// because a null Ref has no cell to ask for a type.
Form formOf(Ref ref)
{
    if (!ref) return Form::none;
    switch (typeOf(refCell(ref))) {
    case typeSmallInt: return Form::small;
    case typeInt16: return Form::int16;
    case typeInt32: return Form::int32;
    default: return Form::none;
    }
}

// Builds a byte array holding the characters of the text and hands its one handle to the caller.
// The length is narrowed to 16 bits, so a text must stay below 65536 characters.
Ref makeBytes(const std::string& text)
{
    Ref array = newArray(kindByte, static_cast<std::uint16_t>(text.size()), 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast keeps the bit pattern whether or not char is signed, so "\xc8" is stored as 200
        // and not as a negative number.
        writeByteElement(array, static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(text[i]));
    }
    return array;
}

// Builds an array of any element kind from plain integers. Each value passes through a temporary
// handle, and just the array's handle is left in use when the function returns. The leak checks
// that expect handleSlotCount - 2 depend on that.
Ref makeArray(std::uint8_t kind, const std::vector<std::int32_t>& values)
{
    Ref array = newArray(kind, static_cast<std::uint16_t>(values.size()), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        Ref v = newInteger(values[i]);
        writeElement(array, static_cast<std::uint16_t>(i), v);
        releaseRef(v);
    }
    return array;
}

std::string bytesOf(Ref array)
{
    std::string text;
    for (std::uint16_t i = 0; i < elementCount(array); ++i) text += static_cast<char>(readByteElement(array, i));
    return text;
}

// Reads one element as a number. readElement hands out a handle, which is given back here so that
// callers can use the result inline in an expectation.
std::int32_t elementValue(Ref array, std::uint16_t index)
{
    Ref v = readElement(array, index);
    std::int32_t value = int32Value(v);
    releaseRef(v);
    return value;
}

// Adds nothing to the shared fixture but a suite name. GoogleTest runs SetUp once per test and not
// once per table row, which is why the looping tests call initHeap themselves.
class Arithmetic : public HeapFixture {};

struct IntegerCase {
    std::uint8_t op;
    std::int32_t a;
    std::int32_t b;
    // The value after wrapping to 32 bits. On a fault it is the value that is still delivered,
    // such as 0 for a division by zero.
    std::int32_t expected;
    Form form;
    // The error code expected after the operation, with 0 for no fault.
    std::uint8_t error;
};

// Has no positive counterpart in 32 bits: minInt / -1 is 2147483648, which wraps back to minInt.
constexpr std::int32_t minInt = INT32_MIN;

// Every result is wrapped to 32 bits and stored in its smallest form.
const IntegerCase integerCases[] = {
    {opDiv, 7, 2, 3, Form::small, 0},
    {opDiv, -7, 2, -3, Form::int16, 0},
    {opDiv, 7, -2, -3, Form::int16, 0},
    {opMod, -7, 2, -1, Form::int16, 0},
    {opMod, 7, -2, 1, Form::small, 0},
    {opDiv, 5, 0, 0, Form::small, errorDivisionByZero},
    {opMod, 5, 0, 0, Form::small, errorDivisionByZero},
    {opDiv, minInt, -1, minInt, Form::int32, 0},
    {opMod, minInt, -1, 0, Form::small, 0},
    {opAdd, 255, 1, 256, Form::int16, 0},
    {opSubtract, 200, 201, -1, Form::int16, 0},
    {opAdd, 32767, 1, 32768, Form::int32, 0},
    {opSubtract, 300, 100, 200, Form::small, 0},
    {opSubtract, 0, 32768, -32768, Form::int16, 0},
    {opSubtract, -32768, 1, -32769, Form::int32, 0},
    {opAdd, 2147483647, 1, minInt, Form::int32, 0},
    {opSubtract, minInt, 1, 2147483647, Form::int32, 0},
    {opMultiply, 65536, 65536, 0, Form::small, 0},
    {opMultiply, -300, 300, -90000, Form::int32, 0},
    {opMultiply, 65537, 65537, 131073, Form::int32, 0}, // 2^32 + 2^17 + 1 wraps
    {opShiftLeft, 1, 31, minInt, Form::int32, 0},
    {opShiftLeft, 1, 32, 0, Form::small, 0},
    {opShiftLeft, 1, 64, 1, Form::small, 0},
    {opShiftLeft, 1, -1, 0, Form::small, 0},
    {opShiftLeft, 3, 8, 768, Form::int16, 0},
    {opShiftRight, -1, 40, -1, Form::int16, 0},
    {opShiftRight, 5, 40, 0, Form::small, 0},
    {opShiftRight, -8, 1, -4, Form::int16, 0},
    {opShiftRight, minInt, 31, -1, Form::int16, 0},
    {opShiftRight, 2147483647, 31, 0, Form::small, 0},
    {opShiftRight, 1024, 66, 256, Form::int16, 0},
    {opAnd, 12, 10, 8, Form::small, 0},
    {opXor, 12, 10, 6, Form::small, 0},
    {opOr, 12, 10, 14, Form::small, 0},
    {opAnd, -1, 255, 255, Form::small, 0},
    {opXor, 0x0F0F0F0F, -1, -252645136, Form::int32, 0},
    {opNothing, 7, 9, 0, Form::small, 0},
    {opCompare, 3, 5, 0, Form::small, 0},
    {opCompare, 5, 5, 1, Form::small, 0},
    {opCompare, -1, -2, 2, Form::small, 0},
    {opCompare, minInt, 2147483647, 0, Form::small, 0},
};

// The small form holds 0 to 255, so 255 + 1 and 0 - 1 both need int16. Division truncates towards
// zero (-7 / 2 is -3) and the remainder takes the sign of the left operand. Shift counts use their
// low six bits: 64 acts as 0, 66 as 2 and -1 as 63, while 1 << 32 leaves the low 32 bits empty and
// gives 0. The three-way compare yields 0, 1 or 2 for less, equal or greater.
TEST_F(Arithmetic, IntegerResultsWrapAndTakeTheirSmallestForm)
{
    for (const IntegerCase& c : integerCases) {
        SCOPED_TRACE(testing::Message() << "op " << int(c.op) << " a " << c.a << " b " << c.b);
        // A new heap per row clears the error left by a faulting row and makes every handle slot
        // free again, which the last check of the loop needs.
        initHeap();
        Ref a = newInteger(c.a);
        Ref b = newInteger(c.b);
        Ref result = applyBinaryOperation(c.op, a, b);
        EXPECT_EQ(errorCode(), c.error);
        // A result must exist even in the rows that fault. The assertion also stops the test
        // before a null Ref reaches int32Value.
        ASSERT_TRUE(result);
        EXPECT_EQ(int32Value(result), c.expected);
        EXPECT_EQ(formOf(result), c.form);
        releaseRef(result);
        releaseRef(b);
        releaseRef(a);
        // With the result and both operands released, a lower count would mean that the operation
        // kept a temporary handle.
        EXPECT_EQ(freeSlots(), handleSlotCount);
    }
}

// The rule returns its value before any wrapping, so results that overflow 32 bits are visible
// here. Narrowing to 32 bits belongs to the caller that stores the value.
TEST_F(Arithmetic, IntegerRuleKeepsSixtyFourBitIntermediates)
{
    std::uint8_t fault = 0;
    // The quotient 2^31 does not fit in 32 bits, and computing it there would be signed overflow
    // in C++.
    EXPECT_EQ(integerOperation(opDiv, minInt, -1, fault), 2147483648LL);
    EXPECT_EQ(integerOperation(opShiftLeft, 1, 32, fault), 4294967296LL);
    // Shifting -1 left by 63 leaves just the top bit set, which is the lowest 64-bit number.
    EXPECT_EQ(integerOperation(opShiftLeft, -1, 63, fault), INT64_MIN);
    EXPECT_EQ(integerOperation(opAdd, 2147483647, 1, fault), 2147483648LL);
    EXPECT_EQ(integerOperation(opMultiply, minInt, minInt, fault), 4611686018427387904LL);
    // One check covers the five calls above, since they share the same fault variable. It has to
    // come before the division by zero below sets it.
    EXPECT_EQ(fault, 0);
    EXPECT_EQ(integerOperation(opMod, 9, 0, fault), 0);
    EXPECT_EQ(fault, errorDivisionByZero);
    EXPECT_FALSE(errorPending()); // the pure rule raises nothing itself
}

// Checks the pure rule and the heap operation against the same table. The row minInt >= 0 fails as
// it should for signed numbers, whereas an unsigned comparison would see 2147483648 and hold.
TEST_F(Arithmetic, ComparisonsAreSignedAndGiveSmallIntegers)
{
    struct Case {
        std::uint8_t op;
        std::int32_t a, b;
        int expected;
    };
    const Case cases[] = {
        {opLess, -1, 1, 1},      {opLess, 1, 1, 0},         {opLessEqual, 5, 5, 1},
        {opLessEqual, 6, 5, 0},  {opGreater, -1, 1, 0},     {opGreater, 70000, -70000, 1},
        {opGreaterEqual, 5, 5, 1}, {opGreaterEqual, minInt, 0, 0}, {opEqual, 300, 300, 1},
        {opEqual, 300, 301, 0},  {opNotEqual, 300, 301, 1}, {opNotEqual, -5, -5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << int(c.op) << " a " << c.a << " b " << c.b);
        EXPECT_EQ(integerComparison(c.op, c.a, c.b), c.expected == 1);
        // Starting over discards the handles of the previous row, which this loop does not release
        // one by one.
        initHeap();
        Ref a = newInteger(c.a);
        Ref b = newInteger(c.b);
        Ref result = applyBinaryOperation(c.op, a, b);
        EXPECT_EQ(formOf(result), Form::small);
        EXPECT_EQ(int32Value(result), c.expected);
        EXPECT_FALSE(errorPending());
    }
}

// Negation follows the same wrap and smallest-form rules as the binary operators: -32768 fits in
// int16 but its negation 32768 needs int32, and minInt negates to itself. Not gives 1 for 0 and 0
// for any other value, so 7 becomes 0 and not the bitwise -8.
TEST_F(Arithmetic, UnaryNegationWrapsAndNotIsLogical)
{
    struct Case {
        std::uint8_t op;
        std::int32_t v;
        std::int32_t expected;
        Form form;
    };
    const Case cases[] = {
        {opNegate, 5, -5, Form::int16},         {opNegate, -256, 256, Form::int16},
        {opNegate, 0, 0, Form::small},          {opNegate, 32768, -32768, Form::int16},
        {opNegate, -32768, 32768, Form::int32}, {opNegate, minInt, minInt, Form::int32},
        {opNot, 0, 1, Form::small},             {opNot, 7, 0, Form::small},
        {opNot, -1, 0, Form::small},            {opNot, minInt, 0, Form::small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << int(c.op) << " v " << c.v);
        initHeap();
        Ref v = newInteger(c.v);
        Ref result = applyUnaryOperation(c.op, v);
        EXPECT_EQ(int32Value(result), c.expected);
        EXPECT_EQ(formOf(result), c.form);
        EXPECT_FALSE(errorPending());
    }
}

// Covers a null on the left, on the right and as the single operand. In contrast to the other
// faults in these tables, no substitute value is computed.
TEST_F(Arithmetic, NullOperandsRaiseNullPointerAndGiveNoValue)
{
    Ref five = newInteger(5);
    EXPECT_EQ(applyBinaryOperation(opAdd, nullRef, five), nullRef);
    EXPECT_EQ(errorCode(), errorNullPointer);
    initHeap();
    // The handle made before initHeap belongs to the old heap, so the operand has to be created
    // again.
    five = newInteger(5);
    // Even equality treats a null operand as a fault instead of answering false.
    EXPECT_EQ(applyBinaryOperation(opEqual, five, nullRef), nullRef);
    EXPECT_EQ(errorCode(), errorNullPointer);
    initHeap();
    EXPECT_EQ(applyUnaryOperation(opNegate, nullRef), nullRef);
    EXPECT_EQ(errorCode(), errorNullPointer);
    // Nothing was allocated after the last initHeap, so a full count shows that the failed
    // operation left no handle behind.
    EXPECT_EQ(freeSlots(), handleSlotCount);
}

// Arithmetic and ordering read the array as 0 and record a type fault: 5 - array is 5, and array <
// 5 becomes 0 < 5, which is 1. Equality and inequality don't need a number, so an array is simply
// unequal to 5 and no error is recorded.
TEST_F(Arithmetic, ArrayWhereANumberIsNeededIsATypeFaultReadAsZero)
{
    struct Case {
        std::uint8_t op;
        bool arrayOnLeft;
        std::int32_t expected; // computed with 0 for the array, 5 for the number
        std::uint8_t error;
    };
    const Case cases[] = {
        {opAdd, true, 5, errorTypeFault},         {opSubtract, false, 5, errorTypeFault},
        {opMultiply, true, 0, errorTypeFault},    {opLess, true, 1, errorTypeFault},
        {opGreaterEqual, false, 1, errorTypeFault}, {opEqual, true, 0, 0},
        {opNotEqual, true, 1, 0},                 {opEqual, false, 0, 0},
        {opNotEqual, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << int(c.op) << (c.arrayOnLeft ? " array left" : " array right"));
        initHeap();
        Ref text = makeBytes("abc");
        Ref five = newInteger(5);
        // Swapping the sides exercises the read of the left and of the right operand separately.
        Ref result = c.arrayOnLeft ? applyBinaryOperation(c.op, text, five) : applyBinaryOperation(c.op, five, text);
        EXPECT_EQ(errorCode(), c.error);
        EXPECT_EQ(int32Value(result), c.expected);
    }
}

// The order matters because a later fault does not replace the one already recorded. Code that
// swaps the two reads would change which error a program sees when both operands are bad.
TEST_F(Arithmetic, RightOperandIsReadBeforeLeft)
{
    // An array read as a number raises 9 and a box raises 4: the first fault
    // recorded tells which operand was read first.
    for (std::uint8_t op : {opAdd, opLess}) {
        SCOPED_TRACE(int(op));
        initHeap();
        Ref text = makeBytes("ab");
        Ref seven = newInteger(7);
        Ref box = newBox(seven);
        releaseRef(applyBinaryOperation(op, text, box));
        EXPECT_EQ(errorCode(), errorValueRange);
        // Without this reset the error of the first call would stay recorded and hide the one from
        // the swapped call.
        setErrorCode(0);
        releaseRef(applyBinaryOperation(op, box, text));
        EXPECT_EQ(errorCode(), errorTypeFault);
    }
}

// Fills the handle table so that creating the result must fail. The division fault is then the
// second error to arrive and does not show.
TEST_F(Arithmetic, DivisionByZeroIsRaisedAfterTheResultIsCreated)
{
    // Both operands have to be created before the table is filled, as no slot is left for them
    // afterwards.
    Ref five = newInteger(5);
    Ref zero = newInteger(0);
    // The fillers are not released, so the table is still full when the division runs.
    std::vector<Ref> held;
    while (freeSlots() > 0) held.push_back(newSmallInt(1));
    // No slot for the result: its creation fails first, so its error wins.
    EXPECT_EQ(applyBinaryOperation(opDiv, five, zero), nullRef);
    EXPECT_EQ(errorCode(), errorRootStackOverflow);
}

// Addition, the comparisons and the three-way compare have a meaning for two arrays. For the
// operators listed here the answer is a null Ref with no error, so a caller can't detect this case
// through the error code.
TEST_F(Arithmetic, TwoArraysUnderNonAdditiveOperatorsGiveNoValueAndNoFault)
{
    for (std::uint8_t op : {opSubtract, opMultiply, opNothing, opDiv, opMod, opShiftLeft, opShiftRight, opAnd,
                            opXor, opOr}) {
        SCOPED_TRACE(int(op));
        initHeap();
        Ref a = makeBytes("ab");
        Ref b = makeBytes("cd");
        EXPECT_EQ(applyBinaryOperation(op, a, b), nullRef);
        EXPECT_FALSE(errorPending());
        // Only the two operands may still hold a slot.
        EXPECT_EQ(freeSlots(), handleSlotCount - 2);
    }
}

// The first differing byte decides before length does, so "b" is greater than "abc". Length counts
// only when one string is a prefix of the other. Bytes are unsigned: 200 against 100 is greater,
// where signed bytes would compare -56 with 100 and give less.
TEST_F(Arithmetic, StringsCompareAsUnsignedBytesWithAPrefixLess)
{
    struct Case {
        std::string a, b;
        // Uses 0 for less, 1 for equal and 2 for greater, and also selects the row of the table of
        // truth values below.
        std::uint8_t threeWay;
    };
    const Case cases[] = {
        {"abc", "abc", 1}, {"abc", "abd", 0}, {"abc", "abb", 2}, {"ab", "abc", 0},
        {"abc", "ab", 2},  {"", "", 1},       {"", "a", 0},      {"\xc8", "\x64", 2},
        {"b", "abc", 2},
    };
    // Tests of 14..19 for each three-way result 0, 1, 2.
    const int holds[3][6] = {{1, 1, 0, 0, 0, 1}, {0, 1, 0, 1, 1, 0}, {0, 0, 1, 1, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        initHeap();
        Ref a = makeBytes(c.a);
        Ref b = makeBytes(c.b);
        EXPECT_EQ(compareValues(a, b), c.threeWay);
        Ref three = applyBinaryOperation(opCompare, a, b);
        EXPECT_EQ(formOf(three), Form::small);
        EXPECT_EQ(int32Value(three), c.threeWay);
        releaseRef(three);
        // Relies on the six comparison codes being consecutive from opLess to opNotEqual, because
        // op - opLess is the column. For "ab" against "abc" the row is 0, so less, less-or-equal
        // and not-equal hold.
        for (std::uint8_t op = opLess; op <= opNotEqual; ++op) {
            Ref r = applyBinaryOperation(op, a, b);
            EXPECT_EQ(formOf(r), Form::small);
            EXPECT_EQ(int32Value(r), holds[c.threeWay][op - opLess]) << "op " << int(op);
            releaseRef(r);
        }
        EXPECT_FALSE(errorPending());
        EXPECT_EQ(freeSlots(), handleSlotCount - 2);
    }
}

// Freezing just one operand makes each comparison mix a frozen and a writable array, and swapping
// the arguments tries the frozen one on both sides.
TEST_F(Arithmetic, FrozenStringsCompareLikeWritableOnes)
{
    Ref a = makeBytes("abc");
    Ref b = makeBytes("abd");
    freezeObject(a);
    EXPECT_EQ(compareValues(a, b), 0);
    EXPECT_EQ(compareValues(b, a), 2);
}

// The two arrays may have different element kinds, because elements are compared as numbers. The
// word -1 is less than the byte 255 although both have the low byte 0xFF. A shorter array that
// matches so far is less, and two empty arrays are equal whatever their kinds.
TEST_F(Arithmetic, OtherArraysCompareElementByElementByNumericValue)
{
    struct Case {
        std::uint8_t kindA;
        std::vector<std::int32_t> a;
        std::uint8_t kindB;
        std::vector<std::int32_t> b;
        std::uint8_t threeWay;
    };
    const Case cases[] = {
        {kindByte, {1, 2, 3}, kindWord, {1, 2, 3}, 1},
        {kindWord, {1, -1}, kindByte, {1, 255}, 0}, // signed numbers, not bytes
        {kindLong, {70000}, kindWord, {5}, 2},
        {kindWord, {1, 2}, kindLong, {1, 2, 3}, 0},
        {kindCell, {300, 2}, kindLong, {300, 1}, 2},
        {kindWord, {}, kindCell, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kinds " << int(c.kindA) << "/" << int(c.kindB));
        initHeap();
        Ref a = makeArray(c.kindA, c.a);
        Ref b = makeArray(c.kindB, c.b);
        EXPECT_EQ(compareValues(a, b), c.threeWay);
        EXPECT_FALSE(errorPending());
        EXPECT_EQ(freeSlots(), handleSlotCount - 2);
    }
}

// An array element can't be read as a number, and the comparison then reports 1, the code for
// equal. The result alone therefore doesn't prove equality; the error has to be checked as well.
TEST_F(Arithmetic, AnArrayElementInAnElementWiseCompareIsATypeFaultAndEqual)
{
    Ref text = makeBytes("x");
    Ref a = newArray(kindCell, 2, 0);
    writeElement(a, 0, text);
    Ref b = makeArray(kindCell, {5, 6});
    EXPECT_EQ(compareValues(a, b), 1);
    EXPECT_EQ(errorCode(), errorTypeFault);
    // The three handles are text, a and b, so the handles used for reading elements were returned
    // despite the fault.
    EXPECT_EQ(freeSlots(), handleSlotCount - 3);
}

// Both sources are frozen, yet the result has the writable byte array type. It is a new object,
// and the sources keep their contents.
TEST_F(Arithmetic, ConcatenationBuildsANewWritableArray)
{
    Ref a = makeBytes("ab");
    Ref b = makeBytes("cd");
    freezeObject(a);
    freezeObject(b);
    Ref joined = applyBinaryOperation(opAdd, a, b);
    ASSERT_TRUE(joined);
    EXPECT_EQ(typeOf(refCell(joined)), typeByteArray);
    EXPECT_EQ(bytesOf(joined), "abcd");
    // The block is exactly as large as the object, so an addition reserves no spare room for
    // growth.
    EXPECT_EQ(blockSize(refCell(joined)), objectSize(refCell(joined)));
    EXPECT_EQ(bytesOf(a), "ab");
    EXPECT_EQ(bytesOf(b), "cd");
    EXPECT_FALSE(errorPending());

    Ref empty = concatenateArrays(makeBytes(""), makeBytes(""), 0);
    EXPECT_EQ(elementCount(empty), 0);
}

// Word elements are copied as signed values, so -2 does not come back as 65534. Cell elements are
// copied as references: the joined array points to the same objects as its sources.
TEST_F(Arithmetic, ConcatenationKeepsWordValuesAndSharesCellElements)
{
    Ref words = concatenateArrays(makeArray(kindWord, {1, -2}), makeArray(kindWord, {300}), 0);
    ASSERT_EQ(elementCount(words), 3);
    EXPECT_EQ(elementValue(words, 0), 1);
    EXPECT_EQ(elementValue(words, 1), -2);
    EXPECT_EQ(elementValue(words, 2), 300);

    initHeap();
    Ref text = makeBytes("s");
    Ref left = newArray(kindCell, 1, 0);
    writeElement(left, 0, text);
    Ref right = makeArray(kindCell, {70000});
    // The last argument asks for spare bytes behind the result, which the block size check below
    // finds as 8 more than the object itself.
    Ref cells = concatenateArrays(left, right, 8);
    ASSERT_TRUE(cells);
    EXPECT_EQ(typeOf(refCell(cells)), typeRefArray);
    EXPECT_EQ(readCellElement(cells, 0), refCell(text));
    EXPECT_EQ(readCellElement(cells, 1), readCellElement(right, 0));
    EXPECT_EQ(blockSize(refCell(cells)), objectSize(refCell(cells)) + 8);
}

// Joining needs two arrays of matching kind: bytes with words is a type fault with no value.
TEST_F(Arithmetic, ConcatenationFaults)
{
    Ref bytes = makeBytes("ab");
    Ref words = makeArray(kindWord, {1});
    EXPECT_EQ(applyBinaryOperation(opAdd, bytes, words), nullRef);
    EXPECT_EQ(errorCode(), errorTypeFault);

    initHeap();
    bytes = makeBytes("ab");
    Ref five = newInteger(5);
    // Called directly, concatenation rejects a number and gives null. The same pair under opAdd,
    // further down, takes the arithmetic path and still yields 5.
    EXPECT_EQ(concatenateArrays(bytes, five, 0), nullRef);
    EXPECT_EQ(errorCode(), errorTypeFault);

    // A string + a number is arithmetic on a string: a fault, with 0 + 5.
    initHeap();
    bytes = makeBytes("ab");
    five = newInteger(5);
    Ref sum = applyBinaryOperation(opAdd, bytes, five);
    EXPECT_EQ(errorCode(), errorTypeFault);
    EXPECT_EQ(int32Value(sum), 5);
}

// Raw cell positions become stale when the allocation collects, while Refs follow their objects.
// An implementation that fetched the operands' cells before allocating would copy from the wrong
// place.
TEST_F(Arithmetic, ConcatenationSurvivesACollectionThatMovesItsOperands)
{
    // A live filler and 20 bytes of garbage below the operands: the result's
    // allocation must collect, the operands slide down 20 bytes and the
    // result lands where the left operand was.
    Ref filler = newArray(kindByte, 64420, 0); // 64424 bytes in the long form
    Ref garbage = newArray(kindByte, 18, 0);   // 20 bytes
    ASSERT_TRUE(filler);
    Ref a = makeBytes("abcdefgh");
    Ref b = makeBytes("ijklmnop");
    releaseRef(garbage);
    // The sum is 64424 + 20 + 10 + 10, as each eight-byte operand takes two more bytes. The test
    // depends on this exact fill: with more room nothing would be collected and nothing would
    // move.
    ASSERT_EQ(heapUsed(), 64464); // 16 bytes left, the result needs 18
    // Taken after the last setup allocation, so it is the position of the left operand just before
    // the join.
    const Cell before = refCell(a);
    Ref joined = concatenateArrays(a, b, 0);
    ASSERT_TRUE(joined);
    EXPECT_EQ(refCell(a), before - 20);
    // The operands take 20 bytes together and slid down by 20, so free space now starts where the
    // left one used to be.
    EXPECT_EQ(refCell(joined), before);
    EXPECT_EQ(bytesOf(joined), "abcdefghijklmnop");
    EXPECT_EQ(bytesOf(a), "abcdefgh");
    EXPECT_FALSE(errorPending());
}

// The joined count would be 80000, above the 16-bit limit of 65535. Cut to 16 bits it would be
// 14464, which would fit in the remaining heap, so the sum has to be checked before it is
// narrowed.
TEST_F(Arithmetic, JoiningAnArrayWithItselfPastTheCountLimitIsOutOfMemory)
{
    Ref big = newArray(kindByte, 40000, 0);
    ASSERT_TRUE(big);
    const std::uint16_t used = heapUsed();
    EXPECT_EQ(concatenateArrays(big, big, 0), nullRef);
    EXPECT_EQ(errorCode(), errorOutOfMemory);
    // The refusal happens without leaving a partly built array on the heap.
    EXPECT_EQ(heapUsed(), used);
    EXPECT_EQ(elementCount(big), 40000);
}

} // namespace
