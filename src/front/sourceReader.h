// The source reader: one character of lookahead over the raw bytes of the
// script, with a count of the reads; and the check of the optional header
// line that names the device family and the compiler version.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>

namespace tarvex {

// The compiler's major version, checked against the header line.
inline constexpr int compilerMajorVersion = 7;

class SourceReader {
public:
    // [input] is read byte by byte through its own buffer; it may be null (an
    // input that failed to open), which reads as an empty input.
    explicit SourceReader(std::streambuf* input) : input_(input) {}

    // Reads the next byte into current(); 0 once the end of input is reached.
    // readCount goes up for every read attempted before the end was found,
    // including the read that finds it.
    void advance();

    std::uint8_t current() const { return current_; }
    std::uint32_t readCount() const { return readCount_; }
    void resetReadCount() { readCount_ = 0; }

private:
    std::streambuf* input_;
    bool atEnd_ = false;
    std::uint8_t current_ = 0;
    std::uint32_t readCount_ = 0;
};

// Loads the first byte (readCount becomes 1) and checks the header line.
// Gives the empty text when the header is acceptable (also when there is
// none), otherwise the message; readCount is then the failing position.
std::string checkHeaderLine(SourceReader& reader);

} // namespace tarvex
