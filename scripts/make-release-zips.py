#!/usr/bin/env python3
"""Makes the zip files of the Windows and DOS programs.

  lmtpatch-<version>-windows.zip  README.TXT, LICENSE.TXT,
                                  x86-64/lmtpatch.exe, i686/lmtpatch.exe
  lmtpatch-<version>-dos.zip      LMTPATCH.COM, LMTPATCH.DOC, LICENSE.TXT

The programs come from the cross builds build-mingw-x64/, build-mingw-x86/
and build-dos/ (or the paths given on the command line); the Windows ones
are shipped without their debugging information when the mingw-w64 strip
is installed. A zip whose programs are not all there is skipped with a
message that names what is missing. Text files get CR LF line ends, every name in the DOS zip is an
8.3 name, and every entry carries the same time (SOURCE_DATE_EPOCH, or the
release date), in a fixed order, so that the same inputs always give the
same bytes.
"""

import argparse
import datetime
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOS_NAME = re.compile(r"^[A-Z0-9_$~!#%&@^-]{1,8}(\.[A-Z0-9_$~!#%&@^-]{1,3})?$")


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*lmtpatch\s+VERSION\s+([0-9.]+)", text)
    if not match:
        sys.exit("make-release-zips: no version in CMakeLists.txt")
    return match.group(1)


def release_date(version):
    """The time of SOURCE_DATE_EPOCH (the last commit's, in a release build)
    in UTC, or else the date of the version's entry in CHANGELOG.md, as a
    zip time stamp."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        when = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
        # A zip time stamp has two-second steps and starts in 1980.
        when = max(when, datetime.datetime(1980, 1, 1, tzinfo=datetime.timezone.utc))
        return (when.year, when.month, when.day, when.hour, when.minute, when.second & ~1)
    text = (ROOT / "CHANGELOG.md").read_text()
    match = re.search(r"^## \[" + re.escape(version) + r"\] - (\d{4})-(\d\d)-(\d\d)", text, re.M)
    if not match:
        return (1980, 1, 1, 0, 0, 0)
    year, month, day = (int(part) for part in match.groups())
    datetime.date(year, month, day)  # refuses a date that does not exist
    return (year, month, day, 12, 0, 0)


def dos_text(text, version):
    """The text with its version filled in, title rules fitted, in CR LF."""
    lines = text.replace("@VERSION@", version).splitlines()
    for i in range(1, len(lines)):
        if lines[i] and set(lines[i]) == {"="}:
            lines[i] = "=" * len(lines[i - 1])
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def find_program(folder, name):
    """The program in a build folder, matched without regard to case."""
    folder = ROOT / folder if not pathlib.Path(folder).is_absolute() else pathlib.Path(folder)
    if not folder.is_dir():
        return None
    exact = folder / name
    if exact.is_file():
        return exact
    for entry in sorted(folder.iterdir()):
        if entry.is_file() and entry.name.lower() == name.lower():
            return entry
    return None


def shipped_exe(path, strip_tool):
    """The program's bytes without debugging information, where the cross
    toolchain's strip is at hand; otherwise as built."""
    tool = shutil.which(strip_tool)
    data = path.read_bytes()
    if not tool or not data.startswith(b"MZ"):
        return data
    with tempfile.TemporaryDirectory() as scratch:
        stripped = pathlib.Path(scratch) / "lmtpatch.exe"
        done = subprocess.run([tool, "-o", str(stripped), str(path)], capture_output=True)
        return stripped.read_bytes() if done.returncode == 0 else data


def write_zip(path, entries, stamp):
    """entries: (name in the zip, bytes). Returns the path written."""
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_suffix(".zip.part")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 0  # MS-DOS attributes, which every unzip reads
            info.external_attr = 0x20  # archive bit
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    partial.replace(path)
    return path


def missing_message(kind, missing, how):
    names = ", ".join(str(m) for m in missing)
    return f"make-release-zips: {kind} zip skipped: {names} not found (build it with {how})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", default=None, help="version in the zip names (default: from CMakeLists.txt)")
    parser.add_argument("--out", default=str(ROOT / "build-dist"), help="folder for the zip files")
    parser.add_argument("--x64", default="build-mingw-x64", help="build folder of the x86-64 lmtpatch.exe")
    parser.add_argument("--x86", default="build-mingw-x86", help="build folder of the i686 lmtpatch.exe")
    parser.add_argument("--dos", default="build-dos", help="build folder of LMTPATCH.COM")
    parser.add_argument("--require", action="store_true", help="fail when a zip has to be skipped")
    args = parser.parse_args()

    version = args.version or project_version()
    stamp = release_date(version)
    out = pathlib.Path(args.out)
    licence = dos_text((ROOT / "LICENSE").read_text(), version)
    skipped = 0

    exe64 = find_program(args.x64, "lmtpatch.exe")
    exe32 = find_program(args.x86, "lmtpatch.exe")
    if exe64 and exe32:
        readme = dos_text((ROOT / "packaging/windows/README.TXT").read_text(), version)
        made = write_zip(out / f"lmtpatch-{version}-windows.zip", [
            ("README.TXT", readme),
            ("LICENSE.TXT", licence),
            ("x86-64/lmtpatch.exe", shipped_exe(exe64, "x86_64-w64-mingw32-strip")),
            ("i686/lmtpatch.exe", shipped_exe(exe32, "i686-w64-mingw32-strip")),
        ], stamp)
        print(f"make-release-zips: wrote {made}")
    else:
        missing = [f"{folder}/lmtpatch.exe" for folder, exe in ((args.x64, exe64), (args.x86, exe32)) if not exe]
        print(missing_message("windows", missing, "cmake --preset mingw-x64 && cmake --build --preset mingw-x64, and the same for mingw-x86"))
        skipped += 1

    com = find_program(args.dos, "LMTPATCH.COM")
    if com:
        doc = dos_text((ROOT / "packaging/dos/LMTPATCH.DOC").read_text(), version)
        entries = [("LMTPATCH.COM", com.read_bytes()), ("LMTPATCH.DOC", doc), ("LICENSE.TXT", licence)]
        for name, _ in entries:
            assert DOS_NAME.match(name), f"{name} is not an 8.3 name"
        made = write_zip(out / f"lmtpatch-{version}-dos.zip", entries, stamp)
        print(f"make-release-zips: wrote {made}")
    else:
        print(missing_message("dos", [f"{args.dos}/LMTPATCH.COM"], "cmake --preset dos && cmake --build --preset dos"))
        skipped += 1

    return 1 if args.require and skipped else 0


if __name__ == "__main__":
    sys.exit(main())
