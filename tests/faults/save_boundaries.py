"""The save's own steps at their limits, on the real program: what names,
rights, folders, limits and the lock allow, and what a failed call leaves.

The two save scripts part the save by what acts on it. This one holds the
bounds of what the save does itself: names at their longest, the rights the
new file must take, folders and mounts that take no replacement, limits on
file size, the heap and descriptors, each of its calls failed, and its lock
with the wait for another program's. hostile_saves.py holds what something
other than the program does: names changed under the save by another
process, and signals and the break key.

A run that another program's lock must meet between load and save is held
still there by a FIFO as DAILYLMT.DAT, never by a sleep; the preloaded
fail_in_save library fails the save's calls that libfiu does not wrap. What
must hold:
- record names of up to 255 bytes are saved, on exFAT and NTFS too, where
  the new file's name must not be cut inside a UTF-8 character; a record
  named in another case on exFAT keeps the name its folder stores; a link
  whose target cannot be resolved is never replaced by a plain file;
- the new record has exactly the old one's rights: owner, group, mode, ACL
  and extended attributes, no ACL inherited from the folder, file
  capabilities, setuid and setgid kept, whoever runs it; a sysop who shares
  the record's group but does not own it writes it in place, and so does a
  run whose new file cannot take the owner or an attribute;
- a folder that keeps its entries (append-only) and a record mounted on its
  own name are written in place, and nothing is left beside them; a folder
  that can be searched but not read still takes a replacement;
- a file-size limit gives 101; the run needs no heap, so no allocation can
  fail in it; too few descriptors end the run with an error and the record
  untouched, never a save without its lock or written in place;
- a failed call of the save (making the new file, naming it, putting it in
  place, opening or forcing to the disk a record written in place) gives
  its error with the record old and nothing left beside it, unless another
  way repairs the record; the new file is forced to the disk before it goes
  in place and the folder after;
- runs at once follow each other (a lock), and a lock another program holds
  (flock, lockf or an open-file-description lock) is waited for, then 5
  with the record as it was; from the load on the run holds a write lock
  over the whole record that such programs see, so that one that locks the
  record to write it waits until the save is done, and a record another
  program wrote meanwhile without a lock is refused with 5 and left as that
  program left it.
- a wait of half a second says once on standard error what it waits for;
- a failed run says why on standard error: the failed call's errno in
  words, or the program's own reason.

Where the replacement is what is tested, the record's inode must change;
where the write in place is, it must stay.

Exit status 0 when every case passed (skips included), 1 otherwise.
"""

import errno
import fcntl
import os
import resource
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs_scratch as bbs  # noqa: E402
from save_runs import HeldRun, SaveCases  # noqa: E402

# Users and the group of the rights cases: numbers only, set by setpriv.
ALICE = 60101
BOB = 60102
SYSOPS = 60110
NOBODY = bbs.NOBODY

# How long a run waits for a lock another program holds on the record, and
# how long before it says on standard error that it waits.
LOCK_WAIT_SECONDS = 5.0
NOTICE_SECONDS = 0.5

# A file capability set: cap_net_bind_service, effective (revision 2).
CAPABILITY = struct.pack("<IIIII", 0x02000001, 1 << 10, 0, 0, 0)


def inode(path):
    return os.stat(path).st_ino


def flags_of(path):
    """The inode flags of path as lsattr shows them."""
    return subprocess.run(["lsattr", path], stdout=subprocess.PIPE, check=True).stdout.split()[0].decode()


