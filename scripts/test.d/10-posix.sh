#!/usr/bin/env bash
# The POSIX build: unit tests on the in-memory host and the end-to-end cases.
set -euo pipefail
cmake --workflow --preset default
