#!/usr/bin/env bash
# Builds lmtpatch and repairs a scratch copy of the bundled example BBS
# directory (examples/bbs), leaving the repository as it was.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target lmtpatch
cmake --build --preset default --target run-example
