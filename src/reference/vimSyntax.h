// The Vim (and Neovim) runtime files of the script language, made from the
// same word lists and lexical rules as the TextMate grammar, so that the two
// editors' highlighting cannot drift apart or from the language.
// tarvexref --vim DIR writes them into DIR (a runtime folder: add it to
// 'runtimepath' or copy its subfolders into ~/.vim or ~/.config/nvim).
#pragma once

#include "reference/languageReference.h"

#include <string>
#include <vector>

namespace tarvex {

struct VimRuntimeFile {
    std::string path; // relative to the runtime folder, with '/' separators
    std::string text; // LF line ends
};

// syntax/tarvex.vim (highlighting), ftdetect/tarvex.vim (the file type for
// .bas files and for files whose first line is the header) and
// ftplugin/tarvex.vim (the comment mark for comment commands), in that order.
std::vector<VimRuntimeFile> vimRuntimeFiles(const std::vector<ReferenceEntry>& entries);

} // namespace tarvex
