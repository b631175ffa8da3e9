#!/usr/bin/env bash
# Installs only what the build needs, builds the library and the Python wrapper's compiled codec
# (Release, no tests) and runs examples/quickstart.py against them from the checkout.
# Usage: tools/quickstart.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh build
build=${1:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build "$build" --target vuqra_ffi vuqra_codec
VUQRA_LIB="$PWD/$build/ffi/libvuqra_ffi.so" PYTHONPATH="$PWD/bindings/python" \
  /usr/bin/python3 examples/quickstart.py
