/*
 * Turns error codes and warning texts into finished diagnostic lines without a line end, which the
 * standard output sink adds as it writes.
 */
#include "driver/diagnostics.h"

#include <cstdio>

namespace tarvex {

namespace {

// Ordered by code: code n is entry n - 1, so inserting a text shifts all later codes. Codes 6 and
// 22 share one wording.
constexpr const char* errorTexts[] = {
    "Out of memory",
    "Root stack overflow",
    "Null pointer access",
    "Value out of range",
    "Division by zero",
    "Bad number of arguments",
    "Illegal function",
    "Illegal array index",
    "Type fault",
    "Control-c",
    "Syntax error",
    "Line end expected",
    "'(' expected",
    "')' expected",
    "Literal expected",
    "Identifier expected",
    "Illegal prefix",
    "Used binary operation as unary",
    "Malformed expression",
    "Binary operator expected",
    "Unary operator expected",
    "Bad number of arguments",
    "\"to\" or \"downto\" expected",
    "\"endif\" expected",
    "\"else\", \"elseif\" or \"endif\" expected",
    "\"end\" expected",
    "',' expected",
    "System call expected",
    "'=' expected",
    "\"next\" expected",
    "\"loop\" expected",
    "Illegal symbol",
    "Line break expected",
    "Illegal string literal",
    "Illegal character literal",
};
// Catches an added or dropped entry, but not two swapped ones.
static_assert(std::size(errorTexts) == 35);

// Standard output in text mode: the end of line is the platform's own.
void writeToStdout(std::string_view line)
{
    // Written by length, since a string_view need not end in a null byte.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

const char* errorText(unsigned code)
{
    // Code 0 must be caught here, before the unsigned code - 1 wraps.
    if (code < 1 || code > std::size(errorTexts)) return "Unknown error number";
    return errorTexts[code - 1];
}

std::string errorLine(unsigned code, std::uint16_t line)
{
    return "Error: " + std::string(errorText(code)) + " in Line " +
           std::to_string(static_cast<std::int16_t>(line));
}

std::string headerErrorLine(std::string_view message, std::uint32_t position)
{
    return "Error: " + std::string(message) + " in Line 1, position " + std::to_string(position);
}

std::string warningLine(std::string_view text, std::uint16_t line)
{
    // Stays unsigned, unlike errorLine: 40000 prints as 40000.
    return "Warning: " + std::string(text) + " at line: " + std::to_string(line);
}

const DiagnosticSink& standardOutputSink()
{
    // Built on the first call and kept, so the returned reference outlives the call.
    static const DiagnosticSink sink = writeToStdout;
    return sink;
}

} // namespace tarvex
