#!/usr/bin/env bash
# Installs the storage peers the storage peer benchmark compares against (LevelDB, RocksDB, LMDB;
# SQLite comes with the project's own setup). The build finds them optionally and builds
# storage_peers_bench only when all are present. A second run with everything present installs
# nothing.
set -euo pipefail
packages=(libleveldb-dev librocksdb-dev liblmdb-dev libsqlite3-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup-peers: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
