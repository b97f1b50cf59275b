// The values of the named constants.
#pragma once

#include "heap/heap.h"

#include <cstdint>
#include <string_view>

namespace tarvex {

// The maker's name and web address, the value of sys_companyname.
inline constexpr char companyName[] = "Tarvex Devices tarvex.io";

// A new Ref holding the value of constant [symbolId], or the null Ref for an
// ID without a value.
[[nodiscard]] Ref constantValue(std::uint16_t symbolId);

// What constant [symbolId] stands for, read from the table without touching
// the heap: an integer, the text of sys_companyname, or nothing of its own
// (crypt_continue, filefound and every ID that is no named constant), which
// folds to the integer 0. constantValue builds its values from this.
enum class ConstantKind : std::uint8_t { none, integer, text };
struct ConstantFact {
    ConstantKind kind = ConstantKind::none;
    std::int32_t number = 0;
    std::string_view text;
};
ConstantFact constantFact(std::uint16_t symbolId);

// The kind of setting constant [symbolId] belongs to ("file formats", "error
// numbers" ...), or an empty text for an ID outside the constant groups.
std::string_view constantGroup(std::uint16_t symbolId);

} // namespace tarvex
