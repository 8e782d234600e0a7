#!/usr/bin/env bash
# Builds and runs every test suite: each script in scripts/test.d is one
# stage (the POSIX build and its tests first, then the other hosts and
# checks). The run stops at the first stage that fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
for stage in scripts/test.d/*.sh; do
  echo "=== $(basename "$stage" .sh)"
  bash "$stage"
done
echo "=== all stages passed"
