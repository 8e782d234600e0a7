#!/usr/bin/env python3
"""The save at the edges of what names, folders, rights, limits and locks
allow, on the real program.

As in hostile_saves.py, a run is held still where the harm would be done by
a FIFO as DAILYLMT.DAT, never by a sleep. What must hold:
- a name that differs from the record's only in case never leads the save
  elsewhere: the file that was loaded is replaced under the name it was
  loaded by, or the run fails with 5 and changes nothing;
- the new record has exactly the old one's rights: no ACL inherited from the
  folder, file capabilities, setuid and setgid kept, whoever runs it;
- a folder that keeps its entries (append-only) and a record mounted on its
  own name are written in place, and nothing is left beside them;
- too few descriptors end the run with an error and the record untouched,
  never a save without its lock or written in place; a folder that can be
  searched but not read still takes a replacement;
- a POSIX record lock another program holds (fcntl, lockf or an
  open-file-description lock) is waited for, then 5 with the record as it
  was.

Where the replacement is what is tested, the record's inode must change;
where the write in place is, it must stay.

Exit status 0 when every case passed (skips included), 1 otherwise.
"""

import argparse
import fcntl
import os
import resource
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs_scratch as bbs  # noqa: E402
import hostile_saves as saves  # noqa: E402

# A file capability set: cap_net_bind_service, effective (revision 2).
CAPABILITY = struct.pack("<IIIII", 0x02000001, 1 << 10, 0, 0, 0)


def inode(path):
    return os.stat(path).st_ino


def as_user(uid):
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]


