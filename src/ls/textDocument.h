// An open script as the editor last sent it: its bytes (UTF-8 as the
// protocol carries them), where each line starts, and the conversion between
// byte offsets and the protocol's positions (line, character), where a
// character is counted in UTF-16 code units or in bytes, as negotiated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::ls {

enum class PositionEncoding { utf16, utf8 };

struct Position {
    std::uint32_t line = 0;
    std::uint32_t character = 0;
};

class TextDocument {
public:
    TextDocument() = default;
    TextDocument(std::string text, std::int64_t version);

    const std::string& text() const { return text_; }
    std::int64_t version() const { return version_; }
    std::size_t lineCount() const { return lineStarts_.size(); }

    // Byte offsets of the first byte of [line] and of its line end (LF, CR LF
    // or CR; the end of the text for the last line).
    std::size_t lineStart(std::size_t line) const { return lineStarts_[line]; }
    std::size_t lineEnd(std::size_t line) const;

    // The byte offset of [position]; nothing for a line past the last one. A
    // character past the end of its line stands for the line end, and one
    // inside a multi-byte character for that character's first byte.
    std::optional<std::size_t> offsetOf(Position position, PositionEncoding encoding) const;
    // The position of byte [offset] (clamped to the text).
    Position positionOf(std::size_t offset, PositionEncoding encoding) const;

    // Replaces the text between two offsets (an incremental change).
    void replace(std::size_t begin, std::size_t end, std::string_view text, std::int64_t version);
    void setText(std::string text, std::int64_t version);

private:
    void indexLines();

    std::string text_;
    std::int64_t version_ = 0;
    std::vector<std::size_t> lineStarts_{0};
};

} // namespace tarvex::ls
