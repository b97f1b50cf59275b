// The device model: what the user says the device answers to the calls the
// instruction set leaves open, checked against the dictionary when it is
// loaded.
//
//   {"tarvexModel": 1,
//    "assume": ["print", "size"],
//    "calls": {"target_open": {"always": 7},
//              "target_erase": {"answers": [{"raise": "targetverify"}, null], "then": null},
//              "delay": null}}
//
// An answer is null (no value), an integer, a string (a byte array, one
// byte per character) or {"raise": NAME-or-NUMBER}. "answers" are used one
// per call, "then" after they run out, "always" every time; an entry that is
// null answers null every time. "assume" opts into the simulator's
// documented readings of core built-ins (docs/assumptions.md).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::run {

struct ModelAnswer {
    enum class Kind : std::uint8_t { none, integer, bytes, raise };
    Kind kind = Kind::none;
    std::int32_t integer = 0;
    std::string bytes;
    // The error number a raise answer raises (1 to 255).
    std::uint8_t error = 0;
};

struct ModelEntry {
    std::vector<ModelAnswer> answers;
    std::optional<ModelAnswer> then;
    std::optional<ModelAnswer> always;
    std::size_t used = 0;
};

// One core built-in the simulator has a documented reading of.
struct Assumption {
    std::uint16_t id;
    const char* name;
    const char* reading;
};

// The readings, in the order of docs/assumptions.md.
const std::vector<Assumption>& assumptions();

// The markdown text of docs/assumptions.md.
std::string assumptionsDocument();

// The symbol ID of the dictionary name [name], or -1.
int symbolOfName(std::string_view name);

// The dictionary name of symbol [id], or "#<id>" for an ID without one.
std::string symbolName(std::uint16_t id);

// The name of the error-number constant whose value is [code] (the first
// by symbol ID), or "" when none has it.
std::string errorNumberName(std::uint8_t code);

// True for a built-in whose meaning the instruction set fixes: the
// operators, array builders, bnot, the named constants, indexRead,
// indexWrite and catchValue.
bool isSpecDefined(std::uint16_t id);

// True for a core built-in without a fixed meaning that has a documented
// reading (assumptions()).
bool hasAssumption(std::uint16_t id);

class DeviceModel {
public:
    // Reads a model file's text; false with a sentence in [error].
    bool load(std::string_view text, std::string& error);
    // Opts into the reading of core built-in [name]; false with a sentence.
    bool assume(std::string_view name, std::string& error);

    bool isAssumed(std::uint16_t id) const;
    bool hasEntry(std::uint16_t id) const { return entries_.count(id) != 0; }
    // The answer to the next call of [id]; null when the model has no entry
    // for it or its answers ran out without a "then".
    const ModelAnswer* next(std::uint16_t id);

private:
    std::map<std::uint16_t, ModelEntry> entries_;
    std::vector<std::uint16_t> assumed_;
};

} // namespace tarvex::run
