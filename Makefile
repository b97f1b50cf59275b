# The two set-up commands of the README, and the fuzzers. Thin wrappers over CMake.
#   make run   build the compiler and compile the shipped example (examples/RUN_V07.BAS)
#   make test  build everything and run all tests: Debug, Debug under ASan + UBSan, and Release
#              (the optimiser finds warnings the Debug build does not); warnings are errors
#   make fuzz  build the libFuzzer targets with clang and run each for FUZZ_SECONDS
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# make test WERROR=OFF keeps warnings as warnings (for a compiler newer than CI's).
WERROR ?= ON

.PHONY: run test build clean

build:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: build
	cd examples && ../build/release/tarvexc

test:
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTARVEX_CHECKS=ON -DTARVEX_WERROR=$(WERROR)
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DTARVEX_CHECKS=ON -DTARVEX_SANITIZE=ON -DTARVEX_WERROR=$(WERROR)
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build/release-test -DCMAKE_BUILD_TYPE=Release -DTARVEX_WERROR=$(WERROR)
	cmake --build build/release-test -j $(JOBS)
	cd build/release-test && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build
