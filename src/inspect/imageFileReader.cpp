#include "inspect/imageFileReader.h"

#include "support/platform.h"

#include <filesystem>
#include <fstream>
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
    fs::file_status status = fs::status(pathFromUtf8(path), error);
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
    // Opened through a path built from UTF-8, so that names outside the
    // active code page open on Windows too. The stream throws nothing.
    std::ifstream file(pathFromUtf8(path), std::ios::binary);
    if (!file.is_open()) {
        contents.error = "Cannot open image file " + path;
        return contents;
    }
    // One byte more than the longest image tells a too large file from one
    // that is exactly as long as an image can be.
    contents.bytes.resize(largestImageBytes + 1);
    std::size_t filled = 0;
    // istream::read turns a failing read into the bad state, never an exception.
    while (filled < contents.bytes.size()) {
        file.read(reinterpret_cast<char*>(contents.bytes.data() + filled),
                  static_cast<std::streamsize>(contents.bytes.size() - filled));
        if (file.gcount() <= 0) break;
        filled += static_cast<std::size_t>(file.gcount());
    }
    bool failed = file.bad();
    file.close();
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
