// tarvexc [source [image]]: compiles a device script into an image file.
//
// The command line is made of file names; a single argument --help, -h or
// --version prints the usage or the version instead, but only when no file
// of that name exists, so that every command line that named a file before
// still compiles it.
#include "support/platform.h"
#include "driver/run.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr const char* usageText =
    "Usage: tarvexc [SOURCE [IMAGE]]\n"
    "Compiles a Tarvex script into the image file the device loads as its heap.\n"
    "\n"
    "  (no argument)   compile RUN_V07.BAS into RUN_V07.BIN\n"
    "  SOURCE          compile SOURCE into the name up to its first '.', upper-cased, + .BIN\n"
    "  SOURCE IMAGE    compile SOURCE into IMAGE, the name taken as it is\n"
    "  -h, --help      print this help and exit (when no file of that name exists)\n"
    "  --version       print the version and exit (when no file of that name exists)\n"
    "\n"
    "Three or more arguments compile RUN_V07.BAS into RUN_V07.BIN.\n"
    "Exit status: 0 compiled, 1 compiled with warnings, 2 error (no image written).\n"
    "Messages go to standard output; see man tarvexc for the error texts and their causes.\n";

// True when [name] is an entry of the file system (a file, a folder, even a
// dangling link): then the word is a file name, as it always was.
bool entryExists(const std::string& name)
{
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::symlink_status(tarvex::pathFromUtf8(name), error);
    return std::filesystem::exists(status) || (error && error != std::errc::no_such_file_or_directory);
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing is expected to throw (file errors are reported as error lines);
    // should the C++ library still fail, for instance out of memory, the run
    // ends like any other error: one line on standard output, status 2.
    try {
        std::vector<std::string> arguments = tarvex::commandLineArguments(argc, argv);
        if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "--version") &&
            !entryExists(arguments[0])) {
            std::cout << (arguments[0] == "--version" ? "tarvexc " TARVEX_VERSION "\n" : usageText) << std::flush;
            return 0;
        }
        return tarvex::runCompiler(arguments);
    } catch (const std::exception& failure) {
        std::cout << "Error: Internal failure (" << failure.what() << ")" << std::endl;
    } catch (...) {
        std::cout << "Error: Internal failure" << std::endl;
    }
    return 2;
}
