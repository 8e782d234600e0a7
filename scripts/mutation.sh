#!/usr/bin/env bash
# A mutation campaign: small faults planted one at a time in textio/,
# doorrec/, shared/, app/, platform/posix/ and platform/memory/ (the in-memory
# host the unit tests run on), each rebuilt and tried with the
# POSIX suite (ctest --preset default), and a report of every fault the suite
# let pass. Not part of scripts/test-all.sh: a campaign builds and tests the
# program once per mutant, thousands of times.
#
#   scripts/mutation.sh --all                      every possible mutant; the
#                                                  report is build-mutation/report.md
#   scripts/mutation.sh --all --only platform/posix
#   scripts/mutation.sh --seed 1 --size 250        a sample, the same number
#                                                  from each folder
#   scripts/mutation.sh --resume                   the stopped campaign, on from
#                                                  where it stopped (starting it
#                                                  again with the same arguments
#                                                  does the same)
#   scripts/mutation.sh --list                     the possible mutants, counted
#   scripts/mutation.sh --retry                    the last report's survivors
#                                                  tried again on the tree as it
#                                                  is now (after a new test)
#   scripts/mutation.sh --report                   the last report again, with
#                                                  the reasons now in
#                                                  scripts/mutation-equivalent.txt
#   scripts/mutation.sh --publish                  the same, copied to
#                                                  docs/mutation-results.md
#   scripts/mutation.sh --reasons                  the entries of the reasons
#                                                  file that match no mutant
#                                                  or more than one place
#
# Options of a campaign: --jobs N worker trees at once (default 4), --test-jobs
# N tests at once in each (default 3). Each mutant runs the tests that execute
# its line, from a coverage map made once per tree, and, when they all pass,
# the rest of the suite (--confirm PERCENT of them; default 100); --full runs
# the whole suite for every mutant, without the map. A mutant is never tried
# twice on the same sources: the results of every campaign are kept per tree
# in build-mutation/. On a terminal the progress is one line written over,
# elsewhere one line a minute; build-mutation/campaign.log has every mutant.
# The worker trees and their builds stay in build-mutation/ and are reused, so
# a second campaign builds incrementally. The mutator is scripts/lib/mutate.py;
# its docstring lists the faults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export LC_ALL=C
umask 022

case "${1:-}" in
--list) shift && exec python3 scripts/lib/mutate.py list "$@" ;;
--report) shift && exec python3 scripts/lib/mutate.py report "$@" ;;
--retry) shift && exec python3 scripts/lib/mutate.py retry "$@" ;;
--publish) shift && exec python3 scripts/lib/mutate.py publish "$@" ;;
--reasons) shift && exec python3 scripts/lib/mutate.py reasons "$@" ;;
--all | --seed | --size | --jobs | --test-jobs | --only | --resume | --full | --confirm) ;;
*)
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
  ;;
esac
for tool in cmake ninja ctest objcopy gcov gcc git python3; do
  command -v "$tool" >/dev/null || {
    echo "mutation: $tool is missing; run scripts/install-deps.sh" >&2
    exit 2
  }
done
exec python3 scripts/lib/mutate.py run "$@"
