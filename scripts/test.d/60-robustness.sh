#!/usr/bin/env bash
# Robustness: every host call failed in turn on the in-memory host; system
# calls of the real program failed under libfiu and on a full disk; hostile
# record and limits paths; attacks on the save, signals and concurrent runs;
# the save's cases on real file systems (ext4, xfs and btrfs on loop devices,
# exFAT and NTFS through FUSE, vfat, overlayfs), each with a full disk, where
# root may mount them; the end-to-end cases under Valgrind; the whole
# test suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
# each libFuzzer target for a short while (LMT_FUZZ_SECONDS, 20 by default).
# The figures of the run (runs, points, cases, tests, executions, time) are
# written to build-robust/robustness-figures.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
fuzz_seconds=${LMT_FUZZ_SECONDS:-20}
source scripts/lib/quiet.sh
mkdir -p build-robust
stage_log=build-robust/robustness.log
exec > >(tee "$stage_log") 2>&1
started=$SECONDS

step() { echo "--- robustness: $*"; }

# The system's null, zero and full devices: kind, device numbers, mode and
# owner, as stat gives them without opening any. The tests use devices of
# their own making, so a step after which these differ has let a fault reach
# the system's own.
system_devices=(/dev/null /dev/zero /dev/full)
device_facts() { stat -c '%n: %F %t:%T, mode %a, owner %u:%g' "${system_devices[@]}"; }
devices_before=$(device_facts)
devices_kept() {
  local now
  now=$(device_facts)
  if [[ "$now" != "$devices_before" ]]; then
    {
      echo "robustness: FAILED: the system's devices changed during $*; before:"
      sed 's/^/  /' <<<"$devices_before"
      echo "after:"
      sed 's/^/  /' <<<"$now"
    } >&2
    exit 1
  fi
  echo "robustness: ${system_devices[*]} unchanged after $*"
}

# A script that cannot run here (a missing tool) says so and exits 77.
run_or_skip() {
  local rc=0
  "$@" || rc=$?
  if ((rc == 77)); then
    echo "robustness: skipped: $*"
  elif ((rc != 0)); then
    echo "robustness: FAILED: $*" >&2
    exit 1
  fi
}

# The figures file: the summary lines of this run, as the tools printed them.
# Each fault script's count of what it tried is the sum of its summary's.
write_figures() {
  awk '/ tried: the clean run and [0-9]+ cases, [0-9]+ in all$/ { t = $0; sub(/ tried: .*/, "", t); want[t] = $(NF - 2) }
    /^fiu runs: .* in the [0-9]+ cases beside the clean run$/ { want["fiu"] = $(NF - 5) + 1 }
    /: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$/ { t = $0; sub(/: [0-9]+ passed.*/, "", t)
      n = split($0, w, " "); got[t] = w[n - 5] + w[n - 3] + w[n - 1] }
    END { for (t in want) if (got[t] != want[t]) { print "robustness: FAILED: " t " tried " want[t] \
            " but its summary adds up to " got[t]; bad = 1 }
          exit bad }' "$stage_log" >&2 || exit 1
  {
    echo "<!-- Written by scripts/test.d/60-robustness.sh; do not edit. -->"
    echo ""
    echo "# Robustness figures"
    echo ""
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, fuzzing ${fuzz_seconds} s per target:"
    echo ""
    echo '```text'
    grep -E '^(injected runs|break key pressed|fiu points tried|fiu runs|fiu:|hostile paths|hostile saves|save boundaries|(SKIP: )?save cases on |valgrind: |ctest: |fuzz: |robustness: skipped)' "$stage_log" || true
    echo "the stage took $((SECONDS - started)) s"
    echo '```'
  } >build-robust/robustness-figures.md
  echo "robustness: figures in build-robust/robustness-figures.md"
}

step "faults on the in-memory host, libfiu, hostile paths and saves"
quietly configure cmake -S . -B build-robust -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLMT_WERROR=ON
quietly build cmake --build build-robust --target lmtpatch fault_tests hold_in_save fail_in_save
build-robust/tests/faults/fault_tests --gtest_brief=1
run_or_skip python3 tests/faults/fiu_cases.py --exe build-robust/lmtpatch \
  --fail-shim build-robust/tests/faults/libfail_in_save.so
run_or_skip python3 tests/faults/hostile_paths.py --exe build-robust/lmtpatch
run_or_skip python3 tests/faults/hostile_saves.py --exe build-robust/lmtpatch \
  --shim build-robust/tests/faults/libhold_in_save.so --fail-shim build-robust/tests/faults/libfail_in_save.so
run_or_skip python3 tests/faults/save_boundaries.py --exe build-robust/lmtpatch \
  --fail-shim build-robust/tests/faults/libfail_in_save.so
devices_kept "the fault, path and save tests"

step "the save's cases on real file systems"
# Each file system on an image in a scratch folder, mounted in a mount
# namespace of the script's own; one that cannot be had here is skipped with
# a message.
run_or_skip python3 tests/faults/real_filesystems.py --exe build-robust/lmtpatch \
  --shim build-robust/tests/faults/libhold_in_save.so --fail-shim build-robust/tests/faults/libfail_in_save.so
devices_kept "the save cases on real file systems"

step "end-to-end cases under Valgrind"
if command -v valgrind >/dev/null; then
  # Only the failures and the count; a passing case says nothing.
  python3 tests/e2e/run_cases.py --exe build-robust/lmtpatch --cases tests/cases --host posix \
    --wrapper "valgrind --error-exitcode=99 -q" | { grep -v '^PASS ' || true; } | sed 's/^/valgrind: /'
else
  echo "robustness: skipped: valgrind is not installed"
fi
devices_kept "the cases under Valgrind"

step "unit, fault and end-to-end tests with ASan and UBSan"
quietly configure cmake --preset sanitize
quietly build cmake --build --preset sanitize
scripts/lib/ctest-summary.sh --preset sanitize || {
  echo "robustness: FAILED: the tests under the sanitizers" >&2
  exit 1
}
devices_kept "the tests under the sanitizers"

step "fuzzing, ${fuzz_seconds} s per target"
if ! command -v clang++ >/dev/null; then
  echo "robustness: skipped: clang++ is not installed"
  write_figures
  exit 0
fi
targets=(fuzz_number_syntax fuzz_door_record fuzz_limits_line fuzz_command_tail)
quietly configure cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLMT_WERROR=ON -DLMT_FUZZ=ON
quietly build cmake --build build-fuzz --target "${targets[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/artifacts
summary=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  log="$work/$target.log"
  # New inputs go to the scratch corpus; the committed seeds are read only.
  if ! build-fuzz/tests/fuzz/$target -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$target-" "$work/$target" "tests/fuzz/corpus/$target" \
    >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "robustness: FAILED: $target found a crash; its input is in build-fuzz/artifacts" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  summary+=("$target: $runs executions in ${fuzz_seconds} s")
done
printf 'fuzz: %s\n' "${summary[@]}"
devices_kept "the fuzzing"
write_figures
