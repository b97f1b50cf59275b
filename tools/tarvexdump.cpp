// tarvexdump: shows what the compiler made of a script.
//
//   tarvexdump [--code] IMAGE
//   tarvexdump --source SCRIPT IMAGE
//
// Reads the image file, checks its framing and heap, and prints the listing
// (framing, heap header, handle slots, objects, disassembled routines) or,
// with --code, each routine's code buffer as one line of hex, the main
// routine first. With --source, compiles SCRIPT again and, when it gives the
// very same image, lists the routines annotated from it (names, labels,
// source lines); otherwise says so and prints the plain listing. Everything
// goes to standard output. Exit status 0 for a valid image, 2 for a faulty
// one, a script that is not the image's source, a file that cannot be read
// or a usage error.
#include "inspect/annotatedListing.h"
#include "inspect/imageInspector.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Reads a whole file; false when it cannot be opened or read. Reads through
// istream::read, which turns a failing read (a folder opens, but reading it
// fails) into the stream's bad state instead of an exception.
bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, const char* what)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cout << "Error: Cannot open " << what << " file " << path << std::endl;
        return false;
    }
    char chunk[4096];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0)
        bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    if (file.bad()) {
        std::cout << "Error: Cannot read " << what << " file " << path << std::endl;
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bool codeOnly = false;
    bool withSource = false;
    std::string scriptPath;
    std::string path;
    int paths = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--code") {
            codeOnly = true;
        } else if (arg == "--source" && i + 1 < argc && !withSource) {
            withSource = true;
            scriptPath = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            paths = -1;
            break;
        } else {
            path = arg;
            ++paths;
        }
    }
    if (paths != 1 || (withSource && codeOnly)) {
        std::cout << "Usage: tarvexdump [--code] IMAGE" << std::endl;
        if (withSource) std::cout << "       tarvexdump --source SCRIPT IMAGE" << std::endl;
        return 2;
    }
    std::vector<std::uint8_t> bytes;
    if (!readFile(path, bytes, "image")) return 2;
    int status = 0;
    if (withSource) {
        std::vector<std::uint8_t> script;
        if (!readFile(scriptPath, script, "source")) return 2;
        std::string text(script.begin(), script.end());
        status = tarvex::dumpAnnotatedImage(bytes.data(), bytes.size(), text, scriptPath, std::cout);
    } else {
        status = tarvex::dumpImage(bytes.data(), bytes.size(), codeOnly, std::cout);
    }
    std::cout.flush();
    return status;
}
