#!/usr/bin/env bash
# Compares two builds of tarvexc: compiles every script test, every example
# and a corpus of generated scripts with both, and compares exit status,
# printed lines and image bytes. Prints each difference and a summary line;
# exits 1 when anything differs.
#
#   tests/compareBuilds.sh REFERENCE [CANDIDATE] [COUNT]
#
# REFERENCE is a tarvexc executable or a git revision (built here into
# build/compare/<rev>); CANDIDATE defaults to build/release/tarvexc. COUNT sets
# the size of the generated corpus (default 1000: 1000 fragment-soup scripts,
# 2000 structured programs, plus large scripts of one shape each).
# SCRIPT_CORPUS names the corpus writer (default: build/test/scriptCorpus,
# built when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

[ $# -ge 1 ] || { echo "usage: $0 REFERENCE [CANDIDATE] [COUNT]" >&2; exit 2; }
reference=$1
candidate=${2:-build/release/tarvexc}
count=${3:-1000}

if [ ! -x "$reference" ]; then
    rev=$(git rev-parse --short "$reference")
    refdir=build/compare/$rev
    if [ ! -x "$refdir/build/tarvexc" ]; then
        rm -rf "$refdir" && mkdir -p "$refdir/src"
        git archive "$rev" | tar -x -C "$refdir/src"
        cmake -S "$refdir/src" -B "$refdir/build" -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF >/dev/null
        cmake --build "$refdir/build" -j "$jobs" --target tarvexc >/dev/null
    fi
    reference=$refdir/build/tarvexc
fi
reference=$(cd "$(dirname "$reference")" && pwd)/$(basename "$reference")
[ -x "$candidate" ] || { echo "no candidate build at $candidate" >&2; exit 2; }
candidate=$(cd "$(dirname "$candidate")" && pwd)/$(basename "$candidate")

corpusTool=${SCRIPT_CORPUS:-build/test/scriptCorpus}
if [ ! -x "$corpusTool" ]; then
    cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTARVEX_CHECKS=ON >/dev/null
    cmake --build build/test -j "$jobs" --target scriptCorpus >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$corpusTool" "$work/corpus" "$count"
{
    find "$root/tests/scripts" -name '*.bas' -type f
    find "$root/examples" -iname '*.bas' -type f
    find "$work/corpus" -name '*.bas' -type f
} | sort > "$work/list"

# One script: both builds in scratch folders of their own; prints a line for
# each difference.
compareOne() {
    local script=$1 work=$2 reference=$3 candidate=$4
    local scratch
    scratch=$(mktemp -d "$work/run.XXXXXX")
    mkdir "$scratch/a" "$scratch/b"
    cp "$script" "$scratch/a/in.bas"
    cp "$script" "$scratch/b/in.bas"
    local sa=0 sb=0
    (cd "$scratch/a" && "$reference" in.bas out.bin >stdout 2>stderr) || sa=$?
    (cd "$scratch/b" && "$candidate" in.bas out.bin >stdout 2>stderr) || sb=$?
    if [ "$sa" != "$sb" ]; then echo "DIFF status $sa vs $sb: $script"; fi
    if ! cmp -s "$scratch/a/stdout" "$scratch/b/stdout"; then echo "DIFF output: $script"; fi
    if [ -e "$scratch/a/out.bin" ] || [ -e "$scratch/b/out.bin" ]; then
        if ! cmp -s "$scratch/a/out.bin" "$scratch/b/out.bin"; then echo "DIFF image: $script"; fi
    fi
    rm -rf "$scratch"
}
export -f compareOne

tr '\n' '\0' < "$work/list" |
    xargs -0 -P "$jobs" -I{} bash -c 'compareOne "$1" "$2" "$3" "$4"' _ {} "$work" "$reference" "$candidate" \
    > "$work/diffs"

scripts=$(wc -l < "$work/list")
differences=$(wc -l < "$work/diffs")
cat "$work/diffs"
echo "compared $scripts scripts: $differences differences ($reference vs $candidate)"
[ "$differences" -eq 0 ]
