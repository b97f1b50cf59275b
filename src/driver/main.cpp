// tarvexc [source [image]]: compiles a device script into an image file.
#include "driver/run.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return tarvex::runCompiler(arguments);
}
