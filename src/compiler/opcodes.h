// The bytecode format: instruction groups, operand forms and the routine
// header. The emitter, the image inspector's disassembler and the tests all
// read instructions through this table.
//
// Every instruction begins with opcode = group * 16 + form:
//
//   form 0..13   operand = form                      1 byte
//   form 14      operand = next byte, signed          2 bytes
//   form 15      operand = next word, signed, LE      3 bytes
//
// Routine header (byte 0 of the code), from returnsValue r, parameters p and
// other locals l:
//   short form (p <= 7, l <= 14): r + 2p + 16l          (at most 0xEF)
//   long form:  0xFF (r = 1) or 0xFE (r = 0), and after the last instruction
//               the trailer 0x00 (RET), p, l low, l high
#pragma once

#include <cstdint>

namespace tarvex {

// What an instruction group's operand means.
enum class OperandShape : std::uint8_t {
    returnFlag,     // 1: return the value on top of the stack, 0: nothing
    builtin,        // symbol ID of a built-in
    builtinHigh,    // symbol ID - builtinHighBase
    callArguments,  // 2 * argument count, + 1 when a result is wanted
    local,          // local slot
    constant,       // element of the routine object
    global,         // element of the routine object holding a global box
    integer,        // the value itself
    jumpForward,    // distance from the end of the instruction
    jumpBackward,   // distance back from the end of the instruction
};

// The sixteen instruction groups (the opcode's high nibble), in the device's
// order: X(name, operand shape, what it does).
#define TARVEX_INSTRUCTION_GROUPS(X)                                                                  \
    X(RET, returnFlag, "return; operand 1 = with the value on top of the stack")                      \
    X(CALLB, builtin, "call built-in <operand>")                                                      \
    X(CALLB2, builtinHigh, "call built-in <operand> + 14")                                            \
    X(CALL, callArguments, "call the routine below the arguments")                                    \
    X(LOADL, local, "push local slot")                                                                \
    X(PUSHC, constant, "push element of the routine object")                                          \
    X(LOADG, global, "push the content of the global box at that element")                            \
    X(PUSHI, integer, "push the integer operand")                                                     \
    X(STOREL, local, "pop into local slot")                                                           \
    X(STOREG, global, "pop into the global box at that element")                                      \
    X(JMP, jumpForward, "continue at the end of this instruction + operand")                          \
    X(JMPB, jumpBackward, "continue at the end of this instruction - operand")                        \
    X(JMPF, jumpForward, "pop; when false, as JMP")                                                   \
    X(JMPBF, jumpBackward, "pop; when false, as JMPB")                                                \
    X(JMPT, jumpForward, "pop; when true, as JMP (never emitted)")                                    \
    X(JMPBT, jumpBackward, "pop; when true, as JMPB (never emitted)")

enum class Group : std::uint8_t {
#define TARVEX_GROUP_ENUM(name, shape, meaning) name,
    TARVEX_INSTRUCTION_GROUPS(TARVEX_GROUP_ENUM)
#undef TARVEX_GROUP_ENUM
};

struct GroupInfo {
    const char* name;
    OperandShape shape;
};

inline constexpr GroupInfo groupInfo[16] = {
#define TARVEX_GROUP_INFO(name, shape, meaning) {#name, OperandShape::shape},
    TARVEX_INSTRUCTION_GROUPS(TARVEX_GROUP_INFO)
#undef TARVEX_GROUP_INFO
};

inline constexpr std::uint8_t groupShift = 4;
inline constexpr std::uint8_t formMask = 0x0F;
// Forms 0..13 carry the operand themselves.
inline constexpr std::uint8_t largestInlineOperand = 13;
inline constexpr std::uint8_t byteOperandForm = 14;
inline constexpr std::uint8_t wordOperandForm = 15;
// CALLB2 <n> calls built-in n + 14, for the IDs 14..27.
inline constexpr std::uint16_t builtinHighBase = 14;
inline constexpr std::uint16_t builtinHighLast = builtinHighBase + largestInlineOperand;

constexpr std::uint8_t opcodeOf(Group group, std::uint8_t form)
{
    return static_cast<std::uint8_t>((static_cast<std::uint8_t>(group) << groupShift) | form);
}
constexpr Group groupOf(std::uint8_t opcode) { return static_cast<Group>(opcode >> groupShift); }
constexpr std::uint8_t formOf(std::uint8_t opcode) { return opcode & formMask; }
constexpr const GroupInfo& infoOf(Group group) { return groupInfo[static_cast<std::uint8_t>(group)]; }

// 3 for form 15, 2 for form 14, 1 otherwise.
constexpr std::uint8_t instructionLength(std::uint8_t opcode)
{
    std::uint8_t form = formOf(opcode);
    return form == wordOperandForm ? 3 : form == byteOperandForm ? 2 : 1;
}

// The operand of the instruction that starts with [opcode]: the form itself,
// or the signed byte or little-endian word after the opcode. [byteAt] gives
// the instruction's byte at an offset (1, and 2 for the word form), so that
// the compiler's observer, the image inspector and the listing decode
// operands in this one place whatever holds the bytes.
template <class ByteAt>
constexpr std::int32_t decodeOperand(std::uint8_t opcode, ByteAt byteAt)
{
    const std::uint8_t form = formOf(opcode);
    if (form == byteOperandForm) return static_cast<std::int8_t>(byteAt(1));
    if (form == wordOperandForm) return static_cast<std::int16_t>(byteAt(1) | (byteAt(2) << 8));
    return form;
}

constexpr bool isJump(Group group)
{
    OperandShape shape = infoOf(group).shape;
    return shape == OperandShape::jumpForward || shape == OperandShape::jumpBackward;
}

// The opcode of a three-byte JMP: what a break placeholder starts with.
inline constexpr std::uint8_t wideJumpOpcode = opcodeOf(Group::JMP, wordOperandForm);
// The largest jump distance the signed 16-bit operand can carry.
inline constexpr std::int32_t maxJumpDistance = 32767;

// ---- the routine header ------------------------------------------------------

inline constexpr std::uint16_t maxShortFormParameters = 7;
inline constexpr std::uint16_t maxShortFormLocals = 14;
inline constexpr std::uint8_t longHeaderReturnsValue = 0xFF;
inline constexpr std::uint8_t longHeaderNoValue = 0xFE;
// The long form's trailer: RET 0, parameters, locals (16-bit).
inline constexpr std::uint8_t longFormTrailerBytes = 4;
// The routine header holds the parameter count in 8 bits.
inline constexpr std::uint16_t maxParameters = 255;

constexpr bool isLongRoutineHeader(std::uint8_t header) { return header >= longHeaderNoValue; }

constexpr std::uint8_t shortRoutineHeader(bool returnsValue, std::uint16_t params, std::uint16_t locals)
{
    return static_cast<std::uint8_t>((returnsValue ? 1 : 0) + params * 2 + locals * 16);
}

struct RoutineHeaderFields {
    bool returnsValue;
    std::uint8_t params;
    std::uint8_t locals;
};

// The fields of a short-form header byte.
constexpr RoutineHeaderFields decodeShortRoutineHeader(std::uint8_t header)
{
    return {(header & 1) != 0, static_cast<std::uint8_t>((header >> 1) & 7), static_cast<std::uint8_t>(header >> 4)};
}

static_assert(wideJumpOpcode == 0xAF);
static_assert(opcodeOf(Group::CALLB, byteOperandForm) == 0x1E);
static_assert(shortRoutineHeader(true, maxShortFormParameters, maxShortFormLocals) == 0xEF);

} // namespace tarvex
