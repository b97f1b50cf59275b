// tarvexc [source [image]]: compiles a device script into an image file.
#include "driver/run.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Nothing is expected to throw (file errors are reported as error lines);
    // should the C++ library still fail, for instance out of memory, the run
    // ends like any other error: one line on standard output, status 2.
    try {
        std::vector<std::string> arguments;
        for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
        return tarvex::runCompiler(arguments);
    } catch (const std::exception& failure) {
        std::cout << "Error: Internal failure (" << failure.what() << ")" << std::endl;
    } catch (...) {
        std::cout << "Error: Internal failure" << std::endl;
    }
    return 2;
}
