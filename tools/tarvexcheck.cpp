// tarvexcheck [--json] [--disable=CODE,...] FILE...: checks scripts without
// writing images (src/check/checkCommand.h).
#include "check/checkCommand.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return tarvex::runCheckCommand(arguments, std::cout, std::cerr);
}
