// The symbol IDs that the compiler, the evaluator and the inspector use by
// number. A symbol ID is what the bytecode carries (CALLB <id>) and what the
// attribute table is indexed by; dictionary.cpp checks at compile time that
// each ID below belongs to the name written beside it.
#pragma once

#include <cstdint>

namespace tarvex::symbolId {

inline constexpr std::uint16_t plus = 0;           // +
inline constexpr std::uint16_t minus = 1;          // -
inline constexpr std::uint16_t negate = 2;         // - as a prefix
inline constexpr std::uint16_t times = 3;          // *
inline constexpr std::uint16_t equal = 4;          // =
inline constexpr std::uint16_t notEqual = 5;       // <>
inline constexpr std::uint16_t less = 6;           // <
inline constexpr std::uint16_t lessEqual = 7;      // <=
inline constexpr std::uint16_t greater = 8;        // >
inline constexpr std::uint16_t greaterEqual = 9;   // >=
inline constexpr std::uint16_t indexRead = 10;     // array [ index ]   (no name)
inline constexpr std::uint16_t indexWrite = 11;    // array [ index ] = (no name)
inline constexpr std::uint16_t charBuilder = 13;   // char
inline constexpr std::uint16_t intBuilder = 14;    // int
inline constexpr std::uint16_t longBuilder = 15;   // long
inline constexpr std::uint16_t variBuilder = 16;   // vari
inline constexpr std::uint16_t logicalNot = 19;    // not
inline constexpr std::uint16_t bitAnd = 20;        // and
inline constexpr std::uint16_t bitXor = 21;        // xor
inline constexpr std::uint16_t bitOr = 22;         // or
inline constexpr std::uint16_t unnamed23 = 23;     // no name, never emitted
inline constexpr std::uint16_t div = 24;           // div
inline constexpr std::uint16_t mod = 25;           // mod
inline constexpr std::uint16_t shiftLeft = 26;     // <<
inline constexpr std::uint16_t shiftRight = 27;    // >>
inline constexpr std::uint16_t catchValue = 29;    // a catch point's value (no name)
inline constexpr std::uint16_t bnot = 30;          // bnot
inline constexpr std::uint16_t companyName = 78;   // sys_companyname
inline constexpr std::uint16_t imageVersion = 79;  // sys_imageversion
// The named constants whose values come from the constant table.
inline constexpr std::uint16_t firstTableConstant = 153;  // sec_aes
inline constexpr std::uint16_t lastTableConstant = 347;   // userexception

} // namespace tarvex::symbolId
