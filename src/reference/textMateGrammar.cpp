#include "reference/textMateGrammar.h"

#include "front/lexicalRules.h"
#include "support/jsonText.h"

#include <algorithm>
#include <string_view>

namespace tarvex {

namespace {

bool isWordName(const std::string& name)
{
    return !name.empty() && name[0] >= 'a' && name[0] <= 'z';
}

// Keywords with a scope of their own; every other keyword is control flow.
std::string keywordScope(const std::string& name)
{
    if (name == "procedure" || name == "function") return "storage.type.function.tarvex";
    if (name == "local" || name == "global") return "storage.modifier.tarvex";
    return "keyword.control.tarvex";
}

std::string escapeRegex(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}-").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// A case-insensitive pattern for whole words (the lexer folds names and
// takes them whole only: letters, digits and '_' continue a word).
std::string wordsPattern(const std::vector<std::string>& names)
{
    std::string alternatives;
    for (const std::string& name : names) {
        if (!alternatives.empty()) alternatives += '|';
        alternatives += escapeRegex(name);
    }
    return "(?i)(?<![A-Za-z0-9_])(?:" + alternatives + ")(?![A-Za-z0-9_])";
}

// Escapes as the lexer reads them; any other character after a backslash is
// an error.
std::string escapePattern()
{
    std::string letters;
    for (const lexical::SimpleEscape& escape : lexical::simpleEscapes) {
        if (escape.letter == '\\') letters += '\\';
        letters += escape.letter;
    }
    return R"(\\(?:[)" + letters + "]|" + lexical::hexEscapeLetter + "[0-9A-Fa-f]{" +
           std::to_string(lexical::hexEscapeDigits) + "}|" + lexical::decimalEscapeLetter + "[0-9]{" +
           std::to_string(lexical::decimalEscapeDigits) + "})";
}

class Writer {
public:
    void open(std::string_view key, char bracket)
    {
        item(key);
        text_ += bracket;
        text_ += '\n';
        ++depth_;
        first_ = true;
    }
    void close(char bracket)
    {
        --depth_;
        text_ += '\n' + indent() + bracket;
        first_ = false;
    }
    void value(std::string_view key, std::string_view text)
    {
        item(key);
        text_ += jsonText(text);
    }
    // {"name": scope, "match": pattern} and the like, on one line.
    void pair(std::string_view key, std::string_view name, std::string_view nameValue)
    {
        item(key);
        text_ += "{ " + jsonText(name) + ": " + jsonText(nameValue) + " }";
    }
    std::string finish() { return text_ + "\n"; }

private:
    std::string indent() const { return std::string(static_cast<std::size_t>(depth_) * 2, ' '); }
    void item(std::string_view key)
    {
        if (!first_) text_ += ",\n";
        first_ = false;
        text_ += indent();
        if (!key.empty()) text_ += jsonText(key) + ": ";
    }

