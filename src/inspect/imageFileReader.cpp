#include "inspect/imageFileReader.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tarvex {

namespace fs = std::filesystem;

namespace {

// A file the inspector may read: a regular file or a FIFO. Anything else, or
// a name whose status cannot be read (other than a missing one, which the
// open reports), is refused.
bool readableKind(const std::string& path, bool& missing)
{
    std::error_code error;
    fs::file_status status = fs::status(fs::path(path), error);
    missing = status.type() == fs::file_type::not_found;
    return status.type() == fs::file_type::regular || status.type() == fs::file_type::fifo;
}

} // namespace

ImageFileContents readImageFile(const std::string& path)
{
    ImageFileContents contents;
    bool missing = false;
    if (!readableKind(path, missing)) {
        contents.error = (missing ? "Cannot open image file " : "Cannot read image file ") + path;
        return contents;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        contents.error = "Cannot open image file " + path;
        return contents;
    }
    // One byte more than the longest image tells a too large file from one
    // that is exactly as long as an image can be.
    contents.bytes.resize(largestImageBytes + 1);
    std::size_t filled = 0;
    while (filled < contents.bytes.size()) {
        std::size_t n = std::fread(contents.bytes.data() + filled, 1, contents.bytes.size() - filled, file);
        if (n == 0) break;
        filled += n;
    }
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    contents.bytes.resize(filled);
    if (failed) {
        contents.error = "Cannot read image file " + path;
    } else if (filled > largestImageBytes) {
        contents.error = "Image file too large " + path;
    }
    if (!contents.ok()) contents.bytes.clear();
    return contents;
}

} // namespace tarvex
