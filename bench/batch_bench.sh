#!/usr/bin/env bash
# Times `tsl --batch adjust --add 1h` over 1,000 JPEGs against one exiftool process doing the
# same shift and against jhead, each on its own fresh copy of the same photos, and prints
# the ratios. Usage: bench/batch_bench.sh BUILD_BIN_DIR [COUNT]
set -euo pipefail
bin=${1:?usage: batch_bench.sh BUILD_BIN_DIR [COUNT]}
count=${2:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/tsl_make_jpegs" "$count" "$work/base"
exiftool -q -overwrite_original "-DateTimeOriginal=2014:07:04 10:00:00" "$work/base" >/dev/null
for name in tsl tsl1 exiftool jhead; do cp -r "$work/base" "$work/$name"; done

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; end=$(date +%s.%N); echo "$end - $start" | bc -l; }

t_tsl=$(seconds "$bin/tsl" --batch adjust --add 1h --accept-risk --no-folders "$work/tsl")
# One worker and one ExifTool, strictly in list order, for comparison.
t_tsl1=$(seconds "$bin/tsl" --batch adjust --add 1h --accept-risk --no-folders --jobs 1 "$work/tsl1")
t_exif=$(seconds exiftool -q "-DateTimeOriginal+=1" -overwrite_original_in_place "$work/exiftool")
if command -v jhead >/dev/null; then
  t_jhead=$(seconds jhead -q -ta+1:00 "$work"/jhead/*.jpg)
else
  t_jhead=""
fi
check=$(exiftool -s3 -DateTimeOriginal "$work/tsl/img00000.jpg")
printf 'files: %d\n' "$count"
printf 'tsl --batch adjust:        %8.2f s   (first file now %s; %d workers)\n' "$t_tsl" "$check" "$(nproc | awk '{print ($1 > 4) ? 4 : $1}')"
printf 'tsl --batch adjust --jobs 1: %6.2f s\n' "$t_tsl1"
printf 'exiftool, one process:     %8.2f s\n' "$t_exif"
[ -n "$t_jhead" ] && printf 'jhead:                     %8.2f s\n' "$t_jhead"
printf 'ratio tsl / exiftool:      %8.2f  (goal: at most 1.3)\n' "$(echo "$t_tsl / $t_exif" | bc -l)"
printf 'ratio tsl --jobs 1 / exiftool: %4.2f\n' "$(echo "$t_tsl1 / $t_exif" | bc -l)"
[ -n "$t_jhead" ] && printf 'ratio tsl / jhead:         %8.2f\n' "$(echo "$t_tsl / $t_jhead" | bc -l)"
exit 0
