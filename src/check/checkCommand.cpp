/*
 * Turns the command line of tarvexcheck into a run over script files and an exit status. Arguments
 * are parsed in full before the first file is opened, so a wrong option ends the run with status 2
 * and no findings. Each file is then read and checked in the order given; its findings are printed
 * at once in text format and also gathered in one list, from which the JSON array or SARIF log is
 * written after the last file. That same list decides the exit status.
 */
#include "check/checkCommand.h"

#include "check/sarifReport.h"
#include "check/sizeReport.h"
#include "support/jsonText.h"
#include "support/platform.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tarvex {

namespace {

const char* severityText(Severity severity) { return severity == Severity::error ? "error" : "warning"; }

// The length of the valid UTF-8 sequence at [i], or 0 when there is none.
std::string usage()
{
    std::string text = "usage: tarvexcheck [--format text|json|sarif] [--json] [--size] [--disable=CODE,...] FILE...\n"
                       "checks Tarvex scripts without writing images; exit 0 clean, 1 warnings, 2 errors\n"
                       "  --format FORMAT    text (file:line:column: lines), json (one array) or sarif (SARIF 2.1.0)\n"
                       "  --json             the same as --format json\n"
                       "  --size             after each file's findings, one line with the size its image would have\n"
                       "  --disable=CODE,... turn off checker findings by their codes\n"
                       "  -h, --help         print this help and exit\n"
                       "  --version          print the version and exit\n"
                       "findings that --disable can turn off:\n";
    for (const CheckRule& rule : checkRules()) {
        text += "  " + std::string(rule.code) + "  " + severityText(rule.severity) + ": " + std::string(rule.summary) + "\n";
    }
    return text;
}

// Matches exactly and case-sensitively against the rule table; the caller raises the code to upper
// case first.
bool isCheckCode(std::string_view code)
{
    const auto rules = checkRules();
    return std::any_of(rules.begin(), rules.end(), [&](const CheckRule& rule) { return rule.code == code; });
}

} // namespace

std::string findingLine(std::string_view file, const Finding& finding)
{
    return std::string(file) + ":" + std::to_string(finding.line) + ":" + std::to_string(finding.column) + ": " +
           severityText(finding.severity) + ": " + finding.message + " [" + finding.code + "]";
}

std::string findingsJson(std::span<const FileFinding> findings)
{
    // Without this return an empty list would come out as an opening and a closing bracket on
    // separate lines.
    if (findings.empty()) return "[]\n";
    std::string out = "[\n";
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i].finding;
        out += "  {\"file\": " + jsonText(findings[i].file) + ", \"line\": " + std::to_string(f.line) +
               ", \"column\": " + std::to_string(f.column) + ", \"severity\": \"" + severityText(f.severity) +
               "\", \"code\": " + jsonText(f.code) + ", \"message\": " + jsonText(f.message) + "}";
        // JSON allows no comma after the last element, so only the objects before it get one.
        out += i + 1 < findings.size() ? ",\n" : "\n";
    }
    return out + "]\n";
}

// Gives 2 for a command-line fault or any finding of severity error, 1 when there are only
// warnings, 0 when there are no findings or help was asked for. Arguments are handled left to
// right, so --help wins over a bad option only when it stands before it.
int runCheckCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    bool json = false;
    bool sarif = false;
    bool size = false;
    CheckOptions options;
    std::vector<std::string> files;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (argument == "--help" || argument == "-h") {
            out << usage();
            return 0;
        }
        if (argument == "--format" || argument.rfind("--format=", 0) == 0) {
            // "--format=json" is longer than 8 characters, so the value is what follows the first
            // 9, "json". A bare "--format" takes the next argument and moves the index past it, so
            // it isn't read as a file; as the last argument it yields an empty value, which the
            // test below rejects.
            std::string format = argument.size() > 8 ? argument.substr(9) : at + 1 < arguments.size() ? arguments[++at] : "";
            if (format != "text" && format != "json" && format != "sarif") {
                err << "tarvexcheck: --format takes text, json or sarif, not `" << format << "`\n" << usage();
                return 2;
            }
            // Both flags are set each time, so the last format option wins: "--json --format text"
            // prints text.
            json = format == "json";
            sarif = format == "sarif";
        } else if (argument == "--json") {
            json = true;
            sarif = false;
        } else if (argument == "--size") {
            size = true;
        } else if (argument.rfind("--disable=", 0) == 0) {
            std::string list = argument.substr(10);
            std::size_t start = 0;
            // The bound includes list.size() so that an empty last piece is still looked at:
            // "--disable=" and "T100," both reach the code test with an empty code and are
            // refused. For "t100,T103" the pieces start at 0 and 5, then start becomes 10, past
            // the size of 9, and the loop ends.
            while (start <= list.size()) {
                std::size_t comma = std::min(list.find(',', start), list.size());
                std::string code = list.substr(start, comma - start);
                // The unsigned char parameter matters: std::toupper is undefined for negative
                // values, which a plain char can hold for non-ASCII bytes.
                std::transform(code.begin(), code.end(), code.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                if (!isCheckCode(code)) {
                    err << "tarvexcheck: --disable takes the codes of checker findings (T100 ...), not `" << code
                        << "`\n" << usage();
                    return 2;
                }
                // Codes add up over repeated --disable options.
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
    if (files.empty() || (size && (json || sarif))) {
        if (!files.empty()) err << "tarvexcheck: --size goes with the text format\n";
        err << usage();
        return 2;
    }

    std::vector<FileFinding> all;
    // Sized once up front, so no string moves while later files are read, and each source stays in
    // place until the SARIF log is written.
    std::vector<std::string> sources(files.size());
    std::vector<CheckedText> texts;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        std::string& source = sources[i];
        std::vector<Finding> findings;
        bool read = readWholeFile(file, source) == FileRead::ok;
        if (read) {
            findings = checkScript(source, options);
            texts.push_back({file, source});
        } else {
            // An unreadable file becomes an ordinary error finding at 1:1, so it appears in every
            // format, forces status 2 and doesn't stop the remaining files. F1 is not in the rule
            // table, so --disable refuses it.
            findings.push_back(Finding{1, 1, Severity::error, "F1", "cannot read the file"});
        }
        for (Finding& finding : findings) {
            if (!json && !sarif) out << findingLine(file, finding) << "\n";
            // The finding is moved from here, so its text line has to be printed before this.
            all.push_back({file, std::move(finding)});
        }
        // The size line is not a finding and leaves the exit status alone.
        if (size && read) {
            std::string line = scriptSizeLine(source);
            if (!line.empty()) out << file << ": image " << line << "\n";
        }
    }
    if (json) out << findingsJson(all);
    if (sarif) out << sarifLog(all, texts);
    out.flush();

    bool errors = std::any_of(all.begin(), all.end(), [](const FileFinding& f) { return f.finding.severity == Severity::error; });
    if (errors) return 2;
    return all.empty() ? 0 : 1;
}

} // namespace tarvex
