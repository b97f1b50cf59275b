// The error codes of a run. The first one raised is kept in the heap header
// and reported as the run's single error line; the texts live in the driver's
// diagnostics. The numbering is shared with the device: 6, 7, 10 and 15 are
// never raised while compiling.
#pragma once

#include <cstdint>

namespace tarvex {

enum ErrorCode : std::uint8_t {
    errorOutOfMemory = 1,
    errorRootStackOverflow = 2,
    errorNullPointer = 3,
    errorValueRange = 4,
    errorDivisionByZero = 5,
    errorIllegalIndex = 8,
    errorTypeFault = 9,
    errorSyntax = 11,
    errorLineEnd = 12,
    errorOpenParen = 13,
    errorCloseParen = 14,
    errorIdentifier = 16,
    errorIllegalPrefix = 17,
    errorBinaryAsUnary = 18,
    errorMalformed = 19,
    errorBinaryExpected = 20,
    errorUnaryExpected = 21,
    errorArgumentCount = 22,
    errorToOrDownto = 23,
    errorEndifExpected = 24,
    errorElseExpected = 25,
    errorEndExpected = 26,
    errorCommaExpected = 27,
    errorSystemCall = 28,
    errorEqualsExpected = 29,
    errorNextExpected = 30,
    errorLoopExpected = 31,
    errorIllegalSymbol = 32,
    errorLineBreakExpected = 33,
    errorIllegalStringLiteral = 34,
    errorIllegalCharacterLiteral = 35,
};

} // namespace tarvex
