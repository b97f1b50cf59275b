// The built-in symbol dictionary: 370 names (keywords, punctuation, operators,
// built-in operations, device calls and named constants) in strictly
// ascending byte order. A name's position is its dictionary index (the lexer's
// token); each index maps to a symbol ID (written into the bytecode) and each
// symbol ID below 348 to an attribute byte.
#pragma once

#include "support/check.h"
#include "symbols/symbolIds.h"

#include <array>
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
// The read is inline: the lexer reads name bytes through it in its inner loops.
template <typename T>
class BoundedBuffer {
public:
    constexpr BoundedBuffer() = default;
    constexpr BoundedBuffer(const T* data, std::size_t count) : data_(data), count_(count) {}

    T operator[](std::size_t index) const
    {
        TARVEX_CHECK(index < count_, "flashArrayBuffer_module", 64);
        if (index >= count_) return T{};
        return data_[index];
    }
    constexpr std::size_t size() const { return count_; }

private:
    const T* data_ = nullptr;
    std::size_t count_ = 0;
};

// The name of entry [index] (0..369).
BoundedBuffer<std::uint8_t> entryName(std::uint16_t index);
// The tables of symbol IDs per entry (as 32-bit values of which the low 16
// bits count) and of attribute bytes per symbol ID, with checked reads.
// Inline users below: the compiler consults them for nearly every token.
extern const BoundedBuffer<std::uint32_t> symbolIdTableView;
extern const BoundedBuffer<std::uint8_t> attributeTableView;

// The symbol ID of entry [index]: 0..347 or keywordId.
inline std::uint16_t symbolIdOf(std::uint16_t index)
{
    return static_cast<std::uint16_t>(symbolIdTableView[index] & 0xFFFF);
}
// The dictionary index whose symbol ID is [id], or entryCount when no name
// carries it (IDs 10, 11, 23, 29 and keywordId).
std::uint16_t entryOfSymbol(std::uint16_t id);
// The attribute byte of symbol [id] (below 348; the caller has excluded
// keywordId).
inline std::uint8_t attributeByte(std::uint16_t id) { return attributeTableView[id]; }

// Decodes an attribute byte. Accessors whose precondition fails report an
// internal consistency failure ("symbolData_class") and return the bits anyway.
class SymbolAttributes {
public:
    constexpr explicit SymbolAttributes(std::uint8_t bits) : bits_(bits) {}

    constexpr std::uint8_t bits() const { return bits_; }
    constexpr bool isOperator() const { return (bits_ & 0x80) != 0; }
    constexpr bool isFoldable() const { return (bits_ & 0x40) != 0; }
    // Operator: two operands (bit 5); clear for a prefix-only operator.
    bool isBinary() const
    {
        TARVEX_CHECK(isOperator(), "symbolData_class", 120);
        return (bits_ & 0x20) != 0;
    }
    // Operator: a binary operator whose prefix form is the entry after it (bit 4).
    bool hasPrefixForm() const
    {
        TARVEX_CHECK(isOperator(), "symbolData_class", 125);
        return (bits_ & 0x10) != 0;
    }
    // Operator: binding strength, larger binds tighter (bits 3..0).
    std::uint8_t operatorPriority() const
    {
        TARVEX_CHECK(isOperator(), "symbolData_class", 130);
        return static_cast<std::uint8_t>(bits_ & 0x0F);
    }
    bool returnsValue() const;
    bool hasVariableArguments() const;
    std::uint8_t argumentCount() const;

private:
    std::uint8_t bits_;
};

inline SymbolAttributes symbolAttributes(std::uint16_t id) { return SymbolAttributes(attributeByte(id)); }

// The dictionary index of the prefix form of the operator at entry [index]
// (the entry right after it), or entryCount when that entry is no binary
// operator with a prefix form. Only "-" has one: entry 6, unary minus.
std::uint16_t prefixFormEntry(std::uint16_t index);

// The state of DictionarySearch: the search space [lo, hi) with the number of
// leading bytes each bound already agrees in, the accepted length and the
// candidate entry. A fresh search has accepted nothing and probes the middle
// entry first.
struct DictionarySearchState {
    std::uint16_t lo = 0;
    std::uint16_t loMatched = 0;
    std::uint16_t hi = entryCount;
    std::uint16_t hiMatched = 0;
    std::uint16_t accepted = 0;
    std::uint16_t candidate = entryCount / 2;
};

