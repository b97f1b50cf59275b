// The image inspector behind tarvexdump: reads an image file's bytes, checks
// the framing and the heap inside it, lists every object and disassembles
// every routine object.
//
// The inspector works on its own copy of the image bytes and never touches
// the process-wide heap. Nothing in the file is trusted: every size, count,
// address and operand is checked against the bytes that are actually there
// before it is used, so a damaged or hostile file gives fault messages and
// never a read outside the buffer, a crash or a hang.
//
// Listing, for the main program `print "hello"` followed by `x = 5`:
//
//   image: 78 bytes
//     length       78 = 48 + heapUsed 30                    ok
//     ...
//   routine @552 (main)
//     header 0x01: returns a value, 0 parameters, 0 locals, short form
//           1  51        PUSHC   1  ; "hello"
//           2  71        PUSHI   1
//           3  1e 2a     CALLB   print
//           5  75        PUSHI   5
//           6  92        STOREG  2
//   image is valid
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace tarvex {

// One object found by walking the object area.
struct ImageObject {
    std::uint16_t address = 0;
    std::uint8_t header = 0;
    std::uint8_t type = 0;
    std::uint16_t count = 0;
    std::uint16_t objectSize = 0;
    std::uint16_t blockSize = 0;
    std::uint16_t dataStart = 0;
    bool isArray = false;
    std::uint8_t elementSize = 0;
};

// What the framing fields of an image hold.
struct ImageFraming {
    std::size_t length = 0;
    std::uint16_t version = 0;
    std::uint32_t formatWord = 0;
    std::uint16_t root = 0;
    std::uint16_t heapUsed = 0;
    std::uint32_t magic = 0;
    std::uint32_t storedCrc = 0;
    std::uint32_t computedCrc = 0;
    // Which fields could be read at all (a short file lacks some).
    bool hasVersion = false;
    bool hasFormatWord = false;
    bool hasRoot = false;
    bool hasHeapUsed = false;
    bool hasTrailer = false;
};

// The result of inspecting one image. Faults are plain sentences; an image
// is valid exactly when there are none.
struct ImageInspection {
    ImageFraming framing;
    // The heap bytes from address 512 on (32 + heapUsed bytes), present only
    // when the file length matches the heapUsed field.
    std::vector<std::uint8_t> heapBytes;
    bool heapReadable = false;
    std::vector<ImageObject> objects;
    // Addresses of the routine objects in address order, and the main one
    // (the root's object), 0 when the root does not name a routine.
    std::vector<std::uint16_t> routines;
    std::uint16_t mainRoutine = 0;
    std::vector<std::string> faults;

    bool valid() const { return faults.empty(); }
};

// Checks the image in [data, data + size) and walks its heap. Faults of the
// bytecode (operands, jump targets) are collected as well.
ImageInspection inspectImage(const std::uint8_t* data, std::size_t size);

// The index in inspection.objects of the object at [address], or -1.
int findObject(const ImageInspection& inspection, std::uint16_t address);

// The full listing: framing, heap header and handle slots, objects, every
// routine disassembled, then the faults and a closing verdict line.
void printListing(const ImageInspection& inspection, std::ostream& out);

// One instruction of a routine as the disassembly shows it.
struct ListedInstruction {
    std::uint16_t offset = 0;
    std::vector<std::uint8_t> bytes;
    std::string mnemonic;  // the instruction group's name: "PUSHC", "JMPF"
    // The operand as the listing shows it: a number, a built-in's name
    // ("print", "indexRead"), a jump's target offset, or "(truncated)".
    std::string operand;
    // What a PUSHC pushes ("\"hi\"", "100000"); empty for other instructions.
    std::string note;
    // The check the instruction fails, empty when it passes.
    std::string fault;
};

// Adds to a routine's disassembly what the image alone cannot tell (names,
// labels, source lines). Every text it gives is whole lines, each ending
// with a line end.
class RoutineAnnotator {
public:
    virtual ~RoutineAnnotator() = default;
    // Lines between the header line and the first instruction.
    virtual std::string afterHeader() { return {}; }
    // Lines before [instruction].
    virtual std::string before(const ListedInstruction& /*instruction*/) { return {}; }
    // What follows "; " after the operand; nothing when empty. The plain
    // disassembly shows the note.
    virtual std::string comment(const ListedInstruction& instruction) { return instruction.note; }
    // Lines after the last instruction (before a long form's trailer line).
    virtual std::string atEnd() { return {}; }
};

// The disassembly of the routine object at [address]: its header line, then
// one instruction a line ("offset  raw bytes  MNEMONIC operand"), then the
// long form's trailer. Faults met on the way are shown as "; fault: ..."
// lines. An [annotator] adds its lines and comments. Gives an empty string
// when [address] is no routine object.
std::string dumpRoutine(const ImageInspection& inspection, std::uint16_t address,
                        RoutineAnnotator* annotator = nullptr);

// The instructions of the routine object at [address] in code order, as
// dumpRoutine lists them (a long form's trailer RET 0 included, its data
// bytes not). Empty when [address] is no routine object or its header cannot
// be read.
std::vector<ListedInstruction> listRoutine(const ImageInspection& inspection, std::uint16_t address);

// The routine object held by the global box at element [element] of the
// routine object at [routine]; 0 when that element is no box or its box
// holds no routine.
std::uint16_t routineInBox(const ImageInspection& inspection, std::uint16_t routine, std::uint16_t element);

// The number of bytes in the code buffer of the routine object at [address]
// (header byte, instructions and trailer); 0 when [address] is no routine.
std::size_t routineCodeSize(const ImageInspection& inspection, std::uint16_t address);

// The code buffer of the routine object at [address] as lower-case hex bytes
// separated by single blanks (header byte, instructions and trailer).
std::string routineCodeHex(const ImageInspection& inspection, std::uint16_t address);

// The whole tool on the bytes of one image file: the listing (or, with
// [codeOnly], one hex line per routine, the main routine first, then the
// others in address order) on [out]. A faulty image prints its faults as
// "Fault: ..." lines (with codeOnly instead of the code lines). Gives the
// exit status: 0 for a valid image, 2 for any fault.
int dumpImage(const std::uint8_t* data, std::size_t size, bool codeOnly, std::ostream& out);

} // namespace tarvex
