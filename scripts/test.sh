#!/usr/bin/env bash
# Checks the sources' formatting and folder layout, then builds Tessel three times and runs
# every test: a Release build (as packagers build it) with all tests and benchmarks built, from
# which the Debian package is made and checked (scripts/package.sh), an AddressSanitizer +
# UndefinedBehaviorSanitizer build running all tests, a ThreadSanitizer build running the
# threaded tests, and the fuzz targets (clang) for a few seconds each. Every build fails on any
# compiler warning (TSL_WERROR). Any failure or sanitizer report fails the run.
#
# The test programs of each build run side by side (ctest -j), each in folders of its own; the
# long ones start first (their COST). Each stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

stage_name="" stage_start=$SECONDS
stage() { # name of the next stage ("" at the end)
  [ -z "$stage_name" ] || echo "-- $stage_name: $((SECONDS - stage_start)) s"
  stage_name=$1 stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

configure() { # dir, build type, extra cmake arguments...
  local dir=$1 type=$2; shift 2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DTSL_WERROR=ON "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}

stage "Source layout"
bash scripts/check_format.sh
python3 scripts/check_layout.py

# The sanitizer builds precompile the heavy shared headers (TSL_PCH): the standard library, Qt
# and GoogleTest are parsed once per group of targets instead of once per file; and they compile
# each target's files as unity sources of up to 16 files, so that what the files share is
# compiled and instrumented once. Both are off by default (CMakeLists.txt). The Release build
# precompiles the headers of the test programs alone (TSL_PCH_TESTS): the product's files are
# compiled as packagers and developers compile them, each on its own, which also shows a
# missing #include at once.
fast_build=(-DTSL_PCH=ON)
unity_build=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)

stage "Release build"
configure build-release Release -DTSL_PCH_TESTS=ON
cmake --build build-release -j"$jobs"
stage "Release tests"
(cd build-release && ctest --output-on-failure -j"$jobs")

stage "Debian package"
bash scripts/package.sh build-release

# The sanitizer builds are optimised less (-O1, as the sanitizers' makers advise) and carry only
# line tables (-g1): a report's stack still names every frame's file and line, inlined ones
# too, and the largest files compile in less than half the time of -O2 -g.
sanitizer_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
                 -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
configure build-asan RelWithDebInfo -DTSL_SANITIZE=address -DTSL_BUILD_BENCH=OFF "${sanitizer_flags[@]}" \
  "${fast_build[@]}" "${unity_build[@]}"
cmake --build build-asan -j"$jobs"
stage "AddressSanitizer + UndefinedBehaviorSanitizer tests"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_odr_violation=0"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# GCC 12's runtime, at a thread's first use of the thread-local data of a library loaded with
# dlopen (libtsl.so in tsl, libjpeg under Qt's JPEG plugin), guesses the bounds of the block from
# the 16 bytes before it whenever it lies 16 bytes past a page, as glibc 2.19 laid such blocks
# out; glibc now takes them from malloc, so the guess reads an allocator header, and at exit
# LeakSanitizer's tracer dies scanning that range ("Tracer caught signal 11"). Without the guess
# the blocks are still scanned: they are heap reached from each thread's own TLS.
export ASAN_OPTIONS="$ASAN_OPTIONS:intercept_tls_get_addr=0"
(cd build-asan && ctest --output-on-failure -j"$jobs")

stage "ThreadSanitizer build"
configure build-tsan RelWithDebInfo -DTSL_SANITIZE=thread -DTSL_BUILD_UI=OFF -DTSL_BUILD_BENCH=OFF \
  "${sanitizer_flags[@]}" "${fast_build[@]}" "${unity_build[@]}"
# Only the programs of the threaded tests (and what they link): the others run in the other
# builds.
cmake --build build-tsan -j"$jobs" --target threaded_tests
stage "ThreadSanitizer tests (threaded)"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
# Newer kernels randomise mappings more than this ThreadSanitizer expects.
setarch "$(uname -m)" -R true 2>/dev/null && run=(setarch "$(uname -m)" -R) || run=()
(cd build-tsan && "${run[@]}" ctest --output-on-failure -j"$jobs" -L threaded)
stage "Fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)"
# Each target runs a short while from its seed corpus: the corpus itself, found faults
# included, is read again every time. scripts/fuzz.sh runs them as long as asked.
TSL_FUZZ_BUILD_JOBS=$jobs bash scripts/fuzz.sh --build build-fuzz --seconds 10 --no-merge
stage ""
echo "== all tests passed in $SECONDS s"
