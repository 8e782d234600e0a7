#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Each file in scripts/deps.d lists packages, one a line ('#' starts a
# comment); a second word on a line names the command the package provides,
# and a package whose command is not on PATH counts as missing too.
#
#   scripts/install-deps.sh          every list
#   scripts/install-deps.sh build    only the lists named *-build.txt (what
#                                    building the POSIX program needs)
#   scripts/install-deps.sh build release
#                                    those and *-release.txt (what
#                                    scripts/make-release.sh needs beside)
#   scripts/install-deps.sh --size [build]
#                                    says how many packages the lists add to a
#                                    minimal Debian system (debootstrap's
#                                    minbase) and their size, of every
#                                    architecture; installs nothing and needs
#                                    no root. Without package lists to work
#                                    from it says what to run and exits with 4
#
# Installing needs root: as another user, sudo is used when it can work
# (without a password, or with a terminal to ask for one). When nothing is
# missing, nothing is run as root. When something is missing and cannot be
# installed by this user, one line says what to install and the command to
# run as root, and the script exits with 3.
#
# A package of another architecture (name:arch) adds that architecture to
# dpkg first. Lists whose name ends in -optional.txt hold packages the tests
# can do without (their tests are then skipped): failing to install them is
# reported, not fatal. A user who cannot install is told them in the same
# line, with what they add (the list's "# adds:" line).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# The exit code when packages are missing and this user cannot install them.
readonly CANNOT_INSTALL=3
# The exit code of --size when apt has no package lists to work from.
readonly NO_PACKAGE_LISTS=4

size_only=0
if [[ "${1:-}" == --size ]]; then
  size_only=1
  shift
fi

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

