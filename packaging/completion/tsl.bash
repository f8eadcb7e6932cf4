# bash completion for tsl, Tessel's program: the batch actions, their options and the values
# those take, run ids for undo, and files and folders.         -*- shell-script -*-

# Options that take a value, as a separate word or after "=".
_tsl_valued='--date --time --datetime --step --use --add --remove --reference --reference-date --files-from --jobs -j --timeout --report --zone
             -droplet --droplet -file --file'

# The options of every batch action, and those of each.
_tsl_common='--files-from --zero -0 --no-files --no-subfolders --folders --no-folders
             --follow-links --all-rows --accept-risk --dry-run --any-owner --report --null
             --jobs -j --timeout --help -h --version --batch'
_tsl_options_set='--date --time --datetime --step --keep-modified --zone'
_tsl_options_copy_to_created='--utc --modified --accessed'
_tsl_options_copy_file_date='--use --zone'
_tsl_options_adjust='--add --remove --reference --reference-date --keep-modified --zone'
_tsl_options_runs='--null --help -h'
_tsl_options_undo='--accept-risk --null --help -h'

# Puts the words of $1 that start with $2 into COMPREPLY.
_tsl_words()
{
    local IFS=$' \t\n'
    COMPREPLY=($(compgen -W "$1" -- "$2"))
}

# Puts the files and folders whose names start with $1 into COMPREPLY, one a line so that
# names with blanks stay whole.
_tsl_paths()
{
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$1"))
}

_tsl()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev= last=$COMP_CWORD
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--report=c": bash splits the word at "=" into "--report" "=" "c".
    if [[ $cur == = ]]; then
        cur=
        last=$((COMP_CWORD - 1))
    elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
        last=$((COMP_CWORD - 2))
    fi

    # What the words before this one say: batch mode, its action, the end of the options.
    local i word batch= action= ended= operands=0 skip=
    for ((i = 1; i < last; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $skip ]]; then
            skip=
            [[ $word == = ]] && skip=1
            continue
        fi
        if [[ ! $ended && $word == -* && $word != - ]]; then
            case $word in
            --) ended=1 ;;
            --batch) batch=1 ;;
            esac
            [[ " "${_tsl_valued//$'\n'/ }" " == *" $word "* ]] && skip=1
            continue
        fi
        if [[ $batch && ! $action ]]; then
            action=$word
        else
            ((operands++))
        fi
    done
    # The word before the cursor, when an option that takes a value.
    if [[ ! $ended && $prev == -* && " "${_tsl_valued//$'\n'/ }" " == *" $prev "* ]]; then
        case $prev in
        --report) _tsl_words 'lines csv json jsonl' "$cur" ;;
        --use) _tsl_words 'created modified name gps digitized' "$cur" ;;
        --date) _tsl_words "$(date +%Y-%m-%d)" "$cur" ;;
        --datetime | --reference-date) _tsl_words "$(date +%Y-%m-%dT%H:%M)" "$cur" ;;
        --zone) _tsl_words "$(date +%:z)" "$cur" ;;
        --reference | --files-from | -file | --file | -droplet | --droplet) _tsl_paths "$cur" ;;
        *) COMPREPLY=() ;;
        esac
        return
    fi
    if [[ ! $ended && $cur == -* ]]; then
        if [[ ! $batch ]]; then
            _tsl_words '--batch --help --version --' "$cur"
            return
        fi
        local own=
        case $action in
        set) own=$_tsl_options_set ;;
        copy-to-created) own=$_tsl_options_copy_to_created ;;
        copy-file-date) own=$_tsl_options_copy_file_date ;;
        adjust) own=$_tsl_options_adjust ;;
        runs) _tsl_words "$_tsl_options_runs" "$cur"; return ;;
        undo) _tsl_words "$_tsl_options_undo" "$cur"; return ;;
        '') own="$_tsl_options_set $_tsl_options_copy_to_created $_tsl_options_copy_file_date $_tsl_options_adjust" ;;
        esac
        _tsl_words "$_tsl_common $own --" "$cur"
        return
    fi
    if [[ $batch && ! $action ]]; then
        _tsl_words 'set copy-to-created copy-file-date adjust runs undo' "$cur"
        return
    fi
    case $action in
    runs) COMPREPLY=() ;;
    undo)
        # The ids of the runs kept, from the tsl being completed.
        if ((operands == 0)); then
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" --batch runs 2>/dev/null |
                cut -f1)" -- "$cur"))
        fi
        ;;
    *) _tsl_paths "$cur" ;;
    esac
}
complete -F _tsl tsl