class Boundaries(saves.Cases):
    sanitized = False

    def replaced(self, fails, what, path, before, rc, out):
        """The run succeeded by putting a new file in the record's place."""
        fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record,
                    "%s: exit %d: %r" % (what, rc, out[-200:]))
        fails.check(inode(path) != before, "%s: the record was written in place" % what)

    def written_in_place(self, fails, what, path, before, rc, out):
        fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record,
                    "%s: exit %d: %r" % (what, rc, out[-200:]))
        fails.check(inode(path) == before, "%s: the record was replaced" % what)

    # ---- names that differ only in case -----------------------------------

    def case_folded_swaps(self, fails):
        """Between load and save the record moves away and a name differing
        from it only in case appears: a link to a private file, a plain file,
        or (with a lower-case argument that found the record) a second
        match that makes the argument match nothing."""
        top = os.path.join(self.root, "casefold")
        private = os.path.join(top, "private")
        os.makedirs(private)
        victim = os.path.join(private, "victim")
        with open(victim, "wb") as f:
            f.write(b"root's own\n")
        os.chmod(victim, 0o600)
        cases = [
            ("link", bbs.RECORD_NAME, "sfdoors.dat", True),
            ("plain file", bbs.RECORD_NAME, "Sfdoors.Dat", True),
            ("second match", "sfdoors.dat", "SfDoors.dat", False),
        ]
        for what, argument, planted, moved in cases:
            folder = self.folder("casefold/" + what.replace(" ", "-"))
            record = os.path.join(folder, bbs.RECORD_NAME)
            held = saves.HeldRun(self.exe, folder, [argument])
            fails.check(held.loaded(), "%s: the run never opened DAILYLMT.DAT" % what)
            names = [bbs.LIMITS_NAME, planted]
            if moved:
                os.rename(record, os.path.join(folder, "old.dat"))
                names.append("old.dat")
            else:
                names.append(bbs.RECORD_NAME)
            if what == "link":
                os.symlink("../../private/victim", os.path.join(folder, planted))
            else:
                with open(os.path.join(folder, planted), "wb") as f:
                    f.write(b"planted\r\n")
            rc, out = held.finish()
            if moved:
                self.expect_refused(fails, rc, out)
                fails.check(bbs.read_bytes(os.path.join(folder, "old.dat")) == bbs.RECORD,
                            "%s: the loaded file changed" % what)
            else:
                # The file that was loaded is still under the name it was
                # found by: it is the one repaired.
                fails.check(rc == 0 and bbs.read_bytes(record) == self.new_record,
                            "%s: exit %d: %r" % (what, rc, out[-200:]))
            if what == "link":
                fails.check(os.readlink(os.path.join(folder, planted)) == "../../private/victim",
                            "%s: the link was replaced" % what)
            else:
                fails.check(bbs.read_bytes(os.path.join(folder, planted)) == b"planted\r\n",
                            "%s: the planted file changed" % what)
            self.listing(fails, folder, names)
        fails.check(bbs.read_bytes(victim) == b"root's own\n", "the victim was overwritten")
        fails.check(os.stat(victim).st_mode & 0o7777 == 0o600, "the victim's mode changed")
        self.listing(fails, private, ["victim"])

    def swap_at_the_exchange(self, fails):
        """The record is moved away and a file planted under its name at the
        last moment, after every check and just before the names are
        exchanged (fail_in_save does it): 5, the planted file keeps the name,
        the moved record is untouched, and no new file is left."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        folder = self.folder("swap-at-exchange")
        rc, out = self.run(folder, [bbs.RECORD_NAME],
                           env={"LD_PRELOAD": self.fail_shim, "LMT_SWAP_AT_RENAME": "1"})
        self.expect_refused(fails, rc, out)
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == b"planted\r\n",
                    "the planted file was replaced")
        fails.check(bbs.read_bytes(os.path.join(folder, "moved-away")) == bbs.RECORD,
                    "the moved record changed")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "moved-away"])
        return None

    # ---- rights -------------------------------------------------------------

    def default_acl_folder(self, fails):
        """A folder whose default ACL lets nobody read and write: a record
        without an ACL stays without one, a record with its own ACL keeps
        exactly it, and nobody cannot read the record afterwards."""
        if bbs.tool_missing("setfacl"):
            return "setfacl is not installed (package acl)"
        for own_acl in (False, True):
            folder = self.folder("default-acl-%s" % ("own" if own_acl else "none"))
            path = os.path.join(folder, bbs.RECORD_NAME)
            done = subprocess.run(["setfacl", "-d", "-m", "u:%d:rw" % saves.NOBODY, folder],
                                  stderr=subprocess.PIPE)
            if done.returncode != 0:
                return "this file system takes no ACL: %s" % done.stderr.decode().strip()
            os.chmod(path, 0o640)
            if own_acl:
                subprocess.run(["setfacl", "-m", "u:%d:r,m::r" % saves.ALICE, path], check=True)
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
            if saves.setpriv_works():
                reader = subprocess.run(as_user(saves.NOBODY) + ["cat", path],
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
        if not saves.setpriv_works():
            return "needs root and setpriv to run as the record's owner"
        for mode in (0o4644, 0o2674, 0o6755):
            folder = self.folder("setid-%o" % mode)
            path = os.path.join(folder, bbs.RECORD_NAME)
            for name in (folder, path, os.path.join(folder, bbs.LIMITS_NAME)):
                os.chown(name, saves.ALICE, saves.ALICE)
            os.chmod(path, mode)
            before = inode(path)
            rc, out = self.run(folder, [bbs.RECORD_NAME], prefix=as_user(saves.ALICE))
            self.replaced(fails, "mode %o" % mode, path, before, rc, out)
            after = os.stat(path)
            fails.check(after.st_mode & 0o7777 == mode, "mode %o became %o" % (mode, after.st_mode & 0o7777))
            fails.check((after.st_uid, after.st_gid) == (saves.ALICE, saves.ALICE),
                        "mode %o: owner %d:%d" % (mode, after.st_uid, after.st_gid))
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

    # ---- descriptors --------------------------------------------------------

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
            procs = [subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      preexec_fn=four) for _ in range(8)]
            codes = [p.wait(timeout=60) for p in procs]
            content = bbs.read_bytes(path)
            if content not in (bbs.RECORD, self.new_record) or (0 in codes and content != self.new_record):
                torn += 1
        fails.check(torn == 0, "%d of 10 rounds left a torn record" % torn)
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])

    def unreadable_folder(self, fails):
        """A folder of mode 0300 (written and searched, not read), run by its
        owner: the record is replaced, not written in place."""
        if not saves.setpriv_works():
            return "needs root and setpriv to run as a user whom the folder's mode binds"
        folder = self.folder("mode-0300")
        path = os.path.join(folder, bbs.RECORD_NAME)
        for name in (folder, path, os.path.join(folder, bbs.LIMITS_NAME)):
            os.chown(name, saves.ALICE, saves.ALICE)
        before = inode(path)
        os.chmod(folder, 0o300)
        try:
            rc, out = self.run(folder, [bbs.RECORD_NAME], prefix=as_user(saves.ALICE))
        finally:
            os.chmod(folder, 0o755)
        self.replaced(fails, "mode-0300 folder", path, before, rc, out)
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    # ---- record locks of other programs -------------------------------------

    def record_locks_elsewhere(self, fails):
        """A classic POSIX lock (lockf) and an open-file-description lock,
        each taken before the run starts and while it is held between load
        and save: 5 after the wait, the record as it was."""
        for kind in ("lockf", "ofd"):
            for when in ("before the load", "between load and save"):
                what = "%s lock %s" % (kind, when)
                folder = self.folder("record-lock-%s-%s" % (kind, when.split()[0]))
                path = os.path.join(folder, bbs.RECORD_NAME)
                with open(path, "r+b") as holder:
                    started = time.monotonic()
                    if when == "before the load":
                        self.lock(holder, kind)
                        rc, out = self.run(folder, [bbs.RECORD_NAME])
                    else:
                        held = saves.HeldRun(self.exe, folder, [bbs.RECORD_NAME])
                        fails.check(held.loaded(), "%s: the run never opened DAILYLMT.DAT" % what)
                        self.lock(holder, kind)
                        started = time.monotonic()
                        rc, out = held.finish()
                    waited = time.monotonic() - started
                self.expect_refused(fails, rc, out)
                fails.check(waited >= saves.LOCK_WAIT_SECONDS, "%s: gave up after %.2f s" % (what, waited))
                fails.check(bbs.read_bytes(path) == bbs.RECORD, "%s: the record changed" % what)
                self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    @staticmethod
    def lock(holder, kind):
        if kind == "lockf":
            fcntl.lockf(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return
        # struct flock: l_type, l_whence, l_start, l_len, l_pid (0 for OFD).
        request = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        fcntl.fcntl(holder, fcntl.F_OFD_SETLK, request)


CASES = [
    ("names differing only in case appear between load and save", "case_folded_swaps"),
    ("the record swapped just before the names are exchanged", "swap_at_the_exchange"),
    ("a folder with a default ACL", "default_acl_folder"),
    ("a capability, setuid and setgid, which a write strips", "rights_a_write_strips"),
    ("an append-only folder", "append_only_folder"),
    ("a record bind-mounted on its name", "bind_mounted_record"),
    ("every small descriptor limit", "descriptor_limits"),
    ("eight runs at once with four descriptors each", "descriptor_limit_concurrent"),
    ("a folder that is written and searched but not read", "unreadable_folder"),
    ("record locks of other programs", "record_locks_elsewhere"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the lmtpatch program to test")
    parser.add_argument("--fail-shim", help="the fail_in_save library to preload")
    parser.add_argument("--only", help="run only the case of this method name")
    args = parser.parse_args()
    bbs.stdout_is_clean()
    root = bbs.scratch_root("lmt-edges-")
    exe, sanitized = bbs.copied_program(args.exe, root)
    cases = Boundaries(exe, None, root)
    cases.sanitized = sanitized
    cases.fail_shim = bbs.preloadable(args.fail_shim, sanitized)
    suite = bbs.Suite("save boundaries")
    try:
        suite.case("clean run", cases.clean)
        if cases.new_record is None:
            return suite.finish()
        for title, method in CASES:
            if args.only is None or args.only == method:
                suite.case(title, getattr(cases, method))
        print("save boundaries tried: %d" % len(CASES))
    finally:
        subprocess.run(["chattr", "-R", "-a", root], stderr=subprocess.DEVNULL)
        shutil.rmtree(root, ignore_errors=True)
    return suite.finish()


if __name__ == "__main__":
    sys.exit(main())
