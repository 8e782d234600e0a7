#!/usr/bin/env bash
# Packaging: the manual page and the documents against the program; every
# release artefact (scripts/make-release.sh) built twice from two clean
# clones and compared byte for byte; `cmake --install`, the Debian package,
# the static tarball (run in an empty root), lintian's verdict on the
# package, and the Windows and DOS zip files (with stand-in programs too);
# install-deps.sh and run-example.sh for a user who cannot install.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "packaging: FAILED: $*" >&2
  exit 1
}
version=$(sed -n 's/^project(lmtpatch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n "$version" ]] || fail "no version in CMakeLists.txt"

# ---- The manual page ---------------------------------------------------------

# groff's warnings (bad macros, lines that do not fit, unknown escapes) must
# be none at all.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l docs/lmtpatch.1 2>&1 >/dev/null)
[[ -z "$warnings" ]] || fail "groff warns about docs/lmtpatch.1: $warnings"
# The NAME line is what whatis and apropos index.
lexgrog docs/lmtpatch.1 | grep -q '"lmtpatch - repair the daily download limits' ||
  fail "lexgrog finds no NAME line in docs/lmtpatch.1"
page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l docs/lmtpatch.1 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" EXAMPLES NOTES "SEE ALSO"; do
  grep -qx "$section" <<<"$page" || fail "the manual page has no $section section"
done
# Every exit status the program can end with has its own entry.
for code in 0 1 2 8 255 3 4 5 101 102 103 104 105 106 $(seq 150 162); do
  grep -Eq "^ {7}$code {2,}[A-Z]" <<<"$page" || fail "the manual page does not explain exit status $code"
done
echo "packaging: manual page clean, every exit status explained"

# Every file the README and CONTRIBUTING link to is there.
for doc in README.md CONTRIBUTING.md; do
  for link in $(grep -o '](\([^)#:]*\))' "$doc" | sed 's/^](\(.*\))$/\1/'); do
    [[ -e "$link" ]] || fail "$doc links to $link, which does not exist"
  done
done

# ---- Two release builds from two clean clones ------------------------------------

# scripts/make-release.sh runs in two fresh clones of the last commit, in two
# folders of different names and depths, one after the other: every artefact
# and every program must come out byte for byte the same. The second
# clone's path holds a blank, and so does the temporary folder its build is
# given. The first clone's builds are the ones checked below.
if [[ -n "$(git status --porcelain 2>/dev/null)" ]]; then
  echo "packaging: note: the release builds are of the last commit; uncommitted changes are not in them"
fi
unset SOURCE_DATE_EPOCH
first=$work/one/lmtpatch
second="$work/a second/folder/lmtpatch-$version"
blank_tmp="$work/a second/temporary files"
git clone -q "$root" "$first"
(cd "$first" && scripts/make-release.sh) >"$work/release-one.log" 2>&1 ||
  { cat "$work/release-one.log"; fail "scripts/make-release.sh in $first"; }
sed 's/^/packaging: /' "$work/release-one.log"
# The clones whose owner or rights change below copy their objects rather
# than link them: a change of a link's owner or rights is one of the
# tree's own objects too.
git clone -q --no-hardlinks "$root" "$second"
mkdir "$blank_tmp"
# As root, the second build runs as another user, with another umask and
# time zone: no artefact may carry its builder.
as_builder=()
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
  mkdir "$work/builder-home"
  chown -R 65534:65534 "$second" "$work/builder-home" "$blank_tmp"
  chmod 755 "$work" "$work/a second" "$work/a second/folder"
  as_builder=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/builder-home" TZ=Pacific/Chatham)
fi
(cd "$second" && umask 027 && TMPDIR=$blank_tmp "${as_builder[@]}" scripts/make-release.sh) >"$work/release-two.log" 2>&1 ||
  { cat "$work/release-two.log"; fail "scripts/make-release.sh in $second${as_builder[*]:+, as user 65534}"; }
dist=$first/build-release/dist
[[ "$(ls "$dist")" == "$(ls "$second/build-release/dist")" ]] ||
  fail "the two release builds made different files: $(ls "$dist") / $(ls "$second/build-release/dist")"
for made in "$dist"/* "$first"/build-release/{deb,static}/lmtpatch "$first"/build-release/deb-*/lmtpatch \
  "$first"/build-release/mingw-*/lmtpatch.exe \
  "$first"/build-release/dos/LMTPATCH.COM; do
  [[ -e "$made" ]] || continue
  twin=$second/${made#"$first"/}
  cmp -s "$made" "$twin" || fail "two builds of ${made#"$first"/} differ"
done
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the artefacts"
[[ $(wc -l <"$dist/SHA256SUMS") == $(find "$dist" -name '*.deb' -o -name '*.tar.gz' -o -name '*.zip' | wc -l) ]] ||
  fail "SHA256SUMS does not list every artefact"
echo "packaging: two clones, two folders, two times${as_builder[*]:+, two builders}: the $(wc -l <"$dist/SHA256SUMS") artefacts and their programs are byte-identical"
sed 's/^/packaging:   /' "$dist/SHA256SUMS" "$dist/SIZES"
# Without dpkg-dev and file, make-release.sh builds nothing and names
# them: it never makes a package without the hardening flags or with a
# Depends line it did not work out.
lacking=$work/path-no-dpkg-dev
mkdir "$lacking"
IFS=: read -ra path_dirs <<<"$PATH"
for dir in "${path_dirs[@]}"; do
  for tool in "$dir"/*; do
    case ${tool##*/} in dpkg-buildflags | dpkg-shlibdeps | file) continue ;; esac
    if [[ -x "$tool" && ! -e "$lacking/${tool##*/}" ]]; then ln -s "$tool" "$lacking/${tool##*/}"; fi
  done
