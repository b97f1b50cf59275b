# The two set-up commands of the README. Both are thin wrappers over CMake.
#   make run   build the compiler and compile the shipped example (examples/RUN_V07.BAS)
#   make test  build everything and run all tests, plainly and under ASan + UBSan
#   make reference  regenerate docs/reference.md, docs/reference.json and the
#                   editors' TextMate grammar
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test build reference clean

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
	build/release/tarvexref --textmate editors/vscode/syntaxes/tarvex.tmLanguage.json

clean:
	rm -rf build
