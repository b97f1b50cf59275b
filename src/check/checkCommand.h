// The command line of tarvexcheck:
//
//   tarvexcheck [--format text|json|sarif] [--json] [--size] [--disable=CODE,...] FILE...
//
// Checks each file and prints its findings, one line each:
//   file:line:column: error|warning: message [CODE]
// or, with --json (--format json), one JSON array of all findings (objects
// with file, line, column, severity, code and message), or with --format
// sarif one SARIF 2.1.0 log (check/sarifReport.h). --size adds after each
// file that compiles the size line of its image (check/sizeReport.h). Exit status: 0 no finding, 1 warnings
// only, 2 an error (also a file that cannot be read, or a wrong command line).
#pragma once

#include "check/scriptCheck.h"

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

struct FileFinding {
    std::string file;
    Finding finding;
};

// "file:line:column: severity: message [code]".
std::string findingLine(std::string_view file, const Finding& finding);

// One JSON array of all [findings], one object a line; "[]" when empty.
std::string findingsJson(std::span<const FileFinding> findings);

// Runs tarvexcheck with the arguments after the program name: findings go to
// [out], command-line faults to [err]. Gives the exit status.
int runCheckCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace tarvex
