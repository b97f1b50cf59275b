// The values of the named constants.
#pragma once

#include "heap/heap.h"

#include <cstdint>

namespace tarvex {

// The maker's name and web address, the value of sys_companyname.
inline constexpr char companyName[] = "Tarvex Devices tarvex.io";

// A new Ref holding the value of constant [symbolId], or the null Ref for an
// ID without a value.
Ref constantValue(std::uint16_t symbolId);

} // namespace tarvex
