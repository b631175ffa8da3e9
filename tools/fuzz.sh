#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each from its seed corpus, splitting a total
# time budget evenly over the targets (at least one second each).
# Usage: tools/fuzz.sh [total-seconds]   (default: VUQRA_FUZZ_SECONDS, else 180)
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
total=${1:-${VUQRA_FUZZ_SECONDS:-180}}
build=build-fuzz
# Line tables are all a crash report needs, and much cheaper to compile than full debug information.
flags="-O2 -gline-tables-only -DNDEBUG"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUQRA_FUZZ=ON -DVUQRA_TESTS=OFF \
  -DVUQRA_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" >/dev/null
targets=()
for src in tests/fuzz/*_fuzz.cc; do targets+=("$(basename "${src%.cc}")"); done
((${#targets[@]})) || exit 0
cmake --build "$build" --target "${targets[@]}"
seconds=$((total / ${#targets[@]}))
((seconds > 0)) || seconds=1
for target in "${targets[@]/#/$build/tests/fuzz/}"; do
  name=$(basename "$target")
  seeds=tests/fuzz/corpus/${name%_fuzz}
  work=$(mktemp -d)
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 "$work" "$seeds" 2>&1 | tail -n 5
  rm -rf "$work"
done
