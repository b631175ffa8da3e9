#!/usr/bin/env bash
# Sets up, builds (Release unless told otherwise) and runs every test, with the benchmarks built.
# Usage: tools/test.sh [build-dir] [extra cmake args...]  (later arguments override earlier ones)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${1:-build}
shift || true
# A unity build compiles each target's sources in batches: a fresh build takes about half the time.
cmake -S . -B "$build" -G Ninja -DVUQRA_TESTS=ON -DVUQRA_BENCH=ON -DCMAKE_UNITY_BUILD=ON "$@" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
