#!/usr/bin/env bash
# Builds every release artefact of this source tree into one folder, with
# a SHA256SUMS file and a SIZES listing:
#
#   lmtpatch_<version>_<arch>.deb              the Debian package (C library shared)
#   lmtpatch_<version>_<other arch>.deb        the same for s390x, armhf, arm64 and i386,
#                                              cross-built (when their cross compilers are installed)
#   lmtpatch-<version>-Linux-x86_64.tar.gz     a fully static lmtpatch for any x86-64 Linux
#   lmtpatch-<version>-windows.zip             both Windows programs (when mingw-w64 is installed)
#   lmtpatch-<version>-dos.zip                 LMTPATCH.COM
#
#   scripts/make-release.sh [OUT]     OUT defaults to build-release/dist
#
# The builds go to build-release/ and are reproducible: the time stamps come
# from the last commit (SOURCE_DATE_EPOCH, unless it is set already), build
# paths are mapped out of the programs, and archive entries have fixed times,
# owners and order, so that two clones of one commit give the same bytes.
# A package or zip whose cross compiler is missing is skipped with a
# message; a tool
# that every release needs (dpkg-dev, file, python3, ...) missing stops the
# run before anything is built, with the packages named.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$(realpath -m "${1:-build-release/dist}")
work=$root/build-release

