#!/usr/bin/env bash
# Times `tsl --batch adjust --dry-run --files-from -` over a list of paths that name nothing
# (each listed twice): every one gets its record "No such file or directory", once. The time
# grows with the length of the list, not with its square (100,000 paths once took 32 s).
# Usage: bench/files_from_bench.sh BUILD_BIN_DIR [COUNT]
set -euo pipefail
bin=${1:?usage: files_from_bench.sh BUILD_BIN_DIR [COUNT]}
count=${2:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for round in 1 2; do
  seq -f "$work/gone/%g.jpg" 1 "$count"
done >"$work/list"
export XDG_STATE_HOME=$work/state
start=$(date +%s.%N)
"$bin/tsl" --batch adjust --add 1h --dry-run --files-from - <"$work/list" >"$work/out" 2>"$work/err" || true
end=$(date +%s.%N)
printf 'paths: %d missing, each listed twice\n' "$count"
printf 'records: %d; %s' "$(wc -l <"$work/out")" "$(tail -n 1 "$work/err")"
printf '\ntime: %.2f s\n' "$(echo "$end - $start" | bc -l)"