    std::string text_;
    int depth_ = 0;
    bool first_ = true;
};

void matchRule(Writer& w, std::string_view key, std::string_view scope, std::string_view pattern)
{
    w.open(key, '{');
    w.value("name", scope);
    w.value("match", pattern);
    w.close('}');
}

} // namespace

std::vector<GrammarWordList> grammarWordLists(const std::vector<ReferenceEntry>& entries)
{
    std::vector<GrammarWordList> lists;
    auto add = [&](const std::string& scope, const std::string& name) {
        auto found = std::find_if(lists.begin(), lists.end(), [&](const GrammarWordList& l) { return l.scope == scope; });
        if (found == lists.end()) {
            lists.push_back({scope, {}});
            found = lists.end() - 1;
        }
        if (std::find(found->names.begin(), found->names.end(), name) == found->names.end())
            found->names.push_back(name);
    };
    for (const ReferenceEntry& entry : entries) {
        switch (entry.family) {
        case SymbolFamily::keyword:
            if (isWordName(entry.name)) add(keywordScope(entry.name), entry.name);
            break;
        case SymbolFamily::operatorSymbol:
            add(isWordName(entry.name) ? "keyword.operator.word.tarvex" : "keyword.operator.tarvex", entry.name);
            break;
        case SymbolFamily::function: add("support.function.tarvex", entry.name); break;
        case SymbolFamily::procedure: add("support.function.procedure.tarvex", entry.name); break;
        case SymbolFamily::constant: add("support.constant.tarvex", entry.name); break;
        }
    }
    std::stable_sort(lists.begin(), lists.end(), [](const GrammarWordList& a, const GrammarWordList& b) { return a.scope < b.scope; });
    return lists;
}

std::vector<std::string> grammarFileTypes()
{
    return {"bas", "BAS"};
}

std::string textMateGrammar(const std::vector<ReferenceEntry>& entries)
{
    std::vector<GrammarWordList> lists = grammarWordLists(entries);
    std::vector<std::string> punctuation;
    for (const ReferenceEntry& entry : entries) {
        if (entry.family == SymbolFamily::keyword && !isWordName(entry.name)) punctuation.push_back(entry.name);
    }

    Writer w;
    w.open("", '{');
    w.value("name", "Tarvex script");
    w.value("scopeName", "source.tarvex");
    w.value("comment", "Generated by tarvexref --textmate from the compiler's dictionary: do not edit by hand, "
                       "run `make reference` instead.");
    w.open("fileTypes", '[');
    for (const std::string& extension : grammarFileTypes()) w.value("", extension);
    w.close(']');

    const char* const order[] = {"header", "comment", "string", "character", "number", "continuation",
                                 "declaration", "words", "operator", "punctuation"};
    w.open("patterns", '[');
    for (const char* rule : order) w.pair("", "include", std::string("#") + rule);
    w.close(']');

    w.open("repository", '{');

    // The header line can only be the first line of a file.
    matchRule(w, "header", "meta.preprocessor.header.tarvex", R"(\A#Tarvex\b.*$)");

    w.open("comment", '{');
    w.value("name", "comment.line.exclamation.tarvex");
    std::string commentPattern = "(";
    commentPattern += escapeRegex(std::string(1, static_cast<char>(lexical::commentStart)));
    commentPattern += ").*$";
    w.value("match", commentPattern);
    w.open("captures", '{');
    w.pair("1", "name", "punctuation.definition.comment.tarvex");
    w.close('}');
    w.close('}');

    // A string runs to its closing quote, across line ends.
    w.open("string", '{');
    w.value("name", "string.quoted.double.tarvex");
    w.value("begin", "\"");
    w.value("end", "\"");
    w.open("beginCaptures", '{');
    w.pair("0", "name", "punctuation.definition.string.begin.tarvex");
    w.close('}');
    w.open("endCaptures", '{');
    w.pair("0", "name", "punctuation.definition.string.end.tarvex");
    w.close('}');
    w.open("patterns", '[');
    matchRule(w, "", "constant.character.escape.tarvex", escapePattern());
    matchRule(w, "", "invalid.illegal.escape.tarvex", R"(\\.)");
    w.close(']');
    w.close('}');

    matchRule(w, "character", "constant.character.tarvex", "'(?:" + escapePattern() + R"(|[^\\\r\n])')");

    w.open("number", '{');
    w.open("patterns", '[');
    matchRule(w, "", "constant.numeric.hex.tarvex", R"(\$[0-9A-Fa-f]*)");
    matchRule(w, "", "constant.numeric.decimal.tarvex", R"((?<![A-Za-z0-9_])[0-9]+)");
    w.close(']');
    w.close('}');

    // '_' before the end of a line (blanks may follow) continues the
    // statement on the next line.
    matchRule(w, "continuation", "punctuation.separator.continuation.line.tarvex", R"((?<![A-Za-z0-9_])_(?=[ \t]*$))");

    w.open("declaration", '{');
    w.value("match", R"((?i)(?<![A-Za-z0-9_])(procedure|function)[ \t]+([A-Za-z][A-Za-z0-9_]*))");
    w.open("captures", '{');
    w.pair("1", "name", "storage.type.function.tarvex");
    w.pair("2", "name", "entity.name.function.tarvex");
    w.close('}');
    w.close('}');

    w.open("words", '{');
    w.open("patterns", '[');
    for (const GrammarWordList& list : lists) {
        if (list.scope == "keyword.operator.tarvex") continue;
        matchRule(w, "", list.scope, wordsPattern(list.names));
    }
    w.close(']');
    w.close('}');

    // Symbolic operators, the longest first so that "<=" wins over "<".
    for (const GrammarWordList& list : lists) {
        if (list.scope != "keyword.operator.tarvex") continue;
        std::vector<std::string> names = list.names;
        std::stable_sort(names.begin(), names.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        std::string pattern;
        for (const std::string& name : names) {
            if (!pattern.empty()) pattern += '|';
            pattern += escapeRegex(name);
        }
        matchRule(w, "operator", list.scope, pattern);
    }

    w.open("punctuation", '{');
    w.open("patterns", '[');
    matchRule(w, "", "punctuation.separator.statement.tarvex", ":");
    for (const std::string& mark : punctuation) {
        matchRule(w, "", mark == "," ? "punctuation.separator.comma.tarvex" : "punctuation.bracket.tarvex",
                  escapeRegex(mark));
    }
    w.close(']');
    w.close('}');

    w.close('}');
    w.close('}');
    return w.finish();
}

} // namespace tarvex
