/*
 * Builds JSON text by appending to strings: jsonObject joins member values that are already JSON,
 * such as the results of jsonString and jsonBytes, and escapes only the names.
 */
#include "run/runTrace.h"

#include "support/jsonText.h"

namespace tarvex::run {

std::string jsonString(std::string_view text) { return jsonText(text); }

std::string jsonBytes(std::string_view bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        if (b == '"') out += "\\\"";
        else if (b == '\\') out += "\\\\";
        else if (b == '\n') out += "\\n";
        else if (b == '\r') out += "\\r";
        else if (b == '\t') out += "\\t";
        else if (b < 0x20 || b >= 0x7F) {
            out += "\\u00";
            out += hex[b >> 4];
            out += hex[b & 15];
        } else
            out += static_cast<char>(b);
    }
    return out + "\"";
}

std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ",";
        out += jsonString(members[i].first) + ":" + members[i].second;
    }
    return out + "}";
}

} // namespace tarvex::run
