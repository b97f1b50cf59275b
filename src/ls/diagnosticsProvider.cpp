// The diagnostics come from a compile of the text in the library: its error
// line and warning lines, each on the whole line the compiler names.
#include "ls/diagnosticsProvider.h"

#include "driver/compile.h"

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

class CompileDiagnostics : public DiagnosticsProvider {
public:
    std::vector<ScriptDiagnostic> diagnose(std::string_view text) override
    {
        std::vector<ScriptDiagnostic> diagnostics;
        TextBuffer source(text);
        compileSource(&source, [&](std::string_view line) { diagnostics.push_back(parseCompilerLine(line)); });
        return diagnostics;
    }
    std::string_view sourceName() const override { return "tarvexc"; }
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
    return std::make_unique<CompileDiagnostics>();
}

} // namespace tarvex::ls