def fill_up(path):
    """Writes path until the file system takes no byte more."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        for size in (1 << 20, 65536, 4096, 512, 1):
            while True:
                try:
                    if os.write(fd, b"\xff" * size) < size:
                        break
                except OSError:
                    break
            try:
                os.fsync(fd)
            except OSError:
                pass
    finally:
        os.close(fd)


class LoopImage:
    """A file system of its own for a case: an image file in the scratch
    root, made with mkfs and mounted on a folder beside it through a loop
    device (root only). skip says why it cannot be had here."""

    SIZES = {"btrfs": 128, "ext4": 8}

    def __init__(self, root, kind, options=()):
        self.kind = kind
        self.image = os.path.join(root, "%s.img" % kind)
        self.mount = os.path.join(root, "%s-mount" % kind)
        self.options = list(options)
        self.skip = None
        self.mounted = False

    def __enter__(self):
        if os.geteuid() != 0:
            self.skip = "needs root to mount a %s image" % self.kind
            return self
        if bbs.tool_missing("mkfs." + self.kind):
            self.skip = "mkfs.%s is not installed" % self.kind
            return self
        with open(self.image, "wb") as f:
            f.truncate(self.SIZES[self.kind] << 20)
        made = subprocess.run(["mkfs." + self.kind, "-q"] + self.options + [self.image],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.makedirs(self.mount, exist_ok=True)
        mounted = made.returncode == 0 and subprocess.run(
            ["mount", "-o", "loop", self.image, self.mount], stderr=subprocess.PIPE)
        if made.returncode != 0 or mounted.returncode != 0:
            why = made.stderr if made.returncode != 0 else mounted.stderr
            self.skip = "cannot make and mount a %s image: %s" % (self.kind, why.decode().strip())
            return self
        self.mounted = True
        os.chmod(self.mount, 0o755)
        return self

    def __exit__(self, *exc):
        if self.mounted:
            subprocess.run(["umount", self.mount])
        for path in (self.image,):
            if os.path.exists(path):
                os.remove(path)
        if os.path.isdir(self.mount):
            os.rmdir(self.mount)
        return False


class Boundaries(SaveCases):
    def replaced(self, fails, what, path, before, rc, out):
        """The run succeeded by putting a new file in the record's place."""
        fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record,
                    "%s: exit %d: %r" % (what, rc, out[-200:]))
        fails.check(inode(path) != before, "%s: the record was written in place" % what)

    def written_in_place(self, fails, what, path, before, rc, out):
        fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record,
                    "%s: exit %d: %r" % (what, rc, out[-200:]))
        fails.check(inode(path) == before, "%s: the record was replaced" % what)

    # ---- names at their limits ----------------------------------------------

    def long_names(self, fails):
        """Record names of 240 and 250 bytes, the longest whose composed path
        fits in 255 characters from a folder whose path is short: the
        scratch folder is bound on /mnt in a mount namespace of the run's
        own, so nothing outside the scratch folder changes."""
        top = os.path.join(self.root, "long")
        os.mkdir(top)
        shown = "/mnt"
        prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                  'mount --bind "$1" "$2" && cd "$2" && shift 2 && exec "$@"', "sh", top, shown]
        probe = subprocess.run(prefix + ["true"], stdin=bbs.EMPTY_INPUT, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
        if probe.returncode != 0:
            return "cannot bind the scratch folder on %s: %s" % (shown, probe.stderr.decode().strip())
        for length in (240, 255 - len(shown) - 1):
            name = "N" * length
            path = os.path.join(top, name)
            with open(path, "wb") as f:
                f.write(bbs.RECORD)
            with open(os.path.join(top, bbs.LIMITS_NAME), "wb") as f:
                f.write(bbs.LIMITS)
            rc, out = self.run(top, [name], prefix=prefix)
            fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record,
                        "%d bytes: exit %d: %r" % (length, rc, out[-200:]))
            fails.check(("LmtPatch Checking :  %s/%s" % (shown, name)).encode() in out,
                        "%d bytes: the record was not named from %s: %r" % (length, shown, out[-400:]))
            self.listing(fails, top, [bbs.LIMITS_NAME, name])
            os.remove(path)
        return None

    def unresolvable_link(self, fails):
        """A link whose target's full path passes 4096 bytes (two links into
        deep folders): the file is repaired in place, the link stays."""
        folder = self.folder("deeplink", record=None)
        first = ("d" * 250 + "/") * 9
        second = ("e" * 250 + "/") * 9
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for name in (first + second).strip("/").split("/"):
                os.mkdir(name, dir_fd=fd)
                inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = inner
            real = os.open("REAL.DAT", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(real, bbs.RECORD)
            os.close(real)
            inode = os.stat("REAL.DAT", dir_fd=fd).st_ino
        finally:
            os.close(fd)
        middle = os.path.join(folder, first + "next")
        os.symlink(second + "REAL.DAT", middle)
        link = os.path.join(folder, bbs.RECORD_NAME)
        os.symlink(first + "next", link)
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        fails.check(os.path.islink(link) and os.readlink(link) == first + "next",
                    "the link was replaced")
        after = os.stat(link)
        fails.check(after.st_ino == inode, "the linked file was replaced")
        # Found by no folder, the loaded file is still the one its descriptor
        # holds: unchanged since the load, it is written where it stands.
        fails.check(rc == 0 and bbs.read_bytes(link) == self.new_record,
                    "exit %d: %r" % (rc, out[-200:]))
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "d" * 250])

    def case_blind_volumes(self, fails):
        """Names on the file systems of Windows, through their FUSE drivers.
        On exFAT, which finds a name whatever its case, lmtpatch sfdoors.dat
        repairs SFDOORS.DAT under the name the folder stores, beside another
        file of the same length, size and times too, and so does lmtpatch a
        a record stored as A (a name whose only letter is an a). On exFAT and
        NTFS, which keep names in UTF-16, names past 232 bytes whose new
        file's name is cut inside a character (249 bytes of two-byte and of
        three-byte characters, from the volume bound on /mnt in a mount
        namespace of the run's own) are repaired, and on NTFS so is a record
        of 255 bytes reached through a link."""
        from save_runs import FuseVolume

        skipped = []
        for kind in ("exfat", "ntfs"):
            with FuseVolume(self.root, kind) as volume:
                if volume.why_not:
                    skipped.append(volume.why_not)
                    continue
                top = volume.folder
                if kind == "exfat":
                    # The name stored, the name typed, and another file of
                    # the same length, size and times beside it, which the
                    # driver could give for the record.
                    for at, (stored, typed, alike) in enumerate([
                            (bbs.RECORD_NAME, "sfdoors.dat", None),
                            ("A", "a", None),
                            (bbs.RECORD_NAME, "sfdoors.dat", "XFDOORS.DAT")]):
                        folder = bbs.make_bbs(top, name="case%d" % at, record=None)
                        path = os.path.join(folder, stored)
                        with open(path, "wb") as f:
                            f.write(bbs.RECORD)
                        if alike:
                            with open(os.path.join(folder, alike), "wb") as f:
                                f.write(bbs.RECORD)
                            times = os.stat(path).st_mtime_ns
                            for name in (stored, alike):
                                os.utime(os.path.join(folder, name), ns=(times, times))
                        rc, out = self.run(folder, [typed])
                        fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record,
                                    "%s, %s stored as %s: exit %d: %r" % (kind, typed, stored, rc, out[-200:]))
                        self.listing(fails, folder, [bbs.LIMITS_NAME, stored] + ([alike] if alike else []))
                shown = "/mnt"
                prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                          'mount --bind "$1" "$2" && cd "$2" && shift 2 && exec "$@"', "sh",
                          top, shown]
                for name in ("a" + "\u00e9" * 124, "\u20ac" * 83):
                    encoded = name.encode()
                    path = os.path.join(os.fsencode(top), encoded)
                    with open(path, "wb") as f:
                        f.write(bbs.RECORD)
                    with open(os.path.join(top, bbs.LIMITS_NAME), "wb") as f:
                        f.write(bbs.LIMITS)
                    rc, out = self.run(top, [encoded], prefix=prefix)
                    fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record,
                                "%s, %d bytes: exit %d: %r" % (kind, len(encoded), rc, out[-200:]))
                    os.remove(path)
                if kind == "ntfs":
                    folder = bbs.make_bbs(top, name="link", record=None)
                    target = ("a" + "\u00e9" * 127).encode()
                    path = os.path.join(os.fsencode(folder), target)
                    with open(path, "wb") as f:
                        f.write(bbs.RECORD)
                    os.symlink(target, os.path.join(os.fsencode(folder), bbs.RECORD_NAME.encode()))
                    rc, out = self.run(folder, [bbs.RECORD_NAME])
                    fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record,
                                "%s, 255 bytes through a link: exit %d: %r" % (kind, rc, out[-200:]))
                    self.listing(fails, os.fsencode(folder), [bbs.LIMITS_NAME.encode(),
                                                              bbs.RECORD_NAME.encode(), target])
        return "; ".join(skipped) or None

    # ---- rights -------------------------------------------------------------

    def acl_kept(self, fails):
        if bbs.tool_missing("setfacl"):
            return "setfacl is not installed (package acl)"
        folder = self.folder("acl")
        path = os.path.join(folder, bbs.RECORD_NAME)
        os.chmod(path, 0o640)
        done = subprocess.run(["setfacl", "-m", "u:%d:rw,g::r,m::rw" % NOBODY, path],
                              stderr=subprocess.PIPE)
        if done.returncode != 0:
            return "this file system takes no ACL: %s" % done.stderr.decode().strip()
        before_acl = os.getxattr(path, "system.posix_acl_access")
        before_mode = os.stat(path).st_mode
        inode = os.stat(path).st_ino
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record, "exit %d: %r" % (rc, out[-300:]))
        # The new file took the ACL: it replaced the record, which was not
        # written in place.
        fails.check(os.stat(path).st_ino != inode, "the record was written in place")
        try:
            after_acl = os.getxattr(path, "system.posix_acl_access")
        except OSError:
            after_acl = None
        fails.check(after_acl == before_acl, "the ACL was not kept")
        fails.check(os.stat(path).st_mode == before_mode,
                    "mode %o, was %o" % (os.stat(path).st_mode, before_mode))
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def xattr_kept(self, fails):
        folder = self.folder("xattr")
        path = os.path.join(folder, bbs.RECORD_NAME)
        try:
            os.setxattr(path, "user.lmt.origin", b"node 3")
        except OSError as exc:
            return "this file system takes no user attributes: %s" % exc
        inode = os.stat(path).st_ino
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        fails.check(os.stat(path).st_ino != inode, "the record was written in place")
        fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record, "exit %d: %r" % (rc, out[-300:]))
        try:
            kept = os.getxattr(path, "user.lmt.origin")
        except OSError:
            kept = None
        fails.check(kept == b"node 3", "the attribute became %r" % kept)
        return None

    def shared_group(self, fails):
        """alice owns the record, bob shares its group and runs the repair:
        the record stays alice's, in its group, with its mode."""
        if not bbs.other_user_available():
            return "needs root and setpriv to act as two users"
        folder = self.folder("sysops")
        path = os.path.join(folder, bbs.RECORD_NAME)
        os.chown(folder, 0, SYSOPS)
        os.chmod(folder, 0o2775)
        os.chown(path, ALICE, SYSOPS)
        os.chmod(path, 0o660)
        os.chmod(os.path.join(folder, bbs.LIMITS_NAME), 0o644)
        before = os.stat(path)
        bob = ["setpriv", "--reuid=%d" % BOB, "--regid=%d" % BOB, "--groups=%d" % SYSOPS]
        rc, out = self.run(folder, [bbs.RECORD_NAME], prefix=bob)
        fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record, "exit %d: %r" % (rc, out[-300:]))
        after = os.stat(path)
        fails.check((after.st_uid, after.st_gid, after.st_mode) == (ALICE, SYSOPS, before.st_mode),
                    "the record is now %d:%d %o" % (after.st_uid, after.st_gid, after.st_mode))
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def default_acl_folder(self, fails):
        """A folder whose default ACL lets nobody read and write: a record
        without an ACL stays without one, a record with its own ACL keeps
        exactly it, and nobody cannot read the record afterwards."""
        if bbs.tool_missing("setfacl"):
            return "setfacl is not installed (package acl)"
        for own_acl in (False, True):
            folder = self.folder("default-acl-%s" % ("own" if own_acl else "none"))
            path = os.path.join(folder, bbs.RECORD_NAME)
            done = subprocess.run(["setfacl", "-d", "-m", "u:%d:rw" % NOBODY, folder],
                                  stderr=subprocess.PIPE)
            if done.returncode != 0:
                return "this file system takes no ACL: %s" % done.stderr.decode().strip()
            os.chmod(path, 0o640)
            if own_acl:
                subprocess.run(["setfacl", "-m", "u:%d:r,m::r" % ALICE, path], check=True)
            try:
                before_acl = os.getxattr(path, "system.posix_acl_access")
            except OSError:
                before_acl = None
            before_mode = os.stat(path).st_mode
            before = inode(path)
            rc, out = self.run(folder, [bbs.RECORD_NAME])
            what = "record with its own ACL" if own_acl else "record without an ACL"
            self.replaced(fails, what, path, before, rc, out)
            try:
                after_acl = os.getxattr(path, "system.posix_acl_access")
            except OSError:
                after_acl = None
            fails.check(after_acl == before_acl, "%s: the ACL is now %r" % (what, after_acl))
            fails.check(os.stat(path).st_mode == before_mode,
                        "%s: mode %o, was %o" % (what, os.stat(path).st_mode, before_mode))
            if bbs.other_user_available():
                reader = subprocess.run(bbs.as_user(NOBODY) + ["cat", path],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                fails.check(reader.returncode != 0, "%s: nobody can read the record" % what)
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def rights_a_write_strips(self, fails):
        """A file capability (root's run), and setuid and setgid on a record
        whose owner runs the repair: kept by the replacement."""
        folder = self.folder("capability")
        path = os.path.join(folder, bbs.RECORD_NAME)
        try:
            os.setxattr(path, "security.capability", CAPABILITY)
            capability = os.getxattr(path, "security.capability")
        except OSError as exc:
            return "no file capabilities here: %s" % exc
        before = inode(path)
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        self.replaced(fails, "capability", path, before, rc, out)
        try:
            kept = os.getxattr(path, "security.capability")
        except OSError:
            kept = None
        fails.check(kept == capability, "the capability became %r" % kept)
        if not bbs.other_user_available():
            return "needs root and setpriv to run as the record's owner"
        for mode in (0o4644, 0o2674, 0o6755):
            folder = self.folder("setid-%o" % mode)
            path = os.path.join(folder, bbs.RECORD_NAME)
            for name in (folder, path, os.path.join(folder, bbs.LIMITS_NAME)):
                os.chown(name, ALICE, ALICE)
            os.chmod(path, mode)
            before = inode(path)
            rc, out = self.run(folder, [bbs.RECORD_NAME], prefix=bbs.as_user(ALICE))
            self.replaced(fails, "mode %o" % mode, path, before, rc, out)
            after = os.stat(path)
            fails.check(after.st_mode & 0o7777 == mode, "mode %o became %o" % (mode, after.st_mode & 0o7777))
            fails.check((after.st_uid, after.st_gid) == (ALICE, ALICE),
                        "mode %o: owner %d:%d" % (mode, after.st_uid, after.st_gid))
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def rights_not_taken(self, fails):
        """The new file cannot take the record's owner or its attributes: the
        record is written in place instead (the same file, its attribute
        kept, the new content), and no new file is left. Beside it, the
        plain replacement: a new file in the record's place, which has the
        attribute too."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        for call, error in (("fchown", errno.EPERM), ("fsetxattr", errno.ENOTSUP),
                            ("fsetxattr", errno.ENOSPC), (None, None)):
            what = "%s %s" % (call, errno.errorcode[error]) if call else "replaced"
            folder = self.folder("rights-%s-%s" % (call, error))
            path = os.path.join(folder, bbs.RECORD_NAME)
            try:
                os.setxattr(path, "user.lmt.origin", b"node 3")
            except OSError as exc:
                return "this file system takes no user attributes: %s" % exc
            inode = os.stat(path).st_ino
            env = {"LD_PRELOAD": self.fail_shim}
            if call:
                env.update(LMT_FAIL_CALL=call, LMT_FAIL_ERRNO=str(error))
            rc, out = self.run(folder, [bbs.RECORD_NAME], env=env)
            fails.check(rc == 0 and out.endswith(bbs.THANKS), "%s: exit %d: %r" % (what, rc, out[-200:]))
            fails.check(bbs.read_bytes(path) == self.new_record, "%s: the record was not repaired" % what)
            if call:
                fails.check(os.stat(path).st_ino == inode, "%s: the record was replaced" % what)
            else:
                fails.check(os.stat(path).st_ino != inode, "%s: the record was written in place" % what)
            try:
                kept = os.getxattr(path, "user.lmt.origin")
            except OSError:
                kept = None
            fails.check(kept == b"node 3", "%s: the attribute became %r" % (what, kept))
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def rights_a_write_in_place_drops(self, fails):
        """A record written in place loses to the write what a write drops
        (setuid, setgid, a file capability): the run puts each back and
        checks it, or, where this user could not put one back, refuses with
        5 before the record changes: root too, run without the capabilities
        that would put them back."""
        if not bbs.other_user_available():
            return "needs root and setpriv to act as the record's owner and as a sysop"
        sysop_bob = ["setpriv", "--reuid=%d" % BOB, "--regid=%d" % BOB, "--groups=%d" % SYSOPS]
        alice_sysop = ["setpriv", "--reuid=%d" % ALICE, "--regid=%d" % ALICE, "--groups=%d" % SYSOPS]
        fchown = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "fchown",
                  "LMT_FAIL_ERRNO": str(errno.EPERM)} if self.fail_shim else None
        # Root by its user id, but without the capabilities that keep setuid
        # and setgid through a write, change another's mode and set a file
        # capability: the rights it holds, not its user id, decide.
        bare_root = ["setpriv", "--inh-caps=-fsetid,-fowner,-setfcap",
                     "--bounding-set=-fsetid,-fowner,-setfcap"]
        rows = [
            # (what, owner:group, mode, capability, runner, env, linked, repaired)
            ("root, hard-linked, a capability", (0, 0), 0o755, True, [], None, True, True),
            ("root without CAP_SETFCAP, hard-linked, a capability", (0, 0), 0o755, True,
             bare_root, None, True, False),
            ("root without CAP_FSETID and CAP_FOWNER, another's hard-linked 04755", (ALICE, ALICE),
             0o4755, False, bare_root, None, True, False),
            ("its owner, hard-linked 06755", (ALICE, ALICE), 0o6755, False, bbs.as_user(ALICE),
             None, True, True),
            ("its owner, hard-linked 04644", (ALICE, ALICE), 0o4644, False, bbs.as_user(ALICE),
             None, True, True),
            ("a sysop of its group, 02770", (ALICE, SYSOPS), 0o2770, False, sysop_bob, None,
             False, False),
            ("its owner outside its group, 02760, copied in place", (ALICE, SYSOPS), 0o2760, False,
             bbs.as_user(ALICE), None, False, False),
            ("its owner in its group, 02770, copied in place", (ALICE, SYSOPS), 0o2770, False,
             alice_sysop, fchown, False, True),
            ("its owner, hard-linked, a capability", (ALICE, ALICE), 0o644, True,
             bbs.as_user(ALICE), None, True, False),
        ]
        bare_root_runs = subprocess.run(bare_root + ["true"], stdin=bbs.EMPTY_INPUT,
                                        stderr=subprocess.DEVNULL).returncode == 0
        skipped = None
        for what, (uid, gid), mode, capability, runner, env, linked, repaired in rows:
            if runner is alice_sysop and fchown is None:
                skipped = "%s: no fail_in_save library given (--fail-shim)" % what
                continue
            if runner is bare_root and not bare_root_runs:
                skipped = "%s: setpriv cannot drop capabilities here" % what
                continue
            folder = self.folder("inplace-rights-%d" % len(os.listdir(self.root)))
            path = os.path.join(folder, bbs.RECORD_NAME)
            names = [bbs.LIMITS_NAME, bbs.RECORD_NAME]
            os.chown(folder, uid, gid)
            os.chmod(folder, 0o2775)
            os.chmod(os.path.join(folder, bbs.LIMITS_NAME), 0o644)
            if linked:
                os.link(path, os.path.join(folder, "OTHER.DAT"))
                names.append("OTHER.DAT")
            os.chown(path, uid, gid)
            os.chmod(path, mode)
            if capability:
                try:
                    os.setxattr(path, "security.capability", CAPABILITY)
                except OSError as exc:
                    return "no file capabilities here: %s" % exc
            before = os.stat(path)
            rc, out = self.run(folder, [bbs.RECORD_NAME], prefix=runner, env=env)
            after = os.stat(path)
            if repaired:
                self.written_in_place(fails, what, path, before.st_ino, rc, out)
            else:
                self.expect_refused(fails, rc, out)
                fails.check(bbs.read_bytes(path) == bbs.RECORD and after.st_ino == before.st_ino,
                            "%s: refused, but the record changed" % what)
            fails.check((after.st_uid, after.st_gid, after.st_mode) ==
                        (before.st_uid, before.st_gid, before.st_mode),
                        "%s: %d:%d %o became %d:%d %o" % (what, before.st_uid, before.st_gid,
                                                         before.st_mode, after.st_uid, after.st_gid,
                                                         after.st_mode))
            if capability:
                try:
                    kept = os.getxattr(path, "security.capability")
                except OSError:
                    kept = None
                fails.check(kept == CAPABILITY, "%s: the capability became %r" % (what, kept))
            self.listing(fails, folder, names)
        return skipped

    def inode_flags(self, fails):
        """Inode flags (chattr): a record with A, c, d, s, S and u keeps them
        when it is replaced; a folder's flags that a new file inherits and
        the record lacks are not taken; a new file that cannot take them
        (FS_IOC_SETFLAGS refused) or whose flags cannot be read (even where
        the record has none) has the record written in place, its flags
        kept."""
        if bbs.tool_missing("chattr") or bbs.tool_missing("lsattr"):
            return "chattr and lsattr are not installed (package e2fsprogs)"
        probe = self.folder("flags-probe")
        done = subprocess.run(["chattr", "+AdsSuc", os.path.join(probe, bbs.RECORD_NAME)],
                              stderr=subprocess.PIPE)
        if done.returncode != 0:
            return "this file system takes no such flags: %s" % done.stderr.decode().strip()
        rows = [("record +AcdsSu", "+AcdsSu", None, None, "replaced"),
                ("record without flags in a folder +AdS", None, "+AdS", None, "replaced")]
        if self.fail_shim is not None:
            rows.append(("record +AdS, FS_IOC_SETFLAGS refused", "+AdS", None,
                         {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "setflags",
                          "LMT_FAIL_ERRNO": str(errno.EPERM)}, "in place"))
            # A record without flags: even "none" cannot be shown to hold.
            rows.append(("record without flags, the new file's flags unreadable", None, None,
                         {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "getflags-new",
                          "LMT_FAIL_ERRNO": str(errno.EIO)}, "in place"))
        for what, record_flags, folder_flags, env, outcome in rows:
            folder = self.folder("flags-%d" % len(os.listdir(self.root)))
            path = os.path.join(folder, bbs.RECORD_NAME)
            if record_flags:
                subprocess.run(["chattr", record_flags, path], check=True)
            if folder_flags:
                subprocess.run(["chattr", folder_flags, folder], check=True)
            self.compare_flags(fails, what, folder, path, env, outcome)
        return None

    def compare_flags(self, fails, what, folder, path, env, outcome, names=None):
        before_flags = flags_of(path)
        before = inode(path)
        rc, out = self.run(folder, [bbs.RECORD_NAME], env=env)
        if outcome == "replaced":
            self.replaced(fails, what, path, before, rc, out)
        else:
            self.written_in_place(fails, what, path, before, rc, out)
        fails.check(flags_of(path) == before_flags,
                    "%s: flags %s became %s" % (what, before_flags, flags_of(path)))
        self.listing(fails, folder, names or [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    def no_copy_on_write(self, fails):
        """On btrfs (an image of the case's own on a loop device), a record
        without copy-on-write (chattr +C, which a file takes only while it is
        empty) keeps it when it is replaced, and a folder's +C that the new
        file inherits is not taken by a record that lacks it."""
        with LoopImage(self.root, "btrfs") as image:
            if image.skip:
                return image.skip
            for what, record_c, folder_c in (("record +C", True, False),
                                             ("record without C in a folder +C", False, True)):
                folder = bbs.make_bbs(image.mount, record=None, name="cow-%s" % record_c)
                path = os.path.join(folder, bbs.RECORD_NAME)
                open(path, "wb").close()
                if record_c:
                    subprocess.run(["chattr", "+C", path], check=True)
                with open(path, "wb") as f:
                    f.write(bbs.RECORD)
                if folder_c:
                    subprocess.run(["chattr", "+C", folder], check=True)
                fails.check(("C" in flags_of(path)) == record_c, "%s: not made so" % what)
                self.compare_flags(fails, what, folder, path, None, "replaced")
        return None

    def in_place_size_limits(self, fails):
        """A file-size limit of 0, 64 and 200 bytes, below the new record's
        size, on a record with two hard links (written in place): 101 before
        the record changes, the record old under both names."""

        for limit in (0, 64, 200):
            what = "fsize %d" % limit
            folder, path, other = self.linked_pair("inplace-fsize-%d" % limit)
            rc, out, err = self.run_all(folder, [bbs.RECORD_NAME],
                                        preexec=lambda n=limit: resource.setrlimit(resource.RLIMIT_FSIZE, (n, n)))
            self.expect_refused(fails, rc, out, code=101, err=err, why=bbs.SYSTEM_TEXTS[errno.EFBIG])
            fails.check(bbs.read_bytes(path) == bbs.RECORD and bbs.read_bytes(other) == bbs.RECORD,
                        "%s: the record is %d bytes, not the old one" % (what, len(bbs.read_bytes(path))))
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])
        return None

    def in_place_write_fails(self, fails):
        """A record with two hard links written in place, whose write fails
        part-way (the disk fills, or an I/O error), whose old tail cannot be
        cut, whose forcing to the disk fails, or whose room cannot be
        reserved: the failure's error, and the record old under both names,
        never torn. A file system that reserves no room (fallocate
        EOPNOTSUPP) still takes the repair. A record whose bytes changed is
        forced to the disk again once its old bytes are back."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        rows = [
            # (call, errno, exit code, the record's fsyncs)
            ("write-in-place", errno.ENOSPC, 101, 1), ("write-in-place", errno.EIO, 160, 1),
            ("write-in-place", errno.EDQUOT, 101, 1), ("ftruncate", errno.EIO, 160, 1),
            ("fsync", errno.EIO, 160, 2), ("fallocate", errno.ENOSPC, 101, 0),
            ("fallocate", errno.EIO, 160, 0), ("fallocate", errno.EOPNOTSUPP, 0, 1),
        ]
        for call, error, code, syncs in rows:
            what = "%s %s" % (call, errno.errorcode[error])
            folder, path, other = self.linked_pair("inplace-%s-%d" % (call, error))
            log = os.path.join(self.root, "syncs-inplace-%s-%d.log" % (call, error))
            env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": call, "LMT_FAIL_ERRNO": str(error),
                   "LMT_FSYNC_LOG": log}
            rc, out = self.run(folder, [bbs.RECORD_NAME], env=env)
            synced = open(log).read() if os.path.exists(log) else ""
            fails.check(synced == "other\n" * syncs,
                        "%s: the syncs were %r, not %d of the record" % (what, synced, syncs))
            record = bbs.read_bytes(path)
            if code == 0:
                fails.check(rc == 0 and record == self.new_record, "%s: exit %d: %r" % (what, rc, out[-120:]))
            else:
                fails.check(rc == code and bbs.ends_with_report(out, code, bbs.SAVE_CHECKS),
                            "%s: exit %d, not %d: %r" % (what, rc, code, out[-120:]))
                fails.check(record == bbs.RECORD, "%s: the record is %r..., not the old one"
                            % (what, record[:40]))
            fails.check(bbs.read_bytes(other) == record and os.stat(path).st_nlink == 2,
                        "%s: the names were parted" % what)
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])
        return None

    def full_disk_in_place(self, fails):
        """A full file system of the case's own on a loop device, a record
        with two hard links written in place: on btrfs, which writes every
        change to new blocks, five rounds; on ext4 with 1 KiB blocks, a
        record whose new content needs one block more. Each run ends with
        101 and the old record, or 0 and the new one, never torn."""
        with LoopImage(self.root, "btrfs") as image:
            if image.skip:
                return image.skip
            for round_ in range(5):
                self.full_round(fails, "btrfs round %d" % (round_ + 1), image.mount, bbs.RECORD)
        old, new = self.record_one_block_short()
        with LoopImage(self.root, "ext4", ["-b", "1024"]) as image:
            if image.skip:
                return image.skip
            for round_ in range(2):
                self.full_round(fails, "ext4 round %d" % (round_ + 1), image.mount, old, new)
        return None

    def record_one_block_short(self):
        """A record of 1022 bytes whose repair is 4 bytes longer (the lines
        of the repaired record with lines 25 and 27 set to 0 and the second
        line padded), and its repair."""
        lines = self.new_record.split(b"\r\n")
        lines[24], lines[26] = b"0", b"0"
        # Text lines hold at most 255 bytes: the padding is spread over them.
        for at, line in enumerate(lines):
            short = 1022 - len(b"\r\n".join(lines))
            if line and not line.lstrip(b"-").isdigit():
                lines[at] += b"." * min(short, 250 - len(line))
        old = b"\r\n".join(lines)
        folder = self.folder("one-block-short", record=old)
        rc, _ = self.run(folder, [bbs.RECORD_NAME])
        new = bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME))
        assert rc == 0 and len(new) > 1024, "the padded record's repair is %d bytes" % len(new)
        return old, new

    def full_round(self, fails, what, mount, record, new_record=None):
        new_record = new_record or self.new_record
        folder = bbs.make_bbs(mount, record=record, name="full")
        path = os.path.join(folder, bbs.RECORD_NAME)
        os.link(path, os.path.join(folder, "OTHER.DAT"))
        fill_up(os.path.join(mount, "FILL.BIN"))
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        content = bbs.read_bytes(path)
        if rc == 0:
            fails.check(content == new_record, "%s: exit 0 but the record is not the new one" % what)
        else:
            self.expect_refused(fails, rc, out, code=101)
            fails.check(content == record, "%s: exit %d and the record is %d bytes, not the old %d"
                        % (what, rc, len(content), len(record)))
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])
        os.remove(os.path.join(mount, "FILL.BIN"))
        bbs.shutil.rmtree(folder)

    def read_back(self, fails):
        """A file system that loses what is written (fail_in_save stores
        zero bytes for every write into the new file): the new file read
        back differs, so the save fails with 160, the record old, no new
        file; with an unnamed and with a named new file. Where the new file
        cannot take the owner, the record is written in place from the
        program's own bytes, never from the new file."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        rows = [("unnamed new file", "lose-writes", 160),
                ("named new file", "lose-writes,tmpfile", 160),
                ("copied in place", "lose-writes,fchown", 0)]
        for what, calls, code in rows:
            folder = self.folder("read-back-%s" % what.split()[0])
            path = os.path.join(folder, bbs.RECORD_NAME)
            before = inode(path)
            error = errno.EPERM if "fchown" in calls else errno.EOPNOTSUPP
            env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": calls, "LMT_FAIL_ERRNO": str(error)}
            rc, out, err = self.run_all(folder, [bbs.RECORD_NAME], env=env)
            if code == 0:
                self.written_in_place(fails, what, path, before, rc, out)
            else:
                self.expect_refused(fails, rc, out, code=code, err=err, why=bbs.NOT_AS_WRITTEN)
                fails.check(bbs.read_bytes(path) == bbs.RECORD and inode(path) == before,
                            "%s: the record changed" % what)
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    # ---- folders and mounts that take no replacement ------------------------

    def append_only_folder(self, fails):
        if bbs.tool_missing("chattr"):
            return "chattr is not installed (package e2fsprogs)"
        folder = self.folder("append-only")
        path = os.path.join(folder, bbs.RECORD_NAME)
        done = subprocess.run(["chattr", "+a", folder], stderr=subprocess.PIPE)
        if done.returncode != 0:
            return "this file system takes no append-only flag: %s" % done.stderr.decode().strip()
        try:
            before = inode(path)
            rc, out = self.run(folder, [bbs.RECORD_NAME])
            self.written_in_place(fails, "append-only folder", path, before, rc, out)
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        finally:
            subprocess.run(["chattr", "-a", folder])
        return None

    def bind_mounted_record(self, fails):
        if bbs.tool_missing("mount") or os.geteuid() != 0:
            return "needs root and mount"
        folder = self.folder("bind-mount")
        path = os.path.join(folder, bbs.RECORD_NAME)
        source = os.path.join(self.root, "bind-source.DAT")
        with open(source, "wb") as f:
            f.write(bbs.RECORD)
        done = subprocess.run(["mount", "--bind", source, path], stderr=subprocess.PIPE)
        if done.returncode != 0:
            return "cannot bind-mount here: %s" % done.stderr.decode().strip()
        try:
            before = inode(path)
            rc, out = self.run(folder, [bbs.RECORD_NAME])
            self.written_in_place(fails, "bind-mounted record", path, before, rc, out)
            fails.check(bbs.read_bytes(source) == self.new_record, "the mounted file was not repaired")
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        finally:
            subprocess.run(["umount", path])
        return None

    def unreadable_folder(self, fails):
        """A folder of mode 0300 (written and searched, not read), run by its
        owner: the record is replaced, not written in place."""
        if not bbs.other_user_available():
            return "needs root and setpriv to run as a user whom the folder's mode binds"
        folder = self.folder("mode-0300")
        path = os.path.join(folder, bbs.RECORD_NAME)
        for name in (folder, path, os.path.join(folder, bbs.LIMITS_NAME)):
            os.chown(name, ALICE, ALICE)
        before = inode(path)
        os.chmod(folder, 0o300)
        try:
            rc, out = self.run(folder, [bbs.RECORD_NAME], prefix=bbs.as_user(ALICE))
        finally:
            os.chmod(folder, 0o755)
        self.replaced(fails, "mode-0300 folder", path, before, rc, out)
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    # ---- limits on the run --------------------------------------------------

    def file_size_limit(self, fails):
        """A file-size limit below the record's size: the write of the new
        file fails as a full disk does, 101, the record old, and the new file
        gone, an unnamed one and, where the file system makes no unnamed
        files (with the fail_in_save library), a named one."""

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))

        routes = [("unnamed", None)]
        if self.fail_shim is not None:
            routes.append(("named", {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "tmpfile",
                                     "LMT_FAIL_ERRNO": str(errno.EOPNOTSUPP)}))
        for route, env in routes:
            folder = self.folder("fsize-" + route)
            rc, out, err = self.run_all(folder, [bbs.RECORD_NAME], env=env, preexec=small_files)
            self.expect_refused(fails, rc, out, code=101, err=err, why=bbs.SYSTEM_TEXTS[errno.EFBIG])
            fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == bbs.RECORD,
                        "%s new file: the record changed" % route)
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    def no_heap(self, fails):
        """malloc, calloc and realloc fail from the start: the run takes
        nothing from the heap, so it repairs the record all the same (the
        names need no lookup without regard to case)."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        folder = self.folder("noheap")
        env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "malloc"}
        rc, out = self.run(folder, [bbs.RECORD_NAME], env=env)
        fails.check(rc == 0 and out.endswith(bbs.THANKS), "exit %d: %r" % (rc, out[-200:]))
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == self.new_record,
                    "the record was not repaired")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def descriptor_limits(self, fails):
        """Every small limit on open descriptors, alone and with a file-size
        limit of 0 (a write in place would empty the record): the run either
        replaces the record or fails with the record untouched."""
        if self.sanitized:
            return "the sanitizers' runtime needs descriptors of its own"
        refused = set()
        # Three descriptors leave none for the dynamic loader: the program
        # cannot start at all.
        for limit in range(4, 9):
            for fsize in (None, 0):
                what = "nofile %d%s" % (limit, "" if fsize is None else ", fsize 0")
                folder = self.folder("nofile-%d-%s" % (limit, fsize))
                path = os.path.join(folder, bbs.RECORD_NAME)
                before = inode(path)

                def limited(limit=limit, fsize=fsize):
                    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
                    if fsize is not None:
                        resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))

                rc, out = self.run(folder, [bbs.RECORD_NAME], preexec=limited)
                if rc == 0:
                    self.replaced(fails, what, path, before, rc, out)
                else:
                    if fsize is None:
                        refused.add(limit)
                    fails.check(bbs.read_bytes(path) == bbs.RECORD and inode(path) == before,
                                "%s: exit %d and the record changed" % (what, rc))
                    fails.check(rc in (1, 2, 4, 101), "%s: exit %d: %r" % (what, rc, out[-200:]))
                self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        # Four and five descriptors are enough to read both files but not to
        # hold the lock and the folder: the save must say so.
        for limit in (4, 5):
            folder = self.folder("nofile-report-%d" % limit)
            rc, out = self.run(folder, [bbs.RECORD_NAME],
                               preexec=lambda n=limit: resource.setrlimit(resource.RLIMIT_NOFILE, (n, n)))
            self.expect_refused(fails, rc, out, code=4)
        fails.check(8 not in refused, "eight descriptors are not enough for a save")
        return None

    def descriptor_limit_concurrent(self, fails):
        """Eight runs at once, each with four descriptors, ten rounds: the
        record is never torn, whatever each run says."""
        if self.sanitized:
            return "the sanitizers' runtime needs descriptors of its own"
        folder = self.folder("nofile-concurrent")
        path = os.path.join(folder, bbs.RECORD_NAME)
        os.link(path, os.path.join(folder, "OTHER.DAT"))

        def four():
            resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))

        torn = 0
        for _ in range(10):
            with open(path, "r+b") as f:
                f.write(bbs.RECORD)
                f.truncate()
            procs = [subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder, stdin=bbs.EMPTY_INPUT,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      preexec_fn=four) for _ in range(8)]
            codes = [bbs.waited(p, 60) for p in procs]
            content = bbs.read_bytes(path)
            if content not in (bbs.RECORD, self.new_record) or (0 in codes and content != self.new_record):
                torn += 1
        fails.check(torn == 0, "%d of 10 rounds left a torn record" % torn)
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])

    # ---- calls of the save that fail ----------------------------------------

    def failed_calls(self, fails):
        """The calls of the save that libfiu does not reach, failed: making
        the new file and putting it in place. The record is old (or, where
        the folder takes no new file, new and written in place), the report
        carries the error, and no file is left."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        table = [
            ("create", errno.EIO, 160, False), ("create", errno.ENOSPC, 101, False),
            ("create", errno.EROFS, 150, False), ("create", errno.EACCES, 0, True),
            ("renameat", errno.EIO, 160, False), ("renameat", errno.EXDEV, 162, False),
            ("renameat", errno.ENOSPC, 101, False), ("renameat", errno.EACCES, 5, False),
        ]
        for call, error, code, repaired in table:
            folder = self.folder("fail-%s-%d" % (call, error))
            env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": call,
                   "LMT_FAIL_ERRNO": str(error)}
            rc, out, err = self.run_all(folder, [bbs.RECORD_NAME], env=env)
            what = "%s %s" % (call, errno.errorcode[error])
            record = bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME))
            if repaired:
                fails.check(rc == 0 and record == self.new_record, "%s: exit %d" % (what, rc))
                bbs.check_stderr(fails, err, rc)
            else:
                fails.check(rc == code and bbs.ends_with_report(out, code, bbs.SAVE_CHECKS),
                            "%s: exit %d: %r" % (what, rc, out[-120:]))
                fails.check(record == bbs.RECORD, "%s: the record changed" % what)
                bbs.check_stderr(fails, err, rc, expected=bbs.said(bbs.SYSTEM_TEXTS[error]))
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def unnamed_file_fallbacks(self, fails):
        """An unnamed new file that cannot be had or cannot be named: a file
        system without them gets a named new file, which replaces the record;
        one this process may not link by its descriptor is linked through
        /proc; where no name can be given to it, its content is written into
        the record in place; a failure to name it otherwise fails the save
        with its error and the record old. No file is left."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        table = [
            # call, errno, exit code, record afterwards: old, replaced or in place
            ("tmpfile", errno.EOPNOTSUPP, 0, "replaced"),
            ("tmpfile", errno.EISDIR, 0, "replaced"),
            ("tmpfile", errno.EINVAL, 0, "replaced"),
            ("tmpfile", errno.ENOENT, 0, "replaced"),
            ("tmpfile", errno.EIO, 160, "old"),
            ("linkat-empty", errno.ENOENT, 0, "replaced"),
            ("linkat", errno.ENOENT, 0, "in place"),
            ("linkat", errno.EIO, 160, "old"),
            ("linkat", errno.ENOSPC, 101, "old"),
        ]
        for call, error, code, outcome in table:
            what = "%s %s" % (call, errno.errorcode[error])
            folder = self.folder("unnamed-%s-%d" % (call, error))
            path = os.path.join(folder, bbs.RECORD_NAME)
            inode = os.stat(path).st_ino
            env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": call,
                   "LMT_FAIL_ERRNO": str(error)}
            rc, out, err = self.run_all(folder, [bbs.RECORD_NAME], env=env)
            record = bbs.read_bytes(path)
            bbs.check_stderr(fails, err, rc,
                             expected=bbs.said(bbs.SYSTEM_TEXTS[error]) if outcome == "old" else None)
            if outcome == "old":
                fails.check(rc == code and bbs.ends_with_report(out, code, bbs.SAVE_CHECKS),
                            "%s: exit %d: %r" % (what, rc, out[-120:]))
                fails.check(record == bbs.RECORD, "%s: the record changed" % what)
            else:
                fails.check(rc == 0 and record == self.new_record, "%s: exit %d" % (what, rc))
                fails.check((os.stat(path).st_ino == inode) == (outcome == "in place"),
                            "%s: the record was not %s" % (what, outcome))
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def fallbacks_failing(self, fails):
        """A failure on the route a first one led to: where the file system
        makes no unnamed files (O_TMPFILE EOPNOTSUPP), the named new file
        that cannot be forced to the disk or put in place; where the folder
        then takes no file either (EACCES), the record written in place,
        whose old bytes cannot be read or whose close fails; a record with
        two names whose old bytes cannot be read or whose close fails; and an
        exchange of names that fails with an I/O error, which no plain rename
        may then try, beside one the system does not have (ENOSYS), which a
        plain rename replaces. Each ends with its exit code, the record old
        or new (replaced, or written in place), the failed call's errno on
        standard error and no file left beside the record. A run that has
        not ended within the limit fails the case, killed."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        named = "tmpfile=%d" % errno.EOPNOTSUPP
        in_place = named + ",create=%d" % errno.EACCES
        eio = errno.EIO
        table = [
            # calls failed (each with its errno), record with two names,
            # errno the run reports, exit code, record afterwards: old,
            # "replaced" or "in place" (the new record, the same inode)
            ("%s,fsync-new=%d" % (named, eio), False, eio, 160, "old"),
            ("%s,renameat2=%d" % (named, eio), False, eio, 160, "old"),
            ("%s,renameat2=%d" % (named, errno.ENOSYS), False, None, 0, "replaced"),
            (in_place, False, None, 0, "in place"),
            ("%s,read-in-place=%d" % (in_place, eio), False, eio, 161, "old"),
            ("%s,close-in-place=%d" % (in_place, eio), False, eio, 160, "in place"),
            ("read-in-place=%d" % eio, True, eio, 161, "old"),
            ("close-in-place=%d" % eio, True, eio, 160, "in place"),
            ("renameat2=%d" % eio, False, eio, 160, "old"),
            ("renameat2=%d" % errno.ENOSYS, False, None, 0, "replaced"),
        ]
        for at, (calls, linked, error, code, outcome) in enumerate(table):
            what = "%s%s" % (calls, " (two names)" if linked else "")
            folder, path, names = self.plain_or_linked("fallback-%d" % at, linked)
            before = inode(path)
            env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": calls}
            rc, out, err = self.run_all(folder, [bbs.RECORD_NAME], env=env)
            record = bbs.read_bytes(path)
            if code == 0:
                fails.check(rc == 0 and out.endswith(bbs.THANKS), "%s: exit %d: %r" % (what, rc, out[-120:]))
                bbs.check_stderr(fails, err, rc)
            else:
                self.expect_refused(fails, rc, out, code=code, err=err, why=bbs.SYSTEM_TEXTS[error])
                fails.check(bbs.REPORT.search(out[-60:]) is not None, "%s: the report is not last: %r"
                            % (what, out[-120:]))
            expected = bbs.RECORD if outcome == "old" else self.new_record
            fails.check(record == expected, "%s: the record is not the %s one"
                        % (what, "old" if outcome == "old" else "new"))
            fails.check((inode(path) == before) == (outcome != "replaced"),
                        "%s: the record was %s" % (what, "replaced" if outcome != "replaced"
                                                   else "not replaced"))
            if linked:
                fails.check(bbs.read_bytes(os.path.join(folder, "OTHER.DAT")) == record
                            and os.stat(path).st_nlink == 2, "%s: the names were parted" % what)
            self.listing(fails, folder, names)
        return None

    def in_place_open_fails(self, fails):
        """The record with two names cannot be opened for writing: the
        failure's exit code, the record as it was under both names."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        for error, code in ((errno.EACCES, 5), (errno.EPERM, 5), (errno.EIO, 160), (errno.ENOSPC, 101),
                            (errno.EROFS, 150)):
            what = errno.errorcode[error]
            folder, path, other = self.linked_pair("inplace-open-%s" % what)
            env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "open-write",
                   "LMT_FAIL_ERRNO": str(error)}
            rc, out, err = self.run_all(folder, [bbs.RECORD_NAME], env=env)
            fails.check(rc == code and bbs.ends_with_report(out, code, bbs.SAVE_CHECKS),
                        "%s: exit %d, this failure gives %d: %r" % (what, rc, code, out[-120:]))
            bbs.check_stderr(fails, err, rc, expected=bbs.said(bbs.SYSTEM_TEXTS[error]))
            fails.check(bbs.read_bytes(path) == bbs.RECORD and bbs.read_bytes(other) == bbs.RECORD,
                        "%s: the record changed" % what)
            fails.check(os.stat(path).st_nlink == 2, "%s: the names were parted" % what)
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])
        return None

    def fallback_sync_fails(self, fails):
        """The new file cannot take the owner, so the record is written in
        place, and forcing it to the disk fails: the run reports 160, and no
        new file is left."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        folder = self.folder("fallback-sync")
        path = os.path.join(folder, bbs.RECORD_NAME)
        inode = os.stat(path).st_ino
        env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "fchown,fsync",
               "LMT_FAIL_ERRNO": str(errno.EIO)}
        rc, out, err = self.run_all(folder, [bbs.RECORD_NAME], env=env)
        self.expect_refused(fails, rc, out, code=160, err=err, why=bbs.SYSTEM_TEXTS[errno.EIO])
        fails.check(os.stat(path).st_ino == inode, "the record was replaced")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def syncs_in_order(self, fails):
        """The new file is forced to the disk before any name changes, again
        once it stands under the record's name (a file system may keep
        nothing of a file with no name), and the folder last, so that the
        repair outlives a power cut; a record written in place is forced
        itself, once it is written. When the second sync fails, the run
        reports it and leaves the folder unsynced."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        rows = (
            # (hard-linked, call failed with EIO, exit code, fsyncs made)
            (False, None, 0, "new\nnew\nfolder\n"),
            (True, None, 0, "other\n"),
            (False, "fsync-placed", 160, "new\nnew\n"),
        )
        for linked, failed, code, expected in rows:
            what = "%s record%s" % ("linked" if linked else "plain",
                                    "" if failed is None else ", %s failing" % failed)
            folder = self.folder("syncs-%s-%s" % ("linked" if linked else "plain", failed))
            names = [bbs.LIMITS_NAME, bbs.RECORD_NAME]
            if linked:
                os.link(os.path.join(folder, bbs.RECORD_NAME), os.path.join(folder, "OTHER.DAT"))
                names.append("OTHER.DAT")
            log = os.path.join(self.root, "syncs-%s-%s.log" % (linked, failed))
            env = {"LD_PRELOAD": self.fail_shim, "LMT_FSYNC_LOG": log}
            if failed is not None:
                env.update({"LMT_FAIL_CALL": failed, "LMT_FAIL_ERRNO": str(errno.EIO)})
            rc, out = self.run(folder, [bbs.RECORD_NAME], env=env)
            fails.check(rc == code and bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == self.new_record,
                        "%s: exit %d: %r" % (what, rc, out[-200:]))
            if code != 0:
                fails.check(bbs.ends_with_report(out, code, bbs.SAVE_CHECKS) and bbs.THANKS not in out,
                            "%s: no report of %d: %r" % (what, code, out[-200:]))
            synced = open(log).read() if os.path.exists(log) else ""
            fails.check(synced == expected, "%s: the syncs were %r, not %r" % (what, synced, expected))
            self.listing(fails, folder, names)
        return None

    def syncs_and_closes_failing(self, fails):
        """Each sync and close of the save failed on each route that makes
        it: the named new file whose names are exchanged (no unnamed files),
        the unnamed one put in place by a plain rename (no exchange), and the
        record written in place, for its two names or because the folder
        takes no new file, the new file cannot take the owner or cannot be
        named. A failed sync of the new file before any name changes leaves
        the old record; once the new file stands under the record's name,
        its failed sync or close is the run's error with the new record; a
        folder that cannot be synced after the names changed leaves the
        repair made, exit 0. A record written in place that cannot be synced
        gets its old bytes back, unless the file system syncs no such file
        (EINVAL); one whose close fails keeps the new content. Each ends
        with its exit code, the failed call's errno on standard error (none
        after exit 0), "Thank you" only after exit 0, and the folder's names
        as they were. Where the file system makes no unnamed files, no new
        file is to be named, and those rows are skipped with a message."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        unnamed = self.makes_unnamed_files()
        routes = {
            # route: (calls failed to take it, record with two names)
            "named": ("tmpfile=%d" % errno.EOPNOTSUPP, False),
            "renamed": ("renameat2=%d" % errno.EINVAL, False),
            "two names": (None, True),
            "no new file": ("tmpfile=%d,create=%d" % (errno.EOPNOTSUPP, errno.EACCES), False),
            "rights not taken": ("fchown=%d" % errno.EPERM, False),
            "cannot name": ("linkat=%d" % errno.ENOENT, False),
        }
        eio = errno.EIO
        table = [
            # route, call failed, its errno, exit code, record afterwards:
            # old, "replaced" (the new record, a new inode) or "in place"
            # (the new record, the same inode)
            ("named", "fsync-new", errno.ENOSPC, 101, "old"),
            ("named", "fsync-placed", eio, 160, "replaced"),
            ("named", "close-new", eio, 160, "replaced"),
            ("named", "fsync-folder", eio, 0, "replaced"),
            ("renamed", "fsync-new", eio, 160, "old"),
            ("renamed", "fsync-placed", eio, 160, "replaced"),
            ("renamed", "close-new", eio, 160, "replaced"),
            ("renamed", "fsync-folder", eio, 0, "replaced"),
            ("two names", "fsync-in-place", eio, 160, "old"),
            ("two names", "fsync-in-place", errno.ENOSPC, 101, "old"),
            ("two names", "fsync-in-place", errno.EINVAL, 0, "in place"),
            ("no new file", "fsync-in-place", eio, 160, "old"),
            ("rights not taken", "fsync-in-place", eio, 160, "old"),
            ("rights not taken", "close-in-place", eio, 160, "in place"),
            ("rights not taken", "close-new", eio, 0, "in place"),
            ("cannot name", "fsync-in-place", eio, 160, "old"),
            ("cannot name", "close-in-place", eio, 160, "in place"),
        ]
        for at, (route, call, error, code, outcome) in enumerate(table):
            if route == "cannot name" and not unnamed:
                continue
            taken, linked = routes[route]
            failed = "%s=%d" % (call, error)
            calls = failed if taken is None else "%s,%s" % (taken, failed)
            what = "%s: %s" % (route, failed)
            folder, path, names = self.plain_or_linked("sync-close-%d" % at, linked)
            before = inode(path)
            env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": calls}
            rc, out, err = self.run_all(folder, [bbs.RECORD_NAME], env=env)
            record = bbs.read_bytes(path)
            if code == 0:
                fails.check(rc == 0 and out.endswith(bbs.THANKS), "%s: exit %d: %r" % (what, rc, out[-120:]))
                bbs.check_stderr(fails, err, rc)
            else:
                self.expect_refused(fails, rc, out, code=code, err=err, why=bbs.SYSTEM_TEXTS[error])
                fails.check(bbs.THANKS not in out, "%s: exit %d after %r" % (what, rc, bbs.THANKS))
            expected = bbs.RECORD if outcome == "old" else self.new_record
            fails.check(record == expected, "%s: the record is not the %s one"
                        % (what, "old" if outcome == "old" else "new"))
            fails.check((inode(path) == before) == (outcome != "replaced"),
                        "%s: the record was %s" % (what, "replaced" if outcome != "replaced"
                                                   else "not replaced"))
            if linked:
                fails.check(bbs.read_bytes(os.path.join(folder, "OTHER.DAT")) == record
                            and os.stat(path).st_nlink == 2, "%s: the names were parted" % what)
            self.listing(fails, folder, names)
        if not unnamed:
            return "the rows of a new file that cannot be named: this file system makes no unnamed files"
        return None

    def makes_unnamed_files(self):
        """Whether the file system of the scratch root makes unnamed files
        (O_TMPFILE)."""
        try:
            os.close(os.open(self.root, os.O_RDWR | getattr(os, "O_TMPFILE", 0) | os.O_CLOEXEC, 0o600))
        except OSError:
            return False
        return True

    # ---- the lock -----------------------------------------------------------

    def concurrent_in_place(self, fails):
        """Four runs at once on a record with two hard links (written in
        place), twenty rounds: each round ends with the new record whole.
        Then the same on a plain record, which each run replaces, so that
        the runs that waited find the new file under the name."""
        for linked in (True, False):
            self.concurrent_rounds(fails, linked)

    def concurrent_rounds(self, fails, linked):
        folder = self.folder("concurrent-%s" % ("linked" if linked else "plain"))
        path = os.path.join(folder, bbs.RECORD_NAME)
        names = [bbs.LIMITS_NAME, bbs.RECORD_NAME]
        if linked:
            os.link(path, os.path.join(folder, "OTHER.DAT"))
            names.append("OTHER.DAT")
        torn = 0
        for _ in range(20):
            with open(path, "r+b") as f:
                f.write(bbs.RECORD)
                f.truncate()
            procs = [subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder,
                                      stdin=bbs.EMPTY_INPUT, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL) for _ in range(4)]
            codes = [bbs.waited(p, 60) for p in procs]
            if codes != [0] * 4 or bbs.read_bytes(path) != self.new_record:
                torn += 1
        fails.check(torn == 0, "%s record: %d of 20 rounds ended with a failed run or a torn record"
                    % ("linked" if linked else "plain", torn))
        self.listing(fails, folder, names)

    def lock_held_elsewhere(self, fails):
        """Another program holds a lock on the record for longer than the
        run waits (5 seconds): 5, the record as it was, and standard error
        says what the run waited for, and then why it failed."""
        folder = self.folder("locked")
        path = os.path.join(folder, bbs.RECORD_NAME)
        with open(path, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            started = time.monotonic()
            rc, out, err = self.run_all(folder, [bbs.RECORD_NAME])
            waited = time.monotonic() - started
        self.expect_refused(fails, rc, out, err=err, why=bbs.LOCKED, waited=True)
        fails.check(waited >= LOCK_WAIT_SECONDS, "gave up after %.2f s" % waited)
        fails.check(bbs.read_bytes(path) == bbs.RECORD, "the record changed")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    def record_locks_elsewhere(self, fails):
        """A classic POSIX lock (lockf) and an open-file-description lock
        taken before the run starts: 5 after the wait, the record as it was.
        Tried while the run is held between load and save, neither can be
        had: the run holds a write lock over the whole record from the load
        on; it then repairs the record. Standard error says what the refused
        run waited for and why it failed. Where the run can take no
        open-file-description lock of its own (the file system keeps none), a
        classic lock taken before it starts still ends it with 5 after the
        wait."""
        rows = [("lockf", None, ""), ("ofd", None, "")]
        if self.fail_shim is not None:
            rows.append(("lockf", {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "ofd-locks",
                                   "LMT_FAIL_ERRNO": str(errno.EINVAL)},
                         ", no open-file-description locks here"))
        for kind, env, where in rows:
            what = "%s lock before the load%s" % (kind, where)
            folder = self.folder("record-lock-%s-before-%d" % (kind, len(os.listdir(self.root))))
            path = os.path.join(folder, bbs.RECORD_NAME)
            with open(path, "r+b") as holder:
                self.lock(holder, kind)
                started = time.monotonic()
                rc, out, err = self.run_all(folder, [bbs.RECORD_NAME], env=env)
                waited = time.monotonic() - started
            self.expect_refused(fails, rc, out, err=err, why=bbs.LOCKED, waited=True)
            fails.check(waited >= LOCK_WAIT_SECONDS, "%s: gave up after %.2f s" % (what, waited))
            fails.check(bbs.read_bytes(path) == bbs.RECORD, "%s: the record changed" % what)
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
            if env is not None:
                continue

            what = "%s lock between load and save" % kind
            folder = self.folder("record-lock-%s-between" % kind)
            path = os.path.join(folder, bbs.RECORD_NAME)
            held = HeldRun(self.exe, folder, [bbs.RECORD_NAME])
            fails.check(held.loaded(), "%s: the run never opened DAILYLMT.DAT" % what)
            with open(path, "r+b") as holder:
                try:
                    self.lock(holder, kind)
                    fails.check(False, "%s: taken while the run holds the record" % what)
                except OSError as exc:
                    fails.check(exc.errno in (errno.EAGAIN, errno.EACCES),
                                "%s: %s" % (what, exc))
            rc, out = held.finish()
            fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record,
                        "%s: exit %d: %r" % (what, rc, out[-200:]))
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    # A program that writes the record under a record lock, as one whose file
    # sharing DOS emulators map to such locks would: it opens the record,
    # takes a write lock on the whole of it and waits for it, opens it again
    # when the name no longer leads to the file it locked (a save replaced
    # it), then writes a 7 over the record's first byte. It prints a line
    # before it asks for the lock, and at its end the record as it found it.
    LOCKING_WRITER = r"""