done
rc=0
(cd "$first" && PATH=$lacking scripts/make-release.sh "$work/not-made") >"$work/lacking.log" 2>&1 || rc=$?
[[ $rc -eq 1 && ! -e "$work/not-made" ]] &&
  grep -qx 'make-release: FAILED: missing dpkg-dev (dpkg-buildflags, dpkg-shlibdeps), file (file); .*' "$work/lacking.log" ||
  fail "make-release.sh without dpkg-dev and file ends with $rc: $(cat "$work/lacking.log")"
echo "packaging: without dpkg-dev and file, make-release.sh names them and builds nothing"
# Plain cpack without them refuses the Debian package too, rather than
# write a Depends line nothing worked out, and still makes the tarball.
# CMake looks in the system's folders as well as on PATH: here only PATH.
nodeps=$work/cpack-no-dpkg-dev
(PATH=$lacking cmake -S "$first" -B "$nodeps" -G Ninja -DLMT_TESTS=OFF -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF &&
  PATH=$lacking cmake --build "$nodeps") >"$work/nodeps.log" 2>&1 ||
  { cat "$work/nodeps.log"; fail "the build without dpkg-dev and file"; }
rc=0
(cd "$nodeps" && PATH=$lacking cpack -G DEB) >"$work/nodeps-deb.log" 2>&1 || rc=$?
[[ $rc -ne 0 ]] && ! compgen -G "$nodeps/*.deb" >/dev/null && grep -q 'No Debian package: its Depends line' "$work/nodeps-deb.log" ||
  fail "cpack -G DEB without dpkg-dev and file ends with $rc: $(cat "$work/nodeps-deb.log")"
(cd "$nodeps" && PATH=$lacking cpack -G TGZ) >>"$work/nodeps.log" 2>&1 && compgen -G "$nodeps/*.tar.gz" >/dev/null ||
  { cat "$work/nodeps.log"; fail "cpack -G TGZ without dpkg-dev and file"; }
echo "packaging: without dpkg-dev and file, cpack refuses the Debian package and makes the tarball"

# The fault scripts that preload libraries, from the second clone, whose
# path holds a blank, with a temporary folder whose path holds one: the
# program, the libraries and the scratch folders are all reached through
# such paths. Only what they need is built.
faults="$second/build faults"
cmake -S "$second" -B "$faults" -G Ninja -DLMT_WERROR=ON >"$work/faults.log" 2>&1 &&
  cmake --build "$faults" --target lmtpatch hold_in_save fail_in_save >>"$work/faults.log" 2>&1 ||
  { cat "$work/faults.log"; fail "the build in $faults"; }
hold="$faults/tests/faults/libhold_in_save.so"
failing="$faults/tests/faults/libfail_in_save.so"
run_fault_script() {
  local name=$1
  shift
  (cd "$blank_tmp" && TMPDIR=$blank_tmp python3 "$second/tests/faults/$name.py" --exe "$faults/lmtpatch" "$@") \
    >"$work/faults-$name.log" 2>&1 || { cat "$work/faults-$name.log"; fail "tests/faults/$name.py in $second"; }
  echo "packaging: from a folder with a blank: $(tail -1 "$work/faults-$name.log")"
}
run_fault_script hostile_paths
run_fault_script hostile_saves --shim "$hold" --fail-shim "$failing"
run_fault_script fiu_cases --fail-shim "$failing"
run_fault_script save_boundaries --fail-shim "$failing" --only no_heap
build=$first/build-release/deb

