#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each from its seed corpus, splitting a total
# time budget evenly over the targets (at least one second each); as many run at once as there
# are cores.
# Usage: tools/fuzz.sh [total-seconds]   (default: VUQRA_FUZZ_SECONDS, else 180)
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
total=${1:-${VUQRA_FUZZ_SECONDS:-180}}
build=build-fuzz
# Line tables are all a crash report needs, and much cheaper to compile than full debug information.
# -O1 compiles in about seven tenths of -O2's time and fuzzes at the same rate (the sanitizer's
# checks, not the optimiser, set the pace).
flags="-O1 -gline-tables-only -DNDEBUG"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUQRA_FUZZ=ON -DVUQRA_TESTS=OFF \
  -DVUQRA_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" >/dev/null
targets=()
for src in tests/fuzz/*_fuzz.cc; do targets+=("$(basename "${src%.cc}")"); done
((${#targets[@]})) || exit 0
cmake --build "$build" --target "${targets[@]}"
seconds=$((total / ${#targets[@]}))
((seconds > 0)) || seconds=1
# Each target is one process on one core: as many run at once as there are cores, each for its
# full share of the budget, its output kept apart and printed whole when it ends.
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
fuzz_one() {
  local target=$1 name seeds work status=0
  name=$(basename "$target")
  seeds=tests/fuzz/corpus/${name%_fuzz}
  work=$(mktemp -d)
  "$target" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 "$work" "$seeds" \
    >"$logs/$name" 2>&1 || status=$?
  rm -rf "$work"
  {
    echo "fuzz: $name for ${seconds}s"
    if ((status == 0)); then tail -n 5 "$logs/$name"; else cat "$logs/$name"; echo "fuzz: $name FAILED"; fi
  } >"$logs/$name.report"
  return "$status"
}
failed=0
running=0
for target in "${targets[@]/#/$build/tests/fuzz/}"; do
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
for target in "${targets[@]}"; do cat "$logs/$target.report"; done
exit "$failed"
