# bash completion for tarvexc and its tools.
# Installed as one file per program under share/bash-completion/completions.

_tarvex_files()
{
    # Complete file names matching the glob in $1 (either case), and folders.
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -X "!@($1)" -- "$cur") $(compgen -d -- "$cur"))
}

_tarvexc()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    shopt -s extglob
    case $COMP_CWORD in
        1) _tarvex_files '*.[bB][aA][sS]' ;;
        2) _tarvex_files '*.[bB][iI][nN]' ;;
        *) COMPREPLY=() ;;
    esac
}

_tarvexdump()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    shopt -s extglob
    if [[ $prev == --source ]]; then
        _tarvex_files '*.[bB][aA][sS]'
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--code --source' -- "$cur"))
    else
        _tarvex_files '*.[bB][iI][nN]'
    fi
}

_tarvexref()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--check' -- "$cur"))
    else
        local IFS=$'\n'
        COMPREPLY=($(compgen -d -- "$cur"))
    fi
}

_tarvexcheck()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    shopt -s extglob
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--json --disable=' -- "$cur"))
    else
        _tarvex_files '*.[bB][aA][sS]'
    fi
}

complete -o filenames -F _tarvexc tarvexc
complete -o filenames -F _tarvexdump tarvexdump
complete -o filenames -F _tarvexref tarvexref
complete -o filenames -F _tarvexcheck tarvexcheck
