#!/usr/bin/env python3
"""Power cuts at every flush of a save, on real file systems.

Boots Debian's own kernel (the linux-image-amd64 of the release at hand,
fetched with apt-get download, never installed) in QEMU with an initramfs of
busybox, this machine's mkfs tools and dmsetup, lmtpatch and logreplay. In
the guest, tests/powercut/guest_init.sh records every block write of one run
of lmtpatch per case with the log-writes target and replays the log to every
flush, FUA write and mark, mounting each state as a reboot would. One guest
per file system, all at once.

What must hold on ext4, xfs and btrfs, for a record that is replaced (plain,
in a folder with other files, reached through a symbolic link): at every
point the file system mounts, the record is byte for byte the old one or the
new one, and every other name of its folders is as it was, with the same
bytes; the run exits 0 with the new record; the whole log replayed gives the
image the run left. vfat and exFAT (a plain record and a folder with other
files: they hold no links) and a record with two hard links (written in
place) on every file system are measured and reported, not judged; so is a
record written in place whose run is held just after the new content was
written over the old bytes, before the old tail is cut, while the disk is
synced, as a journal commit on a timer could fall there (hold_in_save from
the fault tests).

Exit status 0 when everything that must hold held, 1 otherwise, 77 when the
stage cannot run here (the reason in one line).
"""

import argparse
import collections
import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REQUIRED = ("ext4", "xfs", "btrfs")
MEASURED = ("vfat", "exfat")
CASES = ("plain", "others", "symlink", "hardlink", "held-in-place")
JUDGED_CASES = ("plain", "others", "symlink")
FAT = ("vfat", "exfat")

# Host tools copied into the guest with the libraries they load.
TOOLS = {
    "ext4": ["mkfs.ext4"],
    "xfs": ["mkfs.xfs"],
    "btrfs": ["mkfs.btrfs"],
    "vfat": ["mkfs.vfat"],
    "exfat": ["mkfs.exfat"],
}
COMMON_TOOLS = ["dmsetup"]
DEBIAN_PACKAGES = {
    "mkfs.ext4": "e2fsprogs", "mkfs.xfs": "xfsprogs", "mkfs.btrfs": "btrfs-progs",
    "mkfs.vfat": "dosfstools", "mkfs.exfat": "exfatprogs", "dmsetup": "dmsetup",
    "qemu-system-x86_64": "qemu-system-x86",
}

# Kernel modules each file system needs besides the common ones; their own
# dependencies are found from the modules themselves.
MODULES = {
    "ext4": ["ext4"],
    "xfs": ["xfs"],
    "btrfs": ["btrfs", "xxhash_generic", "blake2b_generic"],
    "vfat": ["vfat", "nls_cp437", "nls_ascii"],
    "exfat": ["exfat"],
}
COMMON_MODULES = ["loop", "dm-mod", "dm-log-writes", "crc32c_generic"]


def skip(reason):
    print("power-cut: not run: %s" % reason)
    sys.exit(77)


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


# ---- The kernel and busybox, from the Debian archive -------------------------

def kernel_package():
    """The versioned package linux-image-amd64 depends on, or None."""
    done = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C"))
    for line in done.stdout.decode(errors="replace").splitlines():
        match = re.match(r"\s*Depends:\s*(linux-image-\S+)", line)
        if match:
            return match.group(1)
    return None


