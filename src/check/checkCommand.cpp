#include "check/checkCommand.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace tarvex {

namespace {

const char* severityText(Severity severity) { return severity == Severity::error ? "error" : "warning"; }

// The length of the valid UTF-8 sequence at [i], or 0 when there is none.
std::size_t utf8Length(std::string_view text, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    if (lead >= 0xF5) length = 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    unsigned char second = byte(i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;
    if (lead == 0xED && second > 0x9F) return 0;
    if (lead == 0xF0 && second < 0x90) return 0;
    if (lead == 0xF4 && second > 0x8F) return 0;
    return length;
}

std::string usage()
{
    std::string text = "usage: tarvexcheck [--json] [--disable=CODE,...] FILE...\n"
                       "checks Tarvex scripts without writing images; exit 0 clean, 1 warnings, 2 errors\n"
                       "findings that --disable can turn off:\n";
    for (const CheckRule& rule : checkRules()) {
        text += "  " + std::string(rule.code) + "  " + severityText(rule.severity) + ": " + std::string(rule.summary) + "\n";
    }
    return text;
}

bool isCheckCode(std::string_view code)
{
    const auto rules = checkRules();
    return std::any_of(rules.begin(), rules.end(), [&](const CheckRule& rule) { return rule.code == code; });
}

bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

std::string findingLine(std::string_view file, const Finding& finding)
{
    return std::string(file) + ":" + std::to_string(finding.line) + ":" + std::to_string(finding.column) + ": " +
           severityText(finding.severity) + ": " + finding.message + " [" + finding.code + "]";
}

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

std::string findingsJson(std::span<const FileFinding> findings)
{
    if (findings.empty()) return "[]\n";
    std::string out = "[\n";
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i].finding;
        out += "  {\"file\": " + jsonText(findings[i].file) + ", \"line\": " + std::to_string(f.line) +
               ", \"column\": " + std::to_string(f.column) + ", \"severity\": \"" + severityText(f.severity) +
               "\", \"code\": " + jsonText(f.code) + ", \"message\": " + jsonText(f.message) + "}";
        out += i + 1 < findings.size() ? ",\n" : "\n";
    }
    return out + "]\n";
}

int runCheckCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    bool json = false;
    CheckOptions options;
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            out << usage();
            return 0;
        }
        if (argument == "--json") {
            json = true;
        } else if (argument.rfind("--disable=", 0) == 0) {
            std::string list = argument.substr(10);
            std::size_t start = 0;
            while (start <= list.size()) {
                std::size_t comma = std::min(list.find(',', start), list.size());
                std::string code = list.substr(start, comma - start);
                std::transform(code.begin(), code.end(), code.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                if (!isCheckCode(code)) {
                    err << "tarvexcheck: --disable takes the codes of checker findings (T100 ...), not `" << code
                        << "`\n" << usage();
                    return 2;
                }
                options.disabled.push_back(code);
                start = comma + 1;
            }
        } else if (argument.size() > 1 && argument[0] == '-') {
            err << "tarvexcheck: unknown option " << argument << "\n" << usage();
            return 2;
        } else {
            files.push_back(argument);
        }
    }
    if (files.empty()) {
        err << usage();
        return 2;
    }

    std::vector<FileFinding> all;
    for (const std::string& file : files) {
        std::string source;
        std::vector<Finding> findings;
        if (readFile(file, source)) {
            findings = checkScript(source, options);
        } else {
            findings.push_back(Finding{1, 1, Severity::error, "F1", "cannot read the file"});
        }
        for (Finding& finding : findings) {
            if (!json) out << findingLine(file, finding) << "\n";
            all.push_back({file, std::move(finding)});
        }
    }
    if (json) out << findingsJson(all);
    out.flush();

    bool errors = std::any_of(all.begin(), all.end(), [](const FileFinding& f) { return f.finding.severity == Severity::error; });
    if (errors) return 2;
    return all.empty() ? 0 : 1;
}

} // namespace tarvex
