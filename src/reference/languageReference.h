// The language reference: every name of the built-in dictionary with the
// facts a script writer needs (family, operator precedence and prefix form,
// argument count, whether a call returns a value or folds at compile time, the
// value of each named constant), read from the dictionary and the constant
// table, and rendered as Markdown and as JSON. tarvexref writes both files.
#pragma once

#include "eval/constants.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

enum class SymbolFamily : std::uint8_t { keyword, operatorSymbol, function, procedure, constant };

struct ReferenceEntry {
    std::string name;             // as written in a script (unary minus: "-")
    std::uint16_t index = 0;      // dictionary index, the lexer's token
    std::uint16_t symbolId = 0;   // keywordId for keywords and punctuation
    SymbolFamily family = SymbolFamily::keyword;
    // Keywords and operators: what the word does.
    std::string use;
    // Operators.
    std::uint8_t precedence = 0;  // larger binds tighter
    std::uint8_t operands = 0;    // 1 or 2
    std::uint16_t prefixForm = 0; // entry of the prefix form, or entryCount
    std::uint16_t prefixFormOf = 0; // for a prefix form: its binary operator's entry, or entryCount
    // Functions and procedures.
    std::string prefix;           // "fs_", "target_" ...; empty for none
    int arguments = 0;            // -1: any number
    bool returnsValue = false;
    // Operators, functions, procedures and constants.
    bool compileTime = false;     // folded while compiling when its operands are constants
    // Constants.
    std::string group;
    ConstantFact value;
};

// All 370 entries in dictionary order.
std::vector<ReferenceEntry> languageReference();

// A family as a noun phrase for messages: "a keyword", "a built-in function" ...
const char* familyText(SymbolFamily family);

// The two renderings; each ends with a line end (LF).
std::string referenceMarkdown(const std::vector<ReferenceEntry>& entries);
std::string referenceJson(const std::vector<ReferenceEntry>& entries);


} // namespace tarvex
