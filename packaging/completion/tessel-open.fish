# fish completion for tessel-open, which hands files to Tessel as a file manager does.
complete -c tessel-open -s h -l help -d 'Show the usage and exit'
complete -c tessel-open -l version -d 'Show the version and exit'
complete -c tessel-open -l drop -r -F -d 'The files are dropped onto TARGET'
complete -c tessel-open -l gather -d 'Gather the starts of one selection into one window'
