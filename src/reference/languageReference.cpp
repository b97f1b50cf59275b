// The language reference, read from the dictionary (names, symbol IDs and
// attribute bytes) and the constant table, and its Markdown and JSON forms.
// Only the short descriptions of the keywords and operators are written here;
// every other fact comes from the tables the compiler itself uses.
#include "reference/languageReference.h"

#include "support/jsonText.h"

#include "symbols/dictionary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace tarvex {

namespace {

struct Description {
    std::string_view name;
    std::string_view text;
};

// What each keyword and punctuation mark does.
constexpr Description keywordUses[] = {
    {"(", "opens an argument list `f(a, b)`, a function's parameter list, or a bracketed expression"},
    {")", "closes what `(` opened"},
    {",", "separates arguments and parameters"},
    {"[", "indexes an array or string: `a[i]` reads element i (counted from 0), `a[i] = v` writes it"},
    {"]", "closes an index"},
    {"break", "`break` leaves the innermost `for` or `do` loop; outside any loop it leaves the routine"},
    {"catch", "`catch e` is a catch point: after a run-time error the device resumes at the next catch point "
              "of the routine (or of a caller) with the error number in `e`"},
    {"do", "`do` [`while` cond] ... `loop` [`until` cond]: a loop"},
    {"downto", "`for v = a downto b`: counts down, running while `v >= b`"},
    {"else", "starts the block of an `if` that runs when no condition held"},
    {"elseif", "`elseif` cond: a further condition of an `if`"},
    {"end", "closes a `procedure` or `function`"},
    {"endif", "closes an `if`"},
    {"for", "`for v = a to b` [`step` s] ... `next`: a counting loop; `downto` counts down"},
    {"function", "`function name(p1, p2)` ... `end`: a routine that returns a value with `return` value"},
    {"global", "inside a procedure or function: the name after it is the global one"},
    {"if", "`if` cond ... [`elseif` cond ...] [`else` ...] `endif`"},
    {"local", "inside a procedure or function: the name after it is local (for a call: a routine held in a "
              "local variable)"},
    {"loop", "closes a `do` loop; `loop until` cond ends it when cond is true"},
    {"next", "closes a `for` loop (no variable name after it)"},
    {"procedure", "`procedure name p1, p2` ... `end`: a routine called as a statement, parameters without brackets"},
    {"return", "`return` value in the main program and in functions; `return` alone in procedures"},
    {"step", "`step` s: what a `for` loop adds on each pass (default 1, or -1 with `downto`)"},
    {"to", "`for v = a to b`: counts up, running while `v <= b`"},
    {"until", "`loop until` cond: the loop ends when cond is true (tested after each pass)"},
    {"while", "`do while` cond: the loop runs while cond is true (tested before each pass)"},
};

// What each operator computes, by dictionary index (the two minus entries
// differ only there).
constexpr Description operatorMeanings[] = {
    {"+", "sum; two arrays (strings) of one element kind are joined into a new array"},
    {"-", "difference"},
    {"-\x01", "negation"},
    {"*", "product"},
    {"div", "integer quotient, truncated toward zero"},
    {"mod", "remainder, with the sign of the dividend"},
    {"=", "1 when equal, else 0; arrays (strings) compare element by element"},
    {"<>", "1 when not equal, else 0"},
    {"<", "1 when less, else 0 (signed; strings compare byte by byte, a prefix is less)"},
    {"<=", "1 when less or equal, else 0"},
    {">", "1 when greater, else 0"},
    {">=", "1 when greater or equal, else 0"},
    {"<<", "shift left by (count `and` 63) bits"},
    {">>", "arithmetic shift right by (count `and` 63) bits"},
    {"and", "bitwise and"},
    {"xor", "bitwise exclusive or"},
    {"or", "bitwise or"},
    {"not", "logical not: 1 for 0, else 0"},
};

std::string_view describe(const Description* table, std::size_t count, std::string_view name)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].name == name) return table[i].text;
    }
    return {};
}

