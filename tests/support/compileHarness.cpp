/*
 * Compiles a script inside the test process and reads the resulting image back by heap address.
 * compileText gathers the status, the diagnostic lines and the image bytes; an ImageView over
 * those bytes then decodes objects from their headers, with every access going through byte and
 * word. The view holds only a reference, so the image has to outlive it. Routine code is reached
 * from the routine object through its code object, while the list of routines comes from the image
 * inspector.
 */
#include "support/compileHarness.h"

#include "driver/compile.h"
#include "driver/diagnostics.h"
#include "inspect/imageInspector.h"
#include "support/heapFixture.h"

#include <cstdio>
#include <sstream>

namespace tarvex::testing {

Compilation compileText(const std::string& source, CompileObserver* observer, std::uint16_t pinnedBytes)
{
    Compilation result;
    std::stringbuf input(source, std::ios::in | std::ios::binary);
    CompileResult compiled = compileSource(
        &input, [&result](std::string_view line) { result.lines.emplace_back(line); }, observer, pinnedBytes);
    result.status = compiled.status;
    result.image = std::move(compiled.image);
    return result;
}

// Low byte first: the bytes 34 12 read as 0x1234. An address outside the image throws, since byte
// reads through at().
std::uint16_t ImageView::word(std::uint16_t address) const
{
    return static_cast<std::uint16_t>(byte(address) | (byte(static_cast<std::uint16_t>(address + 1)) << 8));
}

// 1 for a box or an integer object, as the heap counts them.
std::uint16_t ImageView::count(std::uint16_t object) const
{
    if (!isArrayHeader(byte(object))) return 1;
    return countOf(byte(object), [this, object](std::uint16_t offset) { return byte(static_cast<std::uint16_t>(object + offset)); });
}

std::uint16_t ImageView::data(std::uint16_t object) const
{
    return static_cast<std::uint16_t>(object + dataOffset(isLong(object)));
}

std::uint16_t ImageView::size(std::uint16_t object) const
{
    return static_cast<std::uint16_t>(headerObjectSize(byte(object), count(object)));
}

// The first data word of a routine is the address of its code object, whose element count is the
// number of code bytes.
Bytes ImageView::codeOf(std::uint16_t routine) const
{
    std::uint16_t code = word(data(routine));
    Bytes bytes;
    for (std::uint16_t i = 0; i < count(code); ++i) bytes.push_back(byte(static_cast<std::uint16_t>(data(code) + i)));
    return bytes;
}

// The routines as the image inspector finds them (through the global boxes of
// routines, since a folded constant can have a routine's shape).
std::vector<Bytes> ImageView::routineCodes() const
{
    std::vector<Bytes> codes;
    ImageInspection inspection = inspectImage(image_.data(), image_.size());
    // An image without a main routine gives an empty list, not a failure.
    if (inspection.mainRoutine == 0) return codes;
    codes.push_back(codeOf(inspection.mainRoutine));
    for (std::uint16_t routine : inspection.routines) {
        // Main is already in front, so it is skipped here to appear once.
        if (routine != inspection.mainRoutine) codes.push_back(codeOf(routine));
    }
    return codes;
}

int ImageView::freeHandles() const
{
    // Each free slot holds the address of the next one, so the walk used on the live heap works on
    // image bytes too.
    auto next = [this](std::uint16_t slot) { return word(slot); };
    return static_cast<int>(walkFreeList(word(freeHandleHeadAddress), next).size());
}

std::string hex(const Bytes& bytes)
{
    std::string out;
    char buffer[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", b);
        if (!out.empty()) out += ' ';
        out += buffer;
    }
    return out;
}

// Items are split at white space. Text that is not hexadecimal makes stoul throw, and a value
// above ff keeps its low eight bits: 1ff becomes ff.
Bytes parseHex(const std::string& text)
{
    Bytes bytes;
    std::istringstream in(text);
    std::string item;
    while (in >> item) bytes.push_back(static_cast<std::uint8_t>(std::stoul(item, nullptr, 16)));
    return bytes;
}

} // namespace tarvex::testing
