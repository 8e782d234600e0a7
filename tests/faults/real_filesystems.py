#!/usr/bin/env python3
"""The save's cases on real file systems: ext4, xfs and btrfs on loop
devices, exFAT and NTFS through their user-space (FUSE) drivers, vfat
through the kernel's driver, each with a full disk, and records on the lower
layer of an overlayfs.

The cases are those of hostile_paths.py, hostile_saves.py and
save_boundaries.py that are about the save, run as they stand with their
scratch folder on the mounted file system. Each needs what the file system
offers (hard links, symbolic links, owners, modes, extended attributes,
ACLs, file capabilities, FIFOs, unnamed files, names that differ only in
case), which is tried on the file system itself before the cases run; a
case that needs what the file system lacks is skipped and says what. Beside
them, on every file system:
- a plain record, repaired twice: the new record, nothing beside it;
- a full disk (the file system filled to its last byte, in data and in
  metadata): 101, the old record and no new file; a record written in
  place there ends old or new, never torn.
On overlayfs (its layers on ext4, with the inode index off and on), records
that lie on the lower layer alone: a plain one is repaired; one with two
hard links is repaired in one run, although the load's open for writing
copies it up under a new inode (without the index the copy has that name
alone: the other name keeps the old record, as overlayfs keeps it for any
program, and so it does after a run that ends without a save); a file put
under its name inside the save still gives 5, also after another program
opened the record for writing.

Each file system is made on a sparse image in a scratch folder of the
script's own and mounted there with `mount -o loop`, in a mount namespace of
the script's own, so that nothing outside the scratch folder sees it; it is
unmounted at the end. This needs root, loop devices, the file system's mkfs
tool and driver, and /dev/fuse for the FUSE drivers: where one is missing,
that file system's cases are skipped with a message. The file systems run
at once, one process each; --filesystems picks some.

Exit status 0 when every case that ran passed (skips included), 1 when one
failed, 77 when no file system could be had.
"""

import argparse
import ctypes
import errno
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs_scratch as bbs  # noqa: E402
import hostile_paths  # noqa: E402
import hostile_saves  # noqa: E402
import save_boundaries  # noqa: E402
from save_runs import SaveCases  # noqa: E402

# Set in the environment once the script runs in a mount namespace of its
# own, so that it and the processes it starts do not make another.
OWN_MOUNTS = "LMT_REALFS_OWN_MOUNTS"

# Set for the runs of run_each: a case that --only names and this file
# system lacks skips the run instead of failing it.
ONE_OF_SEVERAL = "LMT_REALFS_ONE_OF_SEVERAL"

# renameat2, which Python does not offer.
AT_FDCWD = -100
RENAME_EXCHANGE = 2


class FileSystem:
    """One file system to make on an image and mount: its mkfs command (the
    image is added), the type mount takes, the drivers the kernel must list
    in /proc/filesystems, the tools it needs, and its image's size."""

    def __init__(self, name, title, mkfs, mount_type, drivers, tools, megabytes, fuse=False):
        self.name = name
        self.title = title
        self.mkfs = mkfs
        self.mount_type = mount_type
        self.drivers = drivers
        self.tools = tools
        self.megabytes = megabytes
        self.fuse = fuse


FILE_SYSTEMS = [
    FileSystem("ext4", "ext4 on a loop device", ["mkfs.ext4", "-q", "-F"], "ext4", ["ext4"],
               ["mkfs.ext4"], 32),
    # mkfs.xfs makes nothing smaller than 300 MiB.
    FileSystem("xfs", "xfs on a loop device", ["mkfs.xfs", "-q", "-f"], "xfs", ["xfs"],
               ["mkfs.xfs"], 300),
    FileSystem("btrfs", "btrfs on a loop device", ["mkfs.btrfs", "-q", "-f"], "btrfs", ["btrfs"],
               ["mkfs.btrfs"], 128),
    FileSystem("exfat", "exFAT through exfat-fuse", ["mkfs.exfat"], "exfat-fuse", ["fuseblk"],
               ["mkfs.exfat", "mount.exfat-fuse"], 32, fuse=True),
    FileSystem("ntfs", "NTFS through ntfs-3g", ["mkfs.ntfs", "-q", "-F", "-f"], "ntfs-3g",
               ["fuseblk"], ["mkfs.ntfs", "mount.ntfs-3g"], 32, fuse=True),
    FileSystem("vfat", "vfat through the kernel's driver", ["mkfs.vfat"], "vfat", ["vfat"],
               ["mkfs.vfat"], 32),
    # The layers lie on an ext4 image; each case mounts an overlay of its own.
    FileSystem("overlay", "overlayfs on ext4", ["mkfs.ext4", "-q", "-F"], "ext4",
               ["ext4", "overlay"], ["mkfs.ext4"], 32),
]
BY_NAME = {fs.name: fs for fs in FILE_SYSTEMS}


