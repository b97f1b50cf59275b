// tarvexdump: shows what the compiler made of a script.
//
//   tarvexdump [--code] IMAGE
//   tarvexdump --source SCRIPT IMAGE
//   tarvexdump --summary IMAGE
//   tarvexdump --help | --version
//
// Reads the image file, checks its framing and heap, and prints the listing
// (framing, heap header, handle slots, objects, disassembled routines) or,
// with --code, each routine's code buffer as one line of hex, the main
// routine first. With --source, compiles SCRIPT again and, when it gives the
// very same image, lists the routines annotated from it (names, labels,
// source lines); otherwise says so and prints the plain listing. With
// --summary, prints one line: the image's size, the share of the device's
// heap it fills, its routines and the largest one. Everything
// goes to standard output. Exit status 0 for a valid image, 2 for a faulty
// one, a script that is not the image's source, a file that cannot be read
// (a folder, a device, more bytes than any image has) or a usage error.
#include "inspect/annotatedListing.h"
#include "inspect/imageFileReader.h"
#include "inspect/imageInspector.h"
#include "inspect/imageSummary.h"
#include "support/platform.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* usageText =
    "Usage: tarvexdump [--code] IMAGE\n"
    "       tarvexdump --source SCRIPT IMAGE\n"
    "       tarvexdump --summary IMAGE\n"
    "Checks an image file and lists its heap, objects and routines.\n"
    "\n"
    "  --code           print each routine's bytecode as one line of hex, the main routine first\n"
    "  --source SCRIPT  list the routines annotated from SCRIPT, the script the image was compiled from\n"
    "  --summary        print one line: size, share of the 64512-byte heap, routines, the largest one\n"
    "  -h, --help       print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Exit status: 0 valid image, 2 faulty image, unreadable file, other script or usage error.\n";

// Reads a whole script; false, with the error line printed, when it cannot
// be opened or read.
bool readScript(const std::string& path, std::string& text)
{
    switch (tarvex::readWholeFile(path, text)) {
    case tarvex::FileRead::ok:
        return true;
    case tarvex::FileRead::cannotOpen:
        std::cout << "Error: Cannot open source file " << path << std::endl;
        return false;
    case tarvex::FileRead::cannotRead:
        break;
    }
    std::cout << "Error: Cannot read source file " << path << std::endl;
    return false;
}

int dump(int argc, char** argv)
{
    bool codeOnly = false;
    bool summaryOnly = false;
    bool withSource = false;
    std::string scriptPath;
    std::string path;
    int paths = 0;
    std::vector<std::string> arguments = tarvex::commandLineArguments(argc, argv);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << usageText;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "tarvexdump " TARVEX_VERSION "\n";
            return 0;
        }
        if (arg == "--code") {
            codeOnly = true;
        } else if (arg == "--summary") {
            summaryOnly = true;
        } else if (arg == "--source" && i + 1 < arguments.size() && !withSource) {
            withSource = true;
            scriptPath = arguments[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            paths = -1;
            break;
        } else {
            path = arg;
            ++paths;
        }
    }
    if (paths != 1 || int(withSource) + int(codeOnly) + int(summaryOnly) > 1) {
        std::cout << "Usage: tarvexdump [--code] IMAGE" << std::endl;
        if (withSource) std::cout << "       tarvexdump --source SCRIPT IMAGE" << std::endl;
        if (summaryOnly) std::cout << "       tarvexdump --summary IMAGE" << std::endl;
        return 2;
    }
    tarvex::ImageFileContents file = tarvex::readImageFile(path);
    if (!file.ok()) {
        std::cout << "Error: " << file.error << std::endl;
        return 2;
    }
    int status = 0;
    if (summaryOnly) {
        tarvex::ImageInspection inspection = tarvex::inspectImage(file.bytes.data(), file.bytes.size());
        if (!inspection.valid()) {
            std::cout << path << ": not a valid image (" << inspection.faults.size()
                      << (inspection.faults.size() == 1 ? " fault" : " faults") << "; tarvexdump " << path
                      << " lists them)" << std::endl;
            return 2;
        }
        std::cout << path << ": " << tarvex::summaryLine(tarvex::summarizeImage(inspection)) << std::endl;
        return 0;
    }
    if (withSource) {
        std::string script;
        if (!readScript(scriptPath, script)) return 2;
        status = tarvex::dumpAnnotatedImage(file.bytes.data(), file.bytes.size(), script, scriptPath, std::cout);
    } else {
        status = tarvex::dumpImage(file.bytes.data(), file.bytes.size(), codeOnly, std::cout);
    }
    std::cout.flush();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // The inspector reports faults as lines and throws nothing of its own;
    // a failure of the C++ library (out of memory) still ends in one error
    // line and status 2, never in an abort.
    try {
        return dump(argc, argv);
    } catch (const std::exception& failure) {
        std::cout << "Error: Internal failure (" << failure.what() << ")" << std::endl;
    } catch (...) {
        std::cout << "Error: Internal failure" << std::endl;
    }
    return 2;
}