std::string nameOf(std::uint16_t index)
{
    BoundedBuffer<std::uint8_t> bytes = entryName(index);
    std::string name;
    for (std::size_t i = 0; i < bytes.size(); ++i) name += static_cast<char>(bytes[i]);
    return name;
}

// The prefix of a device call's name: up to and including its first '_'.
std::string prefixOf(const std::string& name)
{
    std::size_t underscore = name.find('_');
    return underscore == std::string::npos ? std::string() : name.substr(0, underscore + 1);
}

ReferenceEntry describeEntry(std::uint16_t index)
{
    ReferenceEntry entry;
    entry.name = nameOf(index);
    entry.index = index;
    entry.symbolId = symbolIdOf(index);
    entry.prefixForm = entryCount;
    entry.prefixFormOf = entryCount;
    if (entry.symbolId == keywordId) {
        entry.family = SymbolFamily::keyword;
        entry.use = describe(keywordUses, std::size(keywordUses), entry.name);
        return entry;
    }
    SymbolAttributes attributes = symbolAttributes(entry.symbolId);
    entry.compileTime = attributes.isFoldable();
    if (attributes.isOperator()) {
        entry.family = SymbolFamily::operatorSymbol;
        entry.use = describe(operatorMeanings, std::size(operatorMeanings), entry.name);
        entry.precedence = attributes.operatorPriority();
        entry.operands = attributes.isBinary() ? 2 : 1;
        entry.prefixForm = prefixFormEntry(index);
        // The prefix-form entry is written as the operator before it.
        if (index > 0 && prefixFormEntry(static_cast<std::uint16_t>(index - 1)) == index) {
            entry.prefixFormOf = static_cast<std::uint16_t>(index - 1);
            entry.name = nameOf(entry.prefixFormOf);
        }
        return entry;
    }
    entry.returnsValue = attributes.returnsValue();
    entry.arguments = attributes.hasVariableArguments() ? -1 : attributes.argumentCount();
    if (attributes.isFoldable() && entry.returnsValue && entry.arguments == 0) {
        entry.family = SymbolFamily::constant;
        entry.group = constantGroup(entry.symbolId);
        entry.value = constantFact(entry.symbolId);
        return entry;
    }
    entry.family = entry.returnsValue ? SymbolFamily::function : SymbolFamily::procedure;
    entry.prefix = prefixOf(entry.name);
    return entry;
}

std::string number(long long value)
{
    return std::to_string(value);
}

// ---- Markdown ------------------------------------------------------------

std::string code(std::string_view text)
{
    return "`" + std::string(text) + "`";
}

std::string argumentsText(const ReferenceEntry& entry)
{
    return entry.arguments < 0 ? "any" : number(entry.arguments);
}

std::string constantText(const ConstantFact& value)
{
    switch (value.kind) {
    case ConstantKind::integer:
        return number(value.number);
    case ConstantKind::text:
        return "\"" + std::string(value.text) + "\" (a new " + number(static_cast<long long>(value.text.size())) +
               "-character string on each use)";
    case ConstantKind::none:
        break;
    }
    return "0 (no value of its own)";
}

std::vector<const ReferenceEntry*> ofFamily(const std::vector<ReferenceEntry>& entries, SymbolFamily family)
{
    std::vector<const ReferenceEntry*> out;
    for (const ReferenceEntry& entry : entries) {
        if (entry.family == family) out.push_back(&entry);
    }
    return out;
}

// The calls (functions and procedures together) in dictionary order.
std::vector<const ReferenceEntry*> callsOf(const std::vector<ReferenceEntry>& entries)
{
    std::vector<const ReferenceEntry*> out;
    for (const ReferenceEntry& entry : entries) {
        if (entry.family == SymbolFamily::function || entry.family == SymbolFamily::procedure) out.push_back(&entry);
    }
    return out;
}

