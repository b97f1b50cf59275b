// Text as a JSON string, for the tools that write JSON by hand (the checker's
// findings, the language reference): they link the standard library only.
#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// [text] as a JSON string, quotes included: quote, backslash and control
// characters escaped; well-formed UTF-8 passed through; a byte that is not
// part of valid UTF-8 is written as the character of that number.
std::string jsonText(std::string_view text);

} // namespace tarvex