def fetch(cache, unpacked):
    """Downloads the kernel and busybox into cache once (the .deb files, about
    70 MB) and unpacks them into unpacked; returns (kernel package, kernel
    image, modules folder, busybox)."""
    if shutil.which("apt-get") is None or shutil.which("dpkg-deb") is None:
        skip("apt-get and dpkg-deb are needed to fetch Debian's kernel")
    package = kernel_package()
    if package is None and os.geteuid() == 0:
        subprocess.run(["apt-get", "update", "-qq"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        package = kernel_package()
    if package is None:
        skip("apt-cache knows no linux-image-amd64 (run apt-get update as root)")
    debs = os.path.join(cache, package)
    if not glob.glob(os.path.join(debs, "busybox-static_*.deb")):
        download = debs + ".part"
        shutil.rmtree(download, ignore_errors=True)
        os.makedirs(download)
        done = subprocess.run(["apt-get", "download", "-q", package, "busybox-static"], cwd=download,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            skip("apt-get download %s busybox-static failed: %s"
                 % (package, done.stdout.decode(errors="replace").strip().splitlines()[-1:]))
        # An older kernel's packages go.
        for old in glob.glob(os.path.join(cache, "linux-image-*")):
            if old != download:
                shutil.rmtree(old, ignore_errors=True)
        os.rename(download, debs)
    shutil.rmtree(unpacked, ignore_errors=True)
    for deb in glob.glob(os.path.join(debs, "*.deb")):
        run(["dpkg-deb", "-x", deb, unpacked])
    kernels = glob.glob(os.path.join(unpacked, "boot", "vmlinuz-*"))
    if len(kernels) != 1:
        sys.exit("power-cut: %s holds no single kernel" % package)
    version = os.path.basename(kernels[0])[len("vmlinuz-"):]
    return (package, kernels[0], os.path.join(unpacked, "lib", "modules", version),
            os.path.join(unpacked, "bin", "busybox"))


# ---- Modules -----------------------------------------------------------------

def module_name(path):
    return os.path.basename(path)[:-3].replace("-", "_")


def module_depends(path):
    data = open(path, "rb").read()
    match = re.search(rb"(?:^|\0)depends=([^\0]*)\0", data)
    if not match or not match.group(1):
        return []
    return [name.decode().replace("-", "_") for name in match.group(1).split(b",")]


def select_modules(modules_dir, wanted):
    """The modules wanted and everything they depend on, as paths relative to
    modules_dir, with a modules.dep for busybox's modprobe."""
    by_name = {}
    for path in glob.glob(os.path.join(modules_dir, "kernel", "**", "*.ko"), recursive=True):
        by_name[module_name(path)] = path
    chosen = collections.OrderedDict()

    def take(name):
        name = name.replace("-", "_")
        if name in chosen:
            return
        if name not in by_name:
            sys.exit("power-cut: the kernel has no module %s" % name)
        chosen[name] = None  # placeholder against cycles
        deps = module_depends(by_name[name])
        for dep in deps:
            take(dep)
        chosen[name] = deps

    for name in wanted:
        take(name)

    def closure(name, seen):
        for dep in chosen[name]:
            if dep not in seen:
                seen.append(dep)
                closure(dep, seen)
        return seen

    relative = {name: os.path.relpath(by_name[name], modules_dir) for name in chosen}
    lines = []
    for name in chosen:
        deps = closure(name, [])
        lines.append("%s:%s" % (relative[name], "".join(" " + relative[d] for d in deps)))
    return [(by_name[name], relative[name]) for name in chosen], "\n".join(lines) + "\n"


# ---- The initramfs -----------------------------------------------------------

class Cpio:
    """A cpio archive in the "newc" format the kernel unpacks."""

    def __init__(self):
        self.parts = []
        self.dirs = set()
        self.ino = 1

    def _entry(self, name, mode, data=b""):
        self.ino += 1
        fields = [self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0]
        header = b"070701" + b"".join(b"%08x" % f for f in fields)
        blob = header + name.encode() + b"\0"
        blob += b"\0" * (-len(blob) % 4)
        blob += data + b"\0" * (-len(data) % 4)
        self.parts.append(blob)

    def folder(self, name):
        name = name.strip("/")
        if not name or name in self.dirs:
            return
        self.folder(os.path.dirname(name))
        self.dirs.add(name)
        self._entry(name, 0o040755)

    def file(self, name, data, mode=0o100755):
        name = name.strip("/")
        self.folder(os.path.dirname(name))
        self._entry(name, mode, data)

    def bytes(self):
        self._entry("TRAILER!!!", 0)
        data = b"".join(self.parts)
        return data + b"\0" * (-len(data) % 512)


def libraries(program):
    """The shared libraries and the loader a program names, as absolute paths."""
    done = subprocess.run(["ldd", program], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=dict(os.environ, LC_ALL="C"))
    found = []
    for line in done.stdout.decode().splitlines():
        match = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if match:
            found.append(match.group(1))
    return found


def add_program(cpio, path, as_name):
    cpio.file(as_name, open(path, "rb").read())
    for lib in libraries(path):
        cpio.file(lib, open(lib, "rb").read(), 0o100755)


def base_archive(busybox, modules_dir, filesystems):
    cpio = Cpio()
    cpio.file("bin/busybox", open(busybox, "rb").read())
    for tool in COMMON_TOOLS + [t for fs in filesystems for t in TOOLS[fs]]:
        path = shutil.which(tool) or shutil.which(tool, path="/usr/sbin:/sbin")
        add_program(cpio, path, "usr/sbin/" + tool)
    if os.path.exists("/etc/mke2fs.conf"):
        cpio.file("etc/mke2fs.conf", open("/etc/mke2fs.conf", "rb").read(), 0o100644)
    wanted = COMMON_MODULES + [m for fs in filesystems for m in MODULES[fs]]
    chosen, dep = select_modules(modules_dir, wanted)
    version = os.path.basename(modules_dir)
    for path, relative in chosen:
        cpio.file("lib/modules/%s/%s" % (version, relative), open(path, "rb").read(), 0o100644)
    cpio.file("lib/modules/%s/modules.dep" % version, dep.encode(), 0o100644)
    return cpio.bytes()


def run_archive(exe, logreplay, hold, record, limits, filesystems, cases):
    cpio = Cpio()
    cpio.file("lib/hold_in_save.so", open(hold, "rb").read())
    cpio.file("init", open(os.path.join(HERE, "guest_init.sh"), "rb").read())
    add_program(cpio, exe, "bin/lmtpatch")
    add_program(cpio, logreplay, "bin/logreplay")
    cpio.file("data/SFDOORS.DAT", open(record, "rb").read(), 0o100644)
    cpio.file("data/DAILYLMT.DAT", open(limits, "rb").read(), 0o100644)
    modules = " ".join(m for fs in filesystems for m in MODULES[fs])
    conf = 'FILESYSTEMS="%s"\nCASES="%s"\nMODULES="%s"\n' % (" ".join(filesystems), " ".join(cases), modules)
    cpio.file("etc/powercut.conf", conf.encode(), 0o100644)
    return cpio.bytes()


# ---- The guests --------------------------------------------------------------

def boot(work, kernel, base, fs, archive, timeout):
    initrd = os.path.join(work, "initrd-%s" % fs)
    with open(initrd, "wb") as f:
        f.write(base)
        f.write(archive)
    console = os.path.join(work, "console-%s.txt" % fs)
    if os.path.exists(console):
        os.unlink(console)
    argv = ["qemu-system-x86_64", "-accel", "tcg", "-m", "1536", "-smp", "2", "-kernel", kernel,
            "-initrd", initrd, "-append", "console=ttyS0 quiet loglevel=1 panic=-1 rdinit=/init",
            "-display", "none", "-monitor", "none", "-serial", "file:" + console, "-no-reboot",
            "-nodefaults"]
    start = time.monotonic()
    try:
        subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=timeout, check=False)
        expired = False
    except subprocess.TimeoutExpired:
        expired = True
    elapsed = time.monotonic() - start
    os.unlink(initrd)
    text = open(console, "rb").read().decode(errors="replace") if os.path.exists(console) else ""
    return fs, text, elapsed, expired


POINT = re.compile(r"^POINT (\S+) (\S+) (\d+) (\d+) (\S+) record=(\S+) names=(\S+) mount=(\S+)\s*$")
RUN = re.compile(r"^RUN (\S+) (\S+) exit=(\d+) record=(\S+) entries=(\d+)\s*$")
SELF = re.compile(r"^SELFCHECK (\S+) (\S+) (\S+)\s*$")


def parse(text):
    points = collections.defaultdict(list)
    runs, selfchecks, notes = {}, {}, []
    done = False
    for line in text.splitlines():
        line = line.strip("\r")
        if m := POINT.match(line):
            points[(m[1], m[2])].append({"n": int(m[3]), "kind": m[5], "record": m[6], "names": m[7],
                                         "mount": m[8]})
        elif m := RUN.match(line):
            runs[(m[1], m[2])] = {"exit": int(m[3]), "record": m[4], "entries": int(m[5])}
        elif m := SELF.match(line):
            selfchecks[(m[1], m[2])] = m[3]
        elif line.startswith("NOTE "):
            notes.append(line[5:])
        elif line.strip() == "DONE":
            done = True
    return points, runs, selfchecks, notes, done


def describe(points):
    """What the points of one case held, in order, runs of a state joined:
    "old ×7, new ×3"."""
    states = []
    for p in points:
        state = p["record"] if p["mount"] == "ok" else "unmountable"
        if p["names"] != "ok":
            state += " + stray name"
        if states and states[-1][0] == state:
            states[-1][1] += 1
        else:
            states.append([state, 1])
    return ", ".join("%s ×%d" % (s, c) if c > 1 else s for s, c in states)


def judge(points, run_result, selfcheck):
    """The faults of one required case, as texts."""
    faults = []
    if run_result is None:
        return ["no recording"]
    if run_result["exit"] != 0 or run_result["record"] != "new":
        faults.append("the run exited %d with the record %s" % (run_result["exit"], run_result["record"]))
    if not points:
        faults.append("no flush, FUA or mark was recorded")
    for p in points:
        if p["mount"] != "ok":
            faults.append("point %d (%s): the file system does not mount" % (p["n"], p["kind"]))
        elif p["record"] not in ("old", "new"):
            faults.append("point %d (%s): the record is %s" % (p["n"], p["kind"], p["record"]))
        if p["names"] not in ("ok", "unknown"):
            faults.append("point %d (%s): names changed: %s" % (p["n"], p["kind"], p["names"]))
    if points and points[-1]["record"] != "new":
        faults.append("the last point does not hold the new record")
    if selfcheck != "ok":
        faults.append("the log replayed whole is not the image the run left (%s)" % selfcheck)
    return faults


def report(results, filesystems):
    lines = ["| file system | case | points | what the points held |", "|---|---|---:|---|"]
    for fs in filesystems:
        points, runs, _, _, _ = results[fs]
        for case in CASES:
            if (fs, case) not in runs:
                continue
            lines.append("| %s | %s | %d | %s |" % (fs, case, len(points[(fs, case)]),
                                                   describe(points[(fs, case)])))
    return lines


def classes(results, filesystems):
    """What each file system's points held, for a replaced record, one
    written in place and one written in place with a commit just after the
    cut: the states seen, in a fixed order ("old, new", "old, new, stray
    name", "old, empty, new", ...)."""
    order = ("old", "empty", "torn", "missing", "unmountable", "new", "stray name")
    found = {}
    for fs in filesystems:
        points = results[fs][0]
        for kind, cases in (("replaced", JUDGED_CASES), ("in place", ("hardlink",)),
                            ("in place, held", ("held-in-place",))):
            seen = set()
            for case in cases:
                for p in points.get((fs, case), []):
                    seen.add(p["record"] if p["mount"] == "ok" else "unmountable")
                    if p["names"] not in ("ok", "unknown"):
                        seen.add("stray name")
            if seen:
                found[(fs, kind)] = ", ".join(state for state in order if state in seen)
    return found


def publish(path, table, found, kernel):
    commit = subprocess.run(["git", "-C", HERE, "rev-parse", "HEAD"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", HERE, "status", "--porcelain", "--untracked-files=no", "--",
                            "../../platform/posix", "."], stdout=subprocess.PIPE, text=True).stdout.strip()
    lines = ["<!-- Written by tests/powercut/run_power_cuts.py --publish; do not edit. -->", "",
             "# Power cuts: what each flush of a save left", "",
             "measured on commit %s, save sources %s" % (commit, "modified" if dirty else "clean"), "",
             "Debian's kernel %s in QEMU; points are the log's flushes, FUA writes and marks" % kernel, ""]
    lines += table
    lines += ["", "| file system | record replaced | record written in place | in place, a commit between its write and its tail cut |",
              "|---|---|---|---|"]
    for fs in sorted({fs for fs, _ in found}, key=lambda f: (REQUIRED + MEASURED).index(f)):
        lines.append("| %s | %s | %s | %s |" % (fs, found.get((fs, "replaced"), "not tried"),
                                                found.get((fs, "in place"), "not tried"),
                                                found.get((fs, "in place, held"), "not tried")))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    # docs/robustness.md shows the same tables between its two markers.
    shown = os.path.join(os.path.dirname(os.path.abspath(path)), "robustness.md")
    if os.path.exists(shown):
        begin, end = "<!-- power-cut results: begin -->", "<!-- power-cut results: end -->"
        text = open(shown, encoding="utf-8").read()
        if begin in text and end in text:
            tables = "\n".join(lines[lines.index(table[0]):])
            text = text[:text.index(begin) + len(begin)] + "\n" + tables + "\n" + text[text.index(end):]
            with open(shown, "w", encoding="utf-8") as f:
                f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="lmtpatch to test")
    parser.add_argument("--logreplay", required=True)
    parser.add_argument("--hold", required=True, help="the hold_in_save library of the fault tests")
    parser.add_argument("--work", required=True, help="scratch and cache folder")
    parser.add_argument("--example", default=os.path.join(HERE, "..", "..", "examples", "bbs"))
    parser.add_argument("--filesystems", default=",".join(REQUIRED + MEASURED))
    parser.add_argument("--timeout", type=int, default=600, help="seconds per guest")
    parser.add_argument("--results", help="write the table of results to this file")
    parser.add_argument("--publish", help="write the results with the commit they were measured on, and"
                        " their tables into robustness.md beside that file")
    args = parser.parse_args()

    filesystems = [fs for fs in args.filesystems.split(",") if fs]
    for fs in filesystems:
        if fs not in TOOLS:
            sys.exit("power-cut: unknown file system %s" % fs)
    for tool in ["qemu-system-x86_64"] + COMMON_TOOLS + [t for fs in filesystems for t in TOOLS[fs]]:
        if shutil.which(tool) is None and shutil.which(tool, path="/usr/sbin:/sbin") is None:
            skip("%s is missing (Debian package %s)" % (tool, DEBIAN_PACKAGES.get(tool, tool)))
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    # The unpacked packages (about 400 MB) are kept only while the archives
    # are made: the kernel image alone goes on.
    unpacked = os.path.join(work, "unpacked")
    package, kernel, modules_dir, busybox = fetch(os.path.join(work, "cache"), unpacked)
    base = base_archive(busybox, modules_dir, filesystems)
    kept = os.path.join(work, os.path.basename(kernel))
    shutil.copyfile(kernel, kept)
    kernel = kept
    shutil.rmtree(unpacked)
    record = os.path.join(args.example, "SFDOORS.DAT")
    limits = os.path.join(args.example, "DAILYLMT.DAT")

    start = time.monotonic()
    results, times = {}, {}
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(filesystems)) as pool:
        futures = []
        for fs in filesystems:
            archive = run_archive(args.exe, args.logreplay, args.hold, record, limits, [fs], CASES)
            futures.append(pool.submit(boot, work, kernel, base, fs, archive, args.timeout))
        for future in concurrent.futures.as_completed(futures):
            fs, text, seconds, expired = future.result()
            results[fs] = parse(text)
            times[fs] = seconds
            if expired:
                failures.append("%s: the guest did not end within %d s" % (fs, args.timeout))
            elif not results[fs][4]:
                failures.append("%s: the guest ended before its checks did (see %s)"
                                % (fs, os.path.join(work, "console-%s.txt" % fs)))
    elapsed = time.monotonic() - start

    checks = 0
    for fs in filesystems:
        points, runs, selfchecks, notes, _ = results[fs]
        for note in notes:
            print("power-cut: %s: %s" % (fs, note))
        for case in CASES:
            if fs in FAT and case not in ("plain", "others"):
                continue
            key = (fs, case)
            checks += len(points[key])
            if fs in REQUIRED and case in JUDGED_CASES:
                for fault in judge(points[key], runs.get(key), selfchecks.get(key)):
                    failures.append("%s, %s record: %s" % (fs, case, fault))
            elif key not in runs:
                failures.append("%s, %s record: no recording" % (fs, case))
        print("power-cut: %s: %d points checked in %.0f s" % (fs, sum(len(points[(fs, c)]) for c in CASES),
                                                              times[fs]))
    table = report(results, filesystems)
    print("\n".join(table))
    print("Wall time: %.0f s (one guest per file system, all at once)" % elapsed)
    if args.results:
        with open(args.results, "w") as f:
            f.write("\n".join(table) + "\n")
    if args.publish:
        publish(args.publish, table, classes(results, filesystems), package)
    for failure in failures:
        print("FAIL %s" % failure)
    print("power-cut: %d points checked on %d file systems, %d faults" % (checks, len(filesystems), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
