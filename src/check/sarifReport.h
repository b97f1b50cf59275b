// tarvexcheck --format sarif: the findings as one SARIF 2.1.0 log, the
// exchange format that code-scanning services and CI systems read.
//
// One run whose tool is tarvexcheck, with the checker's own findings as
// rules (id, summary, default level) and one result per finding: rule id,
// level, message, and the place as a file URI reference with a region.
// Regions count columns in Unicode code points (the log's columnKind);
// the checker counts bytes, so each column is converted from the line it
// points into.
#pragma once

#include "check/checkCommand.h"

#include <span>
#include <string>
#include <string_view>

namespace tarvex {

// The text of one checked file, for the column conversion.
struct CheckedText {
    std::string_view file;
    std::string_view text;
};

// The log for [findings]; [texts] holds the text of every file that could be
// read (a finding in a file without one keeps its column).
std::string sarifLog(std::span<const FileFinding> findings, std::span<const CheckedText> texts);

// [path] as a URI reference: '\' becomes '/', bytes outside the unreserved
// characters and '/' are percent-encoded, and an absolute Windows path
// ("C:\x.bas") becomes a file URI ("file:///C:/x.bas").
std::string pathUri(std::string_view path);

// The column, in code points from 1, of the byte column [byteColumn] of line
// [line] of [text]. Lines end at LF, CR LF or a lone CR.
std::uint32_t codePointColumn(std::string_view text, std::uint32_t line, std::uint32_t byteColumn);

} // namespace tarvex
