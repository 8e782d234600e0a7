#!/usr/bin/env bash
# Builds and runs every test suite: each script in scripts/test.d is one
# stage (the POSIX build and its tests first, then the other hosts and
# checks). The run stops at the first stage that fails; each stage's time
# is printed when it ends, and the whole run's with the disk its build
# folders take.
#
#   scripts/test-all.sh             every stage
#   scripts/test-all.sh --publish   the same, then the figures into
#                                   docs/test-run.md (the commit, the
#                                   processors, each stage's time, the whole
#                                   run's and the build folders' size); only
#                                   in a clone without build folders yet
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
publish=0
if [[ "${1:-}" == --publish ]]; then
  publish=1
  if compgen -G 'build*/' >/dev/null; then
    echo "test-all: --publish needs a clone without build folders; this one holds $(compgen -G 'build*/' | paste -sd ' ')" >&2
    exit 2
  fi
fi
# Signals ignored when this script started stay ignored for everything it
# starts (a background job of a script ignores SIGINT and SIGQUIT, nohup
# SIGHUP); the tests that send a signal set their own, so this is only said.
ignored=$(trap -p | sed -n "s/^trap -- '' //p" | sort | paste -sd ' ')
[[ -z "$ignored" ]] || echo "=== started with $ignored ignored"
times=()
for stage in scripts/test.d/*.sh; do
  name=$(basename "$stage" .sh)
  echo "=== $name"
  start=$SECONDS
  bash "$stage"
  echo "=== $name passed in $((SECONDS - start)) s"
  times+=("| $name | $((SECONDS - start)) |")
done
# The build folders the stages leave, in MB.
folders=$(compgen -G 'build*/' | paste -sd ' ')
# shellcheck disable=SC2086
disk=$(if [[ -n "$folders" ]]; then du -scm $folders | tail -1 | cut -f1; else echo 0; fi)
echo "=== all stages passed in $SECONDS s; the build folders take $disk MB"
if ((publish)); then
  commit=$(git rev-parse HEAD)
  state=clean
  [[ -z "$(git status --porcelain --untracked-files=no)" ]] || state=modified
  {
    echo "<!-- Written by scripts/test-all.sh --publish; do not edit. -->"
    echo ""
    echo "# The test command's time and disk"
    echo ""
    echo "measured on commit $commit, sources $state"
    echo ""
    echo "scripts/test-all.sh in a fresh clone, on $(nproc) processors: $SECONDS s in all, $disk MB of build folders"
    echo ""
    echo "| Stage | Seconds |"
    echo "|---|---:|"
    printf '%s\n' "${times[@]}"
  } >docs/test-run.md
  echo "=== docs/test-run.md written; commit it"
fi
