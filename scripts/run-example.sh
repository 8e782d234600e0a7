#!/usr/bin/env bash
# Builds lmtpatch (without the tests) and repairs a scratch copy of the
# bundled example BBS directory (examples/bbs) in build-example/example,
# leaving the repository as it was. On Debian, the build's own packages
# (scripts/deps.d/*-build.txt) are installed first when one is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if command -v dpkg-query >/dev/null && command -v apt-get >/dev/null; then
  scripts/install-deps.sh build
fi
cmake --preset example >/dev/null
cmake --build --preset example --target lmtpatch
cmake --build --preset example --target run-example