# ---- making and mounting -----------------------------------------------------


def command(args):
    """Runs a command of the set-up; gives None, or what it said on failing."""
    done = subprocess.run(args, stdin=bbs.EMPTY_INPUT, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    if done.returncode == 0:
        return None
    said = " ".join(done.stdout.decode(errors="replace").split())
    return "%s ended with %d: %s" % (" ".join(args[:3]), done.returncode, said[-300:])


def kernel_drivers():
    try:
        with open("/proc/filesystems") as f:
            return {line.split()[-1] for line in f if line.strip()}
    except OSError:
        return set()


def missing(fs):
    """Why the file system cannot be had here, or None."""
    if os.geteuid() != 0:
        return "needs root, to mount file systems"
    tools = [tool for tool in fs.tools + ["mount", "umount"] if bbs.tool_missing(tool)]
    if tools:
        return "%s not found (scripts/deps.d/60-robustness.txt lists the packages)" % ", ".join(tools)
    drivers = [d for d in fs.drivers if d not in kernel_drivers()]
    if drivers:
        return "the kernel has no %s driver (not in /proc/filesystems)" % " or ".join(drivers)
    if fs.fuse and not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    if not os.path.exists("/dev/loop-control") and not os.path.exists("/dev/loop0"):
        return "no loop devices (/dev/loop-control)"
    return None


class Mounts:
    """The file systems mounted in the script's scratch folder, unmounted
    in the reverse order."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.points = []

    def image(self, fs, name):
        """Makes the file system on a sparse image and mounts it on a folder
        of that name; gives the folder, or why it could not be had."""
        image = os.path.join(self.scratch, name + ".img")
        with open(image, "wb") as f:
            f.truncate(fs.megabytes << 20)
        failed = command(fs.mkfs + [image])
        if failed:
            return None, failed
        return self.mount(["-o", "loop", "-t", fs.mount_type, image], name)

    def overlay(self, lower, upper, work, index, name):
        options = "lowerdir=%s,upperdir=%s,workdir=%s,index=%s" % (lower, upper, work, index)
        return self.mount(["-t", "overlay", "overlay", "-o", options], name)

    def mount(self, args, name):
        point = os.path.join(self.scratch, name)
        os.mkdir(point)
        failed = command(["mount"] + args + [point])
        if failed:
            return None, failed
        self.points.append(point)
        try:
            os.chmod(point, 0o755)  # a case run as another user must reach its folders
        except OSError:
            pass  # a file system of fixed modes
        return point, None

    def unmount(self, point):
        """Unmounts one; a FUSE daemon may still hold it for a moment, and
        as a last resort it is detached, to go once nothing uses it."""
        self.points.remove(point)
        for _ in range(50):
            if command(["umount", point]) is None:
                return None
            time.sleep(0.1)
        failed = command(["umount", point])
        if failed:
            command(["umount", "-l", point])
        return failed

    def unmount_all(self):
        failed = [self.unmount(point) for point in reversed(list(self.points))]
        return [f for f in failed if f]


def own_mount_namespace():
    """Runs the script again in a mount namespace of its own, where root
    can make one: its mounts are seen by nothing outside, and go with it."""
    if os.environ.get(OWN_MOUNTS) or os.geteuid() != 0 or bbs.tool_missing("unshare"):
        return
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        return
    os.environ[OWN_MOUNTS] = "1"
    sys.stdout.flush()
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable,
                          os.path.abspath(__file__)] + sys.argv[1:])


# ---- what a file system offers -----------------------------------------------


def offers(folder):
    """What the file system that holds folder does, tried in a folder of
    its own there: the names of the features the cases need."""
    probe = os.path.join(folder, "probe")
    os.mkdir(probe)
    path = os.path.join(probe, "PROBE.DAT")
    with open(path, "wb") as f:
        f.write(b"probe")
    found = set()

    def tried(feature, attempt):
        try:
            if attempt() is not False:
                found.add(feature)
        except OSError:
            pass

    def owners():
        os.chown(path, save_boundaries.ALICE, save_boundaries.SYSOPS)
        st = os.stat(path)
        os.chown(path, 0, 0)
        return (st.st_uid, st.st_gid) == (save_boundaries.ALICE, save_boundaries.SYSOPS)

    def modes():
        os.chmod(path, 0o2640)
        kept = stat.S_IMODE(os.stat(path).st_mode) == 0o2640
        os.chmod(path, 0o644)
        return kept

    def acls():
        if bbs.tool_missing("setfacl"):
            return False
        done = subprocess.run(["setfacl", "-m", "u:%d:r" % bbs.NOBODY, path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return done.returncode == 0 and bool(os.getxattr(path, "system.posix_acl_access"))

    def unnamed():
        os.close(os.open(probe, os.O_RDWR | getattr(os, "O_TMPFILE", 0) | os.O_CLOEXEC, 0o600))

    def exchange():
        other = os.path.join(probe, "OTHER.DAT")
        with open(other, "wb") as f:
            f.write(b"other")
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.renameat2(AT_FDCWD, os.fsencode(path), AT_FDCWD, os.fsencode(other),
                          RENAME_EXCHANGE) != 0:
            raise OSError(ctypes.get_errno(), "renameat2")

    def case_sensitive():
        return not os.path.exists(os.path.join(probe, "probe.dat"))

    tried("hard links", lambda: os.link(path, os.path.join(probe, "LINK.DAT")))
    tried("symbolic links", lambda: os.symlink("PROBE.DAT", os.path.join(probe, "SYMLINK.DAT")))
    tried("owners", owners)
    tried("modes", modes)
    tried("user attributes", lambda: os.setxattr(path, "user.lmt.probe", b"1"))
    tried("ACLs", acls)
    tried("file capabilities", lambda: os.setxattr(path, "security.capability", save_boundaries.CAPABILITY))
    tried("FIFOs", lambda: os.mkfifo(os.path.join(probe, "FIFO.DAT")))
    tried("unnamed files", unnamed)
    tried("names that differ only in case", case_sensitive)
    tried("an exchange of two names", exchange)
    shutil.rmtree(probe)
    return found


# ---- the cases ---------------------------------------------------------------

# The cases of the other scripts run here, with what each needs of the file
# system: (script, method, features). A run held after its load waits on a
# FIFO as DAILYLMT.DAT; a victim's mode is checked where modes are kept.
REUSED = [
    (hostile_paths, "symlink", {"symbolic links"}),
    (hostile_paths, "hard_links", {"hard links"}),
    (hostile_paths, "fifo_record", {"FIFOs"}),
    (hostile_paths, "read_only_record", {"modes"}),
    (hostile_paths, "record_not_writable_by_user", {"owners", "modes"}),
    (hostile_paths, "record_keeps_mode_and_owner", {"owners", "modes"}),
    (hostile_paths, "folder_without_write", {"owners", "modes"}),
    (hostile_paths, "sticky_folder", {"owners", "modes"}),
    (hostile_paths, "case_blind_names", {"names that differ only in case"}),
    (hostile_saves, "link_swapped", {"symbolic links", "FIFOs", "modes"}),
    (hostile_saves, "file_swapped", {"FIFOs"}),
    (hostile_saves, "case_folded_swaps", {"symbolic links", "names that differ only in case", "FIFOs", "modes"}),
    (hostile_saves, "swap_at_the_exchange", {"an exchange of two names"}),
    (hostile_saves, "signals_in_save", set()),
    (hostile_saves, "signals_at_the_exchange", set()),
    (hostile_saves, "signals_in_write_in_place", {"hard links"}),
    (hostile_saves, "signals_in_copy_in_place", {"unnamed files"}),
    (hostile_saves, "signals_pending_at_start", {"hard links"}),
    (hostile_saves, "new_file_unnamed", {"unnamed files"}),
    (hostile_saves, "planted_names", {"FIFOs"}),
    (hostile_saves, "in_place_swapped", {"hard links"}),
    (hostile_saves, "break_in_place", {"hard links"}),
    (hostile_saves, "break_after_in_place", {"hard links"}),
    (hostile_saves, "exchange_unsupported", set()),
    (hostile_saves, "removed_at_rename", set()),
    (save_boundaries, "long_names", set()),
    (save_boundaries, "acl_kept", {"ACLs"}),
    (save_boundaries, "xattr_kept", {"user attributes"}),
    (save_boundaries, "shared_group", {"owners", "modes"}),
    (save_boundaries, "default_acl_folder", {"ACLs"}),
    (save_boundaries, "rights_a_write_strips", {"owners", "modes", "file capabilities"}),
    (save_boundaries, "rights_not_taken", {"user attributes"}),
    (save_boundaries, "rights_a_write_in_place_drops",
     {"owners", "modes", "file capabilities", "hard links"}),
    (save_boundaries, "inode_flags", set()),
    (save_boundaries, "append_only_folder", set()),
    (save_boundaries, "unreadable_folder", {"owners", "modes"}),
    (save_boundaries, "file_size_limit", set()),
    (save_boundaries, "in_place_size_limits", {"hard links"}),
    (save_boundaries, "in_place_write_fails", {"hard links"}),
    (save_boundaries, "read_back", set()),
    (save_boundaries, "failed_calls", set()),
    (save_boundaries, "unnamed_file_fallbacks", {"unnamed files"}),
    (save_boundaries, "fallbacks_failing", {"hard links"}),
    (save_boundaries, "in_place_open_fails", {"hard links"}),
    (save_boundaries, "syncs_in_order", {"hard links"}),
    (save_boundaries, "syncs_and_closes_failing", {"hard links"}),
    (save_boundaries, "concurrent_in_place", {"hard links"}),
    (save_boundaries, "lock_held_elsewhere", set()),
    (save_boundaries, "record_locks_elsewhere", {"FIFOs"}),
]


def fill(folder):
    """Fills the file system that holds folder to its last byte: one file
    written until no byte more goes in, then small files (which btrfs keeps
    in its metadata) until none can be written."""
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o600)
    try:
        chunk = 1 << 20
        zeros = bytes(chunk)
        while chunk > 0:
            try:
                written = os.write(fd, zeros[:chunk])
            except OSError as exc:
                if exc.errno not in (errno.ENOSPC, errno.EDQUOT, errno.EFBIG):
                    raise
                written = 0
            if written == 0:  # a driver may take nothing without an error
                chunk //= 2
        os.fsync(fd)
    finally:
        os.close(fd)
    for count in range(1 << 20):
        try:
            with open(os.path.join(folder, "small-%d" % count), "wb") as f:
                f.write(b"x" * 2048)
        except OSError:
            break  # ENOSPC, or whatever else the driver says when it is full
    os.sync()


class OnFileSystem(SaveCases):
    """The cases of one file system, mounted on root; features is what it
    offers."""

    def __init__(self, exe, shim, root, fs, features):
        super().__init__(exe, shim, root)
        self.fs = fs
        self.features = features

    def plain_record(self, fails):
        """A plain record, repaired and repaired again: the new record, the
        same bytes the second time, nothing beside it."""
        folder = self.folder("plain")
        path = os.path.join(folder, bbs.RECORD_NAME)
        for attempt in ("first", "second"):
            rc, out = self.run(folder, [bbs.RECORD_NAME])
            fails.check(rc == 0 and out.endswith(bbs.THANKS), "%s run: exit %d: %r"
                        % (attempt, rc, out[-200:]))
            fails.check(bbs.read_bytes(path) == self.new_record,
                        "%s run: the record is not the new one" % attempt)
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    def full_disk(self, fails):
        """The file system filled to its last byte. A plain record, which is
        replaced: 101, the old record, no new file beside it. Where there are
        hard links, a record with two names, which is written in place: exit
        0 with the new record, or 101 with its report and the old record,
        never a torn one; the same file under both names either way, and
        nothing beside it."""
        plain = self.folder("full-disk")
        linked = None
        if "hard links" in self.features:
            linked, _, _ = self.linked_pair("full-disk-linked")
        filler = os.path.join(self.root, "filler")
        os.mkdir(filler)
        try:
            fill(filler)
            rc, out = self.run(plain, [bbs.RECORD_NAME])
            self.expect_refused(fails, rc, out, code=101)
            fails.check(bbs.read_bytes(os.path.join(plain, bbs.RECORD_NAME)) == bbs.RECORD,
                        "the plain record changed")
            self.listing(fails, plain, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
            if linked is None:
                return None
            path = os.path.join(linked, bbs.RECORD_NAME)
            other = os.path.join(linked, "OTHER.DAT")
            rc, out = self.run(linked, [bbs.RECORD_NAME])
            if rc == 0:
                fails.check(bbs.read_bytes(path) == self.new_record,
                            "record with two names: exit 0 without the new record")
            else:
                self.expect_refused(fails, rc, out, code=101)
                fails.check(bbs.read_bytes(path) == bbs.RECORD,
                            "record with two names: refused, but the record is %d bytes of %r"
                            % (len(bbs.read_bytes(path)), bbs.read_bytes(path)[:40]))
            fails.check(os.path.samefile(path, other), "record with two names: the names were parted")
            self.listing(fails, linked, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])
        finally:
            shutil.rmtree(filler)
        return None


class OnOverlay(hostile_saves.Cases):
    """Records on the lower layer of an overlayfs whose layers lie on the
    ext4 file system mounted on root; each case mounts overlays of its own,
    with the inode index off and on."""

    def __init__(self, exe, shim, root, mounts):
        super().__init__(exe, shim, root)
        self.mounts = mounts

    def overlays(self, name, linked):
        """For the index off and on: the layers, with a BBS folder on the
        lower one alone (its record with a second name OTHER.DAT when
        linked), and the overlay mounted over them. Gives (index, the
        folder in the overlay, the lower folder, why no overlay could be
        had), unmounting each overlay once the caller is done with it."""
        for index in ("off", "on"):
            layers = os.path.join(self.root, "%s-%s" % (name, index))
            for layer in ("lower", "upper", "work"):
                os.makedirs(os.path.join(layers, layer))
            lower = bbs.make_bbs(os.path.join(layers, "lower"))
            if linked:
                os.link(os.path.join(lower, bbs.RECORD_NAME), os.path.join(lower, "OTHER.DAT"))
            point, failed = self.mounts.overlay(*(os.path.join(layers, layer) for layer in
                                                  ("lower", "upper", "work")), index,
                                                "overlay-%s-%s" % (name, index))
            if failed:
                yield index, None, lower, failed
                continue
            try:
                yield index, os.path.join(point, "bbs"), lower, None
            finally:
                failed = self.mounts.unmount(point)
                if failed:
                    raise RuntimeError("the overlay stays mounted: %s" % failed)

    def lower_plain(self, fails):
        """A record on the lower layer alone: repaired; the lower layer as
        it was."""
        for index, folder, lower, failed in self.overlays("plain", linked=False):
            if failed:
                return "no overlay with index=%s: %s" % (index, failed)
            rc, out = self.run(folder, [bbs.RECORD_NAME])
            what = "index=%s" % index
            fails.check(rc == 0 and bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == self.new_record,
                        "%s: exit %d: %r" % (what, rc, out[-200:]))
            fails.check(bbs.read_bytes(os.path.join(lower, bbs.RECORD_NAME)) == bbs.RECORD,
                        "%s: the lower layer changed" % what)
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def lower_linked(self, fails):
        """A record with two hard links on the lower layer alone: repaired
        in one run, although the load's open for writing copies it up under
        a new inode. With the index, the copy keeps both names, which show
        the new record; without it, the other name keeps the old record, as
        overlayfs keeps it for any program that writes the file."""
        for index, folder, lower, failed in self.overlays("linked", linked=True):
            if failed:
                return "no overlay with index=%s: %s" % (index, failed)
            rc, out = self.run(folder, [bbs.RECORD_NAME])
            what = "index=%s" % index
            path = os.path.join(folder, bbs.RECORD_NAME)
            fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record,
                        "%s: exit %d: %r" % (what, rc, out[-200:]))
            other = bbs.read_bytes(os.path.join(folder, "OTHER.DAT"))
            fails.check(other == (self.new_record if index == "on" else bbs.RECORD),
                        "%s: the other name holds %r" % (what, other[:40]))
            fails.check(bbs.read_bytes(os.path.join(lower, bbs.RECORD_NAME)) == bbs.RECORD,
                        "%s: the lower layer changed" % what)
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])
        return None

    def lower_linked_unsaved(self, fails):
        """That record with no DAILYLMT.DAT: 2, the old record under both
        names. Without the index, the copy-up at the load has parted the
        names all the same; with it, they stay one file."""
        for index, folder, lower, failed in self.overlays("unsaved", linked=True):
            if failed:
                return "no overlay with index=%s: %s" % (index, failed)
            os.remove(os.path.join(folder, bbs.LIMITS_NAME))
            rc, out = self.run(folder, [bbs.RECORD_NAME])
            what = "index=%s" % index
            path = os.path.join(folder, bbs.RECORD_NAME)
            other = os.path.join(folder, "OTHER.DAT")
            fails.check(rc == 2 and b'Unable to open "' in out, "%s: exit %d: %r" % (what, rc, out[-200:]))
            fails.check(bbs.read_bytes(path) == bbs.RECORD and bbs.read_bytes(other) == bbs.RECORD,
                        "%s: the record changed" % what)
            fails.check(os.path.samefile(path, other) == (index == "on"),
                        "%s: the names are %s" % (what, "one file" if index == "off" else "parted"))
            self.listing(fails, folder, [bbs.RECORD_NAME, "OTHER.DAT"])
        return None

    def lower_linked_swapped(self, fails):
        """The record with two hard links on the lower layer alone; inside
        the save (held before it asks whether the record may be written),
        another file is put under its name, after another program opened the
        record for writing or not: 5, the other file as it was put there."""
        if self.shim is None:
            return "no hold_in_save library given (--shim)"
        for copied_up in (False, True):
            for index, folder, lower, failed in self.overlays("swapped-%s" % copied_up, linked=True):
                if failed:
                    return "no overlay with index=%s: %s" % (index, failed)
                what = "index=%s, %s" % (index, "copied up first" if copied_up else "on the lower layer")
                path = os.path.join(folder, bbs.RECORD_NAME)
                proc, release, arrived = self.held_in_save(folder, at="faccessat")
                fails.check(arrived, "%s: the run never reached the save" % what)
                if copied_up:
                    with open(path, "r+b"):
                        pass
                planted = os.path.join(folder, "PLANTED.DAT")
                with open(planted, "wb") as f:
                    f.write(b"another file\r\n")
                os.rename(planted, path)
                os.close(release)
                out, _ = bbs.ended(proc)
                self.expect_refused(fails, proc.returncode, out)
                fails.check(bbs.read_bytes(path) == b"another file\r\n",
                            "%s: the file put under the name changed" % what)
                fails.check(bbs.read_bytes(os.path.join(folder, "OTHER.DAT")) == bbs.RECORD,
                            "%s: the other name changed" % what)
                self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])
        return None


OWN = [
    ("a plain record, repaired twice", "plain_record"),
    ("the file system full", "full_disk"),
]
OVERLAY = [
    ("a record on the lower layer alone", "lower_plain"),
    ("a record with two hard links on the lower layer alone", "lower_linked"),
    ("that record, with no DAILYLMT.DAT", "lower_linked_unsaved"),
    ("that record swapped inside the save", "lower_linked_swapped"),
]


def titles(script):
    return dict((method, title) for title, method in script.CASES)


def needing(features, offered, body):
    """The case body, or one that says which features the file system
    lacks."""
    lacking = sorted(features - offered)
    if not lacking:
        return body
    return lambda fails: "needs what this file system lacks: %s" % ", ".join(lacking)


class Setup:
    """The scratch folder and mounts of one file system's run."""

    def __init__(self):
        self.scratch = None
        self.mounts = None

    def end(self):
        """Unmounts and removes everything; gives what could not be
        unmounted."""
        failed = self.mounts.unmount_all() if self.mounts else []
        if self.scratch and not failed:
            shutil.rmtree(self.scratch, ignore_errors=True)
        return failed


def plan_for(fs, setup):
    named = "save cases on %s (%s)" % (fs.name, fs.title)

    def plan(args, exe, sanitized, root):
        why = missing(fs)
        if why:
            return "%s: %s" % (named, why)
        shim = bbs.preloadable(args.shim, sanitized)
        fail_shim = bbs.preloadable(args.fail_shim, sanitized)
        setup.scratch = tempfile.mkdtemp(prefix="lmt-realfs-%s-" % fs.name)
        os.chmod(setup.scratch, 0o755)
        setup.mounts = Mounts(setup.scratch)
        point, failed = setup.mounts.image(fs, fs.name)
        if failed:
            return "%s: %s" % (named, failed)
        clean = SaveCases(exe, shim, root)
        cases = []
        instances = []
        if fs.name == "overlay":
            on = OnOverlay(exe, shim, point, setup.mounts)
            instances.append(on)
            cases += [("%s: %s" % (fs.name, title), method, getattr(on, method))
                      for title, method in OVERLAY]
        else:
            offered = offers(point)
            print("%s offers %s" % (named, ", ".join(sorted(offered)) or "none of what the cases need"))
            own = OnFileSystem(exe, shim, point, fs, offered)
            paths = hostile_paths.Cases(exe, point)
            saves = hostile_saves.Cases(exe, shim, point)
            bounds = save_boundaries.Boundaries(exe, None, point)
            for case in (saves, bounds):
                case.fail_shim = fail_shim
                case.sanitized = sanitized
            instances += [own, paths, saves, bounds]
            by_script = {hostile_paths: paths, hostile_saves: saves, save_boundaries: bounds}
            cases += [("%s: %s" % (fs.name, title), method, getattr(own, method)) for title, method in OWN]
            for script, method, features in REUSED:
                body = needing(features, offered, getattr(by_script[script], method))
                cases.append(("%s: %s" % (fs.name, titles(script)[method]), method, body))

        def clean_run(fails):
            clean.clean(fails)
            for instance in instances:
                instance.new_record = clean.new_record

        made = bbs.Plan(("clean run", clean_run), cases, ready=lambda: clean.new_record is not None)
        if args.only is not None and args.only not in made.names() and os.environ.get(ONE_OF_SEVERAL):
            return "%s: no case %s here" % (named, args.only)
        return made

    return plan


OPTIONS = [("--filesystems", {"metavar": "NAMES", "default": ",".join(BY_NAME),
                              "help": "the file systems to run the cases on, comma-separated,"
                              " of: %s (all by default)" % ", ".join(BY_NAME)})]


def run_each(names):
    """Runs the script once per file system, all at once, and shows each
    one's output in turn; gives the exit status of them all."""
    argv = []
    skip = False
    for word in sys.argv[1:]:
        if skip:
            skip = False
        elif word == "--filesystems":
            skip = True
        elif not word.startswith("--filesystems="):
            argv.append(word)
    runs = [subprocess.Popen([sys.executable, os.path.abspath(__file__)] + argv +
                             ["--filesystems", name], stdin=bbs.EMPTY_INPUT,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             env=dict(os.environ, **{ONE_OF_SEVERAL: "1"})) for name in names]
    codes = []
    for proc in runs:
        out, _ = bbs.ended(proc, 1800)
        sys.stdout.write(out.decode(errors="replace"))
        sys.stdout.flush()
        codes.append(proc.returncode)
    if any(code not in (0, 77) for code in codes):
        return 1
    return 77 if all(code == 77 for code in codes) else 0


def main():
    chosen = argparse.ArgumentParser(add_help=False)
    chosen.add_argument(*OPTIONS[0][:1], **OPTIONS[0][1])
    known, _ = chosen.parse_known_args()
    names = [name for name in known.filesystems.split(",") if name]
    unknown = [name for name in names if name not in BY_NAME]
    if unknown or not names:
        print("real_filesystems.py: no file system %s; they are: %s"
              % (", ".join(unknown) or "given", ", ".join(BY_NAME)), file=sys.stderr)
        return 2
    if "-h" in sys.argv[1:] or "--help" in sys.argv[1:]:
        names = names[:1]
    own_mount_namespace()
    os.umask(0o022)
    if len(names) > 1:
        return run_each(names)
    fs = BY_NAME[names[0]]
    setup = Setup()
    try:
        return bbs.main(__doc__, "save cases on %s" % fs.name, "lmt-realfs-", plan_for(fs, setup),
                        libraries=("shim", "fail_shim"), options=OPTIONS)
    finally:
        failed = setup.end()
        if failed:
            print("save cases on %s: FAILED to unmount: %s" % (fs.name, "; ".join(failed)))
            sys.exit(1)


if __name__ == "__main__":
    sys.exit(main())
