#!/usr/bin/env python3
"""Runs started with standard input, output or error closed.

A descriptor that is closed when the program starts is the lowest free one,
so the first file the run opens takes it: with standard input closed the
record, DAILYLMT.DAT and the new file each open as descriptor 0; with
standard output or error closed they open as 1 or 2, where the console and
the line of a failed run are written.

Each case is run four times in a folder of the same name: with every
standard descriptor open, then with each of 0, 1 and 2 closed. The run with
one closed must end as the open one did: the same exit code, the same
files afterwards (bytes, mode, link count, and whether the record is still
the same file or a new one took its name), no stray file, and the same text
on the streams that are still open. Nothing is written to a closed stream:
the console and the run-time error report are dropped when standard output
is closed, the line on standard error when standard error is, and neither
ever lands in the record or the new file that took the stream's number.

The cases are a plain record, a record named in lower case, a symbolic link
to the record, a record with a second hard link (written in place), a record
without write bits (error 5), a new file made with a name (where the file
system makes no unnamed ones), and saves that fail (the new file cannot be
made; the write in place fails), with error 101 and the old record kept;
and the break key (SIGINT) while the record is open for writing as the
write in place begins, and while the new file, put in place, is still
open (the hold_in_save library stops the run there), where a console
write on a standard output closed at the start would land in the record.
Exit status 0 when every case passed (skips included), 1 otherwise.
"""

import errno
import os
import shutil
import signal
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs_scratch as bbs  # noqa: E402
from save_runs import SaveCases  # noqa: E402

STREAMS = {0: "standard input", 1: "standard output", 2: "standard error"}


def closing(fd):
    """The child's set-up: the signals at their defaults, a known umask, and
    fd closed (after subprocess has put the pipes in place)."""

    def close():
        os.umask(0o022)
        if fd is not None:
            os.close(fd)

    return bbs.with_default_signals(close)


