#!/usr/bin/env bash
# LMTPATCH.COM on a real DOS kernel: FreeDOS booted in QEMU (software
# emulation, no display), running the end-to-end cases that DOS can hold and
# the cases only a real kernel shows. Uses the DOS build of stage 50 when it
# is there, and makes it otherwise.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s%N)
[[ -f build-dos/build.ninja ]] || timeout -k 10 300 cmake --preset dos > /dev/null
timeout -k 10 300 cmake --build build-dos > /dev/null
timeout -k 10 300 python3 tests/dos/run_freedos.py \
  --com build-dos/LMTPATCH.COM --vdump build-dos/tests/dos/VDUMP.COM \
  --host-test build-dos/tests/dos/HOSTTEST.COM
elapsed=$((($(date +%s%N) - start) / 1000000))
printf 'freedos: the stage took %d.%01d s\n' $((elapsed / 1000)) $((elapsed % 1000 / 100))
