// The built-in symbol dictionary: 370 names (keywords, punctuation, operators,
// built-in operations, device calls and named constants) in strictly
// ascending byte order. A name's position is its dictionary index (the lexer's
// token); each index maps to a symbol ID (written into the bytecode) and each
// symbol ID below 348 to an attribute byte.
#pragma once

#include "symbols/symbolIds.h"

#include <cstddef>
#include <cstdint>

namespace tarvex {

inline constexpr std::uint16_t entryCount = 370;
inline constexpr std::uint16_t symbolCount = 348;
// The symbol ID of syntax keywords and punctuation: no symbol at all.
inline constexpr std::uint16_t keywordId = 0xFFFF;

// Dictionary indices the compiler tests directly.
inline constexpr std::uint16_t idxOpenParen = 0;
inline constexpr std::uint16_t idxCloseParen = 1;
inline constexpr std::uint16_t idxComma = 4;
inline constexpr std::uint16_t idxMinus = 5;
inline constexpr std::uint16_t idxPrefixMinus = 6;
inline constexpr std::uint16_t idxEquals = 11;
inline constexpr std::uint16_t idxOpenBracket = 15;
inline constexpr std::uint16_t idxCloseBracket = 16;
inline constexpr std::uint16_t idxBreak = 42;
inline constexpr std::uint16_t idxCatch = 55;
inline constexpr std::uint16_t idxDo = 87;
inline constexpr std::uint16_t idxDownto = 88;
inline constexpr std::uint16_t idxElse = 93;
inline constexpr std::uint16_t idxElseif = 94;
inline constexpr std::uint16_t idxEnd = 95;
inline constexpr std::uint16_t idxEndif = 96;
inline constexpr std::uint16_t idxFor = 141;
inline constexpr std::uint16_t idxFunction = 156;
inline constexpr std::uint16_t idxGlobal = 164;
inline constexpr std::uint16_t idxIf = 181;
inline constexpr std::uint16_t idxLocal = 198;
inline constexpr std::uint16_t idxLoop = 204;
inline constexpr std::uint16_t idxNext = 212;
inline constexpr std::uint16_t idxProcedure = 233;
inline constexpr std::uint16_t idxReturn = 247;
inline constexpr std::uint16_t idxStep = 281;
inline constexpr std::uint16_t idxTo = 344;
inline constexpr std::uint16_t idxUntil = 353;
inline constexpr std::uint16_t idxWhile = 363;

// A read-only view of a constant table that checks every index against its
// count. An index at or past the count is an internal consistency failure
// ("flashArrayBuffer_module" line 64) and reads as 0, never outside the table.
template <typename T>
class BoundedBuffer {
public:
    constexpr BoundedBuffer() = default;
    constexpr BoundedBuffer(const T* data, std::size_t count) : data_(data), count_(count) {}

    T operator[](std::size_t index) const;
    constexpr std::size_t size() const { return count_; }

private:
    const T* data_ = nullptr;
    std::size_t count_ = 0;
};

// The checked read is compiled once, in dictionary.cpp, for these element types.
extern template class BoundedBuffer<std::uint8_t>;
extern template class BoundedBuffer<std::uint16_t>;
extern template class BoundedBuffer<std::uint32_t>;

// The name of entry [index] (0..369).
BoundedBuffer<std::uint8_t> entryName(std::uint16_t index);
// The symbol ID of entry [index]: 0..347 or keywordId.
std::uint16_t symbolIdOf(std::uint16_t index);
// The dictionary index whose symbol ID is [id], or entryCount when no name
// carries it (IDs 10, 11, 23, 29 and keywordId).
std::uint16_t entryOfSymbol(std::uint16_t id);
// The attribute byte of symbol [id] (below 348).
std::uint8_t attributeByte(std::uint16_t id);

// Decodes an attribute byte. Accessors whose precondition fails report an
// internal consistency failure ("symbolData_class") and return the bits anyway.
class SymbolAttributes {
public:
    constexpr explicit SymbolAttributes(std::uint8_t bits) : bits_(bits) {}

    constexpr std::uint8_t bits() const { return bits_; }
    constexpr bool isOperator() const { return (bits_ & 0x80) != 0; }
    constexpr bool isFoldable() const { return (bits_ & 0x40) != 0; }
    bool isBinary() const;
    bool hasPrefixForm() const;
    std::uint8_t operatorPriority() const;
    bool returnsValue() const;
    bool hasVariableArguments() const;
    std::uint8_t argumentCount() const;

private:
    std::uint8_t bits_;
};

SymbolAttributes symbolAttributes(std::uint16_t id);

// The dictionary index of the prefix form of the operator at entry [index]
// (the entry right after it), or entryCount when that entry is no binary
// operator with a prefix form. Only "-" has one: entry 6, unary minus.
std::uint16_t prefixFormEntry(std::uint16_t index);

// Finds dictionary names one character at a time: a binary search over the
// sorted entries that remembers how many leading bytes already agree at each
// bound. Allocates nothing and reads each character once.
class DictionaryMatcher {
public:
    DictionaryMatcher() { start(); }

    void start();
    // Offers one (already lower-cased) character; true when accepted.
    bool feedCharacter(std::uint8_t ch);

    std::uint16_t accepted() const { return accepted_; }
    std::uint16_t candidate() const { return candidate_; }
    BoundedBuffer<std::uint8_t> candidateName() const { return entryName(candidate_); }

private:
    void settle();

    std::uint16_t lo_ = 0;
    std::uint16_t loMatched_ = 0;
    std::uint16_t hi_ = entryCount;
    std::uint16_t hiMatched_ = 0;
    std::uint16_t accepted_ = 0;
    std::uint16_t candidate_ = entryCount / 2;
};

} // namespace tarvex
