#!/usr/bin/env bash
# Compares the Windows build of tarvexc, run under wine, with the Linux build:
# compiles every script test, every example and a corpus of generated scripts
# with both and compares exit status, printed lines and image bytes, and
# tarvexdump's listing of every script test's and example's image. The one
# difference allowed is the line end of printed lines: CR LF on Windows, LF on
# Linux. Then checks what users meet on Windows: CR LF sources, backslashes in
# paths, names that differ only in case, an image held open by another
# program, and file names outside ASCII (with and without the manifest that
# makes UTF-8 the programs' code page). Then the tools: tarvexcheck.exe's
# lines on the checker's fixtures, tarvexfmt.exe's bytes on every script test
# and example, a tarvexls.exe session. Last, tarvexrun.exe's golden runs:
# every script of tests/run and every example with a model, held to the
# .expected files the Linux golden runs use. Prints each difference and
# failure and a summary line; exits 1 when anything differs or fails.
#
#   tests/compareWindows.sh [LINUX_TARVEXC [WINDOWS_BUILD [COUNT]]]
#
# LINUX_TARVEXC defaults to build/release/tarvexc (tarvexdump beside it);
# WINDOWS_BUILD is the folder of the cross build (default build/windows:
# tarvexc.exe, tarvexdump.exe, tarvexcNoManifest.exe, holdFile.exe,
# tarvexrun.exe, tarvexcheck.exe, tarvexfmt.exe, tarvexls.exe; tarvexcheck,
# tarvexfmt and tarvexls of the Linux build beside LINUX_TARVEXC). COUNT
# sets the size of the generated corpus (default 150: 150 fragment-soup
# scripts, 300 structured programs and the large scripts of one shape each).
# SCRIPT_CORPUS names the corpus writer (default build/test/scriptCorpus,
# built when missing). Run it under tests/withWine.sh, which keeps one wine
# server for the whole run; without it every start of wine is slow.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
linux=$(absolute "${1:-build/release/tarvexc}")
windows=$(cd "${2:-build/windows}" && pwd)
count=${3:-150}
linuxDump=$(dirname "$linux")/tarvexdump
for program in "$linux" "$linuxDump"; do
    [ -x "$program" ] || { echo "no Linux build at $program" >&2; exit 2; }
done
for program in tarvexc tarvexdump tarvexcNoManifest holdFile; do
    [ -f "$windows/$program.exe" ] || { echo "no Windows build at $windows/$program.exe" >&2; exit 2; }
done
command -v wine >/dev/null || { echo "wine is not installed" >&2; exit 2; }
export WINEDEBUG=${WINEDEBUG:--all}
export LC_ALL=C.UTF-8

corpusTool=${SCRIPT_CORPUS:-build/test/scriptCorpus}
if [ ! -x "$corpusTool" ]; then
    cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTARVEX_CHECKS=ON >/dev/null
    cmake --build build/test -j "$jobs" --target scriptCorpus >/dev/null
fi

# A scratch folder without "." in its path: a derived image name stops at the
# first "." of the whole name, folders included.
mkdir -p "$root/build/windows-check"
work=$(mktemp -d "$root/build/windows-check/runXXXXXX")
trap 'rm -rf "$work"' EXIT
# The scratch folders of the scripts that differ, kept for a look.
kept=$root/build/windows-check/differences
rm -rf "$kept"
"$corpusTool" "$work/corpus" "$count"
{
    find "$root/tests/scripts" -name '*.bas' -type f
    find "$root/examples" -iname '*.bas' -type f
    find "$work/corpus" -name '*.bas' -type f
} | sort > "$work/list"

# The bytes a Windows program prints for what the Linux one printed: every LF
# written in text mode becomes CR LF.
crlf() { perl -pe 's/\n/\r\n/g' "$1"; }
export -f crlf

