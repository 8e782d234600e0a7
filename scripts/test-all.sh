#!/usr/bin/env bash
# Builds and runs every test suite: each script in scripts/test.d is one
# stage (the POSIX build and its tests first, then the other hosts and
# checks). The run stops at the first stage that fails; each stage's time
# is printed when it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
for stage in scripts/test.d/*.sh; do
  name=$(basename "$stage" .sh)
  echo "=== $name"
  start=$SECONDS
  bash "$stage"
  echo "=== $name passed in $((SECONDS - start)) s"
done
echo "=== all stages passed"
