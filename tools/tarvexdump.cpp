// tarvexdump: shows what the compiler made of a script.
//
//   tarvexdump [--code] IMAGE
//
// Reads the image file, checks its framing and heap, and prints the listing
// (framing, heap header, handle slots, objects, disassembled routines) or,
// with --code, each routine's code buffer as one line of hex, the main
// routine first. Everything goes to standard output. Exit status 0 for a
// valid image, 2 for a faulty one, a file that cannot be read (a folder, a
// device, more bytes than any image has) or a usage error.
#include "inspect/imageFileReader.h"
#include "inspect/imageInspector.h"
#include "support/platform.h"

#include <exception>
#include <iostream>
#include <string>

namespace {

int dump(int argc, char** argv)
{
    bool codeOnly = false;
    std::string path;
    int paths = 0;
    for (const std::string& arg : tarvex::commandLineArguments(argc, argv)) {
        if (arg == "--code") {
            codeOnly = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            paths = -1;
            break;
        } else {
            path = arg;
            ++paths;
        }
    }
    if (paths != 1) {
        std::cout << "Usage: tarvexdump [--code] IMAGE" << std::endl;
        return 2;
    }
    tarvex::ImageFileContents file = tarvex::readImageFile(path);
    if (!file.ok()) {
        std::cout << "Error: " << file.error << std::endl;
        return 2;
    }
    int status = tarvex::dumpImage(file.bytes.data(), file.bytes.size(), codeOnly, std::cout);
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
