#!/usr/bin/env bash
# Times `tsl --batch adjust --add 1h` over 1,000 JPEGs carrying the three EXIF dates (with its
# default workers and with --jobs 1), its undo and its dry run, against one exiftool process
# doing the same shift ("-AllDates+=1") or the same reading ("-DateTimeOriginal") and against
# jhead, each on its own fresh copy of the same photos, and prints the ratios. Each contestant
# runs ROUNDS times, in turns, and counts with its median, since a shared machine's timings
# wander by tens of percent from one run to the next.
# Usage: bench/batch_bench.sh BUILD_BIN_DIR [COUNT] [ROUNDS]
set -euo pipefail
bin=${1:?usage: batch_bench.sh BUILD_BIN_DIR [COUNT] [ROUNDS]}
count=${2:-1000}
rounds=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The runs' journals and settings, in folders of the benchmark's own.
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config
"$bin/tsl_make_jpegs" "$count" "$work/base" >/dev/null
exiftool -q -overwrite_original "-AllDates=2014:07:04 10:00:00" "$work/base" >/dev/null 2>&1

fresh() {
  rm -rf "$work/run"; cp -r "$work/base" "$work/run"
  # Let the copy reach the disk first, so that no run pays for writing back another's files.
  sync
}
# Seconds one command takes on the current copy of the photos (given as the argument "DIR").
seconds() {
  local start end
  local args=("${@/#DIR/$work/run}")
  start=$(date +%s.%N)
  "${args[@]}" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  printf '%.3f\n' "$(echo "$end - $start" | bc -l)"
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
ratio() { echo "$1 / $2" | bc -l; }

tsl=("$bin/tsl" --batch)
declare -a t_tsl t_tsl1 t_undo t_dry t_exif t_exifread t_jhead
for ((r = 0; r < rounds; ++r)); do
  fresh
  t_tsl+=("$(seconds "${tsl[@]}" adjust --add 1h --accept-risk --no-folders DIR)")
  # The undo of that very run.
  t_undo+=("$(seconds "${tsl[@]}" undo --accept-risk)")
  fresh
  # One worker and one ExifTool, strictly in list order, for comparison.
  t_tsl1+=("$(seconds "${tsl[@]}" adjust --add 1h --accept-risk --no-folders --jobs 1 DIR)")
  t_dry+=("$(seconds "${tsl[@]}" adjust --add 1h --dry-run --no-folders DIR)")
  t_exifread+=("$(seconds exiftool -q -DateTimeOriginal DIR)")
  fresh
  t_exif+=("$(seconds exiftool -q "-AllDates+=1" -overwrite_original_in_place DIR)")
  if command -v jhead >/dev/null; then
    fresh
    t_jhead+=("$(seconds sh -c 'jhead -q -ta+1:00 "$0"/*.jpg' DIR)")
  fi
done

# The result of a run, on a copy of its own: every date moved, as exiftool's shift moves them.
fresh
"${tsl[@]}" adjust --add 1h --accept-risk --no-folders "$work/run" >/dev/null 2>&1 || true
check=$(exiftool -s3 -DateTimeOriginal -CreateDate -ModifyDate "$work/run/img00000.jpg" | tr '\n' ' ')

m_tsl=$(median "${t_tsl[@]}"); m_tsl1=$(median "${t_tsl1[@]}"); m_exif=$(median "${t_exif[@]}")
m_undo=$(median "${t_undo[@]}"); m_dry=$(median "${t_dry[@]}"); m_read=$(median "${t_exifread[@]}")
workers=$(nproc | awk '{print ($1 > 4) ? 4 : $1}')
printf 'files: %d, rounds: %d (medians; every round in brackets)\n' "$count" "$rounds"
printf 'tsl --batch adjust (%d workers): %6.3f s  [%s]  first file now %s\n' "$workers" "$m_tsl" "${t_tsl[*]}" "$check"
printf 'tsl --batch adjust --jobs 1:    %6.3f s  [%s]\n' "$m_tsl1" "${t_tsl1[*]}"
printf 'tsl --batch undo:               %6.3f s  [%s]\n' "$m_undo" "${t_undo[*]}"
printf 'tsl --batch adjust --dry-run:   %6.3f s  [%s]\n' "$m_dry" "${t_dry[*]}"
printf 'exiftool -AllDates+=1:          %6.3f s  [%s]\n' "$m_exif" "${t_exif[*]}"
printf 'exiftool -DateTimeOriginal:     %6.3f s  [%s]\n' "$m_read" "${t_exifread[*]}"
if ((${#t_jhead[@]})); then
  m_jhead=$(median "${t_jhead[@]}")
  printf 'jhead -ta+1:00:                 %6.3f s  [%s]\n' "$m_jhead" "${t_jhead[*]}"
fi
printf 'ratio tsl / exiftool:           %6.3f  (goal: at most 0.1)\n' "$(ratio "$m_tsl" "$m_exif")"
printf 'ratio tsl --jobs 1 / exiftool:  %6.3f\n' "$(ratio "$m_tsl1" "$m_exif")"
if ((${#t_jhead[@]})); then
  printf 'ratio tsl / jhead:              %6.3f  (goal: at most 0.5)\n' "$(ratio "$m_tsl" "$m_jhead")"
  printf 'ratio tsl --jobs 1 / jhead:     %6.3f\n' "$(ratio "$m_tsl1" "$m_jhead")"
fi
printf 'ratio undo / run:               %6.3f  (goal: at most 1.2)\n' "$(ratio "$m_undo" "$m_tsl")"
printf 'ratio dry run / exiftool read:  %6.3f  (goal: at most 0.1)\n' "$(ratio "$m_dry" "$m_read")"
