// tarvexc [source [image]]: compiles a device script into an image file.
#include "driver/platform.h"
#include "driver/run.h"

int main(int argc, char** argv)
{
    return tarvex::runCompiler(tarvex::commandLineArguments(argc, argv));
}
