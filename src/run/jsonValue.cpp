/*
 * Turns JSON text into a tree of JsonValue objects by recursive descent, with the next character
 * deciding which parser runs. parseJson clears the caller's value and hands it to a Reader, whose
 * document method reads one value and then insists that nothing but blanks follows. Arrays and
 * objects call back into parseValue with a depth one greater, and the parsers share and advance
 * pos_. A failure returns false up through the callers, and the message recorded where it began
 * reaches the caller's error string.
 */
#include "run/jsonValue.h"

#include <cstdio>
#include <set>

namespace tarvex::run {

// Scans the members in order, so a lookup takes linear time, and gives null when no member has the
// name. The pointer leads into members and is good only while that vector is unchanged.
const JsonValue* JsonValue::member(std::string_view name) const
{
    for (const auto& [key, value] : members)
        if (key == name) return &value;
    return nullptr;
}

namespace {

// Deeper nesting than any device model needs; the bound keeps the reader's
// recursion finite on hostile input.
constexpr int maxDepth = 64;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool document(JsonValue& value, std::string& error)
    {
        skipBlanks();
        if (!parseValue(value, 0)) {
            error = error_;
            return false;
        }
        skipBlanks();
        if (pos_ != text_.size()) {
            fail("text after the end of the JSON value");
            error = error_;
            return false;
        }
        return true;
    }

private:
    bool fail(const char* what)
    {
        if (!error_.empty()) return false;
        unsigned line = 1, column = 1;
        for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') ++line, column = 1;
            else ++column;
        }
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, " at line %u, column %u", line, column);
        error_ = std::string(what) + buffer;
        return false;
    }

    void skipBlanks()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    bool literal(std::string_view word)
    {
        // The view's substr stops at the end of the text, so a cut-off word such as "tru" compares
        // unequal instead of reading past it.
        if (text_.substr(pos_, word.size()) != word) return fail("unknown word");
        pos_ += word.size();
        return true;
    }

    bool parseValue(JsonValue& v, int depth)
    {
        // The outermost value has depth 0, so a value inside 64 containers is still read and one
        // inside 65 is refused.
        if (depth > maxDepth) return fail("nesting too deep");
        if (pos_ >= text_.size()) return fail("value expected");
        char c = text_[pos_];
        if (c == '{') return parseObject(v, depth);
        if (c == '[') return parseArray(v, depth);
        if (c == '"') {
            v.kind = JsonValue::Kind::string;
            return parseString(v.text, v.wide);
        }
        if (c == 't') {
            v.kind = JsonValue::Kind::boolean;
            v.boolean = true;
            return literal("true");
        }
        if (c == 'f') {
            // boolean keeps its default of false, which holds because each value parsed here was
            // freshly made.
            v.kind = JsonValue::Kind::boolean;
            return literal("false");
        }
        if (c == 'n') {
            v.kind = JsonValue::Kind::null;
            return literal("null");
        }
        if (c == '-' || (c >= '0' && c <= '9')) return parseNumber(v);
        return fail("value expected");
    }

    bool parseNumber(JsonValue& v)
    {
        std::size_t start = pos_;
        bool negative = false;
        if (text_[pos_] == '-') negative = true, ++pos_;
        if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return fail("digit expected");
        std::int64_t n = 0;
        bool tooLarge = false;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            n = n * 10 + (text_[pos_] - '0');
            // Clamping at each digit keeps n at or below 2^40, so the next n * 10 + 9 cannot
            // overflow. 1099511627776 (2^40) is still exact; 1099511627777 is held at 2^40 and
            // marked too large.
            if (n > (std::int64_t{1} << 40)) tooLarge = true, n = std::int64_t{1} << 40;
            ++pos_;
        }
        bool whole = true;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            whole = false;
            ++pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            whole = false;
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        }
        (void)start;
        // The integer field is exact only for the integer kind. "-12" gives integer -12, while
        // "1.5" and "1e3" both give kind number with 1 in the field, as the fraction and exponent
        // are passed over.
        v.kind = whole && !tooLarge ? JsonValue::Kind::integer : JsonValue::Kind::number;
        v.integer = negative ? -n : n;
        return true;
    }

    bool hex4(unsigned& out)
    {
        if (pos_ + 4 > text_.size()) return fail("four hex digits expected");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            out <<= 4;
            if (c >= '0' && c <= '9') out |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') out |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= unsigned(c - 'A' + 10);
            else return fail("hex digit expected");
        }
        return true;
    }

    // Splits the code point into six-bit groups from the top: 0x20AC gives E2 82 AC.
    static void appendUtf8(std::string& s, unsigned cp)
    {
        if (cp < 0x80) s += char(cp);
        else if (cp < 0x800) s += char(0xC0 | (cp >> 6)), s += char(0x80 | (cp & 0x3F));
        else if (cp < 0x10000)
            s += char(0xE0 | (cp >> 12)), s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
        else
            s += char(0xF0 | (cp >> 18)), s += char(0x80 | ((cp >> 12) & 0x3F)), s += char(0x80 | ((cp >> 6) & 0x3F)),
                s += char(0x80 | (cp & 0x3F));
    }

    // Reads a string into code points; bytes gives one byte per code point
    // when all are below 256.
    bool parseString(std::string& bytes, bool& wide)
    {
        ++pos_;
        std::vector<unsigned> points;
        for (;;) {
            if (pos_ >= text_.size()) return fail("unterminated string");
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                break;
            }
            if (c < 0x20) return fail("control character in a string");
            if (c == '\\') {
                ++pos_;
                if (pos_ >= text_.size()) return fail("unterminated string");
                char e = text_[pos_++];
                switch (e) {
                case '"': points.push_back('"'); break;
                case '\\': points.push_back('\\'); break;
                case '/': points.push_back('/'); break;
                case 'b': points.push_back('\b'); break;
                case 'f': points.push_back('\f'); break;
                case 'n': points.push_back('\n'); break;
                case 'r': points.push_back('\r'); break;
                case 't': points.push_back('\t'); break;
                case 'u': {
                    unsigned cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
                        pos_ += 2;
                        unsigned low = 0;
                        if (!hex4(low)) return false;
                        if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        else return fail("broken surrogate pair");
                    }
                    points.push_back(cp);
                    break;
                }
                default: return fail("unknown escape");
                }
                continue;
            }
            // A UTF-8 sequence.
            unsigned cp = c;
            // The lead byte supplies the top bits and the number of continuation bytes, each of
            // which adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            int extra = 0;
            if (c >= 0xF0 && c < 0xF8) cp = c & 0x07, extra = 3;
            else if (c >= 0xE0) cp = c & 0x0F, extra = 2;
            else if (c >= 0xC0) cp = c & 0x1F, extra = 1;
            else if (c >= 0x80) return fail("invalid UTF-8");
            ++pos_;
            for (int i = 0; i < extra; ++i) {
                if (pos_ >= text_.size()) return fail("invalid UTF-8");
                auto d = static_cast<unsigned char>(text_[pos_++]);
                if ((d & 0xC0) != 0x80) return fail("invalid UTF-8");
                cp = (cp << 6) | (d & 0x3F);
            }
            points.push_back(cp);
        }
        // The form depends on the whole string, so the bytes are written only after the last code
        // point is known. U+00E9 alone gives the byte E9; with U+20AC beside it, U+00E9 becomes C3
        // A9.
        wide = false;
        for (unsigned cp : points)
            if (cp > 0xFF) wide = true;
        bytes.clear();
        for (unsigned cp : points) {
            if (wide) appendUtf8(bytes, cp);
            else bytes += static_cast<char>(cp);
        }
        return true;
    }

    bool parseArray(JsonValue& v, int depth)
    {
        v.kind = JsonValue::Kind::array;
        ++pos_;
        skipBlanks();
        // An empty array must be caught here, because the loop wants a value after '[' and after
        // each comma; "[1,]" fails for that reason.
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipBlanks();
            // The element is parsed in place. The reference stays valid because the nested call
            // adds only to the element's own vectors, not to items.
            v.items.emplace_back();
            if (!parseValue(v.items.back(), depth + 1)) return false;
            skipBlanks();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return fail("',' or ']' expected");
        }
    }

    bool parseObject(JsonValue& v, int depth)
    {
        v.kind = JsonValue::Kind::object;
        ++pos_;
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return true;
        }
        std::set<std::string> names;
        for (;;) {
            skipBlanks();
            if (pos_ >= text_.size() || text_[pos_] != '"') return fail("member name expected");
            std::string key;
            bool wide = false;
            if (!parseString(key, wide)) return false;
            skipBlanks();
            if (pos_ >= text_.size() || text_[pos_] != ':') return fail("':' expected");
            ++pos_;
            skipBlanks();
            // A set of the names so far: comparing each name with every
            // earlier one made a wide object take quadratic time.
            if (!names.insert(key).second) return fail("member named twice");
            // The set took its own copy of key, so the name can be moved only now, after the
            // insert.
            v.members.emplace_back(std::move(key), JsonValue{});
            if (!parseValue(v.members.back().second, depth + 1)) return false;
            skipBlanks();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return fail("',' or '}' expected");
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    // Empty until the first failure, which is how fail recognizes a later one.
    std::string error_;
};

} // namespace

bool parseJson(std::string_view text, JsonValue& value, std::string& error)
{
    Reader reader(text);
    // Old items or members would otherwise stay in front of the new ones, as the parsers append.
    // After a failure, value holds whatever was read up to that point.
    value = JsonValue{};
    return reader.document(value, error);
}

} // namespace tarvex::run
