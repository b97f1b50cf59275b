// The JSON text of the simulator's trace records (one object a line).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex::run {

// [text] (names, sentences: ASCII or UTF-8) as a JSON string.
std::string jsonString(std::string_view text);

// A byte string as a JSON string of one character per byte: bytes 0x80 and
// up become U+0080 to U+00FF, never a UTF-8 sequence read as one character.
std::string jsonBytes(std::string_view bytes);

// {"k": v, ...} from members whose values are JSON texts already.
std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& members);

} // namespace tarvex::run
