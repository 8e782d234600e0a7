#!/usr/bin/env python3
"""Who owns the record, and who runs the repair: the route of the save.

A record with one name is replaced by a new file (a new inode under the
record's name, the record's owner, group and mode kept) when the user who
runs the program may give a new file the record's owner: root, whoever owns
the record, and the record's owner. A record this user does not own, run as
a user other than root, is written in place (the same inode), and so is a
record with a second hard link, whoever runs the program.

Each case says the route by the inode and the link count, and then runs
again with a fault of one route (the fail_in_save library, each as a full
disk): every write in place failing, or the record written in place that
cannot be synced or closed; no new file to be had, or the new file that
cannot be synced. The route that does not meet the fault repairs the
record all the same, the one that meets it ends the run with error 101 and
keeps the old record, its bytes on every name and its inode (a record whose
close failed keeps the new content it was written and synced with). So the
two routes differ in what a user finds, not only in the inode.

The cases run as root over a record another user owns, and, where this
script runs as root and so can start the program as another user, as the
record's owner on a sysop's own folder and as a user who may write another
user's record; elsewhere those are skipped with a message.
Exit status 0 when every case passed (skips included), 1 otherwise.
"""

import errno
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs_scratch as bbs  # noqa: E402
from save_runs import SaveCases  # noqa: E402

# The users of the cases: numbers only, set by chown and setpriv.
SYSOP = 60121
OTHER = 60122

OTHER_NAME = "OTHER.DAT"

# The faults of fail_in_save a run meets on one route alone: fault: (the
# route that meets it, the record after the run that met it, what it is).
# The record ends old, but for a close of the record written in place,
# which comes after the new content is written and synced.
FAULTS = {
    "write-in-place": ("in place", "old", "every write in place failing"),
    "fsync-in-place": ("in place", "old", "the record written in place cannot be synced"),
    "close-in-place": ("in place", "new", "the record written in place cannot be closed"),
    "create": ("replaced", "old", "no new file can be made"),
    "fsync-new": ("replaced", "old", "the new file cannot be synced"),
}


def run_as(uid):
    """The child's set-up that makes it uid, in its own group alone, before
    the program starts: unlike setpriv in front of the program, no other
    program runs with the preloaded library (under an emulator, one of
    another architecture), and only root can do it."""
    if uid is None:
        return None

    def switch():
        os.setgroups([])
        os.setresgid(uid, uid, uid)
        os.setresuid(uid, uid, uid)

    return switch