import fcntl, os, struct, sys
path, kind = sys.argv[1], sys.argv[2]
while True:
    fd = os.open(path, os.O_RDWR)
    print("locking", flush=True)
    if kind == "lockf":
        fcntl.lockf(fd, fcntl.LOCK_EX)
    else:
        fcntl.fcntl(fd, fcntl.F_OFD_SETLKW, struct.pack("hhqqi4x", fcntl.F_WRLCK, 0, 0, 0, 0))
    if os.fstat(fd).st_ino == os.stat(path).st_ino:
        break
    os.close(fd)
found = os.read(fd, 1 << 16)
os.pwrite(fd, b"7", 0)
print(found.hex(), flush=True)
"""

    @staticmethod
    def waits_for_lock(inode, writer):
        """Whether the process writer comes to wait for a lock on the file of
        that inode: /proc/locks lists its request behind the lock it waits
        for (a line with "->"). False once it has ended without."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and writer.poll() is None:
            with open("/proc/locks") as locks:
                if any("->" in line and (":%d " % inode) in line for line in locks):
                    return True
            time.sleep(0.01)
        return False

    def locking_writers(self, fails):
        """Between load and save, a program asks for a lockf or an
        open-file-description write lock on the record to write it: it waits
        until the run has saved the record, then finds the new record and
        writes its change into it, which stays. The same with a record with
        two names, written in place."""
        if not os.path.exists("/proc/locks"):
            return "no /proc/locks to see a program wait for a lock"
        for kind in ("lockf", "ofd"):
            for linked in (False, True):
                what = "%s writer, %s record" % (kind, "linked" if linked else "plain")
                name = "locking-writer-%s-%s" % (kind, "linked" if linked else "plain")
                folder, path, names = self.plain_or_linked(name, linked)
                held = HeldRun(self.exe, folder, [bbs.RECORD_NAME])
                fails.check(held.loaded(), "%s: the run never opened DAILYLMT.DAT" % what)
                writer = subprocess.Popen([sys.executable, "-c", self.LOCKING_WRITER, path, kind],
                                          stdout=subprocess.PIPE, stdin=bbs.EMPTY_INPUT)
                fails.check(writer.stdout.readline() == b"locking\n", "%s: the writer did not start" % what)
                waiting = self.waits_for_lock(inode(path), writer)
                fails.check(waiting, "%s: the writer did not wait for the run's lock" % what)
                rc, out = held.finish()
                fails.check(rc == 0, "%s: exit %d: %r" % (what, rc, out[-200:]))
                found, _ = bbs.ended(writer)
                found = bytes.fromhex(found.decode().split()[-1]) if found.strip() else b""
                fails.check(found == self.new_record,
                            "%s: the writer found %r, not the new record" % (what, found[:40]))
                fails.check(bbs.read_bytes(path) == b"7" + self.new_record[1:],
                            "%s: the writer's change is not in the record" % what)
                self.listing(fails, folder, names)
        return None

    def writer_without_lock(self, fails):
        """Between load and save another program writes the record without a
        lock, changing one byte and not the size: the save refuses with 5 and
        the record is as that program left it. The same with a record with
        two names, which would be written in place."""
        for linked in (False, True):
            what = "linked record" if linked else "plain record"
            name = "unlocked-writer-%s" % ("linked" if linked else "plain")
            folder, path, names = self.plain_or_linked(name, linked)
            before = inode(path)
            held = HeldRun(self.exe, folder, [bbs.RECORD_NAME])
            fails.check(held.loaded(), "%s: the run never opened DAILYLMT.DAT" % what)
            changed = b"7" + bbs.RECORD[1:]
            with open(path, "r+b") as f:
                f.write(b"7")
            rc, out = held.finish()
            self.expect_refused(fails, rc, out, err=held.err, why=bbs.CHANGED)
            fails.check(bbs.read_bytes(path) == changed and inode(path) == before,
                        "%s: the other program's change was not kept" % what)
            self.listing(fails, folder, names)
        return None

    def lock_given_up_within_the_wait(self, fails):
        """Another program holds a lock on the record and gives it up within
        the wait: the run says on standard error, once and not before half a
        second has passed, what it waits for, and then repairs the record. A
        flock and the two record locks, taken before the load (none can be
        had between load and save: the run holds its own)."""
        for kind in ("flock", "lockf", "ofd"):
            what = "%s lock before the load" % kind
            folder = self.folder("lock-given-up-%s" % kind)
            path = os.path.join(folder, bbs.RECORD_NAME)
            with open(path, "r+b") as holder:
                self.lock(holder, kind)
                started = time.monotonic()
                proc = subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder, env=bbs.program_env(),
                                        stdin=bbs.EMPTY_INPUT, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, bufsize=0)
                # Until the line comes, or the run ends (killed when it
                # runs past the limit).
                limit = threading.Timer(bbs.RUN_LIMIT, proc.kill)
                limit.start()
                said = proc.stderr.readline()
                noticed = time.monotonic() - started
                limit.cancel()
            # The lock went with the holder's descriptor.
            out, err = bbs.ended(proc)
            fails.check(said == bbs.said(bbs.WAITING), "%s: standard error said %r" % (what, said))
            fails.check(noticed >= NOTICE_SECONDS, "%s: said so after %.2f s" % (what, noticed))
            fails.check(err == b"", "%s: then said %r" % (what, err))
            fails.check(proc.returncode == 0 and bbs.read_bytes(path) == self.new_record,
                        "%s: exit %d: %r" % (what, proc.returncode, out[-200:]))
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    @staticmethod
    def lock(holder, kind):
        if kind == "flock":
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return
        if kind == "lockf":
            fcntl.lockf(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return
        # struct flock: l_type, l_whence, l_start, l_len, l_pid (0 for OFD).
        request = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        fcntl.fcntl(holder, fcntl.F_OFD_SETLK, request)


CASES = [
    ("record names of 240 and 250 bytes", "long_names"),
    ("record link whose target cannot be resolved", "unresolvable_link"),
    ("case and long names on exFAT and NTFS", "case_blind_volumes"),
    ("record with an ACL", "acl_kept"),
    ("record with an extended attribute", "xattr_kept"),
    ("record of another sysop in a shared group", "shared_group"),
    ("a folder with a default ACL", "default_acl_folder"),
    ("a capability, setuid and setgid, which a write strips", "rights_a_write_strips"),
    ("owner or attributes the new file cannot take", "rights_not_taken"),
    ("rights a write in place drops", "rights_a_write_in_place_drops"),
    ("inode flags", "inode_flags"),
    ("no copy-on-write on btrfs", "no_copy_on_write"),
    ("an append-only folder", "append_only_folder"),
    ("a record bind-mounted on its name", "bind_mounted_record"),
    ("a folder that is written and searched but not read", "unreadable_folder"),
    ("file-size limit", "file_size_limit"),
    ("file-size limits on a record written in place", "in_place_size_limits"),
    ("a write in place that fails part-way", "in_place_write_fails"),
    ("a full disk under a record written in place", "full_disk_in_place"),
    ("a new file that reads back otherwise", "read_back"),
    ("no heap at all", "no_heap"),
    ("every small descriptor limit", "descriptor_limits"),
    ("eight runs at once with four descriptors each", "descriptor_limit_concurrent"),
    ("calls of the save failed", "failed_calls"),
    ("unnamed new file that cannot be had or named", "unnamed_file_fallbacks"),
    ("a failure on the route a first failure led to", "fallbacks_failing"),
    ("record written in place that cannot be opened", "in_place_open_fails"),
    ("record written in place instead that cannot be synced", "fallback_sync_fails"),
    ("the new file synced before the exchange and after it, the folder last", "syncs_in_order"),
    ("every sync and close of the save failed, on each route", "syncs_and_closes_failing"),
    ("four runs at once on a hard-linked and on a plain record", "concurrent_in_place"),
    ("record locked by another program", "lock_held_elsewhere"),
    ("record locks of other programs", "record_locks_elsewhere"),
    ("a lock another program gives up within the wait", "lock_given_up_within_the_wait"),
    ("a program that locks the record to write it meanwhile", "locking_writers"),
    ("a program that writes the record without a lock meanwhile", "writer_without_lock"),
]


def plan(args, exe, sanitized, root):
    cases = Boundaries(exe, None, root)
    cases.sanitized = sanitized
    cases.fail_shim = bbs.preloadable(args.fail_shim, sanitized)
    return bbs.method_plan(cases, CASES)


if __name__ == "__main__":
    sys.exit(bbs.main(__doc__, "save boundaries", "lmt-edges-", plan, libraries=("fail_shim",)))
