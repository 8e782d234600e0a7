#!/usr/bin/env python3
"""Records and limits files that are not plain files, run on the real program.

Also a console whose reader has gone.

Each case builds a scratch BBS folder, turns the record or DAILYLMT.DAT into
something hostile (a link, a FIFO, a device, a directory, a file without
write bits, an odd name), runs lmtpatch and checks the exit code, the console
line that goes with it, what became of the file, and that no temporary file
was left.

How the program treats them:
- a symbolic link keeps the link and its target gets the new record;
- a file with several hard links, a FIFO and a device are written in place,
  so every name of the file shows the new record and a FIFO or device stays
  what it was; so is a record in a folder that takes no new file, or in a
  sticky folder that lets only the record's owner replace it;
- a record this user may not write gives 5, even in a folder the user may
  write, and keeps its owner;
- a dangling link, a directory or a path longer than 255 characters cannot
  be loaded (exit 1); a record without write bits gives 5 and stays as it is,
  and one on a read-only file system gives 150;
- the record is the first argument that holds more than blanks, taken
  whole, so the one argument "my rec.dat" names that file and never "my";
- DAILYLMT.DAT is opened through links and FIFOs; a directory, a dangling
  link or a file the user may not read gives exit 2;
- a file of a kernel pseudo file system (a proc and a sysfs of the run's
  own namespace) is no record (exit 1) and no DAILYLMT.DAT (exit 2), and is
  never written;
- a symbolic link as the record or as DAILYLMT.DAT is followed only when it
  belongs to the user who runs the program, to root, or to the owner of the
  file it leads to: otherwise exit 1 or 2, and nothing changes;
- a console (standard output) whose reader has gone takes no more text, and
  the run goes on to its end.

Cases that need another user than root (permissions do not stop root) run
the program as nobody through setpriv when this script runs as root.
Exit status 0 when every case passed (skips included), 1 otherwise.
"""

import errno
import os
import signal
import stat
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs_scratch as bbs  # noqa: E402

NOBODY = bbs.NOBODY