# One script: both builds in scratch folders of their own; prints a line for
# each difference. For a script test or an example, tarvexdump's listings of
# the two images too.
compareOne() {
    local script=$1 work=$2 linux=$3 windows=$4 linuxDump=$5 kept=$6
    local scratch
    scratch=$(mktemp -d "$work/runXXXXXX")
    mkdir "$scratch/a" "$scratch/b"
    cp "$script" "$scratch/a/in.bas"
    cp "$script" "$scratch/b/in.bas"
    local sa=0 sb=0 differs=""
    (cd "$scratch/a" && "$linux" in.bas out.bin >stdout 2>stderr) || sa=$?
    (cd "$scratch/b" && wine "$windows/tarvexc.exe" in.bas out.bin >stdout 2>stderr) || sb=$?
    if [ "$sa" != "$sb" ]; then differs+="DIFF status $sa vs $sb: $script"$'\n'; fi
    if ! cmp -s <(crlf "$scratch/a/stdout") "$scratch/b/stdout"; then differs+="DIFF output: $script"$'\n'; fi
    if [ -s "$scratch/a/stderr" ] || [ -s "$scratch/b/stderr" ]; then
        differs+="DIFF standard error not empty: $script"$'\n'
    fi
    if [ -e "$scratch/a/out.bin" ] || [ -e "$scratch/b/out.bin" ]; then
        if ! cmp -s "$scratch/a/out.bin" "$scratch/b/out.bin"; then differs+="DIFF image: $script"$'\n'; fi
    fi
    if [ "${script#"$work"/corpus/}" = "$script" ] && [ -e "$scratch/a/out.bin" ]; then
        sa=0 sb=0
        (cd "$scratch/a" && "$linuxDump" out.bin >dump 2>&1) || sa=$?
        (cd "$scratch/b" && wine "$windows/tarvexdump.exe" out.bin >dump 2>&1) || sb=$?
        if [ "$sa" != "$sb" ] || ! cmp -s <(crlf "$scratch/a/dump") "$scratch/b/dump"; then
            differs+="DIFF tarvexdump listing: $script"$'\n'
        fi
    fi
    if [ -n "$differs" ]; then
        printf '%s' "$differs"
        mkdir -p "$kept"
        mv "$scratch" "$kept/$(basename "$script")-${scratch##*/run}"
    else
        rm -rf "$scratch"
    fi
}
export -f compareOne

started=$(date +%s)
tr '\n' '\0' < "$work/list" |
    xargs -0 -P "$jobs" -I{} bash -c 'compareOne "$@"' _ {} "$work" "$linux" "$windows" "$linuxDump" "$kept" \
    > "$work/diffs"
scripts=$(wc -l < "$work/list")
differences=$(wc -l < "$work/diffs")
cat "$work/diffs"
if [ "$differences" -gt 0 ]; then echo "both runs of each script that differs are kept in $kept"; fi
echo "compared $scripts scripts: $differences differences ($linux vs $windows/tarvexc.exe under wine, $(($(date +%s) - started)) s)"

# ---- what users meet on Windows -----------------------------------------------------------

checks=0
failures=0
check() { # DESCRIPTION CONDITION...: counts the check, prints it when the condition fails
    local description=$1
    shift
    checks=$((checks + 1))
    if ! "$@"; then echo "FAIL $description"; failures=$((failures + 1)); fi
}
same() { cmp -s "$1" "$2"; }
equal() { [ "$1" = "$2" ]; }

# run FOLDER PROGRAM ARGUMENT...: runs a program in FOLDER (a Windows one
# through wine); its status in $status, what it printed in $FOLDER/stdout.
run() {
    local folder=$1 program=$2
    shift 2
    status=0
    case $program in
        *.exe) (cd "$folder" && wine "$program" "$@" >stdout 2>stderr) || status=$? ;;
        *) (cd "$folder" && "$program" "$@" >stdout 2>stderr) || status=$? ;;
    esac
}
# The Windows run printed exactly the Linux run's lines, with CR LF ends.
printedAsOnLinux() { cmp -s <(crlf "$1/stdout") "$2/stdout" && [ ! -s "$2/stderr" ]; }

script="$root/examples/menu.bas"
w=$work/windows l=$work/linux
mkdir -p "$w" "$l"

# A source with CR LF line ends reads as the same source with LF ends.
sed 's/$/\r/' "$script" > "$w/crlf.bas"
cp "$script" "$l/lf.bas"
run "$l" "$linux" lf.bas
run "$w" "$windows/tarvexc.exe" crlf.bas
check "CR LF source: status 0, nothing printed" equal "$status:$(cat "$w/stdout")" "0:"
check "CR LF source: the image of the LF source" same "$w/CRLF.BIN" "$l/LF.BIN"

