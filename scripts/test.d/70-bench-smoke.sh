#!/usr/bin/env bash
# The benchmark's quick mode: on tiny inputs, the awk repair and lmtpatch
# give the same record bytes and the core allocates nothing on the heap.
# The full benchmark (scripts/benchmark.sh) is too slow and noisy for CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/benchmark.sh --smoke
