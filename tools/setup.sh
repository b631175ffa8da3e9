#!/usr/bin/env bash
# Installs the Debian packages the project needs. `setup.sh build`: only what building the library
# and the Python wrapper's compiled codec needs (the quickstart's first run); `setup.sh` alone:
# also the tests, sanitizer runtimes, fuzzers, benchmark peers (python3-hnswlib: the vector peer
# of the Python benchmark) and lld, which links the test programs faster. A second run with
# everything present installs nothing.
set -euo pipefail
packages=(
  cmake ninja-build ccache g++ libfmt-dev liblz4-dev libdeflate-dev
  python3 python3-dev python3-venv python3-setuptools python3-wheel
)
if [ "${1:-all}" != "build" ]; then
  packages+=(
    clang libclang-rt-14-dev lld libgtest-dev libgmock-dev libbenchmark-dev
    python3-pytest python3-hnswlib
    unicode-data libsqlite3-dev libhnswlib-dev
    wordnet-base libigraph-dev libxapian-dev
  )
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # Another install (a second set-up, the system's own updates) may hold the package manager's
  # locks: wait for it, five minutes at most, rather than fail. apt-get waits for the dpkg lock
  # when told to (DPkg::Lock::Timeout) but not for the package lists' lock, which `update` takes:
  # a run refused for a lock is tried again until the time is up.
  wait_until=$((SECONDS + 300))
  apt_err=$(mktemp)
  trap 'rm -f "$apt_err"' EXIT
  apt_get() {
    while true; do
      local status=0
      "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get \
        -o DPkg::Lock::Timeout=$((wait_until > SECONDS ? wait_until - SECONDS : 0)) \
        "$@" 2>"$apt_err" || status=$?
      if ((status == 0 || SECONDS >= wait_until)) || ! grep -q 'Could not get lock' "$apt_err"
      then
        cat "$apt_err" >&2
        return "$status"
      fi
      echo "setup: waiting for another package install to finish" >&2
      sleep 5
    done
  }
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
