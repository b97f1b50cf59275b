// The editors' grammar: every dictionary name is highlighted, each with the
// scope of its family, and the grammar carries every list.
#include "reference/textMateGrammar.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace tarvex;

// Collects, for each name, the scopes of the word lists that carry it, checks the dictionary
// against that map, and then looks for the lists' scopes in the generated text.
TEST(TextMateGrammar, EveryNameHasTheScopeOfItsFamily)
{
    const std::vector<ReferenceEntry> entries = languageReference();
    std::map<std::string, std::vector<std::string>> scopesOf;
    for (const GrammarWordList& list : grammarWordLists(entries)) {
        for (const std::string& name : list.names) scopesOf[name].push_back(list.scope);
    }
    for (const ReferenceEntry& entry : entries) {
        // A keyword entry whose name does not begin with a lowercase letter is taken as
        // punctuation and must be in no list. Operators of other families, such as <=, still need
        // a scope.
        bool punctuation = entry.family == SymbolFamily::keyword && !(entry.name[0] >= 'a' && entry.name[0] <= 'z');
        if (punctuation) {
            EXPECT_EQ(scopesOf.count(entry.name), 0u) << entry.name;
            continue;
        }
        // Indexing a missing name adds an empty vector, so an absent name fails with size 0 and
        // one listed twice with size 2.
        ASSERT_EQ(scopesOf[entry.name].size(), 1u) << entry.name; // the two minus entries share one
    }
    const std::map<std::string, std::string> expected = {
        {"for", "keyword.control.tarvex"},          {"endif", "keyword.control.tarvex"},
        {"procedure", "storage.type.function.tarvex"}, {"local", "storage.modifier.tarvex"},
        {"div", "keyword.operator.word.tarvex"},    {"<=", "keyword.operator.tarvex"},
        {"-", "keyword.operator.tarvex"},           {"sys_readkeys", "support.function.tarvex"},
        {"led_on", "support.function.procedure.tarvex"}, {"flash", "support.constant.tarvex"},
    };
    for (const auto& [name, scope] : expected) EXPECT_EQ(scopesOf[name].front(), scope) << name;

    const std::string grammar = textMateGrammar(entries);
    for (const GrammarWordList& list : grammarWordLists(entries))
        EXPECT_NE(grammar.find("\"name\": \"" + list.scope + "\""), std::string::npos) << list.scope;
    // Symbolic operators are escaped and the longest come first.
    EXPECT_NE(grammar.find(R"("<<|<=|<>|>=|>>|)"), std::string::npos);
    // JSON doubles the backslash, so this text stands for the regular expression \*, a literal
    // star.
    EXPECT_NE(grammar.find(R"(\\*)"), std::string::npos);
}
