#!/usr/bin/env bash
# Builds barchart and starts it in build/, where its driver file EGAVGA.DRV is.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -DBARCHART_TESTS=OFF -DBARCHART_BENCH=OFF > /dev/null
cmake --build build -j"$(nproc)" --target barchart > /dev/null
cd build
exec ./barchart