fail() {
  echo "make-release: FAILED: $*" >&2
  exit 1
}
version=$(sed -n 's/^project(lmtpatch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n "$version" ]] || fail "no version in CMakeLists.txt"
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || fail "no SOURCE_DATE_EPOCH and no git history"
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C
umask 022

# What every release needs, checked before anything is built: without
# dpkg-dev the Debian package would lack the hardening flags and a Depends
# line worked out from the program, without file dpkg-shlibdeps cannot
# work, and Python writes the zips and the checksums. `scripts/install-deps.sh
# build release` installs them all.
missing=()
for need in cmake:cmake ninja:ninja-build g++:g++ git:git tar:tar gzip:gzip python3:python3 \
  dpkg-buildflags:dpkg-dev dpkg-shlibdeps:dpkg-dev file:file; do
  command -v "${need%%:*}" >/dev/null || missing+=("${need#*:} ${need%%:*}")
done
if ((${#missing[@]} > 0)); then
  # One "package (command, ...)" for each missing package.
  named=$(printf '%s\n' "${missing[@]}" | awk '!($1 in tools) { order[++n] = $1; tools[$1] = $2; next }
    { tools[$1] = tools[$1] ", " $2 } END { for (i = 1; i <= n; i++) printf "%s%s (%s)", (i > 1 ? ", " : ""), order[i], tools[order[i]] }')
  fail "missing $named; scripts/install-deps.sh build release installs what a release needs"
fi

# Debian's hardening flags for the POSIX programs, as a package build
# would use them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# Configures and builds one program in build-release/<name>; the log is
# shown only when a step fails.
build() {
  local name=$1 dir=$work/$1
  shift
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja -DLMT_TESTS=OFF -DLMT_WERROR=ON -DLMT_REPRODUCIBLE=ON "$@" \
    >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; fail "configure $name"; }
  cmake --build "$dir" >>"$work/$name.log" 2>&1 || { cat "$work/$name.log"; fail "build $name"; }
}

mkdir -p "$work"
rm -rf "$out"
mkdir -p "$out"

# The Debian package keeps the shared C library; the tarball's program is
# linked statically so that it needs nothing of the machine it runs on.
build deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
build static -DCMAKE_BUILD_TYPE=Release -DLMT_STATIC=ON -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
(cd "$work/deb" && cpack -G DEB >"$work/cpack-deb.log" 2>&1) || { cat "$work/cpack-deb.log"; fail "cpack DEB"; }
(cd "$work/static" && cpack -G TGZ >"$work/cpack-tgz.log" 2>&1) || { cat "$work/cpack-tgz.log"; fail "cpack TGZ"; }
# CPack takes the members' times from SOURCE_DATE_EPOCH, but gives the
# tarball's entries the builder's owner and no entry for its top folder:
# the tarball is packed again with root as every entry's owner, its folder
# first and the entries in name order.
tarball=$work/static/lmtpatch-$version-Linux-x86_64.tar.gz
rm -rf "$work/tarball"
mkdir "$work/tarball"
tar -xzf "$tarball" -C "$work/tarball"
(cd "$work/tarball" && tar --sort=name --owner=root:0 --group=root:0 --mtime="@$SOURCE_DATE_EPOCH" \
  --mode=u+rwX,go+rX,go-w --format=gnu -cf - "lmtpatch-$version-Linux-x86_64") | gzip -9n >"$tarball"
for made in "$work"/deb/lmtpatch_"$version"_*.deb "$tarball"; do
  cp "$made" "$out/"
  echo "make-release: wrote $(basename "$made")"
done

# The Debian package of every other architecture whose cross compiler is
# installed (the toolchains cmake/toolchains/linux-*.cmake), built as the
# native one with that architecture's hardening flags.
for toolchain in cmake/toolchains/linux-*.cmake; do
  triple=$(sed -n 's/^set(LMT_LINUX_TRIPLE \(.*\))$/\1/p' "$toolchain")
  arch=$(sed -n 's/^set(LMT_DEBIAN_ARCH \(.*\))$/\1/p' "$toolchain")
  [[ -n "$triple" && -n "$arch" ]] || continue
  if ! command -v "$triple-g++" >/dev/null; then
    echo "make-release: the $arch package is skipped: $triple-g++ (g++-$triple) is not installed"
    continue
  fi
  flags="$(DEB_HOST_ARCH=$arch dpkg-buildflags --get CPPFLAGS) $(DEB_HOST_ARCH=$arch dpkg-buildflags --get CXXFLAGS)"
  build "deb-$arch" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$(DEB_HOST_ARCH=$arch dpkg-buildflags --get LDFLAGS)"
  (cd "$work/deb-$arch" && cpack -G DEB >"$work/cpack-deb-$arch.log" 2>&1) ||
    { cat "$work/cpack-deb-$arch.log"; fail "cpack DEB for $arch"; }
  cp "$work/deb-$arch/lmtpatch_${version}_$arch.deb" "$out/"
  echo "make-release: wrote lmtpatch_${version}_$arch.deb"
done

# The Windows and DOS programs, where their compilers are installed, built
# as their tested presets build them (make-release-zips.py strips the
# Windows ones).
zip_args=(--version "$version" --out "$out")
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null; then
  build mingw-x64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x64.cmake -DLMT_HOST=windows -DCMAKE_BUILD_TYPE=RelWithDebInfo
  build mingw-x86 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86.cmake -DLMT_HOST=windows -DCMAKE_BUILD_TYPE=RelWithDebInfo
  zip_args+=(--x64 "$work/mingw-x64" --x86 "$work/mingw-x86")
else
  echo "make-release: the Windows zip is skipped: mingw-w64 (g++-mingw-w64-*-posix) is not installed"
  zip_args+=(--x64 "$work/none" --x86 "$work/none")
fi
if g++ -m16 -E -x c++ /dev/null >/dev/null 2>&1 && command -v objcopy >/dev/null; then
  build dos -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/dos.cmake -DLMT_HOST=dos -DCMAKE_BUILD_TYPE=MinSizeRel
  zip_args+=(--dos "$work/dos")
else
  echo "make-release: the DOS zip is skipped: g++ does not build 16-bit code (-m16) or objcopy (binutils) is not installed"
  zip_args+=(--dos "$work/none")
fi
python3 scripts/make-release-zips.py "${zip_args[@]}" | sed 's|^make-release-zips: wrote .*/|make-release: wrote |'

# Checksums and sizes of every artefact and of every program in them.
python3 scripts/lib/list-release.py "$out"
echo "make-release: $(wc -l <"$out/SHA256SUMS") artefacts in $out (SHA256SUMS, SIZES)"
