// The server's formatting: the edits that bring a document, or the lines of
// a range of it, into the layout tarvexfmt writes (src/format). The layout
// keeps every line and line end, so the edits replace whole lines' text,
// only the lines that change; a range grows to whole statement lines where a
// statement spans several (a continuation, a string with line ends).
#pragma once

#include "ls/textDocument.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace tarvex::ls {

// Lines [first, last] (0-based, inclusive).
struct LineRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// The TextEdit[] for [document], for every line or for the lines of [range].
nlohmann::json formattingEdits(const TextDocument& document, PositionEncoding encoding,
                               std::optional<LineRange> range = std::nullopt);

} // namespace tarvex::ls
