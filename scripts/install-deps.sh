#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Each file in scripts/deps.d lists packages, one a line ('#' starts a comment).
#
#   scripts/install-deps.sh          every list
#   scripts/install-deps.sh build    only the lists named *-build.txt (what
#                                    building the POSIX program needs)
#
# A package of another architecture (name:arch) adds that architecture to
# dpkg first. Lists whose name ends in -optional.txt hold packages the tests
# can do without (their tests are then skipped): failing to install them is
# reported, not fatal.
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

sudo=""
[[ $(id -u) -ne 0 ]] && sudo=sudo
# Waits for another package manager run instead of failing on its lock.
apt_options=(-o DPkg::Lock::Timeout=600)

# Prints the packages of the given lists that are not installed.
missing_of() {
  local list pkg
  for list in "$@"; do
    while read -r pkg _; do
      [[ -z "$pkg" || "$pkg" == \#* ]] && continue
      dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
    done <"$list"
  done
}

updated=0
install() {
  local pkg arch
  for pkg in "$@"; do
    [[ "$pkg" == *:* ]] || continue
    arch=${pkg#*:}
    if ! dpkg --print-foreign-architectures | grep -qx "$arch" &&
      [[ "$arch" != "$(dpkg --print-architecture)" ]]; then
      echo "install-deps: adding the $arch architecture"
      $sudo dpkg --add-architecture "$arch"
      updated=0
    fi
  done
  if ((updated == 0)); then
    $sudo apt-get "${apt_options[@]}" update
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${apt_options[@]}" install -y --no-install-recommends "$@"
}

required=()
optional=()
for list in "${lists[@]}"; do
  case "$list" in
  *-optional.txt) optional+=("$list") ;;
  *) required+=("$list") ;;
  esac
done

if ((${#required[@]} > 0)); then
  mapfile -t missing < <(missing_of "${required[@]}")
  if ((${#missing[@]} > 0)); then
    echo "install-deps: installing ${missing[*]}"
    install "${missing[@]}"
  fi
fi

if ((${#optional[@]} > 0)); then
  mapfile -t missing < <(missing_of "${optional[@]}")
  if ((${#missing[@]} > 0)); then
    echo "install-deps: installing ${missing[*]} (optional)"
    install "${missing[@]}" || echo "install-deps: could not install ${missing[*]}; the tests that need them are skipped"
  fi
fi
echo "install-deps: everything needed is installed"
