#!/usr/bin/env python3
"""Writes a pair of same-shape scripts: one in tarvexc's script language and
one in Lua 5.4, line for line the same program.

Each script is [functions] functions of three parameters followed by a short
main program. A function declares locals, runs counted loops with if-chains
and arithmetic, prints, calls up to two earlier functions and returns a sum.
Every line of one script has its counterpart on the same line of the other,
so the two compilers see programs of the same length and shape.

    bench/pairGenerator.py FUNCTIONS OUT_PREFIX

writes OUT_PREFIX.bas and OUT_PREFIX.lua. 120 functions give about 9,700
lines, which compile to an image of about 44 KB: close to the largest that
fits in the heap.
"""

import sys

# Loop sections per function: each adds 10 lines.
SECTIONS = 6
# Extra locals per function: each adds a line.
LOCALS = 7


def function_lines(k):
    """The lines of function f<k> as (script, lua) pairs."""
    lines = [
        (f"function f{k}(a, b, c)", f"function f{k}(a, b, c)"),
        (f"  local x = a + {k}", f"  local x = a + {k}"),
        ("  local y = b * 2 - c", "  local y = b * 2 - c"),
        ("  local z = 0", "  local z = 0"),
    ]
    for v in range(LOCALS):
        lines.append((f"  local v{v} = c + {v}", f"  local v{v} = c + {v}"))
    for s in range(SECTIONS):
        step = s + 2
        limit = 1000 + 37 * s + k
        lines += [
            ("  for i = 1 to c", "  for i = 1, c do"),
            (f"    x = x + i * {step}", f"    x = x + i * {step}"),
            (f"    if x > {limit}", f"    if x > {limit} then"),
            (f"      x = x - {limit // 2}", f"      x = x - {limit // 2}"),
            ("    elseif x < 0", "    elseif x < 0 then"),
            ("      x = 0 - x", "      x = 0 - x"),
            ("    else", "    else"),
            (f"      y = y + x div {step}", f"      y = y + x // {step}"),
            ("    endif", "    end"),
            ("    print i, x", "    print(i, x)"),
            ("  next", "  end"),
        ]
    lines.append((f'  print "f{k} ", x, " ", y', f'  print("f{k} ", x, " ", y)'))
    if k > 0:
        lines.append((f"  z = f{k - 1}(x, y, 2)", f"  z = f{k - 1}(x, y, 2)"))
    if k > 1:
        lines.append((f"  z = z + f{k // 2}(y, x, 1)", f"  z = z + f{k // 2}(y, x, 1)"))
    lines.append(("  return x + y + z", "  return x + y + z"))
    lines.append(("end", "end"))
    return lines


def pair(functions):
    """Both scripts as (script text, lua text)."""
    lines = [("#Tarvex 2, v07", "-- generated")]
    for k in range(functions):
        lines += function_lines(k)
    last = functions - 1
    lines += [
        (f"total = f{last}(1, 2, 3)", f"total = f{last}(1, 2, 3)"),
        ('print "total ", total', 'print("total ", total)'),
    ]
    script = "".join(a + "\n" for a, _ in lines)
    lua = "".join(b + "\n" for _, b in lines)
    return script, lua


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: pairGenerator.py FUNCTIONS OUT_PREFIX\n")
        return 2
    script, lua = pair(int(argv[1]))
    with open(argv[2] + ".bas", "w", newline="\n") as f:
        f.write(script)
    with open(argv[2] + ".lua", "w", newline="\n") as f:
        f.write(lua)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