def snapshot(folder, before=None):
    """What a user sees of the folder: every entry's kind, bytes (or a
    link's target), mode and link count, and, given before (an earlier
    snapshot's inodes), whether the entry is still the file it was."""
    seen = {}
    for parent, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(parent, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                data = os.readlink(path).encode()
            elif stat.S_ISREG(st.st_mode):
                data = bbs.read_bytes(path)
            else:
                data = b""
            seen[os.path.relpath(path, folder)] = (stat.S_IFMT(st.st_mode), data,
                                                  stat.S_IMODE(st.st_mode), st.st_nlink, st.st_ino)
    if before is None:
        return seen
    return {name: facts[:4] + (before.get(name, (None,) * 5)[4] == facts[4],)
            for name, facts in seen.items()}


# Set-ups of a case's folder: each gives the command line's record name.
def plain(folder):
    return bbs.RECORD_NAME


def lower_case(folder):
    return bbs.RECORD_NAME.lower()


def symbolic_link(folder):
    os.mkdir(os.path.join(folder, "records"))
    os.rename(os.path.join(folder, bbs.RECORD_NAME), os.path.join(folder, "records", "door.dat"))
    os.symlink("records/door.dat", os.path.join(folder, bbs.RECORD_NAME))
    return bbs.RECORD_NAME


def hard_link(folder):
    os.link(os.path.join(folder, bbs.RECORD_NAME), os.path.join(folder, "OTHER.DAT"))
    return bbs.RECORD_NAME


def without_write_bits(folder):
    os.chmod(os.path.join(folder, bbs.RECORD_NAME), 0o444)
    return bbs.RECORD_NAME


# (title, set-up, the fail_in_save call and the errno it fails with or None,
# the exit code, the name under which the repaired record is read or None
# where the record stays as it was, the record's route: "replaced" or "in
# place" or None where it is not saved).
CASES = [
    ("plain record", plain, None, 0, bbs.RECORD_NAME, "replaced"),
    ("record named in lower case", lower_case, None, 0, bbs.RECORD_NAME, "replaced"),
    ("record is a symbolic link", symbolic_link, None, 0, "records/door.dat", "replaced"),
    ("record has a second hard link", hard_link, None, 0, "OTHER.DAT", "in place"),
    ("record without write bits", without_write_bits, None, 5, None, None),
    # A file system that makes no unnamed files: the new file has a name
    # from its start.
    ("a named new file", plain, ("tmpfile", errno.EOPNOTSUPP), 0, bbs.RECORD_NAME, "replaced"),
    ("the new file cannot be made", plain, ("create", errno.ENOSPC), 101, None, None),
    ("the write in place fails", hard_link, ("write-in-place", errno.ENOSPC), 101, None, None),
]


# The break key during the save: (title, set-up, where hold_in_save stops
# the run for the key, the name under which the record is read, and
# whether the record is the repaired one afterwards, and its route).
BREAK_CASES = [
    # The record to be written in place is open for writing, still as it
    # was: the run ends at once and leaves it so.
    ("the break key as the write in place begins", hard_link, "fallocate", "OTHER.DAT", False, "in place"),
    # The new file is the record now, and still open: the run ends at once
    # with the record repaired.
    ("the break key once the new file is in place", plain, "fsync-placed", bbs.RECORD_NAME, True, "replaced"),
]


class Cases(SaveCases):
    def __init__(self, exe, shim, fail_shim, root):
        super().__init__(exe, shim, root)
        self.fail_shim = fail_shim

    def held_run(self, folder, args, env, fd):
        """A run stopped by hold_in_save where env says, sent SIGINT there
        and let go; gives (exit code, output, error), None for the code
        when the run never got there."""
        notify_read, notify_write = os.pipe()
        wait_read, wait_write = os.pipe()
        env = dict(env, LD_PRELOAD=self.shim, LMT_HOLD_NOTIFY_FD=str(notify_write),
                   LMT_HOLD_WAIT_FD=str(wait_read))
        proc = subprocess.Popen([self.exe] + args, cwd=folder, env=bbs.program_env(env),
                                stdin=bbs.EMPTY_INPUT, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                pass_fds=(notify_write, wait_read), preexec_fn=closing(fd))
        os.close(notify_write)
        os.close(wait_read)
        arrived = bbs.arrived(notify_read) == b"H"
        if arrived:
            os.kill(proc.pid, signal.SIGINT)
        try:
            os.write(wait_write, b"g")
        except OSError:
            pass  # the run has ended
        os.close(wait_write)
        try:
            out, err = bbs.ended(proc)
        finally:
            os.close(notify_read)
        return (proc.returncode if arrived else None), out, err

    def one_run(self, name, setup, env, fd, held=False):
        """A fresh folder of the case's name, set up and run with fd closed
        (None: all open), held and sent the break key when held is set;
        gives (exit code, output, error, folder before, folder after)."""
        folder = self.folder(name)
        args = [setup(folder)]
        before = snapshot(folder)
        if held:
            rc, out, err = self.held_run(folder, args, env, fd)
        else:
            rc, out, err = self.run_all(folder, args, env=env, preexec=closing(fd))
        return rc, out, err, before, snapshot(folder, before)

    def compare_closed(self, fails, name, setup, env, held, rc, out, err, after):
        """The case run with each standard descriptor closed ends as the run
        with all open did (rc, out, err, after)."""
        for fd, stream in STREAMS.items():
            got_rc, got_out, got_err, _, got_after = self.one_run(name, setup, env, fd, held)
            fails.check(got_rc == rc,
                        "%s closed: exit %s, not %d: %r" % (stream, got_rc, rc, got_out[-300:]))
            fails.check(got_out == (b"" if fd == 1 else out),
                        "%s closed: standard output %r, not %r" % (stream, got_out[-300:], out[-300:]))
            fails.check(got_err == (b"" if fd == 2 else err),
                        "%s closed: standard error %r, not %r" % (stream, got_err, err))
            for entry in sorted(set(after) | set(got_after)):
                fails.check(got_after.get(entry) == after.get(entry),
                            "%s closed: %s is %r, not %r" % (stream, entry, got_after.get(entry),
                                                             after.get(entry)))
        shutil.rmtree(os.path.join(self.root, name), ignore_errors=True)

    def break_body(self, name, setup, hold, shown, repaired, route):
        def body(fails):
            if self.shim is None:
                return "the hold_in_save library is not given, or cannot be preloaded here"
            env = {"LMT_HOLD_AT": hold}
            rc, out, err, before, after = self.one_run(name, setup, env, None, held=True)
            if not fails.check(rc is not None, "all open: the run never came to %s" % hold):
                return None
            fails.check(rc == 255 and out.endswith(b"^C\r\n"), "all open: exit %d: %r" % (rc, out[-300:]))
            bbs.check_stderr(fails, err, rc, expected=b"lmtpatch: interrupted\n")
            fails.check(after[shown][1] == (self.new_record if repaired else bbs.RECORD),
                        "all open: the record is %s" % ("not repaired" if repaired else "changed"))
            fails.check(after[shown][4] == (route == "in place"), "all open: the record was not %s" % route)
            fails.check(set(after) == set(before), "all open: the folder holds %s" % sorted(after))
            self.compare_closed(fails, name, setup, env, True, rc, out, err, after)
            return None

        return body

    def case_body(self, name, setup, call, code, repaired, route):
        def body(fails):
            env = None
            if call is not None:
                if self.fail_shim is None:
                    return "the fail_in_save library is not given, or cannot be preloaded here"
                env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": call[0],
                       "LMT_FAIL_ERRNO": str(call[1])}
            rc, out, err, before, after = self.one_run(name, setup, env, None)
            # The run with every stream open is the measure; it is checked
            # itself first.
            fails.check(rc == code, "all open: exit %d, not %d: %r" % (rc, code, out[-300:]))
            bbs.check_stdout(fails, out, rc, bbs.RECORD_NAME.encode(), bbs.LIMITS_NAME.encode())
            bbs.check_stderr(fails, err, rc)
            if repaired is not None:
                fails.check(after[repaired][1] == self.new_record, "all open: the record is not repaired")
            for entry, facts in after.items():
                if repaired is None or entry not in (repaired, bbs.RECORD_NAME):
                    fails.check(facts[1] == before[entry][1], "all open: %s changed" % entry)
            if route is not None:
                fails.check(after[repaired][4] == (route == "in place"),
                            "all open: the record was not %s" % route)
            fails.check(set(after) == set(before), "all open: the folder holds %s" % sorted(after))
            self.compare_closed(fails, name, setup, env, False, rc, out, err, after)
            return None

        return body


def plan(args, exe, sanitized, root):
    cases = Cases(exe, bbs.preloadable(args.shim, sanitized), bbs.preloadable(args.fail_shim, sanitized), root)
    rows = [(title, None, cases.case_body("case-%d" % at, setup, call, code, repaired, route))
            for at, (title, setup, call, code, repaired, route) in enumerate(CASES)]
    rows += [(title, None, cases.break_body("break-%d" % at, setup, hold, shown, repaired, route))
             for at, (title, setup, hold, shown, repaired, route) in enumerate(BREAK_CASES)]
    return bbs.Plan(("clean run", cases.clean), rows, ready=lambda: cases.new_record is not None)


if __name__ == "__main__":
    sys.exit(bbs.main(__doc__, "closed standard files", "lmt-closed-", plan, libraries=("shim", "fail_shim")))
