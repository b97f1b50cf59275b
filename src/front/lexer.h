// The lexer: one statement at a time into a TokenLine in the heap.
//
// Tokens are 16-bit values:
//   0..369     dictionary index (keyword, punctuation, operator, built-in)
//   370        end token: what reading past the last token yields
//   372 + 2k   identifier whose interned name is element k of objects
//   373 + 2k   literal whose value is element k of objects
#pragma once

#include "front/sourceReader.h"
#include "heap/heap.h"
#include "heap/values.h"

#include <cstdint>
#include <vector>

namespace tarvex {

inline constexpr std::uint16_t endToken = 370;
inline constexpr std::uint16_t firstObjectToken = 372;

inline constexpr bool isDictionaryToken(std::uint16_t token) { return token < endToken; }
inline constexpr bool isIdentifierToken(std::uint16_t token)
{
    return token >= firstObjectToken && (token & 1) == 0;
}
inline constexpr bool isLiteralToken(std::uint16_t token)
{
    return token >= firstObjectToken && (token & 1) == 1;
}
// The index into objects of an identifier or literal token.
inline constexpr std::uint16_t objectIndex(std::uint16_t token)
{
    return token >= firstObjectToken ? static_cast<std::uint16_t>((token - firstObjectToken) / 2) : token;
}

struct TokenLine {
    // byteArray: the tokens while all of them are below 256.
    Ref tokens;
    // wordArray from the first token of 256 or more on, else null.
    Ref wideTokens;
    // refArray: identifier names and literal values in order of appearance.
    Ref objects;
    // Bit n (1..7): the n-th item was preceded by a blank; bit 0 set once
    // the statement is complete.
    std::uint8_t spacing = 0;
    // The same tokens in native memory, in order: what tokens and then
    // wideTokens hold once the statement is read. The heap arrays are never
    // written after that, so the compiler reads its tokens here instead of
    // decoding the arrays' headers at every step.
    std::vector<std::uint16_t> copy;
};

// Whether the token at [position] (0..6) was preceded by a blank: it is the
// (position + 1)-th item of the spacing bits.
inline bool blankBeforeToken(const TokenLine& line, std::uint16_t position)
{
    return position < 7 && ((line.spacing >> (position + 1)) & 1) != 0;
}

// Where the tokens of one statement stand in the source file: the place each
// token begins, in token order, and the place where the statement ends (its
// ':', line end or comment, or the end of input). Native memory only, filled
// for tools that point at a place in the file; the heap never sees it.
struct TokenPlaces {
    std::vector<SourcePoint> starts;
    SourcePoint end;
};

// Reads the next statement into [line] (whose Refs the caller has released),
// interning names and strings through [literalPool] and counting line ends in
// [lineNumber]. Failures are raised as sticky error codes. With [places], the
// source places of the statement's tokens are recorded there as well.
void lexStatement(SourceReader& reader, Ref literalPool, TokenLine& line, std::uint16_t& lineNumber,
                  TokenPlaces* places = nullptr);

// The token at [position]: from tokens, then from wideTokens, else endToken,
// read through the element accessors with all their checks.
std::uint16_t tokenAtChecked(const TokenLine& line, std::uint16_t position);

// The same, read from the native copy the lexer keeps beside the arrays:
// the compiler asks for a token at nearly every step.
inline std::uint16_t tokenAt(const TokenLine& line, std::uint16_t position)
{
    return position < line.copy.size() ? line.copy[position] : endToken;
}

// Releases tokens, wideTokens and objects, in this order, nulls them and
// empties the native copy.
void releaseTokenLine(TokenLine& line);

} // namespace tarvex
