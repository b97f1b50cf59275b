// What the server shows as a script's problems. The server asks a provider
// for the diagnostics of a text and knows nothing of where they come from;
// makeDiagnosticsProvider, in diagnosticsProvider.cpp, picks the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::ls {

struct ScriptDiagnostic {
    enum class Severity { error, warning, information };
    Severity severity = Severity::error;
    std::uint32_t line = 0; // 0-based line of the document
    // Byte columns within the line; wholeLine covers the line's text from
    // its first non-blank character.
    static constexpr std::size_t wholeLine = static_cast<std::size_t>(-1);
    std::size_t beginColumn = wholeLine;
    std::size_t endColumn = wholeLine;
    std::string message;
    std::string code; // a short code, empty when the source has none
};

class DiagnosticsProvider {
public:
    virtual ~DiagnosticsProvider() = default;
    // The diagnostics of [text], in the order they arise.
    virtual std::vector<ScriptDiagnostic> diagnose(std::string_view text) = 0;
    // The name shown as the diagnostics' source in the editor.
    virtual std::string_view sourceName() const = 0;
};

std::unique_ptr<DiagnosticsProvider> makeDiagnosticsProvider();

// Reads one diagnostic line of the compile driver ("Error: <text> in Line
// <n>", "Error: <text> in Line 1, position <p>", "Warning: <text> at line:
// <n>"). Line n of the compiler is line n - 1 of the document; a line the
// document does not have is clamped to [lineCount] later by the server.
ScriptDiagnostic parseCompilerLine(std::string_view line);

} // namespace tarvex::ls