# Prints "package command" for every line of the given lists.
entries_of() {
  local list pkg tool
  for list in "$@"; do
    while read -r pkg tool _; do
      [[ -z "$pkg" || "$pkg" == \#* ]] && continue
      [[ "$tool" == \#* ]] && tool=""
      echo "$pkg $tool"
    done <"$list"
  done
}

# Prints the packages of the given lists that are not installed, or whose
# command is not on PATH, each once.
missing_of() {
  local pkg tool
  while read -r pkg tool; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$pkg"
    elif [[ -n "$tool" ]] && ! command -v "$tool" >/dev/null; then
      echo "$pkg"
    fi
  done < <(entries_of "$@") | awk '!seen[$0]++'
}

# What the optional lists add, from their "# adds: ..." lines.
adds_of() {
  sed -n 's/^# adds: //p' "$@" | paste -sd ';' | sed 's/;/; /g'
}

# The architectures the packages of the given lists need beside the native one.
foreign_of() {
  entries_of "$@" | awk '{print $1}' | sed -n 's/^[^:]*:\(.*\)$/\1/p' | sort -u
}

# What the lists add to a minimal Debian system: apt works out, on an empty
# package state, what the required packages (a debootstrap minbase root) pull
# in, and what they and the lists pull in; the difference is what this
# script installs on such a root. Every package of the difference is summed,
# of every architecture: the sizes of fewer entries than packages fail.
print_size() {
  local work native arch options=() required packages count summed
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  : >"$work/status"
  native=$(dpkg --print-architecture)
  options=(-o Dir::State::status="$work/status" -o Debug::NoLocking=1
    -o APT::Architecture="$native" -o APT::Architectures::="$native")
  for arch in $(foreign_of "$@"); do
    options+=(-o APT::Architectures::="$arch")
  done
  apt-cache dumpavail >"$work/available" 2>/dev/null || true
  if ! grep -q "^Architecture: $native\$" "$work/available"; then
    echo "install-deps: apt has no package lists to work from; as root, run: apt-get update" >&2
    return "$NO_PACKAGE_LISTS"
  fi
  for arch in $(foreign_of "$@"); do
    if ! grep -q "^Architecture: $arch\$" "$work/available"; then
      echo "install-deps: apt has no package lists for $arch; as root, run:" \
        "dpkg --add-architecture $arch && apt-get update" >&2
      return "$NO_PACKAGE_LISTS"
    fi
  done
  # debootstrap puts usr-is-merged on a merged /usr; named first, it keeps
  # apt from taking usrmerge (and perl with it) for init-system-helpers.
  required=$(awk -v native="$native" 'BEGIN { RS = ""; FS = "\n" }
    /\nPriority: required/ && ($0 ~ "\nArchitecture: (all|" native ")\n") {
      for (i = 1; i <= NF; i++) if (sub(/^Package: /, "", $i)) print $i }' "$work/available" | sort -u)
  if grep -qx 'Package: usr-is-merged' "$work/available"; then
    required="usr-is-merged $required"
  fi
  packages=$(entries_of "$@" | awk '{print $1}' | sort -u)
  # Each "Inst name[:arch] [old version] (version release [arch]) [...]"
  # line as name:arch=version, or name=version for a package of every
  # architecture.
  simulate() {
    # shellcheck disable=SC2086
    if ! apt-get -s "${options[@]}" install --no-install-recommends $1 >"$work/simulated" 2>"$work/simulated.err"; then
      echo "install-deps: apt could not work out the packages: $(grep -m1 '^E: ' "$work/simulated.err" || head -1 "$work/simulated.err")" >&2
      return 1
    fi
    sed -n 's/^Inst \([^ :]*\)[^ ]* \(\[[^]]*\] \)\{0,1\}(\([^ ]*\) [^[]*\[\([^]]*\)\]).*/\1:\4=\3/p' "$work/simulated" |
      sed 's/:all=/=/' | sort -u
  }
  simulate "$required" >"$work/minimal" || return
  simulate "$required $packages" >"$work/full" || return
  comm -13 "$work/minimal" "$work/full" >"$work/added"
  count=$(wc -l <"$work/added")
  # shellcheck disable=SC2046
  apt-cache show --no-all-versions $(cat "$work/added") >"$work/shown" 2>"$work/shown.err" || true
  summed=$(grep -c '^Package: ' "$work/shown" || true)
  if ((summed != count)); then
    echo "install-deps: apt-cache shows $summed of the $count packages: $(grep -m1 '^E: ' "$work/shown.err" || true)" >&2
    return 1
  fi
  awk -v count="$count" -v foreign="$(foreign_of "$@" | paste -sd ' ')" '
    /^Package: / { summed++ } /^Size: / { download += $2 } /^Installed-Size: / { installed += $2 * 1024 }
    END { printf "install-deps: %d packages, %.0f MB to download, %.0f MB installed", count,
            download / 1e6, installed / 1e6
          if (foreign != "") printf " (with the %s architecture added)", foreign
          printf " on a minimal Debian system; the sizes of %d packages summed\n", summed }' "$work/shown"
}

if ((size_only)); then
  print_size "${lists[@]}"
  exit
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi

# Whether this user can install: root, or sudo without a password, or sudo
# with a terminal to ask for one on.
can_install() {
  [[ ${#sudo[@]} -eq 0 ]] && return 0
  command -v sudo >/dev/null || return 1
  sudo -n true 2>/dev/null || { : </dev/tty; } 2>/dev/null
}

# The command root runs to install the given packages: the architectures
# dpkg does not have yet added first.
root_command() {
  local command="" arch
  for arch in $(printf '%s\n' "$@" | sed -n 's/^[^:]*:\(.*\)$/\1/p' | sort -u); do
    if [[ "$arch" != "$(dpkg --print-architecture)" ]] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      command+="dpkg --add-architecture $arch && "
    fi
  done
  echo "${command}apt-get update && apt-get install --no-install-recommends $*"
}

# Waits for another package manager run instead of failing on its lock.
apt_options=(-o DPkg::Lock::Timeout=600)

updated=0
install() {
  local pkg arch
  for pkg in "$@"; do
    [[ "$pkg" == *:* ]] || continue
    arch=${pkg#*:}
    if ! dpkg --print-foreign-architectures | grep -qx "$arch" &&
      [[ "$arch" != "$(dpkg --print-architecture)" ]]; then
      echo "install-deps: adding the $arch architecture"
      "${sudo[@]}" dpkg --add-architecture "$arch"
      updated=0
    fi
  done
  if ((updated == 0)); then
    "${sudo[@]}" apt-get "${apt_options[@]}" update
    updated=1
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" install -y --no-install-recommends "$@"
}

required=()
optional=()
for list in "${lists[@]}"; do
  case "$list" in
  *-optional.txt) optional+=("$list") ;;
  *) required+=("$list") ;;
  esac
done

# A user who cannot install is told in one line everything to install, the
# optional packages too, and what they add.
mapfile -t missing < <(if ((${#required[@]} > 0)); then missing_of "${required[@]}"; fi)
mapfile -t missing_optional < <(if ((${#optional[@]} > 0)); then missing_of "${optional[@]}"; fi |
  grep -vxF -f <(printf '%s\n' "${missing[@]}") | grep .)
if ((${#missing[@]} + ${#missing_optional[@]} > 0)) && ! can_install; then
  also=""
  if ((${#missing_optional[@]} > 0)); then
    also="optional ${missing_optional[*]} ($(adds_of "${optional[@]}"); without them those tests are skipped)"
  fi
  command=$(root_command "${missing[@]}" "${missing_optional[@]}")
  if ((${#missing[@]} > 0)); then
    echo "install-deps: missing ${missing[*]}${also:+ and $also}; as root, run: $command" >&2
    exit "$CANNOT_INSTALL"
  fi
  if [[ -n "$also" ]]; then
    echo "install-deps: everything needed is installed but $also; as root, run: $command"
    exit 0
  fi
fi

if ((${#required[@]} > 0)); then
  mapfile -t missing < <(missing_of "${required[@]}")
  if ((${#missing[@]} > 0)); then
    echo "install-deps: installing ${missing[*]}"
    install "${missing[@]}"
    mapfile -t missing < <(missing_of "${required[@]}")
    if ((${#missing[@]} > 0)); then
      echo "install-deps: installed, but a command of ${missing[*]} is still not on PATH ($PATH)" >&2
      exit 1
    fi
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