// Operators from the tightest binding to the loosest, in dictionary order
// within one precedence.
std::vector<const ReferenceEntry*> operatorsByPrecedence(const std::vector<ReferenceEntry>& entries)
{
    std::vector<const ReferenceEntry*> out = ofFamily(entries, SymbolFamily::operatorSymbol);
    std::stable_sort(out.begin(), out.end(), [](const ReferenceEntry* a, const ReferenceEntry* b) {
        return a->precedence > b->precedence;
    });
    return out;
}

// Constants grouped in the order of their first symbol ID, by ID within a group.
std::vector<const ReferenceEntry*> constantsById(const std::vector<ReferenceEntry>& entries)
{
    std::vector<const ReferenceEntry*> out = ofFamily(entries, SymbolFamily::constant);
    std::sort(out.begin(), out.end(),
              [](const ReferenceEntry* a, const ReferenceEntry* b) { return a->symbolId < b->symbolId; });
    return out;
}

std::string anchorOf(std::string_view title)
{
    std::string anchor;
    for (char c : title) {
        if (c >= 'A' && c <= 'Z') anchor += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') anchor += c;
        else if (c == ' ') anchor += '-';
    }
    return anchor;
}

std::string yesNo(bool value)
{
    return value ? "yes" : "no";
}

} // namespace

std::vector<ReferenceEntry> languageReference()
{
    std::vector<ReferenceEntry> entries;
    entries.reserve(entryCount);
    for (std::uint16_t index = 0; index < entryCount; ++index) entries.push_back(describeEntry(index));
    return entries;
}