dest="$work/dest"
DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
expected="usr/bin/lmtpatch
usr/share/doc/lmtpatch/CHANGELOG.md
usr/share/doc/lmtpatch/LICENSE
usr/share/doc/lmtpatch/README.md
usr/share/doc/lmtpatch/changelog.gz
usr/share/doc/lmtpatch/copyright
usr/share/man/man1/lmtpatch.1.gz"
installed=$(cd "$dest" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[[ "$installed" == "$expected" ]] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$installed"))"
[[ -x "$dest/usr/bin/lmtpatch" ]] || fail "the installed program is not executable"
for doc in LICENSE CHANGELOG.md; do
  cmp -s "$doc" "$dest/usr/share/doc/lmtpatch/$doc" || fail "installed $doc differs from the source"
done
# The installed README links only to files installed beside it.
for link in $(grep -o '](\([^)#:]*\))' "$dest/usr/share/doc/lmtpatch/README.md" | sed 's/^](\(.*\))$/\1/'); do
  [[ -e "$dest/usr/share/doc/lmtpatch/$link" ]] || fail "the installed README links to $link, which is not installed"
done
gzip -t "$dest/usr/share/man/man1/lmtpatch.1.gz" || fail "the installed manual page is no gzip file"
zcat "$dest/usr/share/man/man1/lmtpatch.1.gz" | cmp -s - docs/lmtpatch.1 ||
  fail "the installed manual page differs from docs/lmtpatch.1"
warnings=$(MANWIDTH=80 man --warnings -l "$dest/usr/share/man/man1/lmtpatch.1.gz" 2>&1 >/dev/null)
[[ -z "$warnings" ]] || fail "groff warns about the installed manual page: $warnings"
grep -q "^## \[$version\] - " CHANGELOG.md || fail "CHANGELOG.md has no entry for $version"
grep -q "^\.TH LMTPATCH 1 \"[0-9-]*\" \"lmtpatch $version\"" docs/lmtpatch.1 || fail "the manual page is not at $version"
if command -v dpkg-parsechangelog >/dev/null; then
  [[ $(dpkg-parsechangelog -l packaging/debian/changelog -S Version) == "$version" ]] ||
    fail "packaging/debian/changelog is not at version $version"
fi

# The installed program works: the usage screen, and the example that the
# manual page shows, byte for byte apart from the directory.
out=$("$dest/usr/bin/lmtpatch") || fail "lmtpatch with no argument exits with $?"
grep -q '^Usage:     LMTPATCH filename.ext' <<<"$out" || fail "lmtpatch with no argument shows no usage screen"
mkdir "$work/bbs"
cp examples/bbs/SFDOORS.DAT "$work/bbs/"
printf '50,DLPD=10,KB=2000\r\n' >"$work/bbs/DAILYLMT.DAT"
(cd "$work/bbs" && "$dest/usr/bin/lmtpatch" SFDOORS.DAT >"$work/run.txt") || fail "the example run exits with $?"
tr -d '\r' <"$work/run.txt" | tail -n +5 | sed -e "s|$work/bbs|/srv/bbs|" -e 's/ *$//' >"$work/run.clean"
# The example is the .EX block of the manual page that holds the console.
awk '/^\.EX$/ {block = ""; on = 1; next} /^\.EE$/ {if (block ~ /LmtPatch Checking/) printf "%s", block; on = 0}
     on {block = block $0 "\n"}' docs/lmtpatch.1 | sed -e 's/\\-/-/g' -e 's/ *$//' >"$work/page.clean"
diff -u "$work/page.clean" "$work/run.clean" >"$work/example.diff" ||
  { cat "$work/example.diff"; fail "the manual page's example is not what the program shows"; }
# The README's example session is a run on examples/bbs, apart from the
# directory it ran in.
cp -r examples/bbs "$work/example"
(cd "$work/example" && "$dest/usr/bin/lmtpatch" SFDOORS.DAT >"$work/example.txt") || fail "the README's example run exits with $?"
shown=$(sed -n '/^\[0\/1\] Repairing a scratch copy/,/^```$/p' README.md | sed '1d;$d')
[[ -n "$shown" ]] || fail "README.md shows no example session"
shown_dir=$(sed -n 's/^LmtPatch Checking :  \(.*\)\/SFDOORS.DAT$/\1/p' <<<"$shown")
diff -u <(echo "$shown") <(tr -d '\r' <"$work/example.txt" | sed "s|$work/example|$shown_dir|") >"$work/readme.diff" ||
  { cat "$work/readme.diff"; fail "the README's example session is not what the program shows"; }
echo "packaging: cmake --install gives the $(wc -l <<<"$installed") files; the examples of the manual page and README match the program"
# Every quoted console text and report and every quoted session against the
# program, and the documents' counts, lists and versions against the tree.
python3 scripts/lib/check-docs.py --exe "$dest/usr/bin/lmtpatch" | sed 's/^check-docs/packaging/' ||
  fail "the documents do not match the program"

# ---- Debian package and tarball --------------------------------------------------

arch=$(dpkg --print-architecture)
deb="$dist/lmtpatch_${version}_${arch}.deb"
[[ -f "$deb" ]] || fail "no $deb"
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == lmtpatch ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ $(field Priority) == optional ]] || fail "Priority: $(field Priority)"
field Maintainer | grep -Eq '^[^<]+ <[^@>]+@[^>]+>$' || fail "Maintainer: $(field Maintainer)"
field Description | head -1 | grep -qx 'repair the daily download limits of a Spitfire BBS door record' ||
  fail "Description summary: $(field Description | head -1)"
