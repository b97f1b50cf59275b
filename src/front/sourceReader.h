// The source reader: one character of lookahead over the raw bytes of the
// script, with a count of the reads; and the check of the optional header
// line that names the device family and the compiler version.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>

namespace tarvex {

// A place in the script file: the byte offset from the file's first byte,
// and the physical line and byte column (both from 1). Every LF, CR LF or
// lone CR ends a physical line, also inside a string literal or after a '_'.
// These are the places an editor shows; they are kept beside the compiler's
// own line counter, which never changes because of them.
struct SourcePoint {
    std::uint32_t offset = 0;
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    friend constexpr bool operator==(const SourcePoint&, const SourcePoint&) = default;
};

// The compiler's major version, checked against the header line.
inline constexpr int compilerMajorVersion = 7;

class SourceReader {
public:
    // [input] is read byte by byte through its own buffer; it may be null (an
    // input that failed to open), which reads as an empty input.
    explicit SourceReader(std::streambuf* input) : input_(input) {}

    // Reads the next byte into current(); 0 once the end of input is reached.
    // readCount goes up for every read attempted before the end was found,
    // including the read that finds it. The lexer calls this for every byte
    // of the script, so the common step is inline.
    void advance()
    {
        if (input_ == nullptr) {
            advanceAtEnd();
            return;
        }
        std::uint8_t previous = current_;
        ++readCount_;
        auto c = input_->sbumpc();
        if (c == std::streambuf::traits_type::eof()) {
            // The input is not read again: every later step takes
            // advanceAtEnd's way.
            atEnd_ = true;
            input_ = nullptr;
            current_ = 0;
        } else {
            current_ = static_cast<std::uint8_t>(c);
        }
        // A new physical line begins after an LF, and after a CR that no LF
        // follows. (Before the first read previous is 0, which ends no line.)
        if (previous == '\n' || previous == '\r') [[unlikely]] {
            if (previous == '\n' || current_ != '\n') {
                ++line_;
                lineStart_ = readCount_ - 1;
            }
        }
    }

    std::uint8_t current() const { return current_; }
    std::uint32_t readCount() const { return readCount_; }
    // Counting starts again from the first byte of the file (the header
    // check does this before its first read).
    void resetReadCount()
    {
        readCount_ = 0;
        line_ = 1;
        lineStart_ = 0;
    }

    // The place of current() (at the end of input: just past the last byte).
    SourcePoint point() const
    {
        std::uint32_t offset = readCount_ > 0 ? readCount_ - 1 : 0;
        return {offset, line_, offset - lineStart_ + 1};
    }

private:
    // advance() at the end of input, or without one.
    void advanceAtEnd();

    // Null once the end of input is found, or from the start when there is
    // no input.
    std::streambuf* input_;
    bool atEnd_ = false;
    std::uint8_t current_ = 0;
    std::uint32_t readCount_ = 0;
    // The physical line of current() and the offset of its first byte.
    std::uint32_t line_ = 1;
    std::uint32_t lineStart_ = 0;
};

// The header's two answers about the version it asks for: a newer major
// version than this compiler's, or another one where it must match exactly.
inline constexpr const char* headerVersionTooLow = "Major Version number of Compiler (=07) too low";
inline constexpr const char* headerVersionMismatch = "Major Version number of Compiler (=07) does not match";

// Loads the first byte (readCount becomes 1) and checks the header line.
// Gives the empty text when the header is acceptable (also when there is
// none), otherwise the message; readCount is then the failing position.
std::string checkHeaderLine(SourceReader& reader);

} // namespace tarvex
