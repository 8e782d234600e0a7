#!/usr/bin/env bash
# Every C++ source is formatted with the committed .clang-format.
set -euo pipefail
files=$(git ls-files '*.cpp' '*.h' '*.cc')
[[ -z "$files" ]] && exit 0
clang-format --dry-run --Werror $files
echo "format: $(echo "$files" | wc -l) files clean"