(($(field Description | wc -l) > 3)) || fail "the Description has no extended text"
if command -v dpkg-shlibdeps >/dev/null && command -v file >/dev/null; then
  field Depends | grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' || fail "Depends from dpkg-shlibdeps lacks libc6: $(field Depends)"
fi
contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/lmtpatch ./usr/share/man/man1/lmtpatch.1.gz ./usr/share/doc/lmtpatch/copyright \
  ./usr/share/doc/lmtpatch/changelog.gz ./usr/share/doc/lmtpatch/README.md; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
if awk '$2 != "root/root"' <<<"$contents" | grep -q .; then fail "files not owned by root in the package"; fi
if grep -q '/usr/local' <<<"$contents"; then fail "the package installs under /usr/local"; fi
grep -q '^-rwxr-xr-x .* ./usr/bin/lmtpatch$' <<<"$contents" || fail "the packaged program is not mode 0755"
dpkg-deb -x "$deb" "$work/deb"
file "$work/deb/usr/bin/lmtpatch" | grep -q ', stripped' || fail "the packaged program is not stripped"
"$work/deb/usr/bin/lmtpatch" >/dev/null || fail "the packaged program does not run"

tgz="$dist/lmtpatch-$version-$(uname -s)-$(uname -m).tar.gz"
[[ -f "$tgz" ]] || fail "no $tgz"
# Every entry is root's, and the first is the top folder.
if tar tvzf "$tgz" | awk '$2 != "root/root"' | grep -q .; then fail "entries of the tarball not owned by root/root"; fi
if tar --numeric-owner -tvzf "$tgz" | awk '$2 != "0/0"' | grep -q .; then fail "entries of the tarball not owned by 0/0"; fi
[[ $(tar tzf "$tgz" | head -1) == "lmtpatch-$version-$(uname -s)-$(uname -m)/" ]] ||
  fail "the tarball does not start with its top folder: $(tar tzf "$tgz" | head -1)"
listing=$(tar tzf "$tgz" | sed 's|^[^/]*/||' | grep -v -e '/$' -e '^$' | LC_ALL=C sort)
expected_tgz=$( (echo INSTALL; sed 's|^usr/||' <<<"$expected") | LC_ALL=C sort)
[[ "$listing" == "$expected_tgz" ]] || fail "the tarball holds other files:"$'\n'"$(diff <(echo "$expected_tgz") <(echo "$listing"))"
# The tarball's program is fully static: no program interpreter, no shared
# library, and no kernel newer than the C library's floor asked for.
mkdir "$work/tgz"
tar xzf "$tgz" -C "$work/tgz"
# Its documents do not send the reader to /usr/share, where it puts nothing.
for doc in "$work"/tgz/*/share/doc/lmtpatch/*; do
  if zcat -f "$doc" | grep -q '/usr/share'; then fail "the tarball's ${doc##*/} names /usr/share, where the tarball installs nothing"; fi
