#!/usr/bin/env bash
# Makes COUNT photos with capture dates and runs tsl_bench_window over them: the time to the
# first row with a date and the longest stall of the window's thread while scrolling to the
# end, with the grid's date reader and, as the peer in the same run, reading where drawn.
# Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise (e.g. under xvfb-run).
# Usage: bench/window_bench.sh BUILD_BIN_DIR [COUNT]
set -euo pipefail
bin=${1:?usage: window_bench.sh BUILD_BIN_DIR [COUNT]}
count=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/tsl_make_jpegs" "$count" "$work/photos" >/dev/null
exiftool -q -overwrite_original "-DateTimeOriginal=2014:07:04 10:00:00" "$work/photos" >/dev/null 2>&1
"$bin/tsl_bench_window" "$work/photos"
