// Test support: one in-process compilation with its output captured, and a
// reader of the objects and routines in the image it wrote.
#pragma once

#include "heap/heap.h"
#include "heap/imageFormat.h"
#include "heap/objectFormat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex {
class CompileObserver;
}

namespace tarvex::testing {

using Bytes = std::vector<std::uint8_t>;

struct Compilation {
    int status = 0;
    std::vector<std::string> lines;
    Bytes image;
};

// Compiles [source] (the bytes of a script file) through the driver's library
// call, capturing every diagnostic line; [observer], when given, is attached;
// [pinnedBytes] of the object area are taken before the script's own work
// (see compileSource).
Compilation compileText(const std::string& source, CompileObserver* observer = nullptr, std::uint16_t pinnedBytes = 0);

// Reads objects and routines back from image bytes (heap address a is image
// byte imageHeapOffset + a - heapBase), decoding headers by objectFormat.h.
// The final compaction leaves no spare room, so every block is exactly its
// object.
class ImageView {
public:
    explicit ImageView(const Bytes& image) : image_(image) {}

    std::uint8_t byte(std::uint16_t address) const { return image_.at(imageHeapOffset + address - heapBase); }
    std::uint16_t word(std::uint16_t address) const;
    std::uint16_t root() const
    {
        return static_cast<std::uint16_t>(image_.at(imageRootOffset) | (image_.at(imageRootOffset + 1) << 8));
    }
    std::uint16_t heapUsed() const { return word(heapUsedAddress); }

    std::uint8_t type(std::uint16_t object) const { return headerType(byte(object)); }
    bool isLong(std::uint16_t object) const { return isLongFormHeader(byte(object)); }
    std::uint16_t count(std::uint16_t object) const;
    std::uint16_t data(std::uint16_t object) const;
    std::uint16_t size(std::uint16_t object) const;

    std::uint16_t mainRoutine() const { return word(root()); }
    Bytes codeOf(std::uint16_t routine) const;
    // Main first, then every other routine (reached through the global boxes
    // of routines) in address order.
    std::vector<Bytes> routineCodes() const;
    // Free handle slots (the root holds the only used one when no Ref leaked).
    int freeHandles() const;

private:
    const Bytes& image_;
};

// "01 71 af" style rendering, lower-case hex; and back.
std::string hex(const Bytes& bytes);
Bytes parseHex(const std::string& text);

} // namespace tarvex::testing
