#!/usr/bin/env bash
# Builds barchart and runs every test: the formatting check, the checks that
# the console and the graphics library name no display and that no display
# writes the cursor's bytes itself, the unit and
# end-to-end tests (the cases that stall a terminal for 40 s in a step of
# their own, and the real Linux console under qemu in another), clang-tidy, the same built in Release with GCC and with clang,
# then built with AddressSanitizer and UndefinedBehaviorSanitizer, the soak
# (random runs of that build) and each fuzz target for a bounded time.
#
# Every build tree is configured with every option it needs named, so that
# whatever configured it before (scripts/run.sh turns the tests off in
# build/) does not change what runs here; every build treats warnings as
# errors, and every ctest call fails when it finds no test to run. Every
# test runs under tests/tools/test_reaper (the build sets it in front of each
# test's command), which fails a test that leaves a process behind, naming
# the process, and kills it; the fuzz targets run under it here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=$(nproc)
# The fuzzers' and the soak's time follow the cores, so that the whole run
# stays short on a large machine and within bounds on a small one, where
# every build takes longer too: 60 s a fuzz target and a 3-minute soak in
# five workers on 15 cores; 20 s and a 1-minute soak in one worker on 2.
clamp() { local v=$1 lo=$2 hi=$3; ((v < lo)) && v=$lo; ((v > hi)) && v=$hi; echo "$v"; }
fuzz_seconds=${BARCHART_FUZZ_SECONDS:-$(clamp $((jobs * 4)) 20 60)}
soak_seconds=${BARCHART_SOAK_SECONDS:-$(clamp $((jobs * 12)) 60 180)}
soak_jobs=${BARCHART_SOAK_JOBS:-$(clamp $((jobs / 3)) 1 16)}

# configure DIR OPTION...: the options common to every tree, then the tree's.
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DBARCHART_WERROR=ON -DBARCHART_TESTS=ON "$@" > /dev/null
}
# run_tests DIR CTEST_OPTION...
run_tests() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@"
}
# The suite without the cases that run in steps of their own.
ordinary='slow|soak|vt'

echo "== formatting (clang-format)"
# Any file of ours that clang-format would change fails the run (the npm
# packages under tests/xtermjs/node_modules are not ours).
if ! find src tests bench tools -name node_modules -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 |
    xargs -0 clang-format --dry-run --Werror; then
  echo "these files are not formatted: run clang-format -i on them"
  exit 1
fi
echo "== the console and the graphics library name no display"
# They know terminals, escape strings and a framebuffer, no display and no
# picture protocol: a new display touches src/platform/displays alone. The
# terminal's "window size" and its window-operation queries are no display.
display_names='\b(kitty|sixel|sdl[0-9]?|chafa|drm|kms|fbdev|wayland|x11|symbols|picture strings?)\b'
display_names+='|\bwindow\b(?! size|-operation)'
if grep -rniP "$display_names" src/platform/console src/platform/graphics; then
  echo "these lines name a display or a picture protocol below the displays"
  exit 1
fi

# The Linux console's modes are a display's: it registers what puts them back
# (restore_actions.h) and which switch signals it wants noted.
if grep -rnE '\b(VT|KD)_[A-Z]|\bKD[GS]ET|linux/(vt|kd)\.h' src/platform/console; then
  echo "these lines name a virtual console's ioctl in the console"
  exit 1
fi

echo "== the cursor owned by the console"
# The displays hide and show the cursor only through the terminal writer
# (HideCursor, ShowCursor), which keeps with the bytes whether it is hidden,
# so that every way out shows it again: none writes the bytes itself.
if grep -rnE 'kHideCursor|kShowCursor|SetCursorHidden|\?25[hl]' src/platform/displays; then
  echo "a display names the cursor's bytes: use TerminalWriter::HideCursor and ShowCursor"
  exit 1
fi

echo "== build and test"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DBARCHART_BENCH=ON -DBARCHART_SANITIZE=OFF -DBARCHART_FUZZ=OFF
cmake --build build -j"$jobs"
echo "== Debian package"
rm -f build/*.deb
(cd build && cpack -G DEB > /dev/null)
lintian --fail-on error build/*.deb
run_tests build -j4 -LE "$ordinary"
echo "== slow cases (stalled terminals)"
run_tests build -j4 -L slow -LE 'soak|vt'
echo "== the real Linux console (Debian's kernel under qemu)"
# One boot per console configuration, under TCG: five guests, at most one a
# core, and at least two at a time.
run_tests build -j"$(clamp "$jobs" 2 4)" -L vt

echo "== clang-tidy over src/, tests/, bench/ and tools/"
# Any finding of the checks in .clang-tidy fails the run: the checks for
# faults, and in src/ the size and complexity of every function too (the
# .clang-tidy of tests/, bench/ and tools/ leaves those out). Not read here:
# the fuzz targets, which only build-fuzz compiles.
find src tests bench tools -name node_modules -prune -o -path tests/fuzz -prune -o -name '*.cpp' -print0 |
  xargs -0 -P"$jobs" -n1 clang-tidy -p build --quiet

# Release is what packagers and most users build: with GCC, whose warnings
# at -O3 differ from those at the default -O2, and with clang.
for compiler in gcc:g++ clang:clang++; do
  echo "== Release build with ${compiler%%:*}"
  dir="build-release-${compiler%%:*}"
  configure "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="${compiler%%:*}" \
    -DCMAKE_CXX_COMPILER="${compiler##*:}" -DBARCHART_BENCH=OFF -DBARCHART_SANITIZE=OFF -DBARCHART_FUZZ=OFF
  cmake --build "$dir" -j"$jobs"
  run_tests "$dir" -j4 -LE "$ordinary"
done

echo "== sanitizers"
configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DBARCHART_BENCH=OFF -DBARCHART_SANITIZE=ON -DBARCHART_FUZZ=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan -j4 -LE "$ordinary"

echo "== soak, ${soak_seconds}s in ${soak_jobs} workers"
# Random runs of the sanitized program: keys, sizes, signals, stops, stalls,
# late, split and garbled answers. A failure prints the seed that replays it
# (build-asan/tests/barchart_soak --replay SEED); BARCHART_SOAK_SECONDS and
# BARCHART_SOAK_JOBS change the time and the workers.
soak_log=build-asan/soak.log
if ! BARCHART_SOAK_SECONDS=$soak_seconds BARCHART_SOAK_JOBS=$soak_jobs \
    run_tests build-asan -L soak --verbose > "$soak_log" 2>&1; then
  grep -E '^[0-9]+: ' "$soak_log" | tail -n 400
  echo "the soak failed: its whole output is in $soak_log"
  exit 1
fi
grep -E '^[0-9]+: soak:' "$soak_log"

echo "== fuzzing, ${fuzz_seconds}s a target"
configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DBARCHART_BENCH=OFF -DBARCHART_SANITIZE=OFF -DBARCHART_FUZZ=ON
for src in tests/fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  cmake --build build-fuzz -j"$jobs" --target "$name" > /dev/null
  mkdir -p "build-fuzz/corpus/$name"
  echo "-- $name"
  log="build-fuzz/$name.log"
  if ! build/tests/test_reaper "build-fuzz/tests/$name" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      "build-fuzz/corpus/$name" > "$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz target $name failed"
    exit 1
  fi
  grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$log" || tail -n 2 "$log"
done
echo "all tests passed"