done
static=$(echo "$work"/tgz/*/bin/lmtpatch)
[[ -x "$static" ]] || fail "the tarball has no bin/lmtpatch"
file "$static" | grep -q 'statically linked' || fail "the tarball's lmtpatch is not static: $(file -b "$static")"
file "$static" | grep -q ', stripped' || fail "the tarball's lmtpatch is not stripped"
if readelf -lW "$static" | grep -q 'program interpreter'; then fail "the tarball's lmtpatch asks for a program interpreter"; fi
if readelf -dW "$static" | grep -q NEEDED; then fail "the tarball's lmtpatch needs a shared library"; fi
abi=$(readelf -nW "$static" | sed -n 's/.*OS: Linux, ABI: \([0-9.]*\).*/\1/p')
[[ -n "$abi" ]] && [[ $(printf '%s\n' "$abi" 3.2.0 | sort -V | tail -1) == 3.2.0 ]] ||
  fail "the tarball's lmtpatch asks for Linux ${abi:-?}, later than 3.2.0"
# The tarball's INSTALL note works as it says: its commands, run in the
# unpacked folder for a user whose home is a scratch folder, put the program
# on that user's PATH and the manual page where man finds it.
note=$(echo "$work"/tgz/*/INSTALL)
grep -q '^  cp -r bin share /usr/local/$' "$note" || fail "the tarball's INSTALL names no install under /usr/local"
own=$(sed -n 's/^  \(mkdir -p ~\/.local .*\)$/\1/p' "$note")
[[ -n "$own" ]] || fail "the tarball's INSTALL names no install under ~/.local"
mkdir "$work/home"
(cd "$(dirname "$note")" && HOME=$work/home bash -euc "$own") || fail "the INSTALL note's command for ~/.local fails"
[[ "$(env -u MANPATH HOME="$work/home" PATH="$work/home/.local/bin:$PATH" bash -c 'command -v lmtpatch; man -w lmtpatch')" == \
  "$work/home/.local/bin/lmtpatch"$'\n'"$work/home/.local/share/man/man1/lmtpatch.1.gz" ]] ||
  fail "after the INSTALL note's command for ~/.local, lmtpatch or its manual page is not found"
"$work/home/.local/bin/lmtpatch" --version | grep -qx "lmtpatch $version" || fail "the program installed by the INSTALL note is not $version"
echo "packaging: the tarball's INSTALL note puts lmtpatch and its manual page where PATH and man find them"
# In an empty root holding only the program, the example's files and a
# /dev with null in it, it repairs the record as the Debian program does.
if [[ $(id -u) -eq 0 ]] && command -v chroot >/dev/null; then
  jail=$work/jail
  mkdir -p "$jail/dev"
  cp "$static" "$jail/lmtpatch"
  cp examples/bbs/SFDOORS.DAT examples/bbs/DAILYLMT.DAT "$jail/"
  if mknod -m 666 "$jail/dev/null" c 1 3 2>/dev/null; then
    chroot "$jail" /lmtpatch SFDOORS.DAT >"$work/jail.txt" || fail "the static lmtpatch in an empty root exits with $?"
    cmp -s "$jail/SFDOORS.DAT" "$work/example/SFDOORS.DAT" ||
      fail "the static lmtpatch in an empty root wrote another record than the Debian program"
    grep -q '^LmtPatch Updating :  //SFDOORS.DAT' "$work/jail.txt" || fail "the run in an empty root shows no Updating line"
    left=$(cd "$jail" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | paste -sd ' ')
    [[ "$left" == "DAILYLMT.DAT SFDOORS.DAT dev dev/null lmtpatch" ]] || fail "the empty root holds afterwards: $left"
    echo "packaging: the static lmtpatch (Linux $abi or later) repairs the example in an empty root"
  else
    echo "packaging: no empty-root run: mknod is not allowed here"
  fi
else
  echo "packaging: no empty-root run: it needs root and chroot"
fi
echo "packaging: $(basename "$deb") and $(basename "$tgz") (static lmtpatch) checked"

# lintian: an error fails the stage; warnings and notes are shown.
if command -v lintian >/dev/null; then
  if ! lintian --display-info --fail-on error "$deb" >"$work/lintian.txt" 2>"$work/lintian.err"; then
    cat "$work/lintian.txt" "$work/lintian.err"
    fail "lintian reports errors"
  fi
  if grep -q '^[EW]:' "$work/lintian.txt"; then
    echo "packaging: lintian warnings:"
    grep -A3 '^[EW]:' "$work/lintian.txt" || true
  fi
  echo "packaging: lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings, $(grep -c '^I:' "$work/lintian.txt" || true) notes"
else
  echo "packaging: lintian is not installed; the package was not linted"
fi

# ---- The Debian packages of the other architectures ------------------------------

# Each cross-built package (cmake/toolchains/linux-*.cmake) holds the native
# package's files with their modes and owners, a stripped program of its
# architecture, a dependency on the C library, and lintian finds nothing to
# warn about. Its program, run under the emulator (or by this kernel, for
# i386) on the example in one folder, gives the native program's console
# bytes, exit code and record.
listing_of() { dpkg-deb --contents "$1" | awk '{print $1, $2, $6}'; }
example_by() {
  rm -rf "$work/cross-example"
  cp -r examples/bbs "$work/cross-example"
  local rc=0
  (cd "$work/cross-example" && umask 022 && env -i PATH=/usr/bin:/bin LC_ALL=C "$@" SFDOORS.DAT \
    </dev/null >"$work/cross-example.out") || rc=$?
  printf '%s\n' "$rc" | cat - "$work/cross-example.out" "$work/cross-example/SFDOORS.DAT"
}
example_by "$work/deb/usr/bin/lmtpatch" >"$work/cross-example.native"
cross=()
for toolchain in cmake/toolchains/linux-*.cmake; do
  other=$(sed -n 's/^set(LMT_DEBIAN_ARCH \(.*\))$/\1/p' "$toolchain")
  [[ -n "$other" ]] || continue
  triple=$(sed -n 's/^set(LMT_LINUX_TRIPLE \(.*\))$/\1/p' "$toolchain")
  emulator=$(sed -n 's/^set(LMT_QEMU \([^"]*\))$/\1/p' "$toolchain")
  package="$dist/lmtpatch_${version}_$other.deb"
  if [[ ! -f "$package" ]]; then
    echo "packaging: $(basename "$package") NOT BUILT: $triple-g++ is not installed"
    continue
  fi
  [[ $(dpkg-deb --field "$package" Architecture) == "$other" ]] ||
    fail "$(basename "$package"): Architecture: $(dpkg-deb --field "$package" Architecture)"
  dpkg-deb --field "$package" Depends | grep -Eq '^libc6 \(>= [0-9.]+\)$' ||
    fail "$(basename "$package"): Depends: $(dpkg-deb --field "$package" Depends)"
  for name in Package Version Section Priority Maintainer Description; do
    [[ "$(dpkg-deb --field "$package" "$name")" == "$(field "$name")" ]] ||
      fail "$(basename "$package"): its $name differs from the $arch package's"
  done
  [[ "$(listing_of "$package")" == "$(listing_of "$deb")" ]] ||
    fail "$(basename "$package") holds other files than the $arch package:"$'\n'"$(diff <(listing_of "$deb") <(listing_of "$package"))"
  dpkg-deb -x "$package" "$work/deb-$other"
  program=$work/deb-$other/usr/bin/lmtpatch
  kind=$(file -b "$program")
  grep -q ', stripped' <<<"$kind" || fail "the program of $(basename "$package") is not stripped"
  machine_of() { readelf -hW "$1" | sed -n 's/^ *Machine: *//p'; }
  [[ "$(machine_of "$program")" != "$(machine_of "$work/deb/usr/bin/lmtpatch")" ]] ||
    fail "the program of $(basename "$package") is built for this machine: $kind"
  if command -v lintian >/dev/null; then
    lintian --display-info --fail-on error,warning "$package" >"$work/lintian-$other.txt" 2>&1 ||
      { cat "$work/lintian-$other.txt"; fail "lintian reports errors or warnings on $(basename "$package")"; }
  fi
  if [[ -n "$emulator" ]]; then
    command -v "$emulator" >/dev/null || fail "$emulator, which runs the $other program, is not installed"
    example_by "$(command -v "$emulator")" -L "/usr/$triple" "$program" >"$work/cross-example.$other"
  else
    loader=$(readelf -lW "$program" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
    if [[ ! -e "$loader" ]]; then
      echo "packaging: $(basename "$package") checked, NOT RUN: its dynamic loader $loader is not installed"
      continue
    fi
    example_by "$program" >"$work/cross-example.$other"
  fi
  cmp -s "$work/cross-example.native" "$work/cross-example.$other" ||
    fail "the $other program of $(basename "$package") does not give the $arch program's exit code, console and record on the example"
  cross+=("$other ($kind)")
done
if ((${#cross[@]} > 0)); then
  echo "packaging: the packages for ${cross[*]%% (*}: the $arch package's files, lintian clean, and the example's" \
    "exit code, $(($(wc -c <"$work/cross-example.native"))) bytes of console and record as on $arch"
  printf 'packaging:   %s\n' "${cross[@]}"
fi

# ---- Zip files for Windows and DOS -------------------------------------------------

# Checks one zip: its entry names, CR LF line ends in its texts, 8.3 names
# in the DOS one, and (for real builds) the programs' signatures.
check_zip() {
  python3 - "$@" <<'EOF'
import re, sys, zipfile
path, kind, real = sys.argv[1], sys.argv[2], sys.argv[3] == "real"
want = {"windows": ["README.TXT", "LICENSE.TXT", "x86-64/lmtpatch.exe", "i686/lmtpatch.exe"],
        "dos": ["LMTPATCH.COM", "LMTPATCH.DOC", "LICENSE.TXT"]}[kind]
with zipfile.ZipFile(path) as z:
    names = z.namelist()
    if names != want:
        sys.exit(f"{path}: holds {names}, not {want}")
    if z.testzip() is not None:
        sys.exit(f"{path}: damaged entry {z.testzip()}")
    for name in names:
        data = z.read(name)
        if name.endswith((".TXT", ".DOC")):
            if b"\n" not in data or re.search(rb"(?<!\r)\n", data) or re.search(rb"\r(?!\n)", data):
                sys.exit(f"{path}: {name} does not have CR LF line ends throughout")
            if b"@VERSION@" in data:
                sys.exit(f"{path}: {name} still holds @VERSION@")
        if kind == "dos" and not re.fullmatch(r"[A-Z0-9_$-]{1,8}(\.[A-Z0-9_$-]{1,3})?", name):
            sys.exit(f"{path}: {name} is not an 8.3 name")
        if real and name.endswith(".exe"):
            # The PE header names the machine: 8664h x86-64, 014Ch i386.
            machine = {"x86-64": 0x8664, "i686": 0x014C}[name.split("/")[0]]
            pe = int.from_bytes(data[0x3C:0x40], "little") if data.startswith(b"MZ") else 0
            if data[pe:pe + 4] != b"PE\0\0" or int.from_bytes(data[pe + 4:pe + 6], "little") != machine:
                sys.exit(f"{path}: {name} is no Windows program for {name.split('/')[0]}")
EOF
}

mkdir -p "$work/fake/x64" "$work/fake/x86" "$work/fake/dos"
printf 'MZ x86-64' >"$work/fake/x64/lmtpatch.exe"
printf 'MZ i686' >"$work/fake/x86/lmtpatch.exe"
printf '\xe9com' >"$work/fake/dos/lmtpatch.com"
python3 scripts/make-release-zips.py --require --out "$work/zips" \
  --x64 "$work/fake/x64" --x86 "$work/fake/x86" --dos "$work/fake/dos" >/dev/null
check_zip "$work/zips/lmtpatch-$version-windows.zip" windows fake || fail "the Windows zip"
check_zip "$work/zips/lmtpatch-$version-dos.zip" dos fake || fail "the DOS zip"
cp "$work/zips/lmtpatch-$version-windows.zip" "$work/first.zip"
python3 scripts/make-release-zips.py --out "$work/zips" \
  --x64 "$work/fake/x64" --x86 "$work/fake/x86" --dos "$work/fake/dos" >/dev/null
cmp -s "$work/first.zip" "$work/zips/lmtpatch-$version-windows.zip" || fail "two runs give different zip files"
echo "packaging: zip layout, CR LF texts and 8.3 names checked with stand-in programs"

# The release's zip files, from the cross builds of make-release.sh.
for kind in windows dos; do
  zip="$dist/lmtpatch-$version-$kind.zip"
  if [[ -f "$zip" ]]; then
    check_zip "$zip" "$kind" real || fail "$(basename "$zip")"
    echo "packaging: $(basename "$zip") checked"
  else
    echo "packaging: $(basename "$zip") NOT BUILT: its cross compiler is missing"
  fi
done
# ---- The newcomer's scripts --------------------------------------------------

# As a user who is not root, with cmake missing from PATH and a sudo that
# wants a password it cannot ask for (no controlling terminal, by setsid,
# even when the tests run in one): scripts/run-example.sh and
# scripts/install-deps.sh say in one line what to install and the command to
# run as root, and end with 3, without running sudo for the install; with
# everything on PATH, install-deps.sh needs no root at all.
if command -v dpkg-query >/dev/null && command -v apt-get >/dev/null; then
  as_user=()
  if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  # A PATH of its own: every command of this one, and a sudo that notes its
  # calls and wants a password; the same without cmake.
  everything=$work/path-everything
  farm=$work/path-no-cmake
  mkdir -p "$everything"
  IFS=: read -ra path_dirs <<<"$PATH"
  for dir in "${path_dirs[@]}"; do
    for tool in "$dir"/*; do
      name=${tool##*/}
      if [[ -x "$tool" && ! -e "$everything/$name" && "$name" != sudo ]]; then ln -s "$tool" "$everything/$name"; fi
    done
  done
  printf '#!/bin/sh\necho "$*" >>"%s"\n[ "$1" = -n ] && echo "sudo: a password is required" >&2\nexit 1\n' \
    "$work/sudo-calls" >"$everything/sudo"
  chmod 755 "$everything/sudo"
  cp -a "$everything" "$farm"
  rm "$farm/cmake"
  : >"$work/sudo-calls"
  chmod 666 "$work/sudo-calls"
  chmod 755 "$work"
  user_home=$work/user-home
  mkdir -p "$user_home"
  chmod 777 "$user_home"
  git clone -q --no-hardlinks "$root" "$work/newcomer"
  chmod -R a+rwX "$work/newcomer"
  for command in "scripts/install-deps.sh build" scripts/run-example.sh; do
    rc=0
    (cd "$work/newcomer" && env -i HOME="$user_home" PATH="$farm" setsid -w "${as_user[@]}" $command) \
      </dev/null >"$work/newcomer.out" 2>"$work/newcomer.err" || rc=$?
    [[ $rc -eq 3 ]] || fail "$command without cmake, as a user who cannot install, exits with $rc, not 3: $(cat "$work/newcomer.err")"
    [[ $(wc -l <"$work/newcomer.err") -eq 1 ]] &&
      grep -Eq '^install-deps: missing cmake; as root, run: apt-get update && apt-get install --no-install-recommends cmake$' \
        "$work/newcomer.err" || fail "$command without cmake does not say in one line what to install: $(cat "$work/newcomer.err")"
  done
  if grep -qv '^-n true$' "$work/sudo-calls"; then fail "install-deps ran sudo for more than asking: $(cat "$work/sudo-calls")"; fi
  : >"$work/sudo-calls"
  (cd "$work/newcomer" && env -i HOME="$user_home" PATH="$everything" setsid -w "${as_user[@]}" scripts/install-deps.sh build) \
    </dev/null >"$work/newcomer.out" 2>&1 || fail "install-deps.sh build with everything installed, as a user: $(cat "$work/newcomer.out")"
  [[ ! -s "$work/sudo-calls" ]] || fail "install-deps.sh ran sudo with everything installed"
  # On a root that has nothing installed and no foreign architecture yet, the
  # one line names every package of every list once, the optional ones too,
  # and adds their architectures first.
  nothing=$work/path-nothing
  cp -a "$everything" "$nothing"
  rm "$nothing/dpkg-query" "$nothing/dpkg"
  printf '#!/bin/sh\nexit 1\n' >"$nothing/dpkg-query"
  printf '#!/bin/sh\n[ "$1" = --print-foreign-architectures ] && exit 0\nexec "%s" "$@"\n' "$(command -v dpkg)" >"$nothing/dpkg"
  chmod 755 "$nothing/dpkg-query" "$nothing/dpkg"
  rc=0
  (cd "$work/newcomer" && env -i HOME="$user_home" PATH="$nothing" setsid -w "${as_user[@]}" scripts/install-deps.sh) \
    </dev/null >"$work/newcomer.out" 2>"$work/newcomer.err" || rc=$?
  [[ $rc -eq 3 && $(wc -l <"$work/newcomer.err") -eq 1 ]] ||
    fail "install-deps.sh on a root with nothing installed exits with $rc: $(cat "$work/newcomer.err")"
  told=$(sed -n 's/.*; as root, run: \(.*\)$/\1/p' "$work/newcomer.err")
  arches=$(sed 's/#.*//' scripts/deps.d/*.txt | awk 'NF {print $1}' | sed -n 's/^[^:]*:\(.*\)$/\1/p' | sort -u |
    sed 's/.*/dpkg --add-architecture & \&\& /' | tr -d '\n')
  [[ "$told" == "${arches}apt-get update && apt-get install --no-install-recommends "* ]] ||
    fail "install-deps.sh on a root with nothing installed tells root to run: $told"
  names=$(sed 's/.* --no-install-recommends //' <<<"$told" | tr ' ' '\n')
  [[ "$(sort <<<"$names")" == "$(sed 's/#.*//' scripts/deps.d/*.txt | awk 'NF {print $1}' | sort -u)" ]] ||
    fail "install-deps.sh on a root with nothing installed does not name every package of scripts/deps.d once: $told"
  echo "packaging: on a root with nothing installed, one line names the $(wc -l <<<"$names") packages of every list once, with their architectures"
  # Without package lists, --size says what to run and ends with 4. (The
  # farm's commands are links to the system's: each is removed before its
  # stand-in is written.)
  rm "$nothing/apt-cache"
  printf '#!/bin/sh\nexit 0\n' >"$nothing/apt-cache"
  chmod 755 "$nothing/apt-cache"
  rc=0
  (cd "$work/newcomer" && env -i HOME="$user_home" PATH="$nothing" "${as_user[@]}" scripts/install-deps.sh --size) \
    </dev/null >"$work/newcomer.out" 2>"$work/newcomer.err" || rc=$?
  [[ $rc -eq 4 ]] && grep -qx 'install-deps: apt has no package lists to work from; as root, run: apt-get update' "$work/newcomer.err" ||
    fail "install-deps.sh --size without package lists exits with $rc: $(cat "$work/newcomer.err")"
  echo "packaging: without root, a missing cmake is named in one line with the command to run as root (exit 3); with everything installed no root is needed"
else
  echo "packaging: no check of install-deps.sh: this is no Debian system"
fi

# The stage's clones left the tree's own objects as they were: none of them
# writable by all or given to another user.
objects=$(git rev-parse --git-path objects 2>/dev/null || true)
if [[ -d "$objects" ]] && find "$objects" -type f \( -perm -o+w -o -not -user "$(id -u)" \) | grep -q .; then
  fail "objects of $objects are writable by all or owned by another user after the stage"
fi
echo "packaging: all checks passed"