std::string referenceMarkdown(const std::vector<ReferenceEntry>& entries)
{
    const auto keywords = ofFamily(entries, SymbolFamily::keyword);
    const auto operators = operatorsByPrecedence(entries);
    const auto functions = ofFamily(entries, SymbolFamily::function);
    const auto procedures = ofFamily(entries, SymbolFamily::procedure);
    const auto calls = callsOf(entries);
    const auto constants = constantsById(entries);

    std::string md;
    md += "# Script language reference\n\n";
    md += "<!-- Generated by tarvexref from the compiler's dictionary and constant table: do not edit by hand,\n"
          "     run `make reference` instead. -->\n\n";
    md += "The compiler knows " + number(static_cast<long long>(entries.size())) + " built-in names: " +
          number(static_cast<long long>(keywords.size())) + " keywords and punctuation marks, " +
          number(static_cast<long long>(operators.size())) + " operators, " +
          number(static_cast<long long>(functions.size())) + " functions, " +
          number(static_cast<long long>(procedures.size())) + " procedures and " +
          number(static_cast<long long>(constants.size())) + " named constants. Names are case-insensitive. "
          "Every name on this page is reserved: no variable, procedure or function can take it (the language "
          "guide in [language.md](language.md) explains the errors that follow).\n\n";
    md += "- [Keywords and punctuation](#keywords-and-punctuation)\n";
    md += "- [Operators](#operators)\n";
    md += "- [Functions and procedures](#functions-and-procedures)\n";
    md += "- [Named constants](#named-constants)\n\n";

    md += "## Keywords and punctuation\n\n";
    md += "| Word | Use |\n|---|---|\n";
    for (const ReferenceEntry* entry : keywords) md += "| " + code(entry->name) + " | " + entry->use + " |\n";
    md += "\n";

    md += "## Operators\n\n";
    md += "A larger precedence binds tighter; binary operators of one precedence apply from left to right. "
          "A prefix operator applies to the single operand after it. Numbers are signed 32-bit integers that "
          "wrap on overflow. Every operator is evaluated at compile time when its operands are constants.\n\n";
    md += "| Operator | Precedence | Operands | Prefix form | Meaning | ID |\n|---|---|---|---|---|---|\n";
    for (const ReferenceEntry* entry : operators) {
        std::string prefix = "none";
        if (entry->prefixForm != entryCount) {
            const ReferenceEntry& form = entries[entry->prefixForm];
            prefix = code(form.name) + " (precedence " + number(form.precedence) + ")";
        }
        std::string shown = code(entry->name);
        if (entry->prefixFormOf != entryCount) shown += " (prefix)";
        md += "| " + shown + " | " + number(entry->precedence) + " | " + number(entry->operands) + " | " + prefix +
              " | " + entry->use + " | " + number(entry->symbolId) + " |\n";
    }
    md += "\n`+` has no prefix form: `x = +5` fails with `Used binary operation as unary`.\n\n";

    md += "## Functions and procedures\n\n";
    md += "A function returns a value and is called in an expression with its arguments in brackets: "
          "`h = fs_open(name, 1)`. A procedure returns nothing and is called as a statement, its arguments "
          "without brackets: `fs_close h`.\n\n";
    md += "- **Arguments**: how many arguments a call takes, or *any*. Another number fails with "
          "`Bad number of arguments`; a name written without an argument list is not checked.\n";
    md += "- **Returns a value**: *yes* for a function, *no* for a procedure. A function called as a statement "
          "fails with `System call expected`.\n";
    md += "- **Compile time**: *yes* when a call whose arguments are all constants is evaluated while compiling "
          "(only its result goes into the image); *no* when the device performs it.\n\n";

    std::vector<std::string> prefixes;
    for (const ReferenceEntry* entry : calls) {
        if (std::find(prefixes.begin(), prefixes.end(), entry->prefix) == prefixes.end()) {
            prefixes.push_back(entry->prefix);
        }
    }
    std::sort(prefixes.begin(), prefixes.end());
    for (const std::string& prefix : prefixes) {
        md += "### " + (prefix.empty() ? std::string("Without prefix") : code(prefix)) + "\n\n";
        md += "| Name | Arguments | Returns a value | Compile time | ID |\n|---|---|---|---|---|\n";
        for (const ReferenceEntry* entry : calls) {
            if (entry->prefix != prefix) continue;
            md += "| " + code(entry->name) + " | " + argumentsText(*entry) + " | " + yesNo(entry->returnsValue) +
                  " | " + yesNo(entry->compileTime) + " | " + number(entry->symbolId) + " |\n";
        }
        md += "\n";
        // Constants share some prefixes (sec_aes, gpio_tms, db_name ...): point at their groups.
        std::vector<std::string> related;
        for (const ReferenceEntry* entry : constants) {
            if (prefix.empty() || entry->name.rfind(prefix, 0) != 0) continue;
            std::string link = "[" + entry->group + "](#" + anchorOf(entry->group) + ")";
            if (std::find(related.begin(), related.end(), link) == related.end()) related.push_back(link);
        }
        if (!related.empty()) {
            md += "Named constants that begin with " + code(prefix) + ": ";
            for (std::size_t i = 0; i < related.size(); ++i) md += (i > 0 ? ", " : "") + related[i];
            md += ".\n\n";
        }
    }

    md += "## Named constants\n\n";
    md += "A named constant is folded while compiling: the image holds its value, not its name. "
          "A constant without a value of its own folds to 0.\n\n";
    std::vector<std::string> groups;
    for (const ReferenceEntry* entry : constants) {
        if (std::find(groups.begin(), groups.end(), entry->group) == groups.end()) groups.push_back(entry->group);
    }
    for (const std::string& group : groups) md += "- [" + group + "](#" + anchorOf(group) + ")\n";
    md += "\n";
    for (const std::string& group : groups) {
        md += "### " + group + "\n\n";
        md += "| Name | Value | ID |\n|---|---|---|\n";
        for (const ReferenceEntry* entry : constants) {
            if (entry->group != group) continue;
            md += "| " + code(entry->name) + " | " + constantText(entry->value) + " | " + number(entry->symbolId) +
                  " |\n";
        }
        md += "\n";
    }
    // One line end at the very end, none doubled.
    md.pop_back();
    return md;
}

