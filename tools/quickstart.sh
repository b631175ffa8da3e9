#!/usr/bin/env bash
# Sets up, builds the library and runs examples/quickstart.py against it.
# Usage: tools/quickstart.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${1:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target vuqra_ffi
VUQRA_LIB="$PWD/$build/ffi/libvuqra_ffi.so" PYTHONPATH="$PWD/bindings/python" \
  /usr/bin/python3 examples/quickstart.py
