/*
 * Checks the compiler, the script model, the image inspector and the checker without any expected
 * output, by setting two views of the same bytes against each other. A compile passes its image on
 * to the inspector and its error line on to the model, so one script exercises all three. An
 * image's inspection is compared with the status of two dumps, and a checker run with its own
 * repetition. Each check stops at the first rule that breaks.
 */
#include "fuzzChecks.h"

#include "analysis/scriptModel.h"
#include "check/scriptCheck.h"
#include "driver/compile.h"
#include "driver/diagnostics.h"
#include "inspect/imageInspector.h"

#include <sstream>
#include <string_view>
#include <vector>

namespace tarvex::fuzz {

namespace {

// `substr` cuts at the end of the text, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

} // namespace

std::string checkCompile(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> lines;
    std::stringbuf source(std::string(reinterpret_cast<const char*>(data), size), std::ios::in | std::ios::binary);
    // Each line is copied into a string of its own, as the view need not stay valid once the
    // callback returns.
    CompileResult result = compileSource(&source, [&lines](std::string_view line) { lines.emplace_back(line); });

    // Counts all lines at first; after an error the last one is taken off. With status 2 and three
    // lines, the first two must be warnings, so a second error line among them is caught by the
    // loop below.
    std::size_t warnings = lines.size();
    if (result.status > 2) return "bad status " + std::to_string(result.status);
    if (result.status == 2) {
        if (lines.empty() || !startsWith(lines.back(), "Error: ")) return "an error without an error line";
        if (!result.image.empty()) return "an image after an error: " + lines.back();
        --warnings;
    }
    for (std::size_t i = 0; i < warnings; ++i) {
        if (!startsWith(lines[i], "Warning: ")) return "unexpected output line: " + lines[i];
    }
    // With status 2 both sides are false, so warnings ahead of an error are fine. Status 0 with
    // one warning fails, as does status 1 with none.
    if ((result.status == 1) != (result.status != 2 && warnings > 0)) return "status does not match the warnings";
    if (result.status != 2) {
        ImageInspection inspection = inspectImage(result.image.data(), result.image.size());
        if (!inspection.valid()) return "invalid image: " + inspection.faults.front();
    }
    return checkModel(std::string_view(reinterpret_cast<const char*>(data), size), result.status == 2 ? lines.back() : "");
}

// The tools' model of the script reports the compiler's first error, code
// and line, or none when the script compiles; it computes no constants and
// keeps no heap, so a fault only a value or the heap's size shows may be the
// compiler's alone.
std::string checkModel(std::string_view text, const std::string& errorLineText)
{
    analysis::ScriptModel model = analysis::buildScriptModel(text);
    if (errorLineText.empty()) {
        if (!model.errors.empty()) return "the model finds an error in a script that compiles";
        return {};
    }
    // A rejected header is judged before the model's error list, and by prefix only: whatever the
    // compiler prints after the message is not compared.
    if (model.headerRejected) return startsWith(errorLineText, "Error: " + model.headerMessage) ? "" : "header differs";
    // The line is rebuilt from the model's code and line number and must match in full, so the
    // right code on the wrong line does not pass here.
    if (!model.errors.empty() && errorLine(model.errors.front().code, model.errors.front().lineNumber) == errorLineText) {
        return {};
    }
    // The codes for which the compiler may stand alone. The line number is not compared, and the "
    // in Line " after the text keeps a code from matching another whose text merely starts the
    // same way.
    for (unsigned code : {1u, 2u, 3u, 4u, 5u, 8u, 9u}) {
        if (startsWith(errorLineText, std::string("Error: ") + errorText(code) + " in Line ")) return {};
    }
    return "the model's first error differs from the compiler's: " + errorLineText;
}

std::string checkImage(const std::uint8_t* data, std::size_t size)
{
    ImageInspection inspection = inspectImage(data, size);
    if (!inspection.valid() && inspection.faults.empty()) return "invalid without a fault";
    if (inspection.valid() && inspection.mainRoutine == 0) return "valid without a main routine";
    int expected = inspection.valid() ? 0 : 2;
    std::ostringstream listing;
    if (dumpImage(data, size, false, listing) != expected) return "listing status does not match the inspection";
    std::ostringstream code;
    if (dumpImage(data, size, true, code) != expected) return "code status does not match the inspection";
    // This holds for invalid images as well: they too must print something in both forms.
    if (listing.str().empty() || code.str().empty()) return "empty output";
    return {};
}

std::string checkScriptCheck(const std::uint8_t* data, std::size_t size)
{
    std::string_view source(reinterpret_cast<const char*>(data), size);
    std::vector<Finding> first = checkScript(source);
    for (const Finding& finding : first) {
        if (finding.line < 1 || finding.column < 1) return "a finding before line 1, column 1: " + finding.message;
        if (finding.message.empty()) return "a finding without a message (" + finding.code + ")";
    }
    // The repeat shows up results that depend on state left behind by the first run.
    std::vector<Finding> second = checkScript(source);
    // Equal sizes are settled first, as the loop indexes both lists with one counter. Order
    // counts: the same findings in another order fail.
    if (second.size() != first.size()) return "a second run gives another number of findings";
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i].line != second[i].line || first[i].column != second[i].column || first[i].code != second[i].code ||
            first[i].message != second[i].message || first[i].severity != second[i].severity)
            return "a second run gives another finding: " + second[i].message;
    }
    return {};
}

} // namespace tarvex::fuzz
