# The two set-up commands of the README. Both are thin wrappers over CMake.
#   make run   build the compiler and compile the shipped example (examples/RUN_V07.BAS)
#   make test  build everything and run all tests, plainly and under ASan + UBSan;
#              both builds check every collection against the reference collector
#   make reference  regenerate docs/reference.md, docs/reference.json and the
#                   editors' TextMate grammar
#   make install    install the programs, man pages, reference and completion
#                   under PREFIX (default /usr/local)
#   make package    build the Debian package build/release/tarvexc_<version>_<arch>.deb
# Knobs: JOBS (parallel build jobs), BUILD_TYPE (of build/release), PREFIX.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD_TYPE ?= Release
PREFIX ?= /usr/local

.PHONY: run test build reference install package clean

build:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTARVEX_BUILD_TESTS=OFF
	cmake --build build/release -j $(JOBS)

# tarvexc itself prints nothing on success; the last line says what happened.
run: build
	@cd examples && ../build/release/tarvexc; status=$$?; \
	if [ $$status -le 1 ]; then \
	  size=$$(wc -c < RUN_V07.BIN | tr -d ' '); \
	  if ../build/release/tarvexdump RUN_V07.BIN > /dev/null; then check="a valid image"; else check="an INVALID image"; fi; \
	  echo "Compiled examples/RUN_V07.BAS into examples/RUN_V07.BIN: $$size bytes, $$check (tarvexdump). The programs are in build/release/."; \
	else \
	  echo "examples/RUN_V07.BAS did not compile (exit status $$status); no image written."; \
	fi; \
	exit $$status

install: build
	cmake --install build/release --prefix $(PREFIX)

package: build
	cd build/release && cpack

test:
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTARVEX_CHECKS=ON -DTARVEX_SHADOW_GC=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DTARVEX_CHECKS=ON -DTARVEX_SHADOW_GC=ON -DTARVEX_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS)

reference: build
	build/release/tarvexref docs
	build/release/tarvexref --textmate editors/vscode/syntaxes/tarvex.tmLanguage.json

clean:
	rm -rf build
