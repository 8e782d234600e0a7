#!/usr/bin/env bash
# Builds lmtpatch (without the tests) and repairs a scratch copy of the
# bundled example BBS directory (examples/bbs) in build-example/example,
# leaving the repository as it was. On Debian, the build's own packages
# (scripts/deps.d/*-build.txt) are installed first when one is missing; that
# alone needs root (or sudo), and a user who cannot install is told in one
# line what to install and how, and the script exits with 3. Elsewhere, a
# missing build command is named and the script exits with 3 as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if command -v dpkg-query >/dev/null && command -v apt-get >/dev/null; then
  scripts/install-deps.sh build
else
  for tool in cmake ninja c++; do
    command -v "$tool" >/dev/null ||
      { echo "run-example: $tool is missing; install CMake 3.25 or later, Ninja and a C++20 compiler" >&2; exit 3; }
  done
fi
cmake --preset example >/dev/null
cmake --build --preset example --target lmtpatch
cmake --build --preset example --target run-example
