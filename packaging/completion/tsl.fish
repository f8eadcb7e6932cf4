# fish completion for tsl, Tessel's program: the batch actions, their options and the values
# those take, run ids for undo, and files and folders.

# The words before the cursor after "tsl", with the option values left out: prints "batch"
# when batch mode is asked for, then the action, if any (nothing after "--" counts).
function __tsl_state
    set -l valued --date --time --datetime --step --use --add --remove --reference \
        --reference-date --files-from --jobs -j --timeout --report -droplet --droplet -file --file
    set -l words (commandline -opc)
    set -e words[1]
    set -l batch
    set -l action
    set -l skip
    for word in $words
        if test -n "$skip"
            set skip
            continue
        end
        if test "$word" = --
            break
        end
        if string match -q -- '-?*' $word
            test "$word" = --batch; and set batch batch
            contains -- $word $valued; and set skip 1
            continue
        end
        if test -n "$batch" -a -z "$action"
            set action $word
        end
    end
    if test -n "$batch"
        echo batch
        test -n "$action"; and echo $action
    end
end

function __tsl_batch
    contains -- batch (__tsl_state)
end

# True when in batch mode with no action yet, or with one of the actions named.
function __tsl_action
    set -l state (__tsl_state)
    test "$state[1]" = batch; or return 1
    if test (count $argv) -eq 0
        test (count $state) -eq 1
        return
    end
    contains -- "$state[2]" $argv
end

# The ids of the runs kept, from the tsl being completed.
function __tsl_runs
    set -l program (commandline -opc)[1]
    command -q -- $program; or return
    command $program --batch runs 2>/dev/null | string split -f1 \t
end

complete -c tsl -s h -l help -d 'Show the usage and exit'
complete -c tsl -l version -d 'Show the version and exit'
complete -c tsl -n 'not __tsl_batch' -l batch -d 'Change dates without a window'
complete -c tsl -n 'not __tsl_batch' -o droplet -r -F -d 'The items were dropped onto PATH'
complete -c tsl -n 'not __tsl_batch' -o file -r -F -d 'The list file of a drop'

# The actions.
complete -c tsl -n '__tsl_action' -f -a set -d 'Write a date, a time or both into the capture date'
complete -c tsl -n '__tsl_action' -f -a copy-to-created -d 'Set the creation date to the capture date'
complete -c tsl -n '__tsl_action' -f -a copy-file-date -d 'Write a date the file holds elsewhere into the capture date'
complete -c tsl -n '__tsl_action' -f -a adjust -d 'Shift the capture date'
complete -c tsl -n '__tsl_action' -f -a runs -d 'List the runs kept'
complete -c tsl -n '__tsl_action' -f -a undo -d 'Take a run back'
complete -c tsl -n '__tsl_action runs' -f
complete -c tsl -n '__tsl_action undo' -f -a '(__tsl_runs)' -d 'Run'

# Each action's own options (offered before the action too).
set -l set_action '__tsl_action; or __tsl_action set'
complete -c tsl -n $set_action -l date -x -a '(date +%Y-%m-%d)' -d 'The date, YYYY-MM-DD'
complete -c tsl -n $set_action -l time -x -d 'The time, HH:MM'
complete -c tsl -n $set_action -l datetime -x -a '(date +%Y-%m-%dT%H:%M)' -d 'Date and time, YYYY-MM-DDTHH:MM'
complete -c tsl -n $set_action -l step -x -d 'One step apart: each file a span after the one before'
set -l created_action '__tsl_action; or __tsl_action copy-to-created'
complete -c tsl -n $created_action -l utc -d 'The capture date is stored in UTC'
complete -c tsl -n $created_action -l modified -d 'Also set the modified date'
complete -c tsl -n $created_action -l accessed -d 'Also set the accessed date'
complete -c tsl -n '__tsl_action; or __tsl_action copy-file-date' -l use -x -a 'created modified name gps digitized' -d 'Which date to use'
set -l adjust_action '__tsl_action; or __tsl_action adjust'
complete -c tsl -n $adjust_action -l add -x -d 'Shift forwards by a span such as 1d2h3m4s'
complete -c tsl -n $adjust_action -l remove -x -d 'Shift backwards by a span such as 1d2h3m4s'
complete -c tsl -n $adjust_action -l reference -r -F -d 'Take the span from this listed photo'
complete -c tsl -n $adjust_action -l reference-date -x -a '(date +%Y-%m-%dT%H:%M)' -d 'The date and time the reference should show'
complete -c tsl -n '__tsl_action; or __tsl_action set adjust' -l keep-modified -d 'Each file keeps its modified date'
complete -c tsl -n '__tsl_action; or __tsl_action set adjust copy-file-date' -l zone -x -a '(date +%:z)' -d 'The time zone of the new dates, +HH:MM'

# The options of every action that changes dates.
set -l changing '__tsl_action; or __tsl_action set copy-to-created copy-file-date adjust'
complete -c tsl -n $changing -l files-from -r -F -d 'Also take the paths listed in FILE (- for stdin)'
complete -c tsl -n $changing -s 0 -l zero -d 'The list of --files-from is NUL-separated'
complete -c tsl -n $changing -l no-files -d 'Leave out the files given directly'
complete -c tsl -n $changing -l no-subfolders -d 'Leave out the contents of the listed folders'
complete -c tsl -n $changing -l folders -d 'Also list a line for each folder'
complete -c tsl -n $changing -l no-folders -d 'List no line for folders'
complete -c tsl -n $changing -l follow-links -d 'Follow the links inside the listed folders'
complete -c tsl -n $changing -l all-rows -d 'Also list a line for each file passed over'
complete -c tsl -n $changing -l dry-run -d 'Show the dates; write nothing'
complete -c tsl -n $changing -l any-owner -d "As root, also write other users' files"
complete -c tsl -n $changing -l report -x -a 'lines csv json jsonl' -d 'Report format'
complete -c tsl -n $changing -s j -l jobs -x -d 'Work on N files at once'
complete -c tsl -n $changing -l timeout -x -d 'Seconds to wait for ExifTool about one file'
complete -c tsl -n '__tsl_batch; and not __tsl_action runs' -l accept-risk -d 'Accept the risk of rewriting image files'
complete -c tsl -n '__tsl_batch' -l null -d 'End each plain line with NUL'
