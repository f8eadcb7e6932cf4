# bash completion for tessel-open, which hands files to Tessel as a file manager does: its
# options, the target of --drop, and files and folders.         -*- shell-script -*-

_tessel_open()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev= last=$COMP_CWORD
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--drop=x": bash splits the word at "=" into "--drop" "=" "x".
    if [[ $cur == = ]]; then
        cur=
        last=$((COMP_CWORD - 1))
    elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
        last=$((COMP_CWORD - 2))
    fi
    local i ended=
    for ((i = 1; i < last; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && ended=1 && break
    done
    if [[ ! $ended && $cur == -* && $prev != --drop ]]; then
        local IFS=$' \t\n'
        COMPREPLY=($(compgen -W '--gather --drop --help --version --' -- "$cur"))
        return
    fi
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _tessel_open tessel-open
