# The two set-up commands of the README, and the fuzzers. Thin wrappers over CMake.
#   make run   build the compiler and compile the shipped example (examples/RUN_V07.BAS)
#   make test  build everything and run all tests: Debug, Debug under ASan + UBSan, and Release
#              (the optimiser finds warnings the Debug build does not); warnings are errors, and
#              the Debug builds check every collection against the reference collector
#   make fuzz  build the libFuzzer targets with clang and run each for FUZZ_SECONDS
#              (the checker, language server, simulator and debug adapter targets for FUZZ_MORE_SECONDS)
#   make reference  regenerate docs/reference.md, docs/reference.json, the
#                   editors' TextMate grammar and the Vim runtime files
#   make install    install the programs, man pages, reference and completion
#                   under PREFIX (default /usr/local)
#   make package    build the Debian package build/release/tarvexc_<version>_<arch>.deb
#   make vsix       package the VS Code extension (npm ci, then @vscode/vsce as
#                   locked in editors/vscode): editors/vscode/tarvex-script-<version>.vsix,
#                   which make package then ships
#   make windows    cross-build the Windows console programs and unit tests (mingw-w64)
#   make playground  build the browser playground into build/playground/site
#                   (WebAssembly with Emscripten; serve the folder with any
#                   static file server)
#   make playground-check  build the playground and the native tools, then
#                   compare the two builds on every script test and example,
#                   the page's highlighting with the editors' tokenizer, and
#                   test the page in headless Chromium
#   make windows-check  run the Windows unit tests under wine, compare the
#                   Windows build with the Linux build on every script test,
#                   example and a generated corpus, and run tarvexrun's golden
#                   runs (tests/run) with the Windows programs
# Knobs: JOBS (parallel build jobs), BUILD_TYPE (of build/release), PREFIX, WERROR, FUZZ_SECONDS.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD_TYPE ?= Release
PREFIX ?= /usr/local
# make test WERROR=OFF keeps warnings as warnings (for a compiler newer than CI's).
WERROR ?= ON

# make fuzz: seconds each target runs, and the compiler (libFuzzer comes with clang).
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++
# A run slower than FUZZ_TIMEOUT seconds under the sanitizers counts as a
# finding (an unterminated string at the end of a file, which fills the heap
# one byte at a time, was the slowest input and now takes well under that).
FUZZ_TIMEOUT ?= 2
FUZZ_OPTIONS = -max_total_time=$(FUZZ_SECONDS) -timeout=$(FUZZ_TIMEOUT) -print_final_stats=1
# The checker's, the language server's, the simulator's and the debug
# adapter's targets run FUZZ_MORE_SECONDS each.
# Their time limit per input is twice the others': the checker runs each
# input twice, and the server both diagnoses a script and answers requests.
FUZZ_MORE_SECONDS ?= 30
FUZZ_MORE_TIMEOUT ?= 4
FUZZ_MORE_OPTIONS = -max_total_time=$(FUZZ_MORE_SECONDS) -timeout=$(FUZZ_MORE_TIMEOUT) -print_final_stats=1
# Images run to 64,528 bytes: libFuzzer would otherwise take its length limit
# from the largest seed.
FUZZ_IMAGE_MAX_LEN ?= 65536

# GoogleTest's sources, built for Windows with the tests (Debian: libgtest-dev).
GTEST_SOURCE ?= /usr/src/googletest
# Generated scripts in the Windows comparison: COUNT fragment-soup scripts and
# twice as many structured programs.
WINDOWS_CORPUS ?= 300

.PHONY: run test build fuzz reference install package vsix clean windows windows-check playground playground-check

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
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTARVEX_CHECKS=ON -DTARVEX_SHADOW_GC=ON -DTARVEX_WERROR=$(WERROR)
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DTARVEX_CHECKS=ON -DTARVEX_SHADOW_GC=ON -DTARVEX_SANITIZE=ON -DTARVEX_WERROR=$(WERROR)
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build/release-test -DCMAKE_BUILD_TYPE=Release -DTARVEX_WERROR=$(WERROR)
	cmake --build build/release-test -j $(JOBS)
	cd build/release-test && ctest --output-on-failure -j $(JOBS)

