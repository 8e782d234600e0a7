#!/usr/bin/env bash
# The MS-DOS build: LMTPATCH.COM from the machine's g++ in 16-bit mode, and
# the end-to-end cases run on it in headless DOSBox.
set -euo pipefail
timeout -k 10 600 cmake --workflow --preset dos
size=$(stat -c %s build-dos/LMTPATCH.COM)
echo "dos: LMTPATCH.COM is $size bytes"
