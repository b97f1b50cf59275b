// Error texts and the diagnostic lines. Every line goes through one sink, is
// written with its end of line and flushed at once; nothing goes to stderr.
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

// Replaces the sink; the default writes to stdout and flushes.
void setDiagnosticSink(DiagnosticSink sink);
void emitDiagnostic(std::string_view line);

// The process-wide status byte: 0 success, 1 warnings, 2 error.
std::uint8_t exitStatus();
void setExitStatus(std::uint8_t status);

// Prints a warning line and sets the status to 1.
void printWarning(std::string_view text, std::uint16_t line);

} // namespace tarvex
