#!/usr/bin/env bash
# Drives the bash completion as bash does (COMP_WORDS, COMP_CWORD, COMP_LINE,
# COMP_POINT) and checks what it offers, and that it leaves the shell's
# options as they were.
#   checkCompletion.sh COMPLETION_FILE TARVEXCHECK
set -u
source "$1"
checker=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
failures=0
before=$(shopt -p; set +o)

# complete_line FUNCTION WORD...: the line is the words joined by blanks, the
# cursor at its end. A word "=" is joined without blanks, as bash splits
# "--disable=T1" into "--disable", "=" and "T1".
complete_line()
{
    local function=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_LINE=${COMP_LINE// = /=}
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

expect()
{
    local what=$1 got=$2 want=$3
    if [ "$got" != "$want" ]; then
        echo "FAIL $what: got '$got', want '$want'"
        failures=$((failures + 1))
    fi
}

work=$(mktemp -d)
cd "$work" || exit 2
touch prog.bas OTHER.BAS image.BIN notes.txt grammar.json
mkdir sub

expect 'tarvexc options' "$(complete_line _tarvexc tarvexc --)" '--help --version '
expect 'tarvexc scripts' "$(complete_line _tarvexc tarvexc '')" 'OTHER.BAS prog.bas sub '
expect 'tarvexc image' "$(complete_line _tarvexc tarvexc prog.bas '')" 'image.BIN sub '
expect 'tarvexdump options' "$(complete_line _tarvexdump tarvexdump --s)" '--source --summary '
expect 'tarvexdump --source' "$(complete_line _tarvexdump tarvexdump --source p)" 'prog.bas '
expect 'tarvexref options' "$(complete_line _tarvexref tarvexref --)" '--check --help --textmate --version --vim '
expect 'tarvexref --textmate' "$(complete_line _tarvexref tarvexref --textmate g)" 'grammar.json '
expect 'tarvexcheck options' "$(complete_line _tarvexcheck "$checker" --)" \
    '--disable= --format --help --json --size --version '
expect 'tarvexcheck --format' "$(complete_line _tarvexcheck "$checker" --format s)" 'sarif '
expect 'tarvexrun options' "$(complete_line _tarvexrun tarvexrun --ma)" '--max-depth --max-steps '
expect 'tarvexrun --model' "$(complete_line _tarvexrun tarvexrun --model g)" 'grammar.json '
expect 'tarvexrun image' "$(complete_line _tarvexrun tarvexrun --strict '')" 'image.BIN sub '
expect 'tarvexls options' "$(complete_line _tarvexls tarvexls --)" '--help --stdio --version '

# The codes come from tarvexcheck --help; bash splits the word at '=' (as
# its default COMP_WORDBREAKS does) or not.
codes=$("$checker" --help | awk '$1 ~ /^T[0-9]+$/ { printf "%s ", $1 }')
[ -n "$codes" ] || { echo "FAIL no codes in tarvexcheck --help"; failures=$((failures + 1)); }
expect '--disable= split at =' "$(complete_line _tarvexcheck "$checker" --disable = '')" "$codes"
expect '--disable=T10 split at =' "$(complete_line _tarvexcheck "$checker" --disable = T100,T10)" \
    "$(for c in $codes; do [[ $c == T10* ]] && printf 'T100,%s ' "$c"; done)"
expect '--disable= whole' "$(complete_line _tarvexcheck "$checker" --disable=T10)" \
    "$(for c in $codes; do [[ $c == T10* ]] && printf -- '--disable=%s ' "$c"; done)"

expect 'shell options unchanged' "$(shopt -p; set +o)" "$before"
cd / && rm -rf "$work"
[ $failures -eq 0 ] && echo "completion: all cases pass"
exit $((failures > 0))
