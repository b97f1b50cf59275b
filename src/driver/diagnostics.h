// Error texts and the diagnostic lines. Every line of a run goes through the
// sink the caller hands in; the program's own sink writes it to standard
// output with its end of line and flushes at once. Nothing goes to stderr.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvex {

// The text of error [code]; "Unknown error number" outside 1..35.
const char* errorText(unsigned code);

// "Error: <text> in Line <line>", line printed as a signed 16-bit number.
std::string errorLine(unsigned code, std::uint16_t line);
// "Error: <message> in Line 1, position <position>".
std::string headerErrorLine(std::string_view message, std::uint32_t position);
// "Warning: <text> at line: <line>".
std::string warningLine(std::string_view text, std::uint16_t line);

// Receives each diagnostic line without its end of line.
using DiagnosticSink = std::function<void(std::string_view line)>;

// The sink of the command-line program: standard output in text mode (the
// platform's own end of line), flushed after every line.
const DiagnosticSink& standardOutputSink();

} // namespace tarvex
