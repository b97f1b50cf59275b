#include "driver/run.h"

#include "driver/compile.h"
#include "driver/diagnostics.h"
#include "driver/platform.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tarvex {

namespace fs = std::filesystem;

std::string deriveImageName(std::string_view source)
{
    std::string image;
    for (char c : source) {
        if (c == '.') break;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        image.push_back(c);
    }
    image += ".BIN";
    return image;
}

namespace {

int fail(const DiagnosticSink& diagnostics, const std::string& line)
{
    diagnostics(line);
    return compileFailed;
}

// True when both names lead to one existing file.
bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    bool same = fs::equivalent(pathFromUtf8(a), pathFromUtf8(b), error);
    return !error && same;
}

// Writes [bytes] to a temporary file beside [target] and renames it over the
// target only once it is complete, so a failed write never leaves a
// truncated image behind, nor destroys an older one.
bool writeImageFile(const std::string& target, const std::vector<std::uint8_t>& bytes)
{
    fs::path targetPath = pathFromUtf8(target);
    fs::path temporary;
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = targetPath;
        temporary += ".tmp" + std::to_string(attempt);
        if (!fs::exists(temporary, error) && !error) break;
        temporary.clear();
    }
    if (temporary.empty()) return false;

    bool written = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            out.flush();
            written = static_cast<bool>(out);
            out.close();
            written = written && !out.fail();
        }
    }
    if (written && !fs::is_directory(targetPath, error)) {
        fs::rename(temporary, targetPath, error);
        if (!error) return true;
    }
    fs::remove(temporary, error);
    return false;
}

} // namespace

int runCompiler(const std::vector<std::string>& arguments, const DiagnosticSink& diagnostics)
{
    std::string source = defaultSourceName;
    std::string image;
    if (arguments.size() == 1 || arguments.size() == 2) source = arguments[0];
    image = arguments.size() == 2 ? arguments[1] : deriveImageName(source);

    std::error_code error;
    std::ifstream input;
    if (!fs::is_directory(pathFromUtf8(source), error)) input.open(pathFromUtf8(source), std::ios::binary);
    if (!input.is_open()) return fail(diagnostics, "Error: Cannot open source file " + source);
    if (sameFile(source, image)) return fail(diagnostics, "Error: Image file would overwrite the source file " + source);

    CompileResult result = compileSource(input.rdbuf(), diagnostics);
    input.close();
    if (result.status == compileFailed) return compileFailed;
    if (!writeImageFile(image, result.image)) return fail(diagnostics, "Error: Cannot write image file " + image);
    return result.status;
}

} // namespace tarvex
