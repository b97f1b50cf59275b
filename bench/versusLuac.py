#!/usr/bin/env python3
"""Times tarvexc against the Lua 5.4 compiler's parser (`luac5.4 -p`) on pairs
of same-shape scripts (bench/pairGenerator.py), from about 1,000 lines to
the size that nearly fills the heap.

    bench/versusLuac.py [--tarvexc PATH] [--before PATH] [--rounds N] [--functions 12,30,60,120]
    bench/versusLuac.py --corpus DIR [--tarvexc PATH]

Needs luac5.4: on Debian, `apt-get install lua5.4`.

Both compilers run in the same rounds, alternating (which one goes first
changes every round), and each figure is the median over the rounds of the
process's cpu time (user + system, as the kernel accounts it for that child;
process start-up included for both). The table shows per size the medians,
the ratio tarvexc / luac, the time per line and tarvexc's peak resident
memory (one more run under /usr/bin/time, Debian package `time`). The last
line compares tarvexc's time per line at the largest size with that at the
smallest. --before names an earlier tarvexc build that runs in the same
rounds: its median and the speed-up are added, and the two builds must
write the same image.

With --corpus, every *.bas file in DIR (for instance a folder written by
build/test/scriptCorpus) is compiled three times and the slowest scripts
are listed with their median cpu time.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pairGenerator  # noqa: E402


def run(argv, cwd):
    """Runs argv in cwd with its output discarded; gives (cpu seconds, wall
    seconds, peak resident KB, exit status)."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss, process.returncode


def peak_memory(argv, cwd):
    """tarvexc's peak resident memory in KB, through /usr/bin/time (a child
    forked from this script would count the script's own pages), or None."""
    if not os.access("/usr/bin/time", os.X_OK):
        return None
    report = os.path.join(cwd, "time.out")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report) as f:
        return int(f.read().split()[-1])


def milliseconds(seconds):
    return f"{seconds * 1000:9.2f}"


def compare_pairs(args, work):
    tarvexc = os.path.abspath(args.tarvexc)
    before = os.path.abspath(args.before) if args.before else None
    rows = []
    for functions in args.functions:
        prefix = os.path.join(work, f"pair{functions}")
        script, lua = pairGenerator.pair(functions)
        with open(prefix + ".bas", "w", newline="\n") as f:
            f.write(script)
        with open(prefix + ".lua", "w", newline="\n") as f:
            f.write(lua)
        lines = script.count("\n")
        programs = {
            "ours": [tarvexc, prefix + ".bas", prefix + ".bin"],
            "luac": [args.luac, "-p", prefix + ".lua"],
        }
        if before:
            programs["before"] = [before, prefix + ".bas", prefix + ".before.bin"]
        times = {who: [] for who in programs}
        order = list(programs)
        for round_ in range(args.rounds):
            # Each program goes first in turn.
            shift = round_ % len(order)
            for who in order[shift:] + order[:shift]:
                argv = programs[who]
                cpu, _, _, status = run(argv, work)
                if status not in (0, 1):
                    sys.exit(f"{argv[0]} failed with status {status} on {argv[-2 if who != 'luac' else -1]}")
                times[who].append(cpu)
        image = os.path.getsize(prefix + ".bin")
        if before:
            with open(prefix + ".bin", "rb") as a, open(prefix + ".before.bin", "rb") as b:
                if a.read() != b.read():
                    sys.exit(f"the two tarvexc builds wrote different images for {functions} functions")
        memory = peak_memory(programs["ours"], work)
        medians = {who: statistics.median(t) for who, t in times.items()}
        rows.append((functions, lines, image, medians, memory))

    print(f"{args.rounds} rounds, medians of cpu time (user + system) per compile")
    header = (f"{'functions':>9} {'lines':>6} {'image':>6} {'tarvexc ms':>11} {'luac -p ms':>11} {'ratio':>7}"
              f" {'us/line':>8} {'luac us/line':>12} {'peak KB':>8}")
    if before:
        header += f" {'before ms':>10} {'speed-up':>8}"
    print(header)
    for functions, lines, image, medians, rss in rows:
        ours, theirs = medians["ours"], medians["luac"]
        ratio = ours / theirs if theirs > 0 else float("inf")
        line = (f"{functions:9d} {lines:6d} {image:6d} {milliseconds(ours):>11} {milliseconds(theirs):>11} {ratio:7.1f}"
                f" {ours / lines * 1e6:8.2f} {theirs / lines * 1e6:12.2f} {rss if rss else '-':>8}")
        if before:
            line += f" {milliseconds(medians['before']):>10} {medians['before'] / ours:7.1f}x"
        print(line)
    first, last = rows[0], rows[-1]
    growth = (last[3]["ours"] / last[1]) / (first[3]["ours"] / first[1])
    print(f"tarvexc time per line at {last[1]} lines / at {first[1]} lines: {growth:.2f}x")


def time_corpus(args):
    tarvexc = os.path.abspath(args.tarvexc)
    scripts = sorted(name for name in os.listdir(args.corpus) if name.endswith(".bas"))
    results = []
    with tempfile.TemporaryDirectory() as scratch:
        for name in scripts:
            path = os.path.join(os.path.abspath(args.corpus), name)
            times = [run([tarvexc, path, os.path.join(scratch, "out.bin")], scratch)[0] for _ in range(3)]
            results.append((statistics.median(times), name))
    results.sort(reverse=True)
    print(f"{len(results)} scripts, median of 3 compiles each; the slowest:")
    for seconds, name in results[:10]:
        print(f"{milliseconds(seconds)} ms  {name}")
    total = sum(seconds for seconds, _ in results)
    print(f"total {total:.2f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tarvexc", default="build/release/tarvexc")
    parser.add_argument("--luac", default="luac5.4")
    parser.add_argument("--before", help="an earlier tarvexc build to time in the same rounds")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--functions", default="12,30,60,120",
                        type=lambda text: [int(n) for n in text.split(",")])
    parser.add_argument("--corpus")
    args = parser.parse_args()
    if not os.access(args.tarvexc, os.X_OK):
        sys.exit(f"no tarvexc at {args.tarvexc}: build it first (make build)")
    if args.corpus:
        time_corpus(args)
        return
    if shutil.which(args.luac) is None:
        sys.exit(f"{args.luac} not found: install it with `apt-get install lua5.4`")
    with tempfile.TemporaryDirectory() as work:
        compare_pairs(args, work)


if __name__ == "__main__":
    main()
