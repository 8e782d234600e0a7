#!/usr/bin/env bash
# The POSIX build: unit tests on the in-memory host and the end-to-end cases.
# The log shows a summary and the tests that failed; `cmake --workflow
# --preset default` does the same with one line per test.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source scripts/lib/quiet.sh
quietly configure cmake --preset default
quietly build cmake --build --preset default
scripts/lib/ctest-summary.sh --preset default
