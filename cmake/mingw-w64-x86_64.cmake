# Cross build of the Windows console programs (64-bit) with Debian's mingw-w64
# compiler, package g++-mingw-w64-x86-64:
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The C and C++ runtimes are linked in statically, so each .exe runs on its
# own without DLLs beside it. Where wine is installed, ctest runs the test
# programs through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVEX_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model has the whole C++ thread library; either works.
find_program(CMAKE_CXX_COMPILER NAMES ${TARVEX_MINGW_TRIPLE}-g++-posix ${TARVEX_MINGW_TRIPLE}-g++)
find_program(CMAKE_C_COMPILER NAMES ${TARVEX_MINGW_TRIPLE}-gcc-posix ${TARVEX_MINGW_TRIPLE}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${TARVEX_MINGW_TRIPLE}-windres)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_RC_COMPILER)
  message(FATAL_ERROR "no mingw-w64 cross compiler: install g++-mingw-w64-x86-64")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TARVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Console subsystem; static C, C++ and thread runtimes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mconsole -static -static-libgcc -static-libstdc++")

find_program(TARVEX_WINE NAMES wine)
if(TARVEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVEX_WINE})
endif()
