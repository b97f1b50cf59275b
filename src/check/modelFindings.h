// The checker's findings that need the model of the script (src/analysis):
// faults that compile cleanly and show only on the device.
//
//   T105  a call of the wrong kind or count: a script function called as a
//         statement, a procedure called in an expression, a script routine
//         given another number of arguments than it has parameters (device
//         error 6); a variable that holds a number, a string or an array called like a
//         routine (device error 7)
//   T106  a routine reads a name before it writes it, so the name is a new
//         local that starts at 0, while the main program writes that name
//   T107  a name read and written nowhere in its scope (it reads 0)
//   T108  a variable written and never read: a routine's local, or a
//         main-program variable a slip away from a name the script reads
//   T109  '!' right after a value and before '=': a comment, not "not equal"
//   T110  a string or array joined with, computed with or ordered against a number,
//         both kinds known from the script (device error 9)
//   T111  a catch point that nothing before it in its routine can reach
//   T112  statements after a return or a break in the same block
//
// Each is told only where the model is sure; see the unit for the cases
// that are left alone and why.
#pragma once

#include "analysis/scriptModel.h"
#include "check/scriptCheck.h"

#include <string_view>
#include <vector>

namespace tarvex {

// The findings of [model] (the model of [source], which compiled without an
// error) that [options] leaves on.
std::vector<Finding> modelFindings(const analysis::ScriptModel& model, std::string_view source,
                                   const CheckOptions& options);

} // namespace tarvex
