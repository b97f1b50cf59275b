// tarvexdump: shows what the compiler made of a script.
//
//   tarvexdump [--code] IMAGE
//
// Reads the image file, checks its framing and heap, and prints the listing
// (framing, heap header, handle slots, objects, disassembled routines) or,
// with --code, each routine's code buffer as one line of hex, the main
// routine first. Everything goes to standard output. Exit status 0 for a
// valid image, 2 for a faulty one, a file that cannot be read or a usage
// error.
#include "driver/platform.h"
#include "inspect/imageInspector.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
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
    std::ifstream file(tarvex::pathFromUtf8(path), std::ios::binary);
    if (!file) {
        std::cout << "Error: Cannot open image file " << path << std::endl;
        return 2;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        std::cout << "Error: Cannot read image file " << path << std::endl;
        return 2;
    }
    int status = tarvex::dumpImage(bytes.data(), bytes.size(), codeOnly, std::cout);
    std::cout.flush();
    return status;
}