class Cases(SaveCases):
    def __init__(self, exe, fail_shim, root):
        super().__init__(exe, None, root)
        self.fail_shim = fail_shim

    def owned_folder(self, name, folder_owner, folder_mode, record_owner, record_mode, linked):
        """A folder of folder_owner's, whose record is record_owner's, with a
        second hard link when linked; gives the folder, the record's path
        and the names the folder holds."""
        folder, path, names = self.plain_or_linked(name, linked)
        os.chown(folder, folder_owner, folder_owner)
        os.chmod(folder, folder_mode)
        os.chown(path, record_owner, record_owner)
        os.chmod(path, record_mode)
        os.chmod(os.path.join(folder, bbs.LIMITS_NAME), 0o644)
        return folder, path, names

    def routes(self, fails, who, runner, folder_owner, folder_mode, record_owner, record_mode, plain_route):
        """The record saved by runner (a uid; None for this user), once
        with one name (by plain_route: "replaced" or "in place") and once
        with a second hard link (in place), each again under each fault. Checks the
        route, the owner, group and mode kept, every name's bytes, and that
        no file is left."""
        # The fault: none, or one that only one route meets, each as a full
        # disk (FAULTS).
        faults = [None] + (list(FAULTS) if self.fail_shim is not None else [])
        for linked in (False, True):
            route = "in place" if linked else plain_route
            for fault in faults:
                what = "%s, %s, %s" % (who, "two names" if linked else "one name",
                                       "no fault" if fault is None else FAULTS[fault][2])
                folder, path, names = self.owned_folder(
                    "%s-%s-%s" % (who.replace(" ", "-"), linked, fault), folder_owner, folder_mode,
                    record_owner, record_mode, linked)
                env = None if fault is None else {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": fault,
                                                  "LMT_FAIL_ERRNO": str(errno.ENOSPC)}
                before = os.stat(path)
                rc, out, err = self.run_all(folder, [bbs.RECORD_NAME], env=env, preexec=run_as(runner))
                after = os.stat(path)
                bbs.check_stdout(fails, out, rc, bbs.RECORD_NAME.encode(), bbs.LIMITS_NAME.encode())
                failed = fault is not None and FAULTS[fault][0] == route
                if failed:
                    self.expect_refused(fails, rc, out, code=101, err=err, why=bbs.SYSTEM_TEXTS[errno.ENOSPC])
                    fails.check(bbs.THANKS not in out, "%s: exit %d after %r" % (what, rc, bbs.THANKS))
                    expected = self.new_record if FAULTS[fault][1] == "new" else bbs.RECORD
                else:
                    fails.check(rc == 0, "%s: exit %d: %r" % (what, rc, out[-300:]))
                    bbs.check_stderr(fails, err, rc)
                    expected = self.new_record
                fails.check(bbs.read_bytes(path) == expected,
                            "%s: the record holds %s" % (what, "other bytes than the repair's"
                                                         if expected is self.new_record else "new bytes"))
                if linked:
                    fails.check(bbs.read_bytes(os.path.join(folder, OTHER_NAME)) == expected,
                                "%s: the second name shows other bytes than the record" % what)
                # A failed replacement leaves the old record, the same inode.
                kept = route == "in place" or failed
                same = after.st_ino == before.st_ino
                fails.check(same == kept, "%s: the record is %s" % (what, "still the same inode" if same
                                                                    else "a new inode"))
                fails.check(after.st_nlink == before.st_nlink,
                            "%s: %d names, was %d" % (what, after.st_nlink, before.st_nlink))
                fails.check((after.st_uid, after.st_gid, after.st_mode) ==
                            (before.st_uid, before.st_gid, before.st_mode),
                            "%s: the record is now %d:%d %o, was %d:%d %o" % (
                                what, after.st_uid, after.st_gid, after.st_mode, before.st_uid,
                                before.st_gid, before.st_mode))
                self.listing(fails, folder, names)
        if self.fail_shim is None:
            return "the fail_in_save library is not given, or cannot be preloaded here: no write faults"
        return None

    def root_over_another(self, fails):
        """Root repairs a record the sysop owns, in the sysop's folder: root
        may give a new file any owner, so the record is replaced."""
        if os.geteuid() != 0:
            return "needs root, to give the record another owner"
        return self.routes(fails, "root over another's record", None, SYSOP, 0o755, SYSOP, 0o640, "replaced")

    def owner_over_own(self, fails):
        """The sysop repairs their own record in their own folder, as on a
        sysop's machine: replaced."""
        if os.geteuid() != 0:
            return "needs root, to run as the record's owner"
        return self.routes(fails, "the owner", SYSOP, SYSOP, 0o755, SYSOP, 0o640, "replaced")

    def user_over_another(self, fails):
        """The sysop repairs a record another user owns and lets everyone
        write, in a folder everyone may write (not sticky): the sysop cannot
        give a new file the other's owner, so the record is written in
        place and stays the other's."""
        if os.geteuid() != 0:
            return "needs root, to own the record as one user and run as another"
        return self.routes(fails, "a user over another's record", SYSOP, 0, 0o777, OTHER, 0o666,
                           "in place")


CASES = [
    ("root repairs another user's record", "root_over_another"),
    ("the owner repairs their own record", "owner_over_own"),
    ("a user repairs another user's record", "user_over_another"),
]


def plan(args, exe, sanitized, root):
    return bbs.method_plan(Cases(exe, bbs.preloadable(args.fail_shim, sanitized), root), CASES)


if __name__ == "__main__":
    sys.exit(bbs.main(__doc__, "record owners", "lmt-owners-", plan, libraries=("fail_shim",)))
