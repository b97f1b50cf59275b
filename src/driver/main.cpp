// tarvexc [source [image]]: compiles a device script into an image file.
#include "support/platform.h"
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
        return tarvex::runCompiler(tarvex::commandLineArguments(argc, argv));
    } catch (const std::exception& failure) {
        std::cout << "Error: Internal failure (" << failure.what() << ")" << std::endl;
    } catch (...) {
        std::cout << "Error: Internal failure" << std::endl;
    }
    return 2;
}
