#!/usr/bin/env bash
# The MS-DOS build: LMTPATCH.COM from the machine's g++ in 16-bit mode, and
# the end-to-end cases run on it in headless DOSBox.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source scripts/lib/quiet.sh
quietly configure cmake --preset dos
quietly build cmake --build --preset dos
timeout -k 10 600 scripts/lib/ctest-summary.sh --preset dos
size=$(stat -c %s build-dos/LMTPATCH.COM)
echo "dos: LMTPATCH.COM is $size bytes"
