#!/usr/bin/env bash
# Builds and runs every test suite: each script in scripts/test.d is one
# stage (the POSIX build and its tests first, then the other hosts and
# checks). The run stops at the first stage that fails; each stage's time
# is printed when it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Signals ignored when this script started stay ignored for everything it
# starts (a background job of a script ignores SIGINT and SIGQUIT, nohup
# SIGHUP); the tests that send a signal set their own, so this is only said.
ignored=$(trap -p | sed -n "s/^trap -- '' //p" | sort | paste -sd ' ')
[[ -z "$ignored" ]] || echo "=== started with $ignored ignored"
for stage in scripts/test.d/*.sh; do
  name=$(basename "$stage" .sh)
  echo "=== $name"
  start=$SECONDS
  bash "$stage"
  echo "=== $name passed in $((SECONDS - start)) s"
done
echo "=== all stages passed"
