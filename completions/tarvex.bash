# bash completion for tarvexc and its tools.
# Installed as one file per program under share/bash-completion/completions.
# Uses only compgen's own patterns: the user's shell options stay as they are.

# File names matching the glob in $1 (written for both cases), and folders.
_tarvex_files()
{
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -X "!$1" -- "$cur") $(compgen -d -- "$cur"))
}

# The word being completed, whole, also where bash splits it at '=' or ':'.
_tarvex_word()
{
    local line=${COMP_LINE:0:COMP_POINT}
    word=${line##*[[:space:]]}
}

# Candidates in $@ for the whole word $word, given as bash replaces $cur.
_tarvex_reply()
{
    local cut=$((${#word} - ${#cur})) candidate
    COMPREPLY=()
    for candidate in "$@"; do
        [[ $candidate == "$word"* ]] && COMPREPLY+=("${candidate:cut}")
    done
}

_tarvexc()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    case $COMP_CWORD in
        1) if [[ $cur == -* ]]; then
               COMPREPLY=($(compgen -W '-h --help --version' -- "$cur"))
           else
               _tarvex_files '*.[bB][aA][sS]'
           fi ;;
        2) _tarvex_files '*.[bB][iI][nN]' ;;
        *) COMPREPLY=() ;;
    esac
}

_tarvexdump()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    if [[ $prev == --source ]]; then
        _tarvex_files '*.[bB][aA][sS]'
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--code --source --summary --help --version' -- "$cur"))
    else
        _tarvex_files '*.[bB][iI][nN]'
    fi
}

_tarvexref()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    if [[ $prev == --textmate ]]; then
        _tarvex_files '*.[jJ][sS][oO][nN]'
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--check --textmate --vim --help --version' -- "$cur"))
    else
        local IFS=$'\n'
        COMPREPLY=($(compgen -d -- "$cur"))
    fi
}

_tarvexcheck()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    local word
    _tarvex_word
    if [[ $word == --disable=* ]]; then
        # The codes of the checker's findings, as tarvexcheck --help lists them.
        local codes code rest=${word#--disable=} done='' candidates=()
        codes=$("${COMP_WORDS[0]}" --help 2>/dev/null | while read -r code _; do
                    [[ $code == T[0-9]* ]] && echo "$code"
                done)
        [[ $rest == *,* ]] && done=${rest%,*},
        for code in $codes; do candidates+=("--disable=$done$code"); done
        _tarvex_reply "${candidates[@]}"
        compopt -o nospace 2>/dev/null
    elif [[ $word == --format=* ]]; then
        _tarvex_reply --format=text --format=json --format=sarif
    elif [[ $prev == --format ]]; then
        COMPREPLY=($(compgen -W 'text json sarif' -- "$cur"))
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--format --json --size --disable= --help --version' -- "$cur"))
        [[ ${COMPREPLY[0]} == --disable= ]] && compopt -o nospace 2>/dev/null
    else
        _tarvex_files '*.[bB][aA][sS]'
    fi
}

_tarvexrun()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --model)
            _tarvex_files '*.[jJ][sS][oO][nN]'
            return
            ;;
        --trace|--expect-text|--expect-trace)
            _tarvex_files '*'
            return
            ;;
        --source)
            _tarvex_files '*.[bB][aA][sS]'
            return
            ;;
        --max-steps|--max-depth|--assume)
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--model --assume --trace --globals --max-steps --max-depth --strict --expect-text --expect-trace --source --model-skeleton --assumptions --dap --help --version' -- "$cur"))
    else
        _tarvex_files '*.[bB][iI][nN]'
    fi
}

_tarvexls()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=($(compgen -W '--stdio --help --version' -- "$cur"))
}

_tarvexfmt()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local word
    _tarvex_word
    if [[ $word == --case=* ]]; then
        _tarvex_reply --case=keep --case=lower --case=upper
    elif [[ $word == --indent=* ]]; then
        COMPREPLY=()
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--check --write --case= --indent= --help --version' -- "$cur"))
        [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    else
        _tarvex_files '*.[bB][aA][sS]'
    fi
}

complete -o filenames -F _tarvexc tarvexc
complete -o filenames -F _tarvexdump tarvexdump
complete -o filenames -F _tarvexref tarvexref
complete -o filenames -F _tarvexcheck tarvexcheck
complete -o filenames -F _tarvexrun tarvexrun
complete -F _tarvexls tarvexls
complete -o filenames -F _tarvexfmt tarvexfmt
