#!/usr/bin/env bash
# Builds barchart and runs every test: the unit and end-to-end tests (the
# cases that stall a terminal for 40 s in a step of their own), the same
# built in Release with GCC and with clang, then built with AddressSanitizer
# and UndefinedBehaviorSanitizer, then each fuzz target for a bounded time.
# Every build here treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=$(nproc)
fuzz_seconds=${BARCHART_FUZZ_SECONDS:-60}

echo "== build and test"
cmake -S . -B build -DBARCHART_WERROR=ON > /dev/null
cmake --build build -j"$jobs"
echo "== Debian package"
rm -f build/*.deb
(cd build && cpack -G DEB > /dev/null)
lintian --fail-on error build/*.deb
ctest --test-dir build --output-on-failure -j4 -LE slow
echo "== slow cases (stalled terminals)"
ctest --test-dir build --output-on-failure -j4 -L slow

echo "== clang-tidy over src/"
# Any finding of the checks in .clang-tidy fails the run.
find src -name '*.cpp' -print0 | xargs -0 -P"$jobs" -n1 clang-tidy -p build --quiet

# Release is what packagers and most users build: with GCC, whose warnings
# at -O3 differ from those at the default -O2, and with clang.
for compiler in gcc:g++ clang:clang++; do
  echo "== Release build with ${compiler%%:*}"
  dir="build-release-${compiler%%:*}"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="${compiler%%:*}" \
    -DCMAKE_CXX_COMPILER="${compiler##*:}" -DBARCHART_WERROR=ON -DBARCHART_BENCH=OFF > /dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j4 -LE slow
done

echo "== sanitizers"
cmake -S . -B build-asan -DBARCHART_SANITIZE=ON -DBARCHART_WERROR=ON -DBARCHART_BENCH=OFF > /dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j4 -LE slow

echo "== fuzzing, ${fuzz_seconds}s a target"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DBARCHART_FUZZ=ON \
  -DBARCHART_WERROR=ON -DBARCHART_TESTS=ON -DBARCHART_BENCH=OFF > /dev/null
for src in tests/fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  cmake --build build-fuzz -j"$jobs" --target "$name" > /dev/null
  mkdir -p "build-fuzz/corpus/$name"
  echo "-- $name"
  log="build-fuzz/$name.log"
  if ! "build-fuzz/tests/$name" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      "build-fuzz/corpus/$name" > "$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz target $name failed"
    exit 1
  fi
  grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$log" || tail -n 2 "$log"
done
echo "all tests passed"
