// The TextMate grammar of the script language for editors, made from the
// same dictionary as the compiler: every keyword, operator, built-in and
// named constant gets its scope from its family, so the highlighting cannot
// drift from the language. tarvexref --textmate writes it.
#pragma once

#include "reference/languageReference.h"

#include <string>
#include <vector>

namespace tarvex {

// The scope each dictionary name is highlighted with: a keyword's own scope
// (storage.type.function for procedure and function, storage.modifier for
// local and global, keyword.control otherwise), keyword.operator.word or
// keyword.operator, support.function, support.function.procedure or
// support.constant (each with the suffix ".tarvex"), and the names in each,
// in dictionary order.
struct GrammarWordList {
    std::string scope;
    std::vector<std::string> names;
};
std::vector<GrammarWordList> grammarWordLists(const std::vector<ReferenceEntry>& entries);

// The file name extensions of scripts, as the grammar lists them ("bas",
// "BAS"); the Vim file type detection takes them from here too.
std::vector<std::string> grammarFileTypes();

// The grammar as JSON text (two-space indentation, LF line ends).
std::string textMateGrammar(const std::vector<ReferenceEntry>& entries);

} // namespace tarvex
