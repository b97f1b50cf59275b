/*
 * Keeps a script's bytes together with the start offset of each line, and converts between byte
 * offsets and line and character positions. Each change of the text rebuilds the whole line table,
 * since both conversions rely on it matching the bytes. The conversions pick a line from the
 * table, then walk that line's characters when UTF-16 units are asked for.
 */
#include "ls/textDocument.h"

#include <algorithm>

namespace tarvex::ls {

namespace {

// The length of the UTF-8 sequence that starts with [lead]; a stray byte
// counts as a character of its own.
std::size_t sequenceLength(unsigned char lead)
{
    // Covers ASCII and also continuation bytes met without their lead.
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    return 1;
}

} // namespace

TextDocument::TextDocument(std::string text, std::int64_t version) : text_(std::move(text)), version_(version)
{
    indexLines();
}

void TextDocument::setText(std::string text, std::int64_t version)
{
    text_ = std::move(text);
    version_ = version;
    indexLines();
}

void TextDocument::replace(std::size_t begin, std::size_t end, std::string_view text, std::int64_t version)
{
    // [begin] is clamped first, which gives std::clamp a valid range; an [end] before [begin] then
    // becomes a plain insertion.
    begin = std::min(begin, text_.size());
    end = std::clamp(end, begin, text_.size());
    text_.replace(begin, end - begin, text);
    version_ = version;
    indexLines();
}

void TextDocument::indexLines()
{
    lineStarts_.assign(1, 0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '\r') {
            // CR LF is one line end: `a`, CR, LF, `b` gives the starts 0 and 3.
            if (i + 1 < text_.size() && text_[i + 1] == '\n') ++i;
            lineStarts_.push_back(i + 1);
        } else if (text_[i] == '\n') {
            lineStarts_.push_back(i + 1);
        }
    }
}

std::size_t TextDocument::lineEnd(std::size_t line) const
{
    std::size_t end = line + 1 < lineStarts_.size() ? lineStarts_[line + 1] : text_.size();
    std::size_t start = lineStarts_[line];
    // LF goes before CR, so a CR LF pair is removed whole. [line] has to be below lineCount().
    if (end > start && text_[end - 1] == '\n') --end;
    if (end > start && text_[end - 1] == '\r') --end;
    return end;
}

std::optional<std::size_t> TextDocument::offsetOf(Position position, PositionEncoding encoding) const
{
    if (position.line >= lineStarts_.size()) return std::nullopt;
    std::size_t offset = lineStarts_[position.line];
    std::size_t end = lineEnd(position.line);
    if (encoding == PositionEncoding::utf8) return std::min(offset + position.character, end);
    std::uint32_t units = 0;
    while (offset < end) {
        std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(text_[offset])), end - offset);
        // A four-byte character takes two UTF-16 units. With `a` before it, character 2 falls
        // inside it and gives offset 1, while character 3 gives offset 5.
        std::uint32_t width = length == 4 ? 2 : 1;
        if (units + width > position.character) break;
        units += width;
        offset += length;
    }
    return offset;
}

Position TextDocument::positionOf(std::size_t offset, PositionEncoding encoding) const
{
    offset = std::min(offset, text_.size());
    std::size_t line = static_cast<std::size_t>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) -
                                                lineStarts_.begin()) - 1;
    std::size_t start = lineStarts_[line];
    // An offset within the line end, such as between CR and LF, is reported as the end of the
    // line's text.
    offset = std::min(offset, lineEnd(line));
    Position position;
    position.line = static_cast<std::uint32_t>(line);
    if (encoding == PositionEncoding::utf8) {
        position.character = static_cast<std::uint32_t>(offset - start);
        return position;
    }
    std::uint32_t units = 0;
    for (std::size_t i = start; i < offset;) {
        std::size_t length = sequenceLength(static_cast<unsigned char>(text_[i]));
        units += length == 4 ? 2 : 1;
        i += length;
    }
    position.character = units;
    return position;
}

} // namespace tarvex::ls
