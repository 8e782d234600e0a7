#!/usr/bin/env bash
# Runs ctest with the given arguments and prints a short log: one summary
# line, and the whole output of every test that failed. The full log is kept
# in the test folder as ctest-full.log (or in $CTEST_SUMMARY_LOG).
#
#   scripts/lib/ctest-summary.sh --preset default
#   scripts/lib/ctest-summary.sh --test-dir build-mingw-x64 -j 8
set -uo pipefail

label="ctest $*"
log=${CTEST_SUMMARY_LOG:-}
if [[ -z "$log" ]]; then
  log=$(mktemp "${TMPDIR:-/tmp}/ctest-summary.XXXXXX")
  keep=0
else
  keep=1
fi

start=$(date +%s)
ctest --output-on-failure "$@" >"$log" 2>&1
status=$?
seconds=$(($(date +%s) - start))

# Drops the lines of tests that passed (their "Start" and "Passed" lines),
# keeping failures with their output, skips and ctest's own summary.
awk '
  /^ *Start +[0-9]+: / { next }
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$/ { next }
  /^Test project / { next }
  /^Total Test time/ { next }
  /^Label Time Summary:/ { labels = 1; next }
  labels && /^[^ ]+ += / { next }
  { labels = 0 }
  /^$/ { next }
  { print }
' "$log"
passed=$(grep -Ec 'Test +#[0-9]+: .* +Passed +[0-9.]+ sec$' "$log" || true)
skipped=$(grep -Ec 'Test +#[0-9]+: .*\*\*\*Skipped' "$log" || true)
failed=$(grep -Ec 'Test +#[0-9]+: .*\*\*\*(Failed|Timeout|Exception)|Test +#[0-9]+: .*(Not Run|SegFault|Child aborted)' "$log" || true)
echo "ctest: $passed passed, $skipped skipped, $failed failed in $seconds s ($label, exit $status)"
((keep)) || rm -f "$log"
exit "$status"
