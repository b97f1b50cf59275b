#!/usr/bin/env bash
# Runs a command inside a wine session of its own, for the Windows checks:
#
#   tests/withWine.sh COMMAND [ARGUMENT...]
#
# Starts a persistent wine server, makes the wine prefix (WINEPREFIX, default
# build/windows/wine) once before anything is measured, runs the command, and
# at the end stops every Windows process of the session and the server it
# started (by its process id). Without the persistent server each start of a
# Windows program pays for starting wine anew, and a check of a few hundred
# programs takes many times as long. Exits with the command's status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGUMENT...]" >&2; exit 2; }
command -v wine >/dev/null && command -v wineserver >/dev/null ||
    { echo "wine is not installed (packages wine and wine64)" >&2; exit 2; }

export WINEPREFIX=${WINEPREFIX:-$root/build/windows/wine}
export WINEDEBUG=-all
# No installers for the .NET and HTML engines when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine reads the bytes of Unix arguments in the locale's encoding.
export LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"

# Wine maps a few fixed addresses into each process (the shared user data
# at 0x7ffe0000); with address space randomisation a library or the stack
# lands there now and then, and the program fails to start ("failed to map
# the shared user data"). Everything below runs without randomisation, which
# its children inherit.
norandom=(setarch "$(uname -m)" -R)

# -f keeps the server in the foreground of its own background job, so that
# $! is the server's process id.
"${norandom[@]}" wineserver -f -p >/dev/null 2>&1 &
server=$!
stopServer() {
    # Ends the Windows processes of this prefix (services started with the
    # prefix outlive the server otherwise), then the server itself.
    wineserver -k >/dev/null 2>&1 || true
    if kill -0 "$server" 2>/dev/null; then kill "$server" 2>/dev/null || true; fi
    wait "$server" 2>/dev/null || true
}
trap stopServer EXIT

started=$(date +%s)
"${norandom[@]}" wineboot --init >"$WINEPREFIX/wineboot.log" 2>&1
echo "wine prefix ready in $(($(date +%s) - started)) s: $WINEPREFIX"

status=0
"${norandom[@]}" "$@" || status=$?
exit "$status"