# Backslashes separate folders; the derived image lands beside the source.
mkdir "$w/sub"
cp "$script" "$w/sub/prog.bas"
run "$w" "$windows/tarvexc.exe" 'sub\prog.bas'
check 'sub\prog.bas: status 0' equal "$status" 0
check 'sub\prog.bas: image sub\PROG.BIN, as on Linux' same "$w/sub/PROG.BIN" "$l/LF.BIN"
run "$w" "$windows/tarvexc.exe" 'sub\prog.bas' 'sub\out.img'
check 'sub\prog.bas sub\out.img: image written' same "$w/sub/out.img" "$l/LF.BIN"
rm "$w/sub/PROG.BIN"
run "$w" "$windows/tarvexc.exe" 'sub/prog.bas'
check 'sub/prog.bas: image SUB/PROG.BIN is sub\PROG.BIN' same "$w/sub/PROG.BIN" "$l/LF.BIN"

# A name differing from the source only in case is the same file: the source
# is never overwritten.
cp "$script" "$w/prog.bin"
run "$w" "$windows/tarvexc.exe" prog.bin
check "prog.bin (image PROG.BIN): refused" equal "$status:$(cat "$w/stdout")" \
    $'2:Error: Image file would overwrite the source file prog.bin\r'
check "prog.bin: the source kept" same "$w/prog.bin" "$script"
cp "$script" "$w/Case.bas"
run "$w" "$windows/tarvexc.exe" Case.bas CASE.BAS
check "Case.bas CASE.BAS: refused" equal "$status:$(cat "$w/stdout")" \
    $'2:Error: Image file would overwrite the source file Case.bas\r'
check "Case.bas CASE.BAS: the source kept" same "$w/Case.bas" "$script"

# An image held open by another program cannot be replaced: a clean error,
# the old image kept, no temporary file left.
cp "$script" "$w/held.bas"
echo "older image" > "$w/HELD.BIN"
mkfifo "$w/holder.in"
(cd "$w" && exec wine "$windows/holdFile.exe" HELD.BIN < holder.in > holder.out 2>&1) &
holder=$!
exec 3<> "$w/holder.in" # read-write: opening never waits for the reader
for _ in $(seq 100); do grep -q holding "$w/holder.out" 2>/dev/null && break; sleep 0.1; done
check "holdFile holds HELD.BIN" grep -q holding "$w/holder.out"
run "$w" "$windows/tarvexc.exe" held.bas
check "held image: clean error" equal "$status:$(cat "$w/stdout")" $'2:Error: Cannot write image file HELD.BIN\r'
exec 3>&-
wait "$holder" || true
check "held image: the old image kept" equal "$(cat "$w/HELD.BIN")" "older image"
check "held image: no temporary file left" equal "$(cd "$w" && ls HELD.BIN*)" "HELD.BIN"
run "$w" "$windows/tarvexc.exe" held.bas
check "released image: replaced" same "$w/HELD.BIN" "$l/LF.BIN"

# File names outside ASCII and outside any single-byte code page, with the
# UTF-8 manifest and without it (as where Windows ignores it): the same
# names, images and lines as on Linux.
for program in tarvexc tarvexcNoManifest; do
    for name in 'x€' 'тест' '测试'; do
        image=$(echo "$name" | tr a-z A-Z).BIN
        cp "$script" "$l/$name.bas"
        cp "$script" "$w/$name.bas"
        run "$l" "$linux" "$name.bas"
        run "$w" "$windows/$program.exe" "$name.bas"
        check "$program $name.bas: status 0" equal "$status" 0
        check "$program $name.bas: image $image as on Linux" same "$w/$image" "$l/$image"
        rm -f "$w/$image"
    done
    run "$l" "$linux" 'нет.bas'
    run "$w" "$windows/$program.exe" 'нет.bas'
    check "$program нет.bas: status 2" equal "$status" 2
    check "$program нет.bas: the Linux error line in UTF-8" printedAsOnLinux "$l" "$w"
