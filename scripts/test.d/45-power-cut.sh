#!/usr/bin/env bash
# Power cuts at every flush of a save: Debian's kernel in QEMU records the
# block writes of lmtpatch on ext4, xfs, btrfs, vfat and exFAT and replays
# them to every flush (tests/powercut/run_power_cuts.py). Uses the POSIX
# build of stage 10. Where it cannot run (no QEMU, no kernel to fetch), it
# says so in one line and the test command goes on.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build --preset default --target lmtpatch logreplay hold_in_save >/dev/null
set +e
timeout -k 10 900 python3 tests/powercut/run_power_cuts.py --exe build/lmtpatch \
  --logreplay build/tests/powercut/logreplay --hold build/tests/faults/libhold_in_save.so \
  --work build-powercut \
  --results build-powercut/results.md "$@"
code=$?
set -e
[[ $code -eq 77 ]] && exit 0
exit $code