// Finds dictionary names one character at a time: a binary search over the
// sorted entries that remembers how many leading bytes already agree at each
// bound. Allocates nothing and reads each character once. DictionaryMatcher
// gives the same answers from a table made with this search when the program
// is compiled; the search stays as the definition of those answers (and the
// tests compare the two).
class DictionarySearch {
public:
    DictionarySearch() = default;

    void start();
    // Offers one (already lower-cased) character; true when accepted.
    bool feedCharacter(std::uint8_t ch);

    std::uint16_t accepted() const { return state_.accepted; }
    std::uint16_t candidate() const { return state_.candidate; }
    BoundedBuffer<std::uint8_t> candidateName() const { return entryName(state_.candidate); }
    // The candidate a rejection of the next character would leave: settling
    // reads only the candidate, the lower bound and the accepted length, so
    // every rejected character leaves the same one.
    std::uint16_t settledCandidate() const;

private:
    DictionarySearchState state_;
};

// One node of the matcher's table: one text that some name begins with (the
// root is the empty text). The children of a node are consecutive nodes in
// ascending order of the byte that leads into them.
struct DictionaryNode {
    // The first child; meaningless when there are none.
    std::uint16_t firstChild;
    std::uint8_t childCount;
    // The byte that leads into this node from its parent (0 at the root).
    std::uint8_t byte;
    // The candidate once this node's text is accepted.
    std::uint16_t candidate;
    // The candidate once a character after this node's text is rejected.
    std::uint16_t settled;
};

// The number of nodes in the matcher's table: the empty text and the 2300
// distinct texts some name begins with.
inline constexpr std::size_t dictionaryNodeCount = 2301;

// The matcher's table: node 0 is the root, the empty text.
struct DictionaryTable {
    std::array<DictionaryNode, dictionaryNodeCount> nodes;
    // The node each byte leads to from the root, 0 for none: the first
    // character of a word is looked up directly among the root's many children.
    std::array<std::uint16_t, 256> rootChild;
};

// The table, made from DictionarySearch when the program is compiled (a
// constant: nothing is built at start-up); use dictionaryTable().
extern const DictionaryTable builtDictionaryTable;

inline const DictionaryTable& dictionaryTable() { return builtDictionaryTable; }

// Finds dictionary names one character at a time, as DictionarySearch does,
// by walking the table: each accepted character moves to a child node. The
// answers (accepted, candidate, the character rejected) are those of
// DictionarySearch for every input up to and including the first rejected
// character. A search ends at that rejection; start() begins the next one.
class DictionaryMatcher {
public:
    DictionaryMatcher() : table_(&dictionaryTable()) { start(); }

    void start()
    {
        node_ = 0;
        accepted_ = 0;
        candidate_ = table_->nodes[0].candidate;
    }

    // Offers one (already lower-cased) character; true when accepted.
    bool feedCharacter(std::uint8_t ch)
    {
        const DictionaryNode* nodes = table_->nodes.data();
        const DictionaryNode& node = nodes[node_];
        if (accepted_ == 0) {
            std::uint16_t child = table_->rootChild[ch];
            if (child != 0) return enter(child);
        } else {
            std::uint16_t child = node.firstChild;
            std::uint16_t end = static_cast<std::uint16_t>(child + node.childCount);
            for (; child < end; ++child) {
                std::uint8_t byte = nodes[child].byte;
                if (byte == ch) return enter(child);
                if (byte > ch) break;
            }
        }
        candidate_ = node.settled;
        return false;
    }

    std::uint16_t accepted() const { return accepted_; }
    std::uint16_t candidate() const { return candidate_; }
    BoundedBuffer<std::uint8_t> candidateName() const { return entryName(candidate_); }

private:
    bool enter(std::uint16_t child)
    {
        node_ = child;
        ++accepted_;
        candidate_ = table_->nodes[child].candidate;
        return true;
    }

    const DictionaryTable* table_;
    std::uint16_t node_ = 0;
    std::uint16_t accepted_ = 0;
    std::uint16_t candidate_ = 0;
};

} // namespace tarvex