class Cases:
    def __init__(self, exe, root):
        self.exe = exe
        self.root = root
        self.new_record = None
        self.tried = []

    # ---- helpers -------------------------------------------------------

    def folder(self, name, record=bbs.RECORD, limits=bbs.LIMITS):
        return bbs.make_bbs(self.root, record=record, limits=limits, name=name)

    def run(self, folder, args, prefix=(), timeout=30):
        return bbs.run(self.exe, args, folder, prefix=prefix, timeout=timeout)

    def run_all(self, folder, args, prefix=(), timeout=30):
        """run, with standard error after the exit code and output."""
        return bbs.run_all(self.exe, args, folder, prefix=prefix, timeout=timeout)

    def expect_said(self, fails, err, name, why):
        """Standard error names the file (name, bytes) and says why."""
        want = b"lmtpatch: %s: %s\n" % (name, why.encode())
        fails.check(err == want, "standard error %r, not %r" % (err[-300:], want))

    def shown(self, folder, name):
        return folder.encode() + b"/" + os.fsencode(name)

    def as_other_user(self, folder):
        """The prefix that runs the program as an ordinary user, who then
        owns the folder; None when that cannot be had."""
        if os.geteuid() != 0:
            return []
        if not bbs.other_user_available():
            return None
        for entry in [folder] + [os.path.join(folder, n) for n in os.listdir(folder)]:
            os.lchown(entry, NOBODY, NOBODY)
        return bbs.as_user(NOBODY)

    def expect_repaired(self, fails, folder, rc, out, name=bbs.RECORD_NAME, path=None):
        fails.check(rc == 0, "exit %d: %r" % (rc, out[-300:]))
        fails.check(out.endswith(bbs.THANKS), "no closing line: %r" % out[-300:])
        path = path or os.path.join(folder, name)
        fails.check(bbs.read_bytes(path) == self.new_record, "%s does not hold the new record" % path)

    def expect_unable_to_load(self, fails, rc, out, shown):
        fails.check(rc == 1, "exit %d: %r" % (rc, out[-300:]))
        fails.check(out.endswith(b'Unable to load "' + shown + b'".\r\n'),
                    "no Unable to load line for %r: %r" % (shown, out[-300:]))

    def expect_unable_to_open_limits(self, fails, folder, rc, out):
        fails.check(rc == 2, "exit %d: %r" % (rc, out[-300:]))
        fails.check(out.endswith(b'Unable to open "' + self.shown(folder, bbs.LIMITS_NAME)
                                 + b'".\r\n'), "no Unable to open line: %r" % out[-300:])
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == bbs.RECORD,
                    "the record changed")

    def no_temporary(self, fails, folder, names):
        listed = sorted(os.listdir(folder))
        fails.check(listed == sorted(names), "%s holds %s" % (folder, listed))

    # ---- the record ----------------------------------------------------

    def clean(self, fails):
        folder = self.folder("clean")
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        fails.check(rc == 0, "clean run exit %d" % rc)
        self.new_record = bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME))

    def symlink(self, fails):
        folder = self.folder("symlink", record=None)
        real_dir = os.path.join(folder, "real")
        os.makedirs(real_dir)
        with open(os.path.join(real_dir, "DOORS.DAT"), "wb") as f:
            f.write(bbs.RECORD)
        os.symlink("real/DOORS.DAT", os.path.join(folder, bbs.RECORD_NAME))
        inode = os.stat(os.path.join(real_dir, "DOORS.DAT")).st_ino
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        self.expect_repaired(fails, folder, rc, out, path=os.path.join(real_dir, "DOORS.DAT"))
        # The link's target is replaced, not written in place.
        fails.check(os.stat(os.path.join(real_dir, "DOORS.DAT")).st_ino != inode,
                    "the link's target was written in place")
        link = os.path.join(folder, bbs.RECORD_NAME)
        fails.check(os.path.islink(link) and os.readlink(link) == "real/DOORS.DAT",
                    "the link was not kept")
        self.no_temporary(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "real"])
        self.no_temporary(fails, real_dir, ["DOORS.DAT"])

    def dangling_symlink(self, fails):
        folder = self.folder("dangling", record=None)
        os.symlink("missing/DOORS.DAT", os.path.join(folder, bbs.RECORD_NAME))
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        self.expect_unable_to_load(fails, rc, out, self.shown(folder, bbs.RECORD_NAME))
        self.no_temporary(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    def hard_links(self, fails):
        folder = self.folder("hardlinks")
        first = os.path.join(folder, bbs.RECORD_NAME)
        second = os.path.join(folder, "OTHER.DAT")
        os.link(first, second)
        inode = os.stat(first).st_ino
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        self.expect_repaired(fails, folder, rc, out)
        fails.check(bbs.read_bytes(second) == self.new_record, "the second name shows the old record")
        fails.check(os.stat(first).st_ino == inode and os.stat(second).st_ino == inode,
                    "the file lost its identity")
        self.no_temporary(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])

    def fifo_record(self, fails):
        folder = self.folder("fifo", record=None)
        fifo = os.path.join(folder, bbs.RECORD_NAME)
        os.mkfifo(fifo)
        received = []

        # The record goes in through the FIFO; once the program has it, a
        # reader takes the new record out. The reader opens only after the
        # writer is done, so that it cannot take the program's input.
        def feed_then_drain():
            with open(fifo, "wb") as f:
                f.write(bbs.RECORD)
            with open(fifo, "rb") as f:
                received.append(f.read())

        helper = threading.Thread(target=feed_then_drain, daemon=True)
        helper.start()
        try:
            rc, out = self.run(folder, [bbs.RECORD_NAME], timeout=15)
        finally:
            self.unblock(fifo, helper)
        fails.check(rc == 0, "exit %d: %r" % (rc, out[-300:]))
        fails.check(received == [self.new_record], "the FIFO gave %r" % received)
        fails.check(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO was replaced")
        self.no_temporary(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    @staticmethod
    def unblock(fifo, helper):
        """Releases a helper still waiting in an open of the FIFO."""
        for flags in (os.O_WRONLY | os.O_NONBLOCK, os.O_RDONLY | os.O_NONBLOCK):
            if not helper.is_alive():
                break
            try:
                os.close(os.open(fifo, flags))
            except OSError:
                pass
            helper.join(1)

    def device(self, fails):
        """A character device is written in place and stays a device, with its
        mode and owner. The devices are copies of the null device made in the
        scratch folder, never the system's own: one beside the record, then
        one in a folder of its own, as /dev/null lies apart from the run's
        folder; the second is only tried once the first has kept its kind."""
        folder = self.folder("device", record=None)
        apart = os.path.join(self.root, "device-apart")
        os.makedirs(apart)
        candidates = [os.path.join(folder, "NULL.DEV"), os.path.join(apart, "NULL")]
        for path in candidates:
            why = bbs.device_copy(path, "/dev/null")
            if why:
                return why
        for path in candidates:
            before = os.stat(path)
            if not stat.S_ISCHR(before.st_mode):
                return "%s is not a character device here" % path
            rc, out = self.run(folder, [path])
            after = os.stat(path)
            kept = stat.S_ISCHR(after.st_mode) and after.st_rdev == before.st_rdev
            fails.check(kept, "%s is no longer the device it was" % path)
            fails.check((after.st_mode, after.st_uid, after.st_gid)
                        == (before.st_mode, before.st_uid, before.st_gid),
                        "%s changed its mode or owner" % path)
            fails.check(rc == 0 and out.endswith(bbs.THANKS), "%s: exit %d: %r" % (path, rc, out[-300:]))
            fails.check(b"LmtPatch Checking :  " + path.encode() + b"\r\n" in out,
                        "%s not used as it stands" % path)
            if not kept:
                break
        self.no_temporary(fails, folder, [bbs.LIMITS_NAME, "NULL.DEV"])
        self.no_temporary(fails, apart, ["NULL"])
        return None

    def directory_record(self, fails):
        folder = self.folder("directory", record=None)
        os.makedirs(os.path.join(folder, bbs.RECORD_NAME))
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        self.expect_unable_to_load(fails, rc, out, self.shown(folder, bbs.RECORD_NAME))

    def read_only_record(self, fails):
        folder = self.folder("readonly")
        path = os.path.join(folder, bbs.RECORD_NAME)
        os.chmod(path, 0o444)
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        fails.check(rc == 5, "exit %d: %r" % (rc, out[-300:]))
        fails.check(out.endswith(bbs.report(5, "RecordSaveOpen")), "no report 005: %r" % out[-300:])
        fails.check(bbs.read_bytes(path) == bbs.RECORD, "the read-only record changed")
        fails.check(stat.S_IMODE(os.stat(path).st_mode) == 0o444, "its mode changed")
        self.no_temporary(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    def record_not_writable_by_user(self, fails):
        """A record this user may not write, in a folder the user may write:
        exit 5, and the file is neither replaced nor taken over."""
        folder = self.folder("notmine")
        prefix = self.as_other_user(folder)
        if prefix is None:
            return "running as root without a working setpriv: file permissions would not apply"
        path = os.path.join(folder, bbs.RECORD_NAME)
        # The owner may only read it; its group may write it (so it is no
        # read-only file in the DOS sense).
        os.chmod(path, 0o464)
        before = os.stat(path)
        rc, out = self.run(folder, [bbs.RECORD_NAME], prefix=prefix)
        fails.check(rc == 5, "exit %d: %r" % (rc, out[-300:]))
        fails.check(out.endswith(bbs.report(5, "RecordSaveOpen")), "no report 005: %r" % out[-300:])
        after = os.stat(path)
        fails.check(bbs.read_bytes(path) == bbs.RECORD, "the record changed")
        fails.check((after.st_ino, after.st_uid, after.st_mode) == (before.st_ino, before.st_uid,
                                                                    before.st_mode),
                    "the record was replaced or changed hands")
        self.no_temporary(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def record_keeps_mode_and_owner(self, fails):
        folder = self.folder("keepmode")
        path = os.path.join(folder, bbs.RECORD_NAME)
        os.chmod(path, 0o2640)
        owner = (os.stat(path).st_uid, os.stat(path).st_gid)
        if os.geteuid() == 0:
            os.chown(path, NOBODY, NOBODY)
            owner = (NOBODY, NOBODY)
            os.chmod(path, 0o2640)
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        self.expect_repaired(fails, folder, rc, out)
        after = os.stat(path)
        fails.check(stat.S_IMODE(after.st_mode) == 0o2640, "mode %o" % stat.S_IMODE(after.st_mode))
        fails.check((after.st_uid, after.st_gid) == owner, "owner %d:%d" % (after.st_uid, after.st_gid))

    def sticky_folder(self, fails):
        """A writable record of another user in a sticky folder, which lets
        only the owner replace it: written in place, owner kept."""
        if os.geteuid() != 0 or not bbs.other_user_available():
            return "needs root and setpriv, to own the record as one user and run as another"
        folder = self.folder("sticky")
        path = os.path.join(folder, bbs.RECORD_NAME)
        os.chmod(path, 0o666)
        os.chmod(folder, 0o1777)
        inode = os.stat(path).st_ino
        prefix = bbs.as_user(NOBODY)
        rc, out = self.run(folder, [bbs.RECORD_NAME], prefix=prefix)
        self.expect_repaired(fails, folder, rc, out)
        after = os.stat(path)
        fails.check(after.st_ino == inode and after.st_uid == 0, "the record was replaced")
        self.no_temporary(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def folder_without_write(self, fails):
        folder = self.folder("nowrite")
        prefix = self.as_other_user(folder)
        if prefix is None:
            return "running as root without a working setpriv: folder permissions would not apply"
        path = os.path.join(folder, bbs.RECORD_NAME)
        inode = os.stat(path).st_ino
        os.chmod(folder, 0o555)
        try:
            rc, out = self.run(folder, [bbs.RECORD_NAME], prefix=prefix)
        finally:
            os.chmod(folder, 0o755)
        self.expect_repaired(fails, folder, rc, out)
        fails.check(os.stat(path).st_ino == inode, "the record was replaced, not written in place")
        self.no_temporary(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def long_paths(self, fails):
        """The composed path of 255 characters is used; one of 256 is refused
        and never opened under a shorter name, and standard error says so of
        the name as it was given."""
        folder = self.folder("long", record=None)
        room = 255 - len(folder) - 1  # the name that makes the composed path 255 long
        if room < 2 or room + 1 > 255:
            return "scratch folder path of %d characters leaves no room" % len(folder)
        fits = "F" * room
        too_long = "F" * (room + 1)
        for name in (fits, too_long):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(bbs.RECORD)
        rc, out = self.run(folder, [fits])
        self.expect_repaired(fails, folder, rc, out, name=fits)
        with open(os.path.join(folder, fits), "wb") as f:
            f.write(bbs.RECORD)
        rc, out, err = bbs.run_all(self.exe, [too_long], folder)
        fails.check(rc == 1, "256 characters: exit %d" % rc)
        fails.check(b"Unable to load \"" in out and out.endswith(b'".\r\n'),
                    "256 characters: no Unable to load line: %r" % out[-300:])
        bbs.check_stderr(fails, err, rc, expected=bbs.said(bbs.PATH_TOO_LONG, name=too_long))
        for name in (fits, too_long):
            fails.check(bbs.read_bytes(os.path.join(folder, name)) == bbs.RECORD,
                        "a refused path changed %s characters' file" % (len(folder) + 1 + len(name)))
        # The same refusal for a path given whole.
        rc, out, err = bbs.run_all(self.exe, [os.path.join(folder, too_long)], folder)
        fails.check(rc == 1, "256 characters given whole: exit %d" % rc)
        bbs.check_stderr(fails, err, rc,
                         expected=bbs.said(bbs.PATH_TOO_LONG, name=os.path.join(folder, too_long)))
        self.no_temporary(fails, folder, [bbs.LIMITS_NAME, fits, too_long])
        return None

    def blank_in_name(self, fails):
        """One argument "my rec.dat" names that file, blank and all; the
        file "my" beside it stays as it was, whether the named file is
        there or not."""
        folder = self.folder("blank", record=None)
        for name in ("my rec.dat", "my"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(bbs.RECORD)
        rc, out = self.run(folder, ["my rec.dat"])
        self.expect_repaired(fails, folder, rc, out, name="my rec.dat")
        fails.check(bbs.read_bytes(os.path.join(folder, "my")) == bbs.RECORD,
                    "the file named by the first word changed")
        os.remove(os.path.join(folder, "my rec.dat"))
        rc, out = self.run(folder, ["my rec.dat"])
        self.expect_unable_to_load(fails, rc, out, self.shown(folder, "my rec.dat"))
        fails.check(bbs.read_bytes(os.path.join(folder, "my")) == bbs.RECORD,
                    "the file named by the first word changed")
        self.no_temporary(fails, folder, [bbs.LIMITS_NAME, "my"])

    def dash_and_non_ascii(self, fails):
        names = ["-rec.dat", "--help-me", "r\xe9cord.dat", os.fsdecode(b"R\xc9C\xff.DAT")]
        folder = self.folder("oddnames", record=None)
        for name in names:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(bbs.RECORD)
        for name in names:
            rc, out = self.run(folder, [name])
            self.expect_repaired(fails, folder, rc, out, name=name)
            fails.check(b"LmtPatch Checking :  " + self.shown(folder, name) + b"\r\n" in out,
                        "%r not shown byte for byte" % name)
        self.no_temporary(fails, folder, [bbs.LIMITS_NAME] + names)

    def read_only_file_system(self, fails):
        """A record on a file system mounted read-only: the write-protected
        disk, 150, and the record as it was."""
        if os.geteuid() != 0:
            return "a read-only bind mount needs root"
        folder = self.folder("rofs")
        mounted = subprocess.run(["mount", "--bind", folder, folder], stderr=subprocess.PIPE)
        if mounted.returncode != 0:
            return "cannot bind-mount here: %s" % mounted.stderr.decode().strip()
        try:
            remount = subprocess.run(["mount", "-o", "remount,ro,bind", folder],
                                     stderr=subprocess.PIPE)
            if remount.returncode != 0:
                return "cannot remount read-only here: %s" % remount.stderr.decode().strip()
            rc, out = self.run(folder, [bbs.RECORD_NAME])
            fails.check(rc == 150, "exit %d: %r" % (rc, out[-300:]))
            fails.check(out.endswith(bbs.report(150, "RecordSaveOpen")), "no report 150: %r" % out[-300:])
            fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == bbs.RECORD,
                        "the record changed")
            self.no_temporary(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        finally:
            subprocess.run(["umount", folder])
        return None

    def kernel_files(self, fails):
        """Files of the kernel's pseudo file systems: a sysfs and a proc of
        their own are mounted in the scratch folder, in a network and mount
        namespace of the run's own, so that only that namespace's kernel
        files are within reach, and, where the kernel has the first cgroup
        file system, a hierarchy of that one with no controller. The record a
        link to the loopback device's ifalias (sysfs, empty), to
        ip_default_ttl (proc, a number) or to the hierarchy's
        notify_on_release (cgroup, a number), or that file named by its path,
        gives Unable to load (1); DAILYLMT.DAT a link to ip_default_ttl gives
        Unable to open (2). The kernel's files and the record are as they
        were, and standard error says that the file is the kernel's."""
        if os.geteuid() != 0 or bbs.tool_missing("unshare"):
            return "needs root and unshare for a namespace with a proc and a sysfs of its own"
        top = os.path.join(self.root, "kernel")
        for mount in ("proc", "sys", "cgroup"):
            os.makedirs(os.path.join(top, mount))
        # In the namespace: mount them, note the kernel file, run, note it
        # again. A kernel without the first cgroup file system exits with 98
        # for the cgroup file alone.
        script = ('top=$1 file=$2; shift 2; '
                  'mount -t proc proc "$top/proc" && mount -t sysfs sysfs "$top/sys" || exit 97; '
                  'case $file in cgroup/*) '
                  'mount -t cgroup -o none,name=lmtpatch-test cgroup "$top/cgroup" || exit 98;; esac; '
                  'cat "$top/$file" >"$top/before" || exit 97; '
                  'cd "$top/bbs" && "$@"; rc=$?; cat "$top/$file" >"$top/after"; exit $rc')
        prefix = ["unshare", "--net", "--mount", "--propagation", "private", "sh", "-c", script, "sh"]
        ifalias = "sys/class/net/lo/ifalias"
        ttl = "proc/sys/net/ipv4/ip_default_ttl"
        release = "cgroup/notify_on_release"
        cases = [
            # what is the kernel file, that file, the argument, the exit code
            ("record", ifalias, bbs.RECORD_NAME, 1),
            ("record", ttl, bbs.RECORD_NAME, 1),
            ("record", release, bbs.RECORD_NAME, 1),
            ("record path", ttl, "../" + ttl, 1),
            ("limits", ttl, bbs.RECORD_NAME, 2),
        ]
        for what, kernel_file, argument, code in cases:
            label = "%s %s" % (what, kernel_file)
            folder = bbs.make_bbs(top)
            names = [bbs.LIMITS_NAME, bbs.RECORD_NAME]
            if what == "record":
                os.remove(os.path.join(folder, bbs.RECORD_NAME))
                os.symlink("../" + kernel_file, os.path.join(folder, bbs.RECORD_NAME))
            elif what == "limits":
                os.remove(os.path.join(folder, bbs.LIMITS_NAME))
                os.symlink("../" + kernel_file, os.path.join(folder, bbs.LIMITS_NAME))
            rc, out, err = self.run_all(folder, [argument], prefix=prefix + [top, kernel_file])
            if rc == 97:
                return "cannot mount a proc and a sysfs in a namespace of the run's own"
            if rc == 98:
                print("SKIP %s: this kernel mounts no cgroup hierarchy of the first kind" % label)
                continue
            if code == 1:
                self.expect_unable_to_load(fails, rc, out, self.shown(folder, bbs.RECORD_NAME)
                                           if argument == bbs.RECORD_NAME else argument.encode())
                self.expect_said(fails, err, argument.encode(), bbs.KERNEL_FILE)
            else:
                self.expect_unable_to_open_limits(fails, folder, rc, out)
                self.expect_said(fails, err, self.shown(folder, bbs.LIMITS_NAME), bbs.KERNEL_FILE)
            before = bbs.read_bytes(os.path.join(top, "before"))
            after = bbs.read_bytes(os.path.join(top, "after"))
            fails.check(after == before, "%s: the kernel file went from %r to %r" % (label, before, after))
            if what != "record":
                fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == bbs.RECORD,
                            "%s: the record changed" % label)
            self.no_temporary(fails, folder, names)
        return None

    # The kernel's pseudo file systems by their type (statfs's f_type, as
    # <linux/magic.h> names them), and file systems that hold plain files.
    KERNEL_TYPES = [
        ("proc", 0x9fa0), ("sysfs", 0x62656572), ("debugfs", 0x64626720), ("tracefs", 0x74726163),
        ("securityfs", 0x73636673), ("cgroup", 0x27e0eb), ("cgroup2", 0x63677270),
        ("configfs", 0x62656570), ("efivarfs", 0xde5e81e4), ("bpf", 0xcafe4a11),
        ("pstore", 0x6165676c), ("fusectl", 0x65735543), ("binfmt_misc", 0x42494e4d),
        ("selinuxfs", 0xf97cff8c), ("smackfs", 0x43415d53), ("apparmorfs", 0x5a3c69f0),
        ("nsfs", 0x6e736673), ("mqueue", 0x19800202), ("resctrl", 0x7655821),
        ("openpromfs", 0x9fa1), ("usbdevfs", 0x9fa2), ("xenfs", 0xabba1974), ("nfsd", 0x6e667364),
        ("rpc_pipefs", 0x67596969), ("functionfs", 0xa647361), ("ocfs2_dlmfs", 0x76a9f425),
        ("anon_inodefs", 0x09041934),
    ]
    PLAIN_TYPES = [
        ("tmpfs", 0x01021994), ("ramfs", 0x858458f6), ("ext4", 0xef53), ("btrfs", 0x9123683e),
        ("overlay", 0x794c7630), ("fuse", 0x65735546),
    ]

    def kernel_file_types(self, fails):
        """Every kernel pseudo file system, known by its type alone: the
        record on a tmpfs of the run's own (a device with no number, where
        the type is asked) whose type fail_in_save gives as that file
        system's gives Unable to load (1), says that it is a kernel file and
        leaves it as it was; given as the type of a file system of plain
        files, the record is repaired."""
        if self.fail_shim is None:
            return "the fail_in_save library is not given, or cannot be preloaded here"
        if os.geteuid() != 0 or bbs.tool_missing("unshare"):
            return "needs root and unshare for a tmpfs of the run's own"
        top = os.path.join(self.root, "types")
        seed = self.folder(os.path.join("types", "seed"))
        mount = os.path.join(top, "mount")
        os.makedirs(mount)
        # In a namespace of its own: a tmpfs over mount, the folder copied
        # onto it, the run with the type given, the record copied out.
        script = ('seed=$1 mount=$2 shim=$3 type=$4; shift 4; '
                  'mount -t tmpfs -o size=1m tmpfs "$mount" || exit 97; '
                  'cp "$seed"/* "$mount"/ || exit 97; cd "$mount" || exit 97; '
                  'LD_PRELOAD=$shim LMT_FS_TYPE=$type "$@"; rc=$?; '
                  'cp "$mount/%s" "$seed/../after" || exit 97; exit $rc' % bbs.RECORD_NAME)
        for name, number in self.KERNEL_TYPES + self.PLAIN_TYPES:
            kernel = (name, number) in self.KERNEL_TYPES
            prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                      seed, mount, self.fail_shim, hex(number)]
            rc, out, err = self.run_all(top, [bbs.RECORD_NAME], prefix=prefix)
            if rc == 97:
                return "cannot mount a tmpfs in a namespace of the run's own"
            row = bbs.Failures()
            after = bbs.read_bytes(os.path.join(top, "after"))
            if kernel:
                self.expect_unable_to_load(row, rc, out, os.fsencode(mount) + b"/" + bbs.RECORD_NAME.encode())
                self.expect_said(row, err, bbs.RECORD_NAME.encode(), bbs.KERNEL_FILE)
                row.check(after == bbs.RECORD, "the record changed")
            else:
                row.check(rc == 0, "exit %d: %r" % (rc, out[-300:]))
                row.check(after == self.new_record, "the record was not repaired")
            for message in row.messages:
                fails.check(False, "%s (%#x): %s" % (name, number, message))
        return None

    def planted_links(self, fails):
        """A symbolic link is followed only when it belongs to the user who
        runs the program, to root, or to the owner of the file it leads to.
        In alice's folder, the record or DAILYLMT.DAT is a link of hers to a
        file of root's that only root may read, or of bob's: a run of root's
        gives Unable to load (1) or Unable to open (2), "permission denied"
        on standard error, and nothing changes; her link to her own file is
        followed, and so is root's link to her file, by a run of root's and
        by one of hers, and her link followed by a run of her own."""
        if not bbs.other_user_available():
            return "needs root and setpriv to make links of other users"
        alice, bob = 60101, 60102
        top = os.path.join(self.root, "planted")
        private = os.path.join(top, "private")
        os.makedirs(private)
        os.chmod(private, 0o755)
        secret = os.path.join(private, "ROOT.DAT")
        with open(secret, "wb") as f:
            f.write(bbs.RECORD)
        os.chmod(secret, 0o600)
        bobs = os.path.join(private, "BOB.DAT")
        with open(bobs, "wb") as f:
            f.write(bbs.RECORD)
        os.chown(bobs, bob, bob)
        os.chmod(bobs, 0o666)
        cases = [
            # which name is the link, its owner, its target's owner, who runs, exit code
            ("record", alice, 0, 0, 1),
            ("record", alice, bob, 0, 1),
            ("limits", alice, 0, 0, 2),
            ("record", alice, alice, 0, 0),
            ("record", 0, alice, 0, 0),
            ("record", 0, alice, alice, 0),
            ("record", alice, bob, alice, 0),
            ("limits", alice, alice, 0, 0),
        ]
        for which, link_owner, target_owner, runner, code in cases:
            label = "%s link of %d to a file of %d, run by %d" % (which, link_owner, target_owner,
                                                                   runner)
            folder = bbs.make_bbs(top, name="%s-%d-%d-%d" % (which, link_owner, target_owner, runner))
            os.chown(folder, alice, alice)
            for name in os.listdir(folder):
                os.chown(os.path.join(folder, name), alice, alice)
            if target_owner == 0:
                target = secret
            elif target_owner == bob:
                target = bobs
            else:
                target = os.path.join(folder, "HERS.DAT")
                with open(target, "wb") as f:
                    f.write(bbs.RECORD if which == "record" else bbs.LIMITS)
                os.chown(target, alice, alice)
            if which == "limits" and target_owner == 0:
                with open(secret, "wb") as f:
                    f.write(bbs.LIMITS)
            name = bbs.RECORD_NAME if which == "record" else bbs.LIMITS_NAME
            link = os.path.join(folder, name)
            os.remove(link)
            os.symlink(target, link)
            os.lchown(link, link_owner, link_owner)
            content = bbs.read_bytes(target)
            prefix = [] if runner == 0 else bbs.as_user(runner)
            rc, out, err = self.run_all(folder, [bbs.RECORD_NAME], prefix=prefix)
            names = sorted(os.listdir(folder))
            if code == 0:
                self.expect_repaired(fails, folder, rc, out,
                                     path=target if which == "record" else None)
            elif code == 1:
                self.expect_unable_to_load(fails, rc, out, self.shown(folder, bbs.RECORD_NAME))
                self.expect_said(fails, err, bbs.RECORD_NAME.encode(), bbs.SYSTEM_TEXTS[errno.EACCES])
            else:
                self.expect_unable_to_open_limits(fails, folder, rc, out)
                self.expect_said(fails, err, self.shown(folder, bbs.LIMITS_NAME),
                                 bbs.SYSTEM_TEXTS[errno.EACCES])
            if code != 0 or which == "limits":
                fails.check(bbs.read_bytes(target) == content, "%s: the linked file changed" % label)
            fails.check(os.path.islink(link) and os.readlink(link) == target,
                        "%s: the link was not kept" % label)
            self.no_temporary(fails, folder, names)
        with open(secret, "wb") as f:
            f.write(bbs.RECORD)
        self.no_temporary(fails, private, ["BOB.DAT", "ROOT.DAT"])
        return None

    def console_reader_gone(self, fails):
        """Standard output is a pipe whose reader has gone (as with "| head"
        that has seen enough): the run still repairs the record and ends
        with its own exit code, not with SIGPIPE."""
        folder = self.folder("pipegone")
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = subprocess.run([self.exe, bbs.RECORD_NAME], cwd=folder, stdin=bbs.EMPTY_INPUT,
                                  stdout=write_end, stderr=subprocess.PIPE, timeout=30)
        finally:
            os.close(write_end)
        fails.check(done.returncode == 0, "exit %d" % done.returncode)
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == self.new_record,
                    "the record was not repaired")

    def console_reader_gone_break_ignored(self, fails):
        """The same with the run started with SIGINT ignored (a background
        job): SIGPIPE is ignored all the same, and the record repaired."""
        folder = self.folder("pipegone-noint")
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = subprocess.run([self.exe, bbs.RECORD_NAME], cwd=folder, stdin=bbs.EMPTY_INPUT,
                                  stdout=write_end, stderr=subprocess.PIPE, timeout=30,
                                  preexec_fn=bbs.with_default_signals(
                                      lambda: signal.signal(signal.SIGINT, signal.SIG_IGN)))
        finally:
            os.close(write_end)
        fails.check(done.returncode == 0, "exit %d" % done.returncode)
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == self.new_record,
                    "the record was not repaired")

    # ---- DAILYLMT.DAT ------------------------------------------------------

    def limits_directory(self, fails):
        folder = self.folder("limitsdir", limits=None)
        os.makedirs(os.path.join(folder, bbs.LIMITS_NAME))
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        self.expect_unable_to_open_limits(fails, folder, rc, out)

    def limits_dangling(self, fails):
        folder = self.folder("limitsdangling", limits=None)
        os.symlink("gone/DAILYLMT.DAT", os.path.join(folder, bbs.LIMITS_NAME))
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        self.expect_unable_to_open_limits(fails, folder, rc, out)

    def limits_symlink(self, fails):
        folder = self.folder("limitslink", limits=None)
        with open(os.path.join(folder, "LIMITS.TXT"), "wb") as f:
            f.write(bbs.LIMITS)
        os.symlink("LIMITS.TXT", os.path.join(folder, bbs.LIMITS_NAME))
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        self.expect_repaired(fails, folder, rc, out)
        fails.check(os.path.islink(os.path.join(folder, bbs.LIMITS_NAME)), "the link went")

    def limits_fifo(self, fails):
        folder = self.folder("limitsfifo", limits=None)
        fifo = os.path.join(folder, bbs.LIMITS_NAME)
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as f:
                f.write(bbs.LIMITS)

        helper = threading.Thread(target=feed, daemon=True)
        helper.start()
        try:
            rc, out = self.run(folder, [bbs.RECORD_NAME], timeout=15)
        finally:
            self.unblock(fifo, helper)
        self.expect_repaired(fails, folder, rc, out)
        fails.check(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO went")

    def limits_unreadable(self, fails):
        folder = self.folder("limitsunreadable")
        prefix = self.as_other_user(folder)
        if prefix is None:
            return "running as root without a working setpriv: mode 000 would not stop a read"
        os.chmod(os.path.join(folder, bbs.LIMITS_NAME), 0o000)
        rc, out = self.run(folder, [bbs.RECORD_NAME], prefix=prefix)
        self.expect_unable_to_open_limits(fails, folder, rc, out)
        return None

    # ---- names found without regard to case ---------------------------

    def case_blind_names(self, fails):
        """A name is found whatever the case of its letters a to z, and of
        those letters only: the characters beside them in ASCII ('@' and
        '`', '[' and '{') are not letters' cases of each other. A name that
        only begins like the one asked for is another name."""
        table = [
            # (names in the folder, name given, the file repaired or None)
            (["zone.dat"], "ZONE.DAT", "zone.dat"),
            (["ZONE.DAT"], "zone.dat", "ZONE.DAT"),
            (["azAZ.dat"], "AZaz.DAT", "azAZ.dat"),
            (["mYz.Dat"], "MyZ.dAT", "mYz.Dat"),
            (["@.dat"], "`.DAT", None),
            (["`.dat"], "@.DAT", None),
            (["[.dat"], "{.DAT", None),
            (["{.dat"], "[.DAT", None),
            (["sfdoors.dat", "SFDOORS.DAT.BAK"], "SFDOORS.DAT", "sfdoors.dat"),
            (["sfdoors.dat.bak", "sfdoors.dat"], "SFDOORS.DAT", "sfdoors.dat"),
            (["sfdoors.da", "sfdoors.dat"], "SFDOORS.DAT", "sfdoors.dat"),
            # Names that begin with dots are looked up as any other name;
            # only "." and ".." are left as they are.
            ([".z"], ".Z", ".z"),
            (["..z"], "..Z", "..z"),
            (["z."], "Z.", "z."),
            (["sfdoors.dat.bak"], "SFDOORS.DAT", None),
            (["sfdoors.da"], "SFDOORS.DAT", None),
        ]
        for number, (names, given, repaired) in enumerate(table):
            folder = self.folder("fold-%d" % number, record=None)
            for name in names:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(bbs.RECORD)
            rc, out = self.run(folder, [given])
            what = "%s among %s" % (given, names)
            if repaired is None:
                self.expect_unable_to_load(fails, rc, out, self.shown(folder, given))
            else:
                fails.check(rc == 0 and out.endswith(bbs.THANKS), "%s: exit %d: %r"
                            % (what, rc, out[-200:]))
                fails.check(bbs.read_bytes(os.path.join(folder, repaired)) == self.new_record,
                            "%s: %s was not repaired" % (what, repaired))
            for name in names:
                if name != repaired:
                    fails.check(bbs.read_bytes(os.path.join(folder, name)) == bbs.RECORD,
                                "%s: %s changed" % (what, name))
            self.no_temporary(fails, folder, names + [bbs.LIMITS_NAME])

    def empty_first_argument(self, fails):
        """An empty first argument is no file name: the name is the next
        argument."""
        folder = self.folder("emptyarg")
        rc, out = self.run(folder, ["", bbs.RECORD_NAME])
        self.expect_repaired(fails, folder, rc, out)
        fails.check(self.shown(folder, bbs.RECORD_NAME) + b"\r\n" in out,
                    "the console does not name the record: %r" % out[-300:])

    # ---- signals -------------------------------------------------------

    def started_with_signals_ignored(self, fails):
        """A run started with SIGHUP and SIGTERM ignored (as nohup leaves
        them) keeps them ignored: sent while the run waits for DAILYLMT.DAT,
        they neither end it nor stop the repair."""
        for ignored in ([signal.SIGHUP], [signal.SIGTERM], [signal.SIGHUP, signal.SIGTERM]):
            names = "+".join(s.name for s in ignored)
            folder = self.folder("ignored-%s" % names)
            fifo = os.path.join(folder, bbs.LIMITS_NAME)
            os.remove(fifo)
            os.mkfifo(fifo)

            def ignore(which=ignored):
                for s in which:
                    signal.signal(s, signal.SIG_IGN)

            proc = subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder,
                                    stdin=bbs.EMPTY_INPUT, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL,
                                    preexec_fn=bbs.with_default_signals(ignore))
            writer = []
            opener = threading.Thread(target=lambda: writer.append(open(fifo, "wb")), daemon=True)
            opener.start()
            opener.join(30)
            if not writer:
                proc.kill()
                proc.communicate()
                fails.check(False, "%s: the run never opened DAILYLMT.DAT" % names)
                continue
            # Sent while the run waits to open the FIFO: a signal is pending
            # once kill returns, so a run that caught it would take it as
            # soon as the open returns, before it reads the limits.
            for s in ignored:
                proc.send_signal(s)
            try:
                writer[0].write(bbs.LIMITS)
                writer[0].close()
            except OSError:
                pass
            out, _ = bbs.ended(proc)
            os.remove(fifo)
            with open(fifo, "wb") as f:
                f.write(bbs.LIMITS)
            fails.check(proc.returncode == 0 and out.endswith(bbs.THANKS),
                        "%s ignored: exit %d: %r" % (names, proc.returncode, out[-200:]))
            fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == self.new_record,
                        "%s ignored: the record was not repaired" % names)
            self.no_temporary(fails, folder, [bbs.RECORD_NAME, bbs.LIMITS_NAME])


CASES = [
    ("record is a symbolic link", "symlink"),
    ("record is a dangling link", "dangling_symlink"),
    ("record has two hard links", "hard_links"),
    ("record is a FIFO", "fifo_record"),
    ("record is a character device", "device"),
    ("record is a directory", "directory_record"),
    ("record has no write bits", "read_only_record"),
    ("record the user may not write", "record_not_writable_by_user"),
    ("record keeps its mode and owner", "record_keeps_mode_and_owner"),
    ("record in a folder without write permission", "folder_without_write"),
    ("record of another user in a sticky folder", "sticky_folder"),
    ("composed paths of 255 and 256 characters", "long_paths"),
    ("record name with a blank", "blank_in_name"),
    ("record names with a dash and non-ASCII bytes", "dash_and_non_ascii"),
    ("record on a read-only file system", "read_only_file_system"),
    ("record or DAILYLMT.DAT a kernel file", "kernel_files"),
    ("record on every kernel file system, known by its type", "kernel_file_types"),
    ("links of another user to a file not theirs", "planted_links"),
    ("standard output whose reader has gone", "console_reader_gone"),
    ("standard output whose reader has gone, SIGINT ignored", "console_reader_gone_break_ignored"),
    ("DAILYLMT.DAT is a directory", "limits_directory"),
    ("DAILYLMT.DAT is a dangling link", "limits_dangling"),
    ("DAILYLMT.DAT is a symbolic link", "limits_symlink"),
    ("DAILYLMT.DAT is a FIFO", "limits_fifo"),
    ("DAILYLMT.DAT cannot be read", "limits_unreadable"),
    ("names found without regard to case, at the letters' bounds", "case_blind_names"),
    ("an empty first argument", "empty_first_argument"),
    ("run started with SIGHUP and SIGTERM ignored", "started_with_signals_ignored"),
]


def plan(args, exe, sanitized, root):
    cases = Cases(exe, root)
    cases.fail_shim = bbs.preloadable(args.fail_shim, sanitized)
    return bbs.method_plan(cases, CASES)


if __name__ == "__main__":
    sys.exit(bbs.main(__doc__, "hostile paths", "lmt-hostile-", plan, libraries=("fail_shim",)))