# The script targets (compile, checker) start from the script tests, the
# examples and the kept findings, the image target from the images the scripts
# compile to and from images near the largest size (a generated script of
# long strings), the language server's from its kept findings, the device
# model's from the shipped device models and its kept findings, the model
# run's (bytes that pick a model) from its kept findings; new corpus entries
# go to build/fuzz-corpus, findings to build/fuzz-findings.
fuzz:
	cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARVEX_CHECKS=ON -DTARVEX_SANITIZE=ON -DTARVEX_BUILD_FUZZ=ON -DTARVEX_BUILD_TESTS=OFF
	cmake --build build/fuzz -j $(JOBS) --target compileFuzz imageFuzz checkFuzz lsFuzz \
	  modelFuzz runFuzz dapFuzz tarvexc
	rm -rf build/fuzz-seeds build/fuzz-model-seeds && mkdir -p build/fuzz-seeds build/fuzz-model-seeds \
	  build/fuzz-corpus/compile build/fuzz-corpus/image build/fuzz-corpus/check build/fuzz-corpus/ls \
	  build/fuzz-corpus/model build/fuzz-corpus/run build/fuzz-corpus/dap build/fuzz-findings
	cp examples/*.model.json tests/run/*.model.json build/fuzz-model-seeds/
	n=0; for script in $$(find tests/scripts examples -type f -iname '*.bas' | sort); do \
	  n=$$((n + 1)); build/fuzz/tarvexc "$$script" build/fuzz-seeds/$$n.bin > /dev/null || true; done
	for n in 100 300 465; do \
	  awk -v n=$$n 'BEGIN { print "#Tarvex 2, v07"; for (i = 0; i < n; i++) printf "text%d = \"%0100d\"\n", i, i }' \
	    > build/fuzz-seeds/long$$n.bas; \
	  build/fuzz/tarvexc build/fuzz-seeds/long$$n.bas build/fuzz-seeds/long$$n.bin > /dev/null || true; \
	  rm build/fuzz-seeds/long$$n.bas; done
	build/fuzz/compileFuzz $(FUZZ_OPTIONS) -artifact_prefix=build/fuzz-findings/compile- \
	  build/fuzz-corpus/compile tests/fuzz-regressions/compile tests/scripts examples
	build/fuzz/imageFuzz $(FUZZ_OPTIONS) -max_len=$(FUZZ_IMAGE_MAX_LEN) -artifact_prefix=build/fuzz-findings/image- \
	  build/fuzz-corpus/image tests/fuzz-regressions/image build/fuzz-seeds
	build/fuzz/checkFuzz $(FUZZ_MORE_OPTIONS) -artifact_prefix=build/fuzz-findings/check- \
	  build/fuzz-corpus/check tests/fuzz-regressions/check tests/scripts examples
	build/fuzz/lsFuzz $(FUZZ_MORE_OPTIONS) -artifact_prefix=build/fuzz-findings/ls- \
	  build/fuzz-corpus/ls tests/fuzz-regressions/ls
	build/fuzz/modelFuzz $(FUZZ_MORE_OPTIONS) -dict=fuzz/deviceModel.dict -artifact_prefix=build/fuzz-findings/model- \
	  build/fuzz-corpus/model tests/fuzz-regressions/model build/fuzz-model-seeds
	build/fuzz/runFuzz $(FUZZ_MORE_OPTIONS) -artifact_prefix=build/fuzz-findings/run- \
	  build/fuzz-corpus/run tests/fuzz-regressions/run
	build/fuzz/dapFuzz $(FUZZ_MORE_OPTIONS) -artifact_prefix=build/fuzz-findings/dap- \
	  build/fuzz-corpus/dap tests/fuzz-regressions/dap

reference: build
	build/release/tarvexref docs
	build/release/tarvexref --textmate editors/vscode/syntaxes/tarvex.tmLanguage.json
	build/release/tarvexref --vim editors/vim

vsix:
	cd editors/vscode && npm ci --no-audit --no-fund && npm run package

windows:
	cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	      -DCMAKE_BUILD_TYPE=Release -DTARVEX_GTEST_SOURCE=$(GTEST_SOURCE)
	cmake --build build/windows -j $(JOBS)

windows-check: windows build
	tests/withWine.sh bash -c 'cd build/windows && ctest --output-on-failure && cd ../.. && \
	    tests/compareWindows.sh build/release/tarvexc build/windows $(WINDOWS_CORPUS)'

clean:
	rm -rf build

# The browser playground. Emscripten's tools load Debian's node modules
# (acorn) through NODE_PATH when node itself is not Debian's.
PLAYGROUND_NODE_PATH = /usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))
playground:
	@command -v emcmake >/dev/null 2>&1 || { echo "make playground needs Emscripten (Debian: apt-get install emscripten)"; exit 2; }
	NODE_PATH=$(PLAYGROUND_NODE_PATH) emcmake cmake -S playground -B build/playground -DCMAKE_BUILD_TYPE=Release -DTARVEX_WERROR=$(WERROR)
	NODE_PATH=$(PLAYGROUND_NODE_PATH) cmake --build build/playground -j $(JOBS)

# The playground against the native programs (PLAYGROUND_TOOLS: a build
# folder of this project, configured here when it is not yet), then the page
# in headless Chromium; the screenshot lands in build/playground/screenshot.png.
PLAYGROUND_TOOLS ?= build/release
playground-check: playground
	@if [ ! -f $(PLAYGROUND_TOOLS)/CMakeCache.txt ]; then \
	  cmake -S . -B $(PLAYGROUND_TOOLS) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTARVEX_BUILD_TESTS=OFF; fi
	cmake --build $(PLAYGROUND_TOOLS) -j $(JOBS) --target tarvexc tarvexcheck tarvexdump tarvexrun
	cd playground/test && PLAYGROUND_SITE=$(CURDIR)/build/playground/site TARVEX_BIN=$(abspath $(PLAYGROUND_TOOLS)) \
	  PLAYGROUND_SCREENSHOT=$(CURDIR)/build/playground/screenshot.png PLAYGROUND_REQUIRE_BROWSER=1 \
	  node --test identical.test.js highlight.test.js browser.test.js
