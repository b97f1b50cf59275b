// A light scan of a script's text for the editor: its tokens grouped into
// statements (split at line ends and ':', joined across '_' continuations,
// with '!' comments and string and character literals kept whole), and the
// outline built from them: the procedures and functions with their
// parameters, the catch points, and the variables the script assigns. It
// does not compile and never fails; text the compiler would reject is
// scanned as well as it goes. Offsets are bytes into the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvex::ls {

struct SourceToken {
    enum class Kind { word, number, string, character, punctuation, comment, continuation };
    Kind kind = Kind::word;
    std::size_t begin = 0;
    std::size_t end = 0; // one past the last byte
};

struct Statement {
    std::vector<SourceToken> tokens; // without comments and continuations
};

// Every token of [text] in order, comments and continuation marks included.
std::vector<SourceToken> scanTokens(std::string_view text);
// The statements of [text]; empty statements are left out.
std::vector<Statement> scanStatements(std::string_view text);

struct Routine {
    std::string name; // as written
    bool isFunction = false;
    std::vector<std::string> parameters;
    std::size_t begin = 0;     // the keyword procedure or function
    std::size_t nameBegin = 0; // the name
    std::size_t nameEnd = 0;
    std::size_t end = 0;       // after the closing `end`, or the end of the text

    // "procedure name a, b" or "function name(a, b)".
    std::string signature() const;
};

struct CatchPoint {
    std::string variable;
    std::size_t begin = 0; // the keyword catch
    std::size_t end = 0;   // after the variable
    int routine = -1;      // index into Outline::routines, -1 for the main program
};

struct Variable {
    std::string name; // folded to lower case, as the compiler names it
    int routine = -1; // where it is first assigned; -1 for the main program
};

struct Outline {
    std::vector<Routine> routines;
    std::vector<CatchPoint> catchPoints;
    std::vector<Variable> variables; // each name once per routine

    // The routine named [name] (case-insensitive; the first of that name),
    // or null. Hashed: routines added since the last look-up are indexed
    // on the way.
    const Routine* findRoutine(std::string_view name) const;
    // The index of the routine whose text holds [offset], or -1.
    int routineAt(std::size_t offset) const;

private:
    mutable std::unordered_map<std::string, std::size_t> routineByName_; // folded name -> index
    mutable std::size_t routinesIndexed_ = 0;
};

Outline scanOutline(std::string_view text);

// The token that holds byte [offset] (a token also holds the offset just past
// its end, where a cursor after a word stands), or null.
const SourceToken* tokenAt(const std::vector<SourceToken>& tokens, std::size_t offset);

// [text] with 'A' to 'Z' folded to lower case, as the compiler folds names.
std::string foldCase(std::string_view text);

} // namespace tarvex::ls
