#!/usr/bin/env python3
"""Writes SHA256SUMS (as sha256sum prints it, so that `sha256sum -c
SHA256SUMS` checks the folder) and SIZES (the bytes of every artefact and
of every program inside it, with its checksum) for the release folder.

  list-release.py FOLDER
"""

import hashlib
import io
import os
import sys
import tarfile
import zipfile


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def programs(path):
    """(name inside, bytes) of the programs an artefact carries."""
    name = os.path.basename(path)
    if name.endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            for entry in z.namelist():
                if entry.lower().endswith((".exe", ".com")):
                    yield entry, z.read(entry)
    elif name.endswith(".tar.gz"):
        with tarfile.open(path) as t:
            for member in t.getmembers():
                if member.isfile() and member.name.endswith("/bin/lmtpatch"):
                    yield member.name, t.extractfile(member).read()
    elif name.endswith(".deb"):
        with open(path, "rb") as f:
            data = f.read()
        at = 8
        while at < len(data):
            header = data[at:at + 60]
            member = header[:16].decode().strip().rstrip("/")
            size = int(header[48:58].decode().strip())
            if member.startswith("data.tar"):
                with tarfile.open(fileobj=io.BytesIO(data[at + 60:at + 60 + size])) as t:
                    for entry in t.getmembers():
                        if entry.isfile() and entry.name.endswith("/bin/lmtpatch"):
                            yield entry.name, t.extractfile(entry).read()
            at += 60 + size + (size & 1)


def main():
    folder = sys.argv[1]
    names = sorted(n for n in os.listdir(folder) if n.endswith((".deb", ".tar.gz", ".zip")))
    sums, sizes = [], []
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        sums.append(f"{sha256(data)}  {name}\n")
        sizes.append(f"{name}  {len(data)} bytes\n")
        for inner, content in programs(os.path.join(folder, name)):
            sizes.append(f"  {inner}  {len(content)} bytes  sha256 {sha256(content)}\n")
    with open(os.path.join(folder, "SHA256SUMS"), "w") as f:
        f.writelines(sums)
    with open(os.path.join(folder, "SIZES"), "w") as f:
        f.writelines(sizes)


if __name__ == "__main__":
    main()
