#!/usr/bin/env bash
# The simulator's speed, from one run: instructions per second of tarvexrun
# on bench/runLoop.bas, and the time ratio against lua5.4 running the same
# loop (bench/runLoop.lua). Both must compute the same result.
#   bench/runSpeed.sh TARVEXC TARVEXRUN [LUA]
set -euo pipefail
tarvexc=$1
tarvexrun=$2
lua=${3:-lua5.4}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/runLoop.bas" "$work/loop.bas"
cd "$work"
"$tarvexc" loop.bas LOOP.BIN
now() { date +%s.%N; }
start=$(now)
"$tarvexrun" --globals --trace trace.jsonl LOOP.BIN > globals.txt
middle=$(now)
"$lua" "$here/runLoop.lua" > lua.txt
end=$(now)
steps=$(sed -n 's/.*"how":"finished","steps":\([0-9]*\).*/\1/p' trace.jsonl)
ours=$(grep '^global 3 = ' globals.txt | sed 's/global 3 = //')
theirs=$(cat lua.txt)
if [ "$ours" != "$theirs" ]; then
    echo "results differ: tarvexrun $ours, lua $theirs" >&2
    exit 1
fi
awk -v s="$start" -v m="$middle" -v e="$end" -v n="$steps" 'BEGIN {
    run = m - s; lua = e - m;
    printf "tarvexrun: %d instructions in %.3f s, %.1f million instructions per second\n", n, run, n / run / 1e6;
    printf "lua5.4:    the same loop in %.3f s; tarvexrun takes %.1fx its time\n", lua, run / lua;
}'
