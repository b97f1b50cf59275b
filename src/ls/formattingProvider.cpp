/*
 * Formats the whole document and then compares old and new text line by line, turning each
 * differing line into one edit. This relies on line n of the result being line n of the document,
 * which is why the line counts are compared first. A requested range limits which lines are
 * compared, not what is formatted, so a line gets the same layout either way.
 */
#include "ls/formattingProvider.h"

#include "format/scriptFormatter.h"

#include <algorithm>
#include <string>

namespace tarvex::ls {

namespace {

nlohmann::json positionJson(const TextDocument& document, std::size_t offset, PositionEncoding encoding)
{
    Position at = document.positionOf(offset, encoding);
    return {{"line", at.line}, {"character", at.character}};
}

} // namespace

nlohmann::json formattingEdits(const TextDocument& document, PositionEncoding encoding, std::optional<LineRange> range)
{
    // The editor's tab size is not asked: the server writes what tarvexfmt
    // writes by default, so that the editor and a tarvexfmt --check agree.
    format::FormatResult result = format::formatScript(document.text());
    nlohmann::json edits = nlohmann::json::array();
    if (result.text == document.text()) return edits;
    TextDocument formatted(result.text, 0);
    std::size_t lines = document.lineCount();
    if (formatted.lineCount() != lines) {
        // Not expected (the layout keeps every line end); one edit for the
        // whole text stays correct all the same.
        edits.push_back({{"range",
                          {{"start", positionJson(document, 0, encoding)},
                           {"end", positionJson(document, document.text().size(), encoding)}}},
                         {"newText", result.text}});
        return edits;
    }
    std::size_t first = 0;
    std::size_t last = lines - 1;
    if (range) {
        first = std::min<std::size_t>(range->first, lines - 1);
        last = std::min<std::size_t>(std::max(range->last, range->first), lines - 1);
        for (const format::LineSpan& span : result.spans) {
            if (span.last >= first && span.first <= last) {
                first = std::min<std::size_t>(first, span.first);
                last = std::max<std::size_t>(last, span.last);
            }
        }
    }
    const std::string& before = document.text();
    const std::string& after = formatted.text();
    for (std::size_t line = first; line <= last; ++line) {
        std::size_t begin = document.lineStart(line);
        std::size_t end = document.lineEnd(line);
        std::size_t newBegin = formatted.lineStart(line);
        std::size_t newEnd = formatted.lineEnd(line);
        if (before.compare(begin, end - begin, after, newBegin, newEnd - newBegin) == 0) continue;
        // Positions refer to the document as it was before any edit, so an earlier replacement
        // does not shift the ones after it.
        edits.push_back({{"range", {{"start", positionJson(document, begin, encoding)},
                                    {"end", positionJson(document, end, encoding)}}},
                         {"newText", after.substr(newBegin, newEnd - newBegin)}});
    }
    return edits;
}

} // namespace tarvex::ls
