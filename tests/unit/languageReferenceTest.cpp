// The language reference: each dictionary name lands in the right family
// with the facts a script writer relies on, and both renderings hold every
// entry exactly once.
#include "reference/languageReference.h"

#include "support/jsonText.h"
#include "symbols/dictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace tarvex;

namespace {

// Checks the entries that languageReference() builds, the Markdown and JSON texts rendered from
// them, and the escaping of JSON strings. The tests share one list, built on first use and kept
// for the rest of the run, and entryNamed hands out references into it. Tables of expected facts
// are looked up by name, while family sizes, the group rule and both renderings are checked over
// the whole list.
const std::vector<ReferenceEntry>& reference()
{
    static const std::vector<ReferenceEntry> entries = languageReference();
    return entries;
}

// Returns the first entry in list order with this name. An operand count of 0 accepts any entry; a
// real count is needed for "-", which has a unary and a binary entry under the same name.
const ReferenceEntry& entryNamed(const std::string& name, int operands = 0)
{
    for (const ReferenceEntry& entry : reference()) {
        if (entry.name == name && (operands == 0 || entry.operands == operands)) return entry;
    }
    // ADD_FAILURE records the miss and lets the function go on, since a function that returns a
    // value cannot use the fatal assertions. The caller then compares against a default entry.
    ADD_FAILURE() << "no entry " << name;
    // Static, so that the returned reference stays valid after the call.
    static const ReferenceEntry none;
    return none;
}

TEST(LanguageReference, FamiliesHaveTheirSizes)
{
    std::map<SymbolFamily, int> counts;
    for (const ReferenceEntry& entry : reference()) ++counts[entry.family];
    // The five family counts below add up to this total (26 + 18 + 70 + 60 + 196 = 370), so an
    // entry in some other family would show up here. A new name changes both its family's count
    // and the total.
    EXPECT_EQ(reference().size(), 370u);
    EXPECT_EQ(counts[SymbolFamily::keyword], 26);
    EXPECT_EQ(counts[SymbolFamily::operatorSymbol], 18);
    EXPECT_EQ(counts[SymbolFamily::function], 70);
    EXPECT_EQ(counts[SymbolFamily::procedure], 60);
    EXPECT_EQ(counts[SymbolFamily::constant], 196);
}

TEST(LanguageReference, OperatorsHaveTheirPrecedenceAndPrefixForms)
{
    struct Case {
        const char* name;
        int operands;
        int precedence;
        bool prefixForm;
    };
    const Case cases[] = {
        {"or", 2, 1, false}, {"xor", 2, 1, false}, {"and", 2, 2, false}, {"=", 2, 4, false},
        {"<>", 2, 4, false}, {"<=", 2, 5, false},  {"<<", 2, 6, false},  {"+", 2, 7, false},
        {"-", 2, 7, true},   {"*", 2, 8, false},   {"div", 2, 8, false}, {"mod", 2, 8, false},
        {"not", 1, 10, false}, {"-", 1, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << "/" << c.operands);
        const ReferenceEntry& entry = entryNamed(c.name, c.operands);
        EXPECT_EQ(entry.family, SymbolFamily::operatorSymbol);
        EXPECT_EQ(entry.precedence, c.precedence);
        EXPECT_TRUE(entry.compileTime);
        // prefixForm holds the index of another entry. Valid indexes stay below entryCount, so
        // entryCount itself means there is no prefix form.
        EXPECT_EQ(entry.prefixForm != entryCount, c.prefixForm);
        EXPECT_FALSE(entry.use.empty());
    }
    // Unary minus is written "-" and is the prefix form of binary "-".
    const ReferenceEntry& binary = entryNamed("-", 2);
    const ReferenceEntry& unary = entryNamed("-", 1);
    // The two entries refer to each other by index, so the link must hold in both directions.
    EXPECT_EQ(binary.prefixForm, unary.index);
    EXPECT_EQ(unary.prefixFormOf, binary.index);
    EXPECT_EQ(unary.symbolId, 2);
}

TEST(LanguageReference, CallsHaveTheirArgumentsResultAndPrefix)
{
    struct Case {
        const char* name;
        SymbolFamily family;
        int arguments; // -1: any
        bool compileTime;
        const char* prefix;
    };
    const Case cases[] = {
        {"size", SymbolFamily::function, 1, false, ""},
        {"print", SymbolFamily::procedure, -1, false, ""},
        {"sprint", SymbolFamily::function, -1, false, ""},
        {"char", SymbolFamily::function, -1, true, ""},
        {"bnot", SymbolFamily::function, 2, true, ""},
        {"dim", SymbolFamily::function, 2, false, ""},
        {"gettargetboardvoltage", SymbolFamily::function, 0, false, ""},
        {"zqkxw4mt", SymbolFamily::function, 2, false, ""},
        {"target_erase", SymbolFamily::procedure, -1, false, "target_"},
        {"target_open", SymbolFamily::function, 3, false, "target_"},
        {"target_readtofile", SymbolFamily::procedure, 7, false, "target_"},
        {"led_off", SymbolFamily::procedure, 0, false, "led_"},
        {"fs_read", SymbolFamily::function, 3, false, "fs_"},
        {"sys_setlogmode", SymbolFamily::procedure, 1, false, "sys_"},
        {"sys_serialnumber", SymbolFamily::function, 0, false, "sys_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReferenceEntry& entry = entryNamed(c.name);
        EXPECT_EQ(entry.family, c.family);
        EXPECT_EQ(entry.arguments, c.arguments);
        // The table needs no column for this: a function returns a value and a procedure does not.
        EXPECT_EQ(entry.returnsValue, c.family == SymbolFamily::function);
        EXPECT_EQ(entry.compileTime, c.compileTime);
        EXPECT_EQ(entry.prefix, c.prefix);
    }
}

TEST(LanguageReference, ConstantsHaveTheirValuesAndGroups)
{
    struct Case {
        const char* name;
        ConstantKind kind;
        std::int32_t value;
        const char* group;
    };
    const Case cases[] = {
        {"raw", ConstantKind::integer, 1792, "file formats"},
        {"hex", ConstantKind::integer, 256, "file formats"},
        {"page", ConstantKind::integer, 3, "memory units"},
        {"flash", ConstantKind::integer, 1, "memory types"},
        {"cpu_clockmax", ConstantKind::integer, 120000000, "processor clock limits"},
        {"sys_imageversion", ConstantKind::integer, 33, "system values"},
        {"userexception", ConstantKind::integer, 1000, "error numbers"},
        {"crypt_continue", ConstantKind::none, 0, "cryptography selectors"},
        {"filefound", ConstantKind::none, 0, "error numbers"},
        {"sys_companyname", ConstantKind::text, 0, "system values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReferenceEntry& entry = entryNamed(c.name);
        EXPECT_EQ(entry.family, SymbolFamily::constant);
        EXPECT_TRUE(entry.compileTime);
        EXPECT_EQ(entry.value.kind, c.kind);
        // The 0 in the rows of kind none and text is not compared; for those only the kind is
        // checked.
        if (c.kind == ConstantKind::integer) {
            EXPECT_EQ(entry.value.number, c.value);
        }
        EXPECT_EQ(entry.group, c.group);
    }
    // Comparing the two conditions checks both directions: a constant must have a group, and an
    // entry of another family must have none.
    for (const ReferenceEntry& entry : reference()) {
        EXPECT_EQ(entry.family == SymbolFamily::constant, !entry.group.empty()) << entry.name;
    }
}

TEST(LanguageReference, EveryKeywordAndOperatorIsDescribed)
{
    for (const ReferenceEntry& entry : reference()) {
        if (entry.family == SymbolFamily::keyword || entry.family == SymbolFamily::operatorSymbol) {
            EXPECT_FALSE(entry.use.empty()) << entry.name;
        }
    }
}

// Each entry is one table row of the Markdown and one object of the JSON:
// nothing is dropped or listed twice.
TEST(LanguageReference, RenderingsListEveryEntryOnce)
{
    const std::string md = referenceMarkdown(reference());
    const std::string json = referenceJson(reference());
    ASSERT_EQ(md.back(), '\n');
    ASSERT_EQ(json.back(), '\n');
    // Three line ends in a row would be two blank lines together.
    EXPECT_EQ(md.find("\n\n\n"), std::string::npos);

    std::map<std::string, int> rows;
    std::istringstream lines(md);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("| `", 0) != 0) continue;
        // The name starts at position 3, after the bar, blank and backquote, and runs to the next
        // backquote. In "| `size` |" that one is at 7, which gives 4 characters.
        std::size_t end = line.find('`', 3);
        ++rows[line.substr(3, end - 3)];
    }
    // Counts are compared instead of expecting 1 for each name, because "-" belongs to two entries
    // and so needs two rows.
    std::map<std::string, int> expected;
    for (const ReferenceEntry& entry : reference()) ++expected[entry.name];
    EXPECT_EQ(rows, expected);

    std::vector<int> objects(entryCount, 0);
    for (std::size_t at = json.find("\"index\": "); at != std::string::npos; at = json.find("\"index\": ", at + 1)) {
        // The searched text is 9 characters long, so the number starts at offset 9, and stoi stops
        // at the first character that is not a digit.
        int index = std::stoi(json.substr(at + 9));
        // Fatal on purpose: an index past the end must stop the test before it is used on the
        // vector.
        ASSERT_LT(index, entryCount);
        ++objects[index];
    }
    for (std::uint16_t index = 0; index < entryCount; ++index) EXPECT_EQ(objects[index], 1) << index;
}

TEST(LanguageReference, JsonStringsAreEscaped)
{
    struct Case {
        std::string text;
        const char* json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"-\x01", "\"-\\u0001\""},
        {"tab\there\n", "\"tab\\there\\n\""},
        {std::string("\x7f", 1), "\"\\u007f\""},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonText(c.text), c.json) << c.text;
}

} // namespace
