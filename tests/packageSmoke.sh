#!/usr/bin/env bash
# Installs the Debian package built by `make package`, checks that the
# installed programs, man pages and completion work from the PATH, and removes
# the package again. Needs root (CI runs as root).
#   tests/packageSmoke.sh build/release/tarvexc_<version>_<arch>.deb
set -euo pipefail
# A failed check names its line: the checks themselves are quiet tests.
trap 'echo "packageSmoke: the check at line $LINENO failed" >&2' ERR
deb=$1
[ "$(id -u)" -eq 0 ] || { echo "packageSmoke: needs root" >&2; exit 2; }
if dpkg -s tarvexc >/dev/null 2>&1; then
    echo "packageSmoke: a tarvexc package is already installed; not touching it" >&2
    exit 2
fi

dpkg -i "$deb" >/dev/null
trap 'dpkg -r tarvexc >/dev/null 2>&1 || true' EXIT

work=$(mktemp -d)
cp /usr/share/doc/tarvexc/examples/RUN_V07.BAS "$work/"
(cd "$work" && /usr/bin/tarvexc && /usr/bin/tarvexdump RUN_V07.BIN >/dev/null)
[ -s "$work/RUN_V07.BIN" ]
mkdir -p "$work/ref" && /usr/bin/tarvexref "$work/ref"
cmp -s "$work/ref/reference.md" /usr/share/doc/tarvexc/docs/reference.md
for program in tarvexc tarvexdump tarvexref tarvexcheck tarvexrun; do
    [ -f "/usr/share/man/man1/$program.1.gz" ]
    "/usr/bin/$program" --version | grep -q "^$program "
    "/usr/bin/$program" --help | grep -qi "^usage: $program"
done
[ -f /usr/share/doc/tarvexc/copyright ] && [ -f /usr/share/doc/tarvexc/changelog.Debian.gz ]
[ -f /usr/share/doc/tarvexc/README.md ] && [ -f /usr/share/tarvexc/tarvexcheck-problem-matcher.json ]
(cd "$work" && /usr/bin/tarvexdump --summary RUN_V07.BIN | grep -q 'of the 64512 heap bytes')
# The shipped example runs clean under the model shipped beside it (status 0:
# every device call answered by the model, no note).
status=0
(cd "$work" && /usr/bin/tarvexrun --model /usr/share/doc/tarvexc/examples/RUN_V07.model.json RUN_V07.BIN \
    > run.txt) || status=$?
[ "$status" -eq 0 ] || { echo "tarvexrun on the shipped example: status $status, expected 0" >&2; exit 1; }
grep -q '^Done in ' "$work/run.txt"
bash -c 'source /usr/share/bash-completion/completions/tarvexc && complete -p tarvexc' >/dev/null
# The Vim runtime files are those the installed tarvexref writes, and the
# Neovim set-up of the language server is beside them.
/usr/bin/tarvexref --check --vim /usr/share/tarvexc/vim >/dev/null
[ -f /usr/share/tarvexc/nvim/plugin/tarvexls.lua ]
# The VS Code extension, when it was packaged before the package was built.
if dpkg -c "$deb" | grep -q '\.vsix$'; then compgen -G '/usr/share/tarvexc/vscode/*.vsix' >/dev/null; fi
rm -rf "$work"

dpkg -r tarvexc >/dev/null
trap - EXIT
if [ -e /usr/bin/tarvexc ]; then echo "packageSmoke: tarvexc still installed after removal" >&2; exit 1; fi
echo "package $(basename "$deb"): installed, compiled the example, removed"
