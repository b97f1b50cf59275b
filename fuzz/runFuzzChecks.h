// The rules the simulator's fuzz targets hold every input to, shared with the
// unit test that replays tests/fuzz-regressions/model and run: a finding
// kept there is checked by exactly the code that found it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvex::fuzz {

// Loads [data] as the text of a device model, as tarvexrun --model does.
// The load either refuses it with a sentence or gives a model in which no
// built-in the instruction set fixes has an entry, every assumed built-in
// has a documented reading and is not answered by an entry as well, and
// every answer is well-formed (an error number from 1 to 255, a byte
// string of at most 65535 bytes). A second load of the same text gives the
// same verdict and the same sentence. Gives an empty string when all of
// that held, else a description of what broke.
std::string checkDeviceModel(const std::uint8_t* data, std::size_t size);

// The text of a device model for the small script's run, built from
// [data] byte by byte: which core built-ins it assumes, and for each device
// call the script makes whether it has an entry, of which form (a bare
// answer, "always", or "answers" with or without "then") and its answers
// (null, an integer, a byte string, a raise by number or by name). Every
// input gives a model text, so that the model-run target spends its time
// running rather than in the JSON reader.
std::string modelTextOf(const std::uint8_t* data, std::size_t size);

// Runs a small built-in script's image (device calls, core built-ins, a
// catch point and a loop) under [data] as its device model with a low step
// and depth limit. A refused model is no run. A run ends finished, with
// notes, with a script error numbered 1 to 255 or stopped with a reason,
// within the step limit, and every trace record is a JSON object. Gives an
// empty string when all of that held.
std::string checkModelRun(const std::uint8_t* data, std::size_t size);

} // namespace tarvex::fuzz
