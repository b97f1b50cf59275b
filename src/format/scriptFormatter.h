// The script formatter: one layout for every script, never another meaning.
//
// formatScript rewrites the blanks of a script and nothing else it need not:
//   - every statement line is indented by its block depth (the bodies of
//     routines, loops and if-chain branches one level in; "else", "elseif"
//     and the closing words at the level of their opening line), continued
//     lines one level more;
//   - one space around binary operators, "=" and a ':' separator, one after
//     a comma, none inside brackets, before a comma or between a name and
//     the bracket of its call or index, none after a prefix minus;
//   - keywords and built-in names keep their case, or are written in lower
//     or upper case (the lexer folds them, so the tokens stay the same);
//   - comments, blank lines, string and character literals, numbers and the
//     spelling of the script's own names stay as written; every line end
//     stays where it was and keeps its bytes (LF, CR LF or CR), so each line
//     keeps its number; trailing blanks go, except at the very end of a file
//     without a final line end (whether the reader stands at the end of the
//     input after the last statement decides how many empty statements the
//     compiler reads there) and on a line of blanks between a CR and an LF
//     (without them the two would make one line end).
//
// Blanks carry meaning in two places, and the formatter keeps both: two
// tokens written together must read as the same tokens (a blank stays
// wherever removing it would join them, as in "a< =b" or "$ff a"), and
// whether a statement is a call or an assignment depends on a blank before
// its second (after "local", third) token, which stays as written wherever
// the formatter's own choice would change that reading. Each formatted
// statement line is read again and compared with the original, token by
// token and reading by reading; a line that is not the same (and a line the
// lexer rejects) is kept exactly as written. The header line is kept as
// written, and so is a file holding a byte 0 (outside a literal the
// compiler's reader takes that byte for the end of the input).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::format {

// How keywords and built-in names are written.
enum class WordCase : std::uint8_t { keep, lower, upper };

struct FormatOptions {
    WordCase wordCase = WordCase::keep;
    // Blanks per block level.
    int indentWidth = 2;
};

// The lines [first, last] (0-based, inclusive) of a statement line that
// spans several source lines (a continuation, or a string with line ends).
struct LineSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

struct FormatResult {
    std::string text;
    // Statement lines kept exactly as written because the lexer rejects them
    // or because their formatted form would not read the same (0-based line
    // of their start).
    std::vector<std::uint32_t> keptLines;
    // Statement lines that span more than one source line.
    std::vector<LineSpan> spans;
    // The whole file was kept: it holds a byte 0.
    bool keptWhole = false;
};

// Formats [source] (the bytes of a script file). The result has the same
// number of lines as the source, each ended by the same bytes.
FormatResult formatScript(std::string_view source, const FormatOptions& options = {});

} // namespace tarvex::format