done
cp "$l/X€.BIN" "$w/X€.BIN"
for name in 'X€.BIN' 'нет.BIN'; do
    run "$l" "$linuxDump" --code "$name"
    expected=$status
    run "$w" "$windows/tarvexdump.exe" --code "$name"
    check "tarvexdump --code $name: status $expected" equal "$status" "$expected"
    check "tarvexdump --code $name: the Linux lines" printedAsOnLinux "$l" "$w"
done

# ---- the tools: tarvexcheck, tarvexfmt, tarvexls ---------------------------------------------

# tarvexcheck.exe prints on every checker fixture what the Linux build prints
# (with CR LF line ends), in text and in JSON; tarvexfmt.exe writes the bytes
# the Linux build writes for every script test and example, and --check and
# --write answer alike; tarvexls.exe answers a session (initialize, a
# document with an error, its diagnostics, formatting, shutdown, exit) with
# the very bytes the Linux server sends.
linuxTools=$(dirname "$linux")
for tool in tarvexcheck tarvexfmt tarvexls; do
    check "$tool.exe built" test -f "$windows/$tool.exe"
    check "$tool built for Linux" test -x "$linuxTools/$tool"
done
t=$work/tools
mkdir -p "$t/l" "$t/w"
cp "$root"/tests/check/*.bas "$t/l/"
cp "$root"/tests/check/*.bas "$t/w/"
for fixture in "$root"/tests/check/*.bas; do
    name=$(basename "$fixture")
    for format in text json; do
        run "$t/l" "$linuxTools/tarvexcheck" --format "$format" "$name"
        expected=$status
        run "$t/w" "$windows/tarvexcheck.exe" --format "$format" "$name"
        check "tarvexcheck --format $format $name: status $expected" equal "$status" "$expected"
        check "tarvexcheck --format $format $name: the Linux lines" printedAsOnLinux "$t/l" "$t/w"
    done
done
formatted=0
while IFS= read -r script; do
    case $script in "$work"/corpus/*) continue ;; esac
    cp "$script" "$t/l/in.bas"
    cp "$script" "$t/w/in.bas"
    run "$t/l" "$linuxTools/tarvexfmt" in.bas
    expected=$status
    run "$t/w" "$windows/tarvexfmt.exe" in.bas
    formatted=$((formatted + 1))
    if [ "$status" != "$expected" ] || ! cmp -s "$t/l/stdout" "$t/w/stdout"; then
        check "tarvexfmt $script: the Linux bytes and status" false
    fi
done < "$work/list"
check "tarvexfmt: formatted the script tests and examples" test "$formatted" -gt 100
printf 'do\nx=1\nloop\n' > "$t/w/messy.bas"
run "$t/w" "$windows/tarvexfmt.exe" --check messy.bas
check "tarvexfmt --check messy.bas: status 1, the name" equal "$status:$(cat "$t/w/stdout")" $'1:messy.bas\r'
run "$t/w" "$windows/tarvexfmt.exe" --write messy.bas
check "tarvexfmt --write messy.bas: rewritten" equal "$status:$(cat "$t/w/messy.bas")" $'0:do\n  x = 1\nloop'

frame() { printf 'Content-Length: %d\r\n\r\n%s' "${#1}" "$1"; }
{
    frame '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null,"capabilities":{}}}'
    frame '{"jsonrpc":"2.0","method":"initialized","params":{}}'
    frame '{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///c%3A/s.bas","languageId":"tarvex","version":1,"text":"x=1\r\nfor i = 1 to 3\r\nprint (i\r\nnext\r\n"}}}'
} > "$t/session1.in"
{
    frame '{"jsonrpc":"2.0","id":2,"method":"textDocument/formatting","params":{"textDocument":{"uri":"file:///c%3A/s.bas"},"options":{"tabSize":4,"insertSpaces":true}}}'
    frame '{"jsonrpc":"2.0","id":3,"method":"shutdown"}'
    frame '{"jsonrpc":"2.0","method":"exit"}'
} > "$t/session2.in"
# The server publishes diagnostics once its input falls quiet: the session
# pauses after the document is opened.
session() { cat "$t/session1.in"; sleep 3; cat "$t/session2.in"; }
status=0
(cd "$t/l" && session | "$linuxTools/tarvexls" > ls.out 2> ls.err) || status=$?
check "tarvexls session: status 0 on Linux" equal "$status" 0
status=0
(cd "$t/w" && session | wine "$windows/tarvexls.exe" > ls.out 2> ls.err) || status=$?
check "tarvexls.exe session: status 0" equal "$status" 0
check "tarvexls.exe session: diagnostics sent" grep -q publishDiagnostics "$t/w/ls.out"
check "tarvexls.exe session: formatting answered" grep -q '"id":2,"jsonrpc":"2.0","result":\[{"newText"' "$t/w/ls.out"
check "tarvexls.exe session: the bytes the Linux server sends" same "$t/l/ls.out" "$t/w/ls.out"

echo "Windows behaviour: $((checks - failures)) passed, $failures failed"

# ---- tarvexrun's golden runs ----------------------------------------------------------------

# Each script of tests/run, and each example with a model beside it, compiled
# and run by the Windows programs as programTests' golden runs do on Linux,
# held to the same .expected files: the status, the printed lines (CR LF
# taken back to LF), the trace and standard error (CRs dropped).
goldens=0
goldenFailures=0
runGolden() { # SCRIPT MODEL ARGS TEXT EXPECTED
    local script=$1 model=$2 args=$3 text=$4 expected=$5
    local g compiled=0 status=0 arguments="--trace trace.jsonl" extra=""
    g=$(mktemp -d "$work/goldenXXXXXX")
    cp "$script" "$g/script.bas"
    (cd "$g" && wine "$windows/tarvexc.exe" script.bas SCRIPT.BIN >compile.txt 2>&1) || compiled=$?
    goldens=$((goldens + 1))
    if [ "$compiled" -gt 1 ]; then
        echo "FAIL golden $script: tarvexc.exe status $compiled"
        goldenFailures=$((goldenFailures + 1))
        return
    fi
    if [ -f "$model" ]; then
        cp "$model" "$g/model.json"
        arguments+=" --model model.json"
    fi
    if [ -f "$text" ]; then cp "$text" "$g/expected.txt"; fi
    if [ -f "$args" ]; then extra=$(cat "$args"); fi
    if [[ "$extra" == *IMAGE* ]]; then arguments+=" ${extra/IMAGE/SCRIPT.BIN}"
    else arguments+="${extra:+ $extra} SCRIPT.BIN"; fi
    # shellcheck disable=SC2086 # the options split into words as a shell splits them
    (cd "$g" && wine "$windows/tarvexrun.exe" $arguments >out.txt 2>stderr.txt) || status=$?
    {
        echo "status $status"
        echo "--- output"
        perl -pe 's/\r\n/\n/g' "$g/out.txt"
        echo "--- trace"
        if [ -f "$g/trace.jsonl" ]; then cat "$g/trace.jsonl"; fi
        echo "--- stderr"
        tr -d '\r' < "$g/stderr.txt"
    } > "$g/actual"
    if cmp -s "$g/actual" "$expected"; then
        rm -rf "$g"
    else
        echo "FAIL golden $script: differs from $expected"
        diff "$expected" "$g/actual" | head -20 || true
        goldenFailures=$((goldenFailures + 1))
    fi
}
if [ -f "$windows/tarvexrun.exe" ]; then
    for script in "$root"/tests/run/*.bas; do
        stem=${script%.bas}
        runGolden "$script" "$stem.model.json" "$stem.args" "$stem.text" "$stem.expected"
    done
    for model in "$root"/examples/*.model.json; do
        stem=$(basename "$model" .model.json)
        script=$(find "$root/examples" -maxdepth 1 -iname "$stem.bas" | head -1)
        [ -n "$script" ] || continue
        runGolden "$script" "$model" "" "" "$root/tests/run/examples/$stem.expected"
    done
else
    echo "FAIL no $windows/tarvexrun.exe for the golden runs"
    goldenFailures=1
fi
echo "tarvexrun golden runs: $((goldens - goldenFailures)) of $goldens as expected"
[ "$differences" -eq 0 ] && [ "$failures" -eq 0 ] && [ "$goldenFailures" -eq 0 ]
