// A small JSON reader for the device model: the text is the user's and is
// checked, never trusted. Nesting is bounded, numbers are kept as integers
// when they are whole, strings are UTF-8 decoded to one byte per character
// when every character is below 256 (a device model's strings are byte
// strings).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex::run {

struct JsonMember;

struct JsonValue {
    enum class Kind : std::uint8_t { null, boolean, integer, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    // The string's characters, one byte each (a character above 255 makes
    // wide true and keeps the UTF-8 bytes).
    std::string text;
    bool wide = false;
    std::vector<JsonValue> items;
    // Object members in the order of the text. A member type of its own
    // rather than a std::pair: a pair needs JsonValue complete where it is
    // named, a vector of a declared type does not.
    std::vector<JsonMember> members;

    const JsonValue* member(std::string_view name) const;
};

// One member of an object: its name and its value.
struct JsonMember {
    JsonMember(std::string name, JsonValue value) : first(std::move(name)), second(std::move(value)) {}
    std::string first;
    JsonValue second;
};

// Parses [text]; on failure gives false and a sentence with the line and
// column in [error].
bool parseJson(std::string_view text, JsonValue& value, std::string& error);

} // namespace tarvex::run
