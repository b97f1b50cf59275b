#include "driver/run.h"

#include "driver/compile.h"
#include "driver/diagnostics.h"
#include "driver/imageFile.h"
#include "support/platform.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <new>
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

#if defined(_WIN32)
constexpr const char* pathSeparators = "/\\";
#else
constexpr const char* pathSeparators = "/";
#endif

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

// The extension of the file name in [name]: what follows the last "." of its
// last part, empty when there is none (".bas" alone is a name, not an
// extension).
std::string_view extensionOf(std::string_view name)
{
    std::size_t start = name.find_last_of(pathSeparators);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot <= start) return {};
    return name.substr(dot + 1);
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// True when [image] names an existing file with the extension of [source]
// (a.bas and B.BAS alike): most likely another script, given by a user who
// meant to compile two. Any other existing file is an image to replace.
bool wouldOverwriteAScript(const std::string& source, const std::string& image)
{
    std::string_view extension = extensionOf(source);
    if (extension.empty() || !equalIgnoringCase(extension, extensionOf(image))) return false;
    std::error_code error;
    return fs::is_regular_file(pathFromUtf8(image), error);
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
    errno = 0;
    if (!fs::is_directory(pathFromUtf8(source), error)) input.open(pathFromUtf8(source), std::ios::binary);
    if (!input.is_open()) {
        // Opening allocates (the C library's file structure): when that is
        // what failed, the file is not at fault, and the run ends with the
        // internal-failure line like any other allocation failure.
        if (errno == ENOMEM) throw std::bad_alloc();
        return fail(diagnostics, "Error: Cannot open source file " + source);
    }
    if (sameFile(source, image)) return fail(diagnostics, "Error: Image file would overwrite the source file " + source);
    if (arguments.size() == 2 && wouldOverwriteAScript(source, image))
        return fail(diagnostics, "Error: Image file would overwrite a source file " + image);

    CompileResult result = compileSource(input.rdbuf(), diagnostics);
    input.close();
    if (result.status == compileFailed) return compileFailed;
    if (!writeImageFile(image, result.image)) return fail(diagnostics, "Error: Cannot write image file " + image);
    return result.status;
}

} // namespace tarvex
