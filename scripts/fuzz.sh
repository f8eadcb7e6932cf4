#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for as long as asked, as many at once as there are cores (one target per core).
# Each run starts from the target's seed corpus (fuzz/corpus/<target>/); inputs that reach new
# code are merged into it afterwards (unless --no-merge), and an input that breaks a target is
# kept in the findings folder (fuzz-findings/ in the build folder) and fails the run.
#
# Usage: scripts/fuzz.sh [--seconds N | --total N] [--jobs N] [--build DIR] [--no-merge] [TARGET...]
#   --seconds N  run each target N seconds (default 60)
#   --total N    share N seconds out among the targets
#   --jobs N     run N targets at once (default: the number of cores)
#   --build DIR  the build folder (default build-fuzz)
#   TARGET       fuzz_exiflocator, fuzz_answers, ... (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=60 total="" build=build-fuzz merge=1 parallel=$(nproc) targets=()
while (($#)); do
  case $1 in
  --seconds) seconds=$2; shift 2 ;;
  --total) total=$2; shift 2 ;;
  --jobs) parallel=$2; shift 2 ;;
  --build) build=$2; shift 2 ;;
  --no-merge) merge=0; shift ;;
  -h | --help) sed -n '2,14p' "$0"; exit 0 ;;
  *) targets+=("$1"); shift ;;
  esac
done
all=(fuzz_exiflocator fuzz_answerframe fuzz_answers fuzz_datetext fuzz_filenamedate
     fuzz_listfile fuzz_batchargs fuzz_journal)
((${#targets[@]})) || targets=("${all[@]}")
[ -z "$total" ] || seconds=$((total / ${#targets[@]} > 0 ? total / ${#targets[@]} : 1))

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/CMakeCache.txt" ]; then
  mkdir -p "$build"
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTSL_BUILD_FUZZ=ON -DTSL_BUILD_UI=OFF -DTSL_BUILD_TESTS=OFF -DTSL_BUILD_BENCH=OFF \
    -DTSL_WERROR=ON "${launcher[@]}" >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
fi
cmake --build "$build" --target fuzz -j"${TSL_FUZZ_BUILD_JOBS:-2}"

# The sanitizers stop at the first fault; leaks are faults too.
export ASAN_OPTIONS="abort_on_error=1:halt_on_error=1:detect_leaks=1:detect_odr_violation=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
findings=$build/fuzz-findings
mkdir -p "$findings"
# One target's run (and merge) into its own log; its summary goes to <log>.summary, and
# <log>.failed marks a finding.
fuzz_one() { # target
  local target=$1 corpus=$root/fuzz/corpus/$1 log=$findings/$1.log fresh status=0
  mkdir -p "$corpus"
  fresh=$(mktemp -d)
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "$fresh" "$corpus" >"$log" 2>&1 ||
    status=$?
  {
    echo "== $target: $seconds s"
    grep -E '^#[0-9]+[[:space:]]+(DONE|INITED)' "$log" | tail -2 || true
    grep -E 'stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
    if ((status != 0)); then
      grep -E 'broken:|ERROR:|SUMMARY:|Test unit written' "$log" || tail -30 "$log"
      : >"$log.failed"
    elif ((merge)); then
      "$build/fuzz/$target" -merge=1 -max_len=16384 "$corpus" "$fresh" >"$log.merge" 2>&1 || true
      grep -E 'MERGE-OUTER: [0-9]+ new files' "$log.merge" || true
    fi
  } >"$log.summary"
  rm -rf "$fresh"
}

((parallel >= 1)) || parallel=1
running=()
for target in "${targets[@]}"; do
  rm -f "$findings/$target.log.summary" "$findings/$target.log.failed"
  # At most $parallel at once: wait for the oldest before starting the next.
  if ((${#running[@]} >= parallel)); then
    wait "${running[0]}" || true
    running=("${running[@]:1}")
  fi
  fuzz_one "$target" &
  running+=($!)
done
wait || true
failed=()
for target in "${targets[@]}"; do
  log=$findings/$target.log
  if [ -f "$log.summary" ]; then
    cat "$log.summary"
    [ ! -e "$log.failed" ] || failed+=("$target")
  else
    echo "== $target: the run did not finish (see $log)"
    failed+=("$target")
  fi
done
if ((${#failed[@]})); then
  echo "== broken: ${failed[*]} (inputs in $findings)"
  exit 1
fi
echo "== every target ran $seconds s without a finding"
