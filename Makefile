# The two set-up commands of the README. Both are thin wrappers over CMake.
#   make run   build the compiler and compile the shipped example (examples/RUN_V07.BAS)
#   make test  build everything and run all tests, plainly and under ASan + UBSan
#   make reference  regenerate docs/reference.md and docs/reference.json
#   make windows    cross-build the Windows console programs and unit tests (mingw-w64)
#   make windows-check  run the Windows unit tests under wine and compare the
#                   Windows build with the Linux build on every script test,
#                   example and a generated corpus
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# GoogleTest's sources, built for Windows with the tests (Debian: libgtest-dev).
GTEST_SOURCE ?= /usr/src/googletest
# Generated scripts in the Windows comparison: COUNT fragment-soup scripts and
# twice as many structured programs.
WINDOWS_CORPUS ?= 300

.PHONY: run test build reference clean windows windows-check

build:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: build
	cd examples && ../build/release/tarvexc

test:
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTARVEX_CHECKS=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DTARVEX_CHECKS=ON -DTARVEX_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS)

reference: build
	build/release/tarvexref docs

windows:
	cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	      -DCMAKE_BUILD_TYPE=Release -DTARVEX_GTEST_SOURCE=$(GTEST_SOURCE)
	cmake --build build/windows -j $(JOBS)

windows-check: windows build
	tests/withWine.sh bash -c 'cd build/windows && ctest --output-on-failure && cd ../.. && \
	    tests/compareWindows.sh build/release/tarvexc build/windows $(WINDOWS_CORPUS)'

clean:
	rm -rf build
