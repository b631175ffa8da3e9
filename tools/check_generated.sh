#!/usr/bin/env bash
# Regenerates every committed generated file and fails when one differs from what is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
for gen in tools/gen_*.py; do
  [ -e "$gen" ] || continue
  /usr/bin/python3 "$gen" --check || status=1
done
exit $status
