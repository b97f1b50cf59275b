// The diagnostics come from the checker (src/check): the compiler's error and
// warnings at their true line and column with the name concerned, and the
// checker's findings for the traps that compile cleanly. Each one covers the
// token it points at. parseCompilerLine reads tarvexc's own printed lines,
// for tools that only have those.
#include "ls/diagnosticsProvider.h"

#include "check/scriptCheck.h"
#include "front/lexicalRules.h"

#include <charconv>
#include <streambuf>

namespace tarvex::ls {

namespace {

// Reads a text in place as the compiler's source stream.
class TextBuffer : public std::streambuf {
public:
    explicit TextBuffer(std::string_view text)
    {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

bool parseNumber(std::string_view text, long long& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The compiler's line n as a 0-based document line. Line numbers are printed
// as signed 16-bit values, so lines past 32767 come out negative.
std::uint32_t documentLine(long long compilerLine)
{
    if (compilerLine < 0) compilerLine += 65536;
    return compilerLine > 0 ? static_cast<std::uint32_t>(compilerLine - 1) : 0;
}

// A character of a name, a decimal number or a hexadecimal one.
bool isNameCharacter(char c)
{
    const auto byte = static_cast<std::uint8_t>(c);
    return lexical::isNameCharacter(byte) || byte == lexical::hexadecimalPrefix;
}

bool isQuote(char c)
{
    const auto byte = static_cast<std::uint8_t>(c);
    return byte == lexical::stringQuote || byte == lexical::characterQuote;
}

// The text of 0-based line [line] of [text] (without its line end).
std::string_view lineText(std::string_view text, std::uint32_t line)
{
    std::size_t start = 0;
    for (std::uint32_t n = 0; n < line; ++n) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) return {};
        start = end + 1;
    }
    std::size_t end = text.find('\n', start);
    std::string_view found = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if (!found.empty() && found.back() == '\r') found.remove_suffix(1);
    return found;
}

// The byte columns of the token that starts at [column] of [line]: a name or
// number, a quoted literal, or one character. A place at the line's end
// covers its last character.
void tokenRange(std::string_view line, std::size_t column, std::size_t& begin, std::size_t& end)
{
    if (line.empty()) {
        begin = end = 0;
        return;
    }
    begin = column < line.size() ? column : line.size() - 1;
    end = begin + 1;
    char c = line[begin];
    if (isNameCharacter(c)) {
        while (end < line.size() && isNameCharacter(line[end])) ++end;
    } else if (isQuote(c)) {
        while (end < line.size() && line[end] != c) ++end;
        if (end < line.size()) ++end;
    }
}

class CheckDiagnostics : public DiagnosticsProvider {
public:
    std::vector<ScriptDiagnostic> diagnose(std::string_view text) override
    {
        std::vector<ScriptDiagnostic> diagnostics;
        for (const Finding& finding : checkScript(text)) {
            ScriptDiagnostic diagnostic;
            diagnostic.severity = finding.severity == Severity::error ? ScriptDiagnostic::Severity::error
                                                                        : ScriptDiagnostic::Severity::warning;
            diagnostic.line = finding.line > 0 ? finding.line - 1 : 0;
            tokenRange(lineText(text, diagnostic.line), finding.column > 0 ? finding.column - 1 : 0,
                       diagnostic.beginColumn, diagnostic.endColumn);
            diagnostic.message = finding.message;
            diagnostic.code = finding.code;
            diagnostics.push_back(std::move(diagnostic));
        }
        return diagnostics;
    }
    std::string_view sourceName() const override { return "tarvexcheck"; }
};

} // namespace

ScriptDiagnostic parseCompilerLine(std::string_view line)
{
    ScriptDiagnostic diagnostic;
    diagnostic.message = std::string(line);
    constexpr std::string_view errorHead = "Error: ";
    constexpr std::string_view warningHead = "Warning: ";
    if (line.substr(0, errorHead.size()) == errorHead) {
        std::string_view rest = line.substr(errorHead.size());
        constexpr std::string_view header = " in Line 1, position ";
        constexpr std::string_view at = " in Line ";
        long long number = 0;
        std::size_t cut = rest.rfind(header);
        if (cut != std::string_view::npos && parseNumber(rest.substr(cut + header.size()), number)) {
            // The header line: the position counts the bytes read, so the
            // fault is the byte before it.
            diagnostic.message = std::string(rest.substr(0, cut));
            diagnostic.line = 0;
            diagnostic.beginColumn = number > 0 ? static_cast<std::size_t>(number - 1) : 0;
            diagnostic.endColumn = diagnostic.beginColumn + 1;
        } else if ((cut = rest.rfind(at)) != std::string_view::npos &&
                   parseNumber(rest.substr(cut + at.size()), number)) {
            diagnostic.message = std::string(rest.substr(0, cut));
            diagnostic.line = documentLine(number);
        }
        diagnostic.severity = ScriptDiagnostic::Severity::error;
    } else if (line.substr(0, warningHead.size()) == warningHead) {
        std::string_view rest = line.substr(warningHead.size());
        constexpr std::string_view at = " at line: ";
        long long number = 0;
        std::size_t cut = rest.rfind(at);
        if (cut != std::string_view::npos && parseNumber(rest.substr(cut + at.size()), number)) {
            diagnostic.message = std::string(rest.substr(0, cut));
            diagnostic.line = documentLine(number);
        }
        diagnostic.severity = ScriptDiagnostic::Severity::warning;
    } else {
        diagnostic.severity = ScriptDiagnostic::Severity::information;
    }
    return diagnostic;
}

std::unique_ptr<DiagnosticsProvider> makeDiagnosticsProvider()
{
    return std::make_unique<CheckDiagnostics>();
}

} // namespace tarvex::ls
