/*
 * Builds one JSON text by appending strings: first the rule list, then one result for each
 * finding, in the order given. On the way out the file path becomes a URI reference, and the byte
 * column becomes a code point column, counted in the text whose file name equals the finding's.
 * Without such a text the byte column goes out unchanged. Texts from rules and findings pass
 * through jsonText(); levels and numbers are put in as they are.
 */
#include "check/sarifReport.h"

#include "support/jsonText.h"

#include <algorithm>

namespace tarvex {

namespace {

const char* levelText(Severity severity) { return severity == Severity::error ? "error" : "warning"; }

// The plain ASCII ranges do not depend on the locale, and a byte of 0x80 or above gives false, so
// UTF-8 text is percent-encoded byte by byte.
bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

std::string pathUri(std::string_view path)
{
    std::string uri;
    // A separator must follow the colon: `C:x.bas` is relative to the drive's current folder, so
    // it stays a reference and its colon becomes `%3A`.
    bool windowsDrive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                        path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    if (windowsDrive) {
        uri = "file:///";
        uri += path[0];
        uri += ':';
        // Drops the letter and the colon only; the separator stays and becomes the `/` after them.
        path.remove_prefix(2);
    }
    static const char* hex = "0123456789ABCDEF";
    for (char ch : path) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '/') {
            uri += '/';
        } else if (unreserved(c)) {
            uri += ch;
        } else {
            uri += '%';
            // A blank (0x20) gives `%20`. The byte has to be unsigned here, or 0xE9 could shift to
            // a negative index.
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

std::uint32_t codePointColumn(std::string_view text, std::uint32_t line, std::uint32_t byteColumn)
{
    std::size_t start = 0;
    for (std::uint32_t l = 1; l < line && start < text.size(); ++l) {
        std::size_t end = text.find_first_of("\r\n", start);
        // The text has fewer lines than asked for, so there is nothing to count in.
        if (end == std::string_view::npos) return byteColumn;
        // CR LF is stepped over as one line end; taken apart, it would count as two lines.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    std::uint32_t column = 1;
    // For a line `é=1` and byte column 3, stop is two bytes in; the two bytes of `é` count once,
    // which gives column 2.
    std::size_t stop = std::min(text.size(), start + byteColumn - 1);
    for (std::size_t i = start; i < stop; ++i) {
        // Every byte but a UTF-8 continuation byte starts a code point (a
        // stray byte counts as one, as an editor shows it).
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    }
    // What lies past the end of the text is added byte for byte: text `ab` with byte column 5
    // counts to 3 and adds 5 - 1 - 2 = 2.
    return column + static_cast<std::uint32_t>(start + byteColumn - 1 - stop);
}

std::string sarifLog(std::span<const FileFinding> findings, std::span<const CheckedText> texts)
{
    std::string out = "{\n  \"$schema\": \"https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json\",\n"
                      "  \"version\": \"2.1.0\",\n  \"runs\": [\n    {\n"
                      "      \"tool\": {\n        \"driver\": {\n          \"name\": \"tarvexcheck\",\n"
                      "          \"rules\": [";
    const auto rules = checkRules();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        out += "            {\"id\": " + jsonText(rules[i].code) + ", \"shortDescription\": {\"text\": " +
               jsonText(rules[i].summary) + "}, \"defaultConfiguration\": {\"level\": \"" +
               levelText(rules[i].severity) + "\"}}";
    }
    out += rules.empty() ? "]\n" : "\n          ]\n";
    out += "        }\n      },\n      \"columnKind\": \"unicodeCodePoints\",\n      \"results\": [";
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i].finding;
        std::uint32_t column = f.column;
        for (const CheckedText& text : texts) {
            if (text.file == findings[i].file) {
                column = codePointColumn(text.text, f.line, f.column);
                break;
            }
        }
        out += i == 0 ? "\n" : ",\n";
        out += "        {\"ruleId\": " + jsonText(f.code) + ", \"level\": \"" + levelText(f.severity) +
               "\", \"message\": {\"text\": " + jsonText(f.message) +
               "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": " +
               jsonText(pathUri(findings[i].file)) + "}, \"region\": {\"startLine\": " + std::to_string(f.line) +
               ", \"startColumn\": " + std::to_string(column) + "}}}]}";
    }
    out += findings.empty() ? "]\n" : "\n      ]\n";
    return out + "    }\n  ]\n}\n";
}

} // namespace tarvex
