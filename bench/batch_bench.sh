#!/usr/bin/env bash
# Times `tsl --batch adjust --add 1h` over 1,000 JPEGs against one exiftool process doing the
# same shift and against jhead, each on its own fresh copy of the same photos, and prints
# the ratios. Each contestant runs ROUNDS times, in turns, and counts with its median, since
# a shared machine's timings wander by tens of percent from one run to the next.
# Usage: bench/batch_bench.sh BUILD_BIN_DIR [COUNT] [ROUNDS]
set -euo pipefail
bin=${1:?usage: batch_bench.sh BUILD_BIN_DIR [COUNT] [ROUNDS]}
count=${2:-1000}
rounds=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/tsl_make_jpegs" "$count" "$work/base" >/dev/null
exiftool -q -overwrite_original "-DateTimeOriginal=2014:07:04 10:00:00" "$work/base" >/dev/null 2>&1

# Seconds one command takes on a fresh copy of the photos (given as the last argument "DIR").
seconds() {
  local dir=$work/run start end
  rm -rf "$dir"; cp -r "$work/base" "$dir"
  # Let the copy reach the disk first, so that no run pays for writing back another's files.
  sync
  local args=("${@/#DIR/$dir}")
  start=$(date +%s.%N)
  "${args[@]}" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  printf '%.2f\n' "$(echo "$end - $start" | bc -l)"
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

declare -a t_tsl t_tsl1 t_exif t_jhead
for ((r = 0; r < rounds; ++r)); do
  t_tsl+=("$(seconds "$bin/tsl" --batch adjust --add 1h --accept-risk --no-folders DIR)")
  # One worker and one ExifTool, strictly in list order, for comparison.
  t_tsl1+=("$(seconds "$bin/tsl" --batch adjust --add 1h --accept-risk --no-folders --jobs 1 DIR)")
  t_exif+=("$(seconds exiftool -q "-DateTimeOriginal+=1" -overwrite_original_in_place DIR)")
  if command -v jhead >/dev/null; then
    t_jhead+=("$(seconds sh -c 'jhead -q -ta+1:00 "$0"/*.jpg' DIR)")
  fi
done

# The result of a run, on a copy of its own.
rm -rf "$work/check"; cp -r "$work/base" "$work/check"
"$bin/tsl" --batch adjust --add 1h --accept-risk --no-folders "$work/check" >/dev/null 2>&1 || true
check=$(exiftool -s3 -DateTimeOriginal "$work/check/img00000.jpg")

m_tsl=$(median "${t_tsl[@]}"); m_tsl1=$(median "${t_tsl1[@]}"); m_exif=$(median "${t_exif[@]}")
workers=$(nproc | awk '{print ($1 > 4) ? 4 : $1}')
printf 'files: %d, rounds: %d (medians; every round in brackets)\n' "$count" "$rounds"
printf 'tsl --batch adjust (%d workers): %6.2f s  [%s]  first file now %s\n' "$workers" "$m_tsl" "${t_tsl[*]}" "$check"
printf 'tsl --batch adjust --jobs 1:    %6.2f s  [%s]\n' "$m_tsl1" "${t_tsl1[*]}"
printf 'exiftool, one process:          %6.2f s  [%s]\n' "$m_exif" "${t_exif[*]}"
if ((${#t_jhead[@]})); then
  m_jhead=$(median "${t_jhead[@]}")
  printf 'jhead:                          %6.2f s  [%s]\n' "$m_jhead" "${t_jhead[*]}"
fi
printf 'ratio tsl / exiftool:           %6.2f  (goal: at most 1.3)\n' "$(echo "$m_tsl / $m_exif" | bc -l)"
printf 'ratio tsl --jobs 1 / exiftool:  %6.2f\n' "$(echo "$m_tsl1 / $m_exif" | bc -l)"
if ((${#t_jhead[@]})); then
  printf 'ratio tsl / jhead:              %6.2f\n' "$(echo "$m_tsl / $m_jhead" | bc -l)"
fi
