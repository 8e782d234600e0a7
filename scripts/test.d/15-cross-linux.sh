#!/usr/bin/env bash
# The POSIX program on the other Debian architectures: every linux-* preset
# (s390x, armhf, arm64, i686) cross-built with its tests by Debian's cross
# compilers, all at once, and tested under qemu-user (i686 by this machine's
# kernel itself); then the example of examples/bbs run by each, which must
# give the console bytes, exit code and record of the native program. Where
# a cross compiler or the emulator is missing, it says so in one line and the
# test command goes on.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source scripts/lib/quiet.sh

mapfile -t presets < <(cmake --list-presets=configure | sed -n 's/^ *"\(linux-[^"]*\)".*/\1/p')
((${#presets[@]} > 0)) || { echo "cross-linux: FAILED: no linux-* configure preset" >&2; exit 1; }

# What a preset's toolchain needs: its compiler, and its emulator if any.
missing=()
for preset in "${presets[@]}"; do
  toolchain=cmake/toolchains/$preset.cmake
  triple=$(sed -n 's/^set(LMT_LINUX_TRIPLE \(.*\))$/\1/p' "$toolchain")
  emulator=$(sed -n 's/^set(LMT_QEMU \([^"]*\))$/\1/p' "$toolchain")
  command -v "$triple-g++" >/dev/null || missing+=("$triple-g++")
  [[ -z "$emulator" ]] || command -v "$emulator" >/dev/null || missing+=("$emulator")
done
if ((${#missing[@]} > 0)); then
  echo "cross-linux: SKIPPED: ${missing[*]} not installed (scripts/install-deps.sh installs them, as root)"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lmt-cross.XXXXXX")
trap 'rm -rf "$work"' EXIT
cores=$(nproc 2>/dev/null || echo 2)
# The builds share the processors, and so do the test runs; a test under
# the emulator mostly waits for its program's system calls.
build_jobs=$(((cores + ${#presets[@]} - 1) / ${#presets[@]}))
test_jobs=$(((cores + 1) / 2))

# Configures, builds and tests one preset; its figures go to a file of its
# own, its log is shown when a step fails. The JUnit file keeps the output
# of every test, that of those which passed too, for the skips below.
one() {
  local preset=$1 arch=${1#linux-} start took
  start=$SECONDS
  quietly "$arch-configure" cmake --preset "$preset" &&
    quietly "$arch-build" cmake --build --preset "$preset" -- -j "$build_jobs" || return 1
  took=$((SECONDS - start))
  # A program this kernel runs itself needs its architecture's dynamic
  # loader on this machine.
  local loader
  loader=$(readelf -lW "build-$arch/lmtpatch" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
  if [[ ! -x "build-$arch/tests/emulated_launcher" && ! -e "$loader" ]]; then
    echo "$arch: built in $took s, TESTS SKIPPED: its dynamic loader $loader is not installed" \
      "(scripts/install-deps.sh installs it where it can be had)" >"$work/$arch.figures"
    : >"$work/$arch.skipped"
    return 0
  fi
  start=$SECONDS
  CTEST_SUMMARY_LOG=$root/build-$arch/ctest-full.log scripts/lib/ctest-summary.sh --test-dir "build-$arch" \
    -j "$test_jobs" --output-junit "$work/$arch.xml" --test-output-size-passed 1000000 \
    >"$work/$arch.tests" 2>&1 || { cat "$work/$arch.tests"; return 1; }
  echo "$arch: built in $took s, tested in $((SECONDS - start)) s: $(tail -1 "$work/$arch.tests")" >"$work/$arch.figures"
}

# Every skip of one test run, a test skipped whole or a case a test script
# skipped, with its reason: "<test>: <reason>".
skips() {
  python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET

for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    name, lines = case.get("name"), (case.findtext("system-out") or "").splitlines()
    told = [line.strip() for line in lines if line.startswith("SKIP")]
    # GoogleTest: "file:line: Skipped", then the message.
    told += [lines[i + 1].strip() for i, line in enumerate(lines[:-1]) if line.endswith(": Skipped")]
    if case.find("skipped") is not None and not told:
        told = ["skipped, with no reason given"]
    for reason in told:
        print("%s: %s" % (name, reason))
PY
}

pids=()
for preset in "${presets[@]}"; do
  one "$preset" >"$work/${preset#linux-}.log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!presets[@]}"; do
  wait "${pids[$i]}" || failed+=("${presets[$i]#linux-}")
done
for preset in "${presets[@]}"; do
  arch=${preset#linux-}
  if [[ -f "$work/$arch.figures" ]]; then
    echo "cross-linux: $(cat "$work/$arch.figures")"
    [[ -f "$work/$arch.skipped" ]] || skips "$work/$arch.xml" | sed "s/^/cross-linux: $arch: skipped: /"
  else
    sed "s/^/cross-linux: $arch: /" "$work/$arch.log" >&2
  fi
done
((${#failed[@]} == 0)) || { echo "cross-linux: FAILED: ${failed[*]}" >&2; exit 1; }

# The example of the README on every architecture, in one folder in turn:
# the console bytes, the exit code and the repaired record of the native
# program. Each run starts with the same environment, umask, signals and
# standard input, whatever started this stage.
[[ -f build/build.ninja ]] || quietly native-configure cmake --preset default
quietly native-build cmake --build --preset default --target lmtpatch
example() {
  local name=$1
  shift
  rm -rf "$work/example"
  cp -r examples/bbs "$work/example"
  local rc=0
  (cd "$work/example" && umask 022 && trap - INT QUIT HUP &&
    env -i PATH=/usr/bin:/bin LC_ALL=C "$@" SFDOORS.DAT </dev/null >"$work/example-$name.out") || rc=$?
  echo "$rc" >"$work/example-$name.rc"
  cp "$work/example/SFDOORS.DAT" "$work/example-$name.record"
}
example native "$root/build/lmtpatch"
[[ $(cat "$work/example-native.rc") == 0 ]] && grep -q '^Thank you for using' "$work/example-native.out" ||
  { echo "cross-linux: FAILED: the native program's example run exits with $(cat "$work/example-native.rc")" >&2; exit 1; }
ran=()
for preset in "${presets[@]}"; do
  arch=${preset#linux-}
  [[ ! -f "$work/$arch.skipped" ]] || continue
  ran+=("$arch")
  # Under the emulator by way of the tests' launcher, which runs the program
  # beside it; a program this kernel runs, directly.
  program=$root/build-$arch/lmtpatch
  if [[ -x "build-$arch/tests/emulated_launcher" ]]; then
    mkdir -p "$work/bin-$arch"
    cp "$program" "$work/bin-$arch/lmtpatch"
    cp "build-$arch/tests/emulated_launcher" "$work/bin-$arch/lmtpatch-emulated"
    program=$work/bin-$arch/lmtpatch-emulated
  fi
  example "$arch" "$program"
  for part in out rc record; do
    cmp -s "$work/example-native.$part" "$work/example-$arch.$part" || {
      diff <(od -c "$work/example-native.$part") <(od -c "$work/example-$arch.$part") | head -20 >&2
      echo "cross-linux: FAILED: the example's $part on $arch is not the native program's" >&2
      exit 1
    }
  done
done
echo "cross-linux: the example gives the native program's $(wc -c <"$work/example-native.out") console bytes," \
  "exit code $(cat "$work/example-native.rc") and record on ${ran[*]}"
