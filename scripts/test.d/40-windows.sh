#!/usr/bin/env bash
# The Windows program: lmtpatch.exe cross-built with mingw-w64 for x86-64 and
# i686, and tested under Wine (the unit tests, the host layer's own tests,
# the end-to-end cases and the console tests). Every Wine run uses a fresh
# prefix in a temporary folder that goes when the stage ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source scripts/lib/quiet.sh
# Every channel off but the error that tells a start Wine failed, so that the
# test runners can start such a run again (tests/windows/wine_support.py).
export WINEDEBUG=-all,err+virtual
jobs=$(nproc 2>/dev/null || echo 2)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lmt-wine.XXXXXX")
current_prefix=""
finish() {
  [[ -f "$scratch/start-retries.log" ]] &&
    echo "windows: $(wc -l <"$scratch/start-retries.log") run(s) started again after Wine failed to start them"
  if [[ -n "$current_prefix" ]]; then
    WINEPREFIX="$current_prefix" wineserver -k </dev/null >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap finish EXIT
export LMT_WINE_RETRY_LOG="$scratch/start-retries.log"
: >"$LMT_WINE_RETRY_LOG"

# 32-bit Wine (wine32:i386) is installed by scripts/install-deps.sh where
# it can be had; without it the i686 program is still built, and its tests
# are skipped.
have_wine32() { [[ -x /usr/lib/wine/wine ]]; }

build() {
  local preset=$1
  quietly configure cmake --preset "$preset"
  quietly build cmake --build --preset "$preset" -- -j "$jobs"
}

# Runs every test of a build under Wine, in a prefix of its own, with the
# Wine loader given.
test_under_wine() {
  local preset=$1
  current_prefix="$scratch/prefix-$preset"
  export WINEPREFIX="$current_prefix"
  wineboot -i </dev/null >/dev/null 2>&1
  # A persistent server saves starting one for every test; its output goes
  # nowhere, so that no pipe of this script stays open behind it.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  # One run first, so that the prefix's services are up before the tests.
  "$2" "build-$preset/lmtpatch.exe" </dev/null >/dev/null 2>&1 || true
  local status=0
  scripts/lib/ctest-summary.sh --test-dir "build-$preset" -j "$jobs" || status=$?
  # Ends every process of the prefix, and waits until they are gone.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  current_prefix=""
  return $status
}

build mingw-x64
for dll in $(x86_64-w64-mingw32-objdump -p build-mingw-x64/lmtpatch.exe | awk '/DLL Name/ {print $3}'); do
  case "$dll" in
  KERNEL32.dll | msvcrt.dll) ;;
  *) echo "windows: lmtpatch.exe needs $dll: it must be linked statically" && exit 1 ;;
  esac
done
test_under_wine mingw-x64 /usr/lib/wine/wine64

build mingw-x86
if have_wine32; then
  test_under_wine mingw-x86 /usr/lib/wine/wine
else
  echo "windows: i686 TESTS SKIPPED: 32-bit Wine (wine32:i386) is not installed (scripts/install-deps.sh installs it where it can be had)"
fi
echo "windows: done"
