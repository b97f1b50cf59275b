// The rules the fuzz targets hold every input to, shared with the unit test
// that replays tests/fuzz-regressions/: a finding kept there is checked by
// exactly the code that found it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::fuzz {

// Compiles [data] as a script file. Every run ends in status 0, 1 or 2; an
// error prints exactly one error line (after any warning lines) and no
// image; warnings alone give status 1; every image passes the image
// inspector's checks; the tools' model of the script agrees with the
// compiler's first error (checkModel). Gives an empty string when all of
// that held, else a description of what broke.
std::string checkCompile(const std::uint8_t* data, std::size_t size);

// Builds the tools' model of [text] and compares its first error with the
// compiler's error line [errorLineText] (empty: the script compiled).
std::string checkModel(std::string_view text, const std::string& errorLineText);

// Reads [data] as an image file: inspects it and prints its listing and its
// hex code lines. Both finish with status 0 exactly for a valid image and 2
// otherwise, an invalid image lists at least one fault and a valid one
// names a main routine. Gives an empty string when all of that held.
std::string checkImage(const std::uint8_t* data, std::size_t size);

// Runs the checker (tarvexcheck's whole analysis: the compile and the lint
// rules) over [data] as a script, twice. Every finding has a line and column
// from 1 and a message, and both runs give the same findings. Gives an empty
// string when all of that held.
std::string checkScriptCheck(const std::uint8_t* data, std::size_t size);

} // namespace tarvex::fuzz
