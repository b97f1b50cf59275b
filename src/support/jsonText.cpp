/*
 * Escapes text in one pass from left to right, adding to the output an escape, a plain ASCII byte
 * or a whole UTF-8 sequence. utf8Length decides at a byte from 0x80 up whether a well-formed
 * sequence starts there, and the loop advances by that length or by a single byte.
 */
#include "support/jsonText.h"

#include <cstddef>
#include <cstdio>

namespace tarvex {

namespace {

// The length of the well-formed UTF-8 sequence at [i], or 0 when there is
// none there.
std::size_t utf8Length(std::string_view text, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    // The chain above gives 3 for leads from F5 up, which start no valid sequence.
    if (lead >= 0xF5) length = 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    unsigned char second = byte(i + 1);
    // E0 9F BF would be U+07FF, which fits in two bytes.
    if (lead == 0xE0 && second < 0xA0) return 0;
    if (lead == 0xED && second > 0x9F) return 0;
    if (lead == 0xF0 && second < 0x90) return 0;
    if (lead == 0xF4 && second > 0x8F) return 0;
    return length;
}

} // namespace

std::string jsonText(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        char buffer[8];
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                std::snprintf(buffer, sizeof buffer, "\\u%04x", byte);
                out += buffer;
            } else if (byte < 0x80) {
                out += static_cast<char>(byte);
            } else if (std::size_t length = utf8Length(text, i); length > 0) {
                out.append(text.substr(i, length));
                i += length;
                continue;
            } else {
                std::snprintf(buffer, sizeof buffer, "\\u%04x", byte);
                out += buffer;
            }
        }
        ++i;
    }
    return out + "\"";
}

} // namespace tarvex
