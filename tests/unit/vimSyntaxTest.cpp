// The Vim runtime files: every dictionary name is a keyword of the Vim group
// of its TextMate scope, each group links to a standard one, and the file
// type is set for the grammar's extensions and the header line.
#include "reference/textMateGrammar.h"
#include "reference/vimSyntax.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

using namespace tarvex;

namespace {

const VimRuntimeFile& fileNamed(const std::vector<VimRuntimeFile>& files, const std::string& path)
{
    for (const VimRuntimeFile& file : files) {
        if (file.path == path) return file;
    }
    static const VimRuntimeFile none;
    ADD_FAILURE() << path << " missing";
    return none;
}

// The group of each name given by a :syntax keyword line, and the target of
// each highlight link.
struct SyntaxFacts {
    std::map<std::string, std::string> groupOf;
    std::map<std::string, std::string> linkOf;
};

SyntaxFacts readSyntax(const std::string& text)
{
    SyntaxFacts facts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second, group;
        words >> first >> second >> group;
        if (first == "syntax" && second == "keyword") {
            std::string word;
            while (words >> word) {
                if (word.find('=') != std::string::npos || word == "skipwhite") continue;
                EXPECT_EQ(facts.groupOf.count(word), 0u) << word << " is a keyword twice";
                facts.groupOf[word] = group;
            }
        } else if (first == "highlight" && second == "default") {
            std::string from, to;
            words >> from >> to; // "highlight default link FROM TO": group holds "link"
            facts.linkOf[from] = to;
        }
    }
    return facts;
}

} // namespace

TEST(VimSyntax, EveryNameIsAKeywordOfTheGroupOfItsScope)
{
    const std::vector<ReferenceEntry> entries = languageReference();
    const std::vector<VimRuntimeFile> files = vimRuntimeFiles(entries);
    ASSERT_EQ(files.size(), 3u);
    const SyntaxFacts facts = readSyntax(fileNamed(files, "syntax/tarvex.vim").text);

    // One group per scope, the same for every name of a list; no list falls
    // to the catch-all group.
    std::map<std::string, std::string> groupOfScope;
    for (const GrammarWordList& list : grammarWordLists(entries)) {
        if (list.scope == "keyword.operator.tarvex") continue; // symbols: one match
        for (const std::string& name : list.names) {
            ASSERT_EQ(facts.groupOf.count(name), 1u) << name;
            const std::string& group = facts.groupOf.at(name);
            auto [where, added] = groupOfScope.emplace(list.scope, group);
            EXPECT_EQ(where->second, group) << name;
            EXPECT_NE(group, "tarvexName") << list.scope;
        }
    }
    const std::map<std::string, std::string> expected = {
        {"endif", "tarvexControl"},    {"procedure", "tarvexRoutine"}, {"global", "tarvexScope"},
        {"div", "tarvexWordOperator"}, {"led_on", "tarvexProcedure"},  {"sys_readkeys", "tarvexFunction"},
        {"flash", "tarvexConstant"},
    };
    for (const auto& [name, group] : expected) EXPECT_EQ(facts.groupOf.at(name), group) << name;

    // Every group used links to a standard group.
    const std::map<std::string, std::string> links = {
        {"tarvexControl", "Statement"},  {"tarvexRoutine", "Keyword"},      {"tarvexScope", "StorageClass"},
        {"tarvexConstant", "Constant"},  {"tarvexFunction", "Function"},    {"tarvexRoutineName", "Function"},
        {"tarvexOperator", "Operator"},  {"tarvexString", "String"},        {"tarvexEscape", "SpecialChar"},
        {"tarvexBadEscape", "Error"},    {"tarvexComment", "Comment"},      {"tarvexHeader", "PreProc"},
        {"tarvexNumber", "Number"},      {"tarvexCharacter", "Character"},
    };
    for (const auto& [group, target] : links) {
        ASSERT_EQ(facts.linkOf.count(group), 1u) << group;
        EXPECT_EQ(facts.linkOf.at(group), target) << group;
    }
    for (const auto& [scope, group] : groupOfScope) EXPECT_EQ(facts.linkOf.count(group), 1u) << group;
}

TEST(VimSyntax, PatternsFollowTheLexicalRules)
{
    const std::string syntax = fileNamed(vimRuntimeFiles(languageReference()), "syntax/tarvex.vim").text;
    const char* const lines[] = {
        // The longest operators first, in very-nomagic form.
        R"(syntax match tarvexOperator /\V<<\|<=\|<>\|>=\|>>\|*\|+\|-\|<\|=\|>/)",
        R"(syntax match tarvexDelimiter /\V:\|(\|)\|,\|[\|]/)",
        // The escapes the lexer reads; any other backslash pair is an error.
        R"(syntax match tarvexEscape /\\\%(["'\\0bfnrt]\|x[0-9A-Fa-f]\{2}\|d[0-9]\{3}\)/ contained)",
        R"(syntax match tarvexBadEscape /\\./ contained)",
        R"(syntax region tarvexString start=/"/ skip=/\\./ end=/"/ contains=tarvexEscape,tarvexBadEscape)",
        R"(syntax match tarvexNumber /\$[0-9A-Fa-f]*/)",
        R"(syntax match tarvexComment /!.*$/ contains=@Spell)",
        R"(syntax match tarvexHeader /\%1l^#Tarvex\>.*$/)",
        "syntax keyword tarvexRoutine function procedure nextgroup=tarvexRoutineName skipwhite",
        "syntax case ignore",
    };
    for (const char* line : lines) EXPECT_NE(syntax.find(std::string(line) + "\n"), std::string::npos) << line;
    EXPECT_EQ(syntax.find('\r'), std::string::npos);
    EXPECT_EQ(syntax.substr(syntax.size() - 1), "\n");
}

TEST(VimSyntax, FileTypeForTheExtensionsAndTheHeader)
{
    const std::vector<VimRuntimeFile> files = vimRuntimeFiles(languageReference());
    const std::string ftdetect = fileNamed(files, "ftdetect/tarvex.vim").text;
    // "bas" and "BAS" become one pattern for every case.
    EXPECT_NE(ftdetect.find("autocmd BufNewFile,BufRead *.[bB][aA][sS] set filetype=tarvex\n"), std::string::npos);
    // Once only: each setting starts the file type's plugins again.
    EXPECT_NE(ftdetect.find("if &filetype !=# 'tarvex' && getline(1) =~# '^#Tarvex 2' | set filetype=tarvex | endif\n"),
              std::string::npos);
    const std::string ftplugin = fileNamed(files, "ftplugin/tarvex.vim").text;
    EXPECT_NE(ftplugin.find("setlocal comments=:! commentstring=!\\ %s\n"), std::string::npos);
    EXPECT_NE(ftplugin.find("let b:undo_ftplugin"), std::string::npos);
}
