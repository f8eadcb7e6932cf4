#!/usr/bin/env bash
# Times "Perform Changes" of "Adjust JPEG EXIF timestamp" (add 1 h) over 1,000 JPEGs through
# the main dialog (offscreen) against `tsl --batch adjust --add 1h --jobs 1` over the same
# photos, each on its own fresh copy, and prints the ratio (goal: at most 1.1). Both run one
# worker with one ExifTool. Each contestant runs ROUNDS times, in turns, and counts with its
# median, since a shared machine's timings wander from one run to the next.
#
# The dialog's figure is its run alone: from the press of the button until the progress
# window is gone (the list rebuilt, the start check, every file, the rows redrawn). The batch
# figure is its whole process, which besides the run starts ExifTool and lists the folder;
# the dialog's whole process is shown too, for what its start costs.
# Usage: bench/window_run_bench.sh BUILD_BIN_DIR [COUNT] [ROUNDS]
set -euo pipefail
bin=${1:?usage: window_run_bench.sh BUILD_BIN_DIR [COUNT] [ROUNDS]}
count=${2:-1000}
rounds=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/tsl_make_jpegs" "$count" "$work/base" >/dev/null
exiftool -q -overwrite_original "-DateTimeOriginal=2014:07:04 10:00:00" "$work/base" >/dev/null 2>&1
# The dialog keeps its settings; here, in a folder of the benchmark's own.
export XDG_CONFIG_HOME=$work/config
export QT_QPA_PLATFORM=offscreen

fresh() {
  rm -rf "$work/run"; cp -r "$work/base" "$work/run"
  # Let the copy reach the disk first, so that no run pays for writing back another's files.
  sync
}
now() { date +%s.%N; }
elapsed() { printf '%.2f\n' "$(echo "$2 - $1" | bc -l)"; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

declare -a t_run t_window t_batch cpu
for ((r = 0; r < rounds; ++r)); do
  fresh
  start=$(now)
  line=$("$bin/tsl_bench_window_run" "$work/run")
  end=$(now)
  t_window+=("$(elapsed "$start" "$end")")
  t_run+=("$(echo "$line" | awk '{printf "%.2f", $2}')")
  cpu+=("$(echo "$line" | awk '{printf "%.2f", $6}')")
  account=${line#*cpu-s, }
  check=$(exiftool -s3 -DateTimeOriginal "$work/run/img00000.jpg")

  fresh
  start=$(now)
  "$bin/tsl" --batch adjust --add 1h --accept-risk --no-folders --jobs 1 "$work/run" >/dev/null 2>&1 || true
  end=$(now)
  t_batch+=("$(elapsed "$start" "$end")")
done

m_run=$(median "${t_run[@]}"); m_window=$(median "${t_window[@]}"); m_batch=$(median "${t_batch[@]}")
printf 'files: %d, rounds: %d (medians; every round in brackets)\n' "$count" "$rounds"
printf 'dialog, Perform Changes:        %6.2f s  [%s]  %s; first file now %s\n' "$m_run" "${t_run[*]}" "$account" "$check"
printf '  its thread, processor time:   %6.2f s  [%s]\n' "$(median "${cpu[@]}")" "${cpu[*]}"
printf '  whole program, with its start:%6.2f s  [%s]\n' "$m_window" "${t_window[*]}"
printf 'tsl --batch --jobs 1:           %6.2f s  [%s]\n' "$m_batch" "${t_batch[*]}"
printf 'ratio dialog / batch --jobs 1:  %6.2f  (goal: at most 1.1)\n' "$(echo "$m_run / $m_batch" | bc -l)"
