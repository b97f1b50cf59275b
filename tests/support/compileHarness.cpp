#include "support/compileHarness.h"

#include "driver/compile.h"
#include "driver/diagnostics.h"
#include "inspect/imageInspector.h"

#include <cstdio>
#include <sstream>

namespace tarvex::testing {

Compilation compileText(const std::string& source, std::uint16_t pinnedBytes)
{
    Compilation result;
    setDiagnosticSink([&result](std::string_view line) { result.lines.emplace_back(line); });
    std::stringbuf input(source, std::ios::in | std::ios::binary);
    CompileResult compiled = compileSource(&input, pinnedBytes);
    setDiagnosticSink(nullptr);
    result.status = compiled.status;
    result.image = std::move(compiled.image);
    return result;
}

std::uint16_t ImageView::word(std::uint16_t address) const
{
    return static_cast<std::uint16_t>(byte(address) | (byte(static_cast<std::uint16_t>(address + 1)) << 8));
}

std::uint16_t ImageView::count(std::uint16_t object) const
{
    return isLong(object) ? word(static_cast<std::uint16_t>(object + 2)) : byte(static_cast<std::uint16_t>(object + 1));
}

std::uint16_t ImageView::data(std::uint16_t object) const
{
    return static_cast<std::uint16_t>(object + (isLong(object) ? 4 : 2));
}

std::uint16_t ImageView::size(std::uint16_t object) const
{
    std::uint8_t t = type(object);
    if (t == 0 || t == 11 || t == 9) return 4;
    if (t == 10) return 6;
    static const std::uint8_t elementSizes[] = {1, 2, 4, 2};
    std::uint8_t kind = byte(object) < 64 ? 3 : ((byte(object) >> 4) & 3);
    std::uint32_t n = 2u + count(object) * elementSizes[kind];
    n = (n + 1) & ~1u;
    return static_cast<std::uint16_t>(n + (isLong(object) ? 2 : 0));
}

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
    if (inspection.mainRoutine == 0) return codes;
    codes.push_back(codeOf(inspection.mainRoutine));
    for (std::uint16_t routine : inspection.routines) {
        if (routine != inspection.mainRoutine) codes.push_back(codeOf(routine));
    }
    return codes;
}

int ImageView::freeHandles() const
{
    int n = 0;
    for (std::uint16_t slot = word(512); slot != 0 && n < 14; slot = word(slot)) ++n;
    return n;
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

Bytes parseHex(const std::string& text)
{
    Bytes bytes;
    std::istringstream in(text);
    std::string item;
    while (in >> item) bytes.push_back(static_cast<std::uint8_t>(std::stoul(item, nullptr, 16)));
    return bytes;
}

} // namespace tarvex::testing
