#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Each file in scripts/deps.d lists packages, one a line ('#' starts a comment).
#
#   scripts/install-deps.sh          every list
#   scripts/install-deps.sh build    only the lists named *-build.txt (what
#                                    building the POSIX program needs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=()
if (($# == 0)); then
  lists=("$here"/deps.d/*.txt)
else
  for name in "$@"; do
    matched=("$here"/deps.d/*-"$name".txt)
    [[ -e "${matched[0]}" ]] || { echo "install-deps: no list scripts/deps.d/*-$name.txt" >&2; exit 2; }
    lists+=("${matched[@]}")
  done
fi

wanted=()
for list in "${lists[@]}"; do
  while read -r pkg _; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    wanted+=("$pkg")
  done < "$list"
done

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: everything is installed"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo=sudo
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
