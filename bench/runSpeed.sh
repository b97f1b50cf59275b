#!/usr/bin/env bash
# The simulator's speed against lua5.4 on the same compute loop
# (bench/runLoop.bas and bench/runLoop.lua: arithmetic, locals, a call per
# pass and an element read). Both must compute the same result.
#
#   bench/runSpeed.sh TARVEXC TARVEXRUN [LUA]
#
# Prints, for PASSES passes of the loop (default 1,000,000, long enough that
# lua5.4's time is well above what `time` resolves):
#   - the CPU time (user + system) of each, the median of RUNS runs
#     (default 5), tarvexrun's instructions per second and the time ratio;
#   - with valgrind installed (and CALLGRIND not 0): the host instructions
#     per pass of each under callgrind, from the difference between a run of
#     30,000 passes and one of 1,000 (so that process start and loading do
#     not count). Unlike times, these counts do not drift with the load.
set -euo pipefail
tarvexc=$1
tarvexrun=$2
lua=${3:-lua5.4}
passes=${PASSES:-1000000}
runs=${RUNS:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The loop with [1] passes, compiled: loop[1].bas, LOOP[1].BIN, loop[1].lua.
makeLoop() {
    sed "s/300000/$1/" "$here/runLoop.bas" > "loop$1.bas"
    sed "s/300000/$1/" "$here/runLoop.lua" > "loop$1.lua"
    "$tarvexc" "loop$1.bas" "LOOP$1.BIN" > /dev/null
}

# CPU seconds (user + system) of one run of the command.
cpuSeconds() {
    local TIMEFORMAT='%3U %3S'
    { time "$@" > /dev/null 2>&1; } 2>&1 | awk '{ printf "%.3f\n", $1 + $2 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

makeLoop "$passes"
maxSteps=$((passes * 40 + 1000))
"$tarvexrun" --max-steps "$maxSteps" --globals --trace trace.jsonl "LOOP$passes.BIN" > globals.txt
steps=$(sed -n 's/.*"how":"finished","steps":\([0-9]*\).*/\1/p' trace.jsonl)
ours=$(grep '^global 3 = ' globals.txt | sed 's/global 3 = //')
theirs=$("$lua" "loop$passes.lua")
if [ -z "$steps" ] || [ "$ours" != "$theirs" ]; then
    echo "results differ: tarvexrun ${ours:-nothing}, lua $theirs" >&2
    exit 1
fi

runTimes=()
luaTimes=()
for ((i = 0; i < runs; ++i)); do
    runTimes+=("$(cpuSeconds "$tarvexrun" --max-steps "$maxSteps" "LOOP$passes.BIN")")
    luaTimes+=("$(cpuSeconds "$lua" "loop$passes.lua")")
done
run=$(printf '%s\n' "${runTimes[@]}" | median)
luaTime=$(printf '%s\n' "${luaTimes[@]}" | median)
awk -v r="$run" -v l="$luaTime" -v n="$steps" -v p="$passes" -v k="$runs" 'BEGIN {
    printf "tarvexrun: %d passes, %d instructions in %.3f s CPU (median of %d), %.1f million instructions per second\n", p, n, r, k, n / r / 1e6;
    if (l > 0) printf "lua5.4:    the same loop in %.3f s CPU (median of %d); tarvexrun takes %.1fx its time\n", l, k, r / l;
    else printf "lua5.4:    the same loop in less than 1 ms\n";
}'

if [ "${CALLGRIND:-1}" != 0 ] && command -v valgrind > /dev/null; then
    # Host instructions of one run under callgrind.
    instructions() {
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 > /dev/null |
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
    }
    makeLoop 30000
    makeLoop 1000
    ourLong=$(instructions "$tarvexrun" LOOP30000.BIN)
    ourShort=$(instructions "$tarvexrun" LOOP1000.BIN)
    luaLong=$(instructions "$lua" loop30000.lua)
    luaShort=$(instructions "$lua" loop1000.lua)
    awk -v a="$ourLong" -v b="$ourShort" -v c="$luaLong" -v d="$luaShort" 'BEGIN {
        ours = (a - b) / 29000; theirs = (c - d) / 29000;
        printf "callgrind: host instructions per pass: tarvexrun %.0f, lua5.4 %.0f; tarvexrun takes %.1fx as many\n", ours, theirs, ours / theirs;
    }'
fi