std::string referenceJson(const std::vector<ReferenceEntry>& entries)
{
    const auto keywords = ofFamily(entries, SymbolFamily::keyword);
    const auto operators = ofFamily(entries, SymbolFamily::operatorSymbol);
    const auto calls = callsOf(entries);
    const auto constants = ofFamily(entries, SymbolFamily::constant);
    const auto functions = ofFamily(entries, SymbolFamily::function);
    const auto procedures = ofFamily(entries, SymbolFamily::procedure);

    auto field = [](std::string_view key, const std::string& value) { return jsonText(key) + ": " + value; };
    auto common = [&](const ReferenceEntry& entry) {
        return field("name", jsonText(entry.name)) + ", " + field("index", number(entry.index));
    };
    auto symbol = [&](const ReferenceEntry& entry) { return ", " + field("symbolId", number(entry.symbolId)); };
    auto list = [](std::string& out, std::string_view key, const std::vector<std::string>& items, bool last) {
        out += "  \"" + std::string(key) + "\": [\n";
        for (std::size_t i = 0; i < items.size(); ++i) {
            out += "    {" + items[i] + "}" + (i + 1 < items.size() ? ",\n" : "\n");
        }
        out += last ? "  ]\n" : "  ],\n";
    };

    std::string json = "{\n";
    json += "  \"counts\": {" + field("entries", number(static_cast<long long>(entries.size()))) + ", " +
            field("keywords", number(static_cast<long long>(keywords.size()))) + ", " +
            field("operators", number(static_cast<long long>(operators.size()))) + ", " +
            field("functions", number(static_cast<long long>(functions.size()))) + ", " +
            field("procedures", number(static_cast<long long>(procedures.size()))) + ", " +
            field("constants", number(static_cast<long long>(constants.size()))) + "},\n";

    std::vector<std::string> items;
    for (const ReferenceEntry* entry : keywords) {
        items.push_back(common(*entry) + ", " + field("use", jsonText(entry->use)));
    }
    list(json, "keywords", items, false);

    items.clear();
    for (const ReferenceEntry* entry : operators) {
        std::string prefix = entry->prefixForm == entryCount ? "null" : number(entry->prefixForm);
        items.push_back(common(*entry) + symbol(*entry) + ", " + field("operands", number(entry->operands)) + ", " +
                        field("precedence", number(entry->precedence)) + ", " + field("prefixForm", prefix) + ", " +
                        field("prefixFormOf", entry->prefixFormOf == entryCount ? std::string("null")
                                                                                : number(entry->prefixFormOf)) +
                        ", " +
                        field("compileTime", entry->compileTime ? "true" : "false") + ", " +
                        field("meaning", jsonText(entry->use)));
    }
    list(json, "operators", items, false);

    items.clear();
    for (const ReferenceEntry* entry : calls) {
        std::string arguments = entry->arguments < 0 ? jsonText("any") : number(entry->arguments);
        items.push_back(common(*entry) + symbol(*entry) + ", " + field("prefix", jsonText(entry->prefix)) + ", " +
                        field("arguments", arguments) + ", " +
                        field("returnsValue", entry->returnsValue ? "true" : "false") + ", " +
                        field("compileTime", entry->compileTime ? "true" : "false"));
    }
    list(json, "builtins", items, false);

    items.clear();
    for (const ReferenceEntry* entry : constants) {
        std::string value;
        switch (entry->value.kind) {
        case ConstantKind::integer: value = number(entry->value.number); break;
        case ConstantKind::text: value = jsonText(entry->value.text); break;
        case ConstantKind::none: value = "0"; break;
        }
        items.push_back(common(*entry) + symbol(*entry) + ", " + field("group", jsonText(entry->group)) + ", " +
                        field("value", value) + ", " +
                        field("ownValue", entry->value.kind == ConstantKind::none ? "false" : "true"));
    }
    list(json, "constants", items, true);
    json += "}\n";
    return json;
}

const char* familyText(SymbolFamily family)
{
    switch (family) {
    case SymbolFamily::keyword: return "a keyword";
    case SymbolFamily::operatorSymbol: return "an operator";
    case SymbolFamily::function: return "a built-in function";
    case SymbolFamily::procedure: return "a built-in procedure";
    case SymbolFamily::constant: return "a built-in constant";
    }
    return "a built-in name";
}

} // namespace tarvex
