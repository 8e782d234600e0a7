"""Scratch BBS folders and checks shared by the system-level fault scripts.

A scratch folder holds a door record and a DAILYLMT.DAT written here, so the
scripts depend on no sample file. The checks are those that every run must
pass whatever went wrong: the record is byte for byte the old one or the new
one, no temporary file is left beside it, and standard output ends in at most
one run-time error report whose number is the exit code.
"""

import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
# The dispositions a test that sends a signal sets for the program it starts.
from child_signals import with_default_signals  # noqa: E402,F401

RECORD_NAME = "SFDOORS.DAT"
LIMITS_NAME = "DAILYLMT.DAT"

# Not in canonical form (blanks, "$19", a Word16 line of -1, words after a
# number), so that a successful save always changes the bytes; longer than
# one 128-byte block, so that reads and writes come in several calls.
RECORD_LINES = [
    "1", "Harbour Lights BBS, a board long enough to fill a buffer", "C:\\SF\\DOORS",
    "Sysop Joe Tanner", "3600", " 2", "1 trailing words are dropped", "86400", "ANSI",
    "C:\\SF\\TEXT", "10", "$19", "10", "3", "1048576", "0", "NEW USER", "Dallas, TX",
    "214-555-0187", "120", "12/23/26", "5", "0", "-1", "0", "1", "-5000", "0", "80", "24",
    "DOOR.SYS", "C:\\SF\\LOGS", "1",
]
RECORD = b"".join(line.encode() + b"\r\n" for line in RECORD_LINES)
LIMITS = b"10,DLPD=3,KB=500\r\n25,DLPD=5,KB=1000\r\n10,KB=-20\r\n"

THANKS = b"Thank you for using Harrowbyte!\r\n"
REPORT = re.compile(rb"Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n")


def make_bbs(parent, record=RECORD, limits=LIMITS, name="bbs"):
    """A fresh folder under parent holding the record and the limits file."""
    folder = os.path.join(parent, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    if record is not None:
        with open(os.path.join(folder, RECORD_NAME), "wb") as f:
            f.write(record)
    if limits is not None:
        with open(os.path.join(folder, LIMITS_NAME), "wb") as f:
            f.write(limits)
    return folder


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run(exe, args, cwd, prefix=(), env=None, timeout=30):
    """Runs the program; gives (exit code, standard output)."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    done = subprocess.run(list(prefix) + [exe] + list(args), cwd=cwd, env=full_env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    return done.returncode, done.stdout


def dos_codes(err):
    """The numbers the program may give for a failing call with this errno:
    the read, write and neutral translations, and 101 for a full disk."""
    table = {
        errno.ENOENT: {2}, errno.ENOTDIR: {3}, errno.ENAMETOOLONG: {3}, errno.ELOOP: {3},
        errno.EMFILE: {4}, errno.ENFILE: {4}, errno.EACCES: {5}, errno.EPERM: {5},
        errno.EISDIR: {5}, errno.EBUSY: {5}, errno.ETXTBSY: {5}, errno.EROFS: {150},
        errno.ENXIO: {152}, errno.ENODEV: {152}, errno.EIO: {160, 161, 162},
        errno.ENOSPC: {101, 162}, errno.EDQUOT: {101, 162},
    }
    return table.get(err, {162})


class Failures:
    """Collects failed checks of one case instead of stopping at the first."""

    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)
        return condition


def check_stdout(fails, out, rc, record_shown, limits_shown, whole=True):
    """Standard output holds the console and at most one report, at its end,
    carrying the exit code; without a report the exit code is one of the
    program's own endings with its console line. With whole=False (the
    console's own writes may have failed) only a report that is present is
    checked."""
    reports = list(REPORT.finditer(out))
    stray = out.count(b"Runtime error") - len(reports)
    fails.check(stray == 0 and len(reports) <= 1, "more than one report, or a garbled one: %r" % out[-200:])
    if reports:
        last = reports[-1]
        fails.check(last.end() == len(out), "text after the report: %r" % out[-200:])
        fails.check(int(last.group(1)) == rc, "report %s but exit %d" % (last.group(1), rc))
        return
    if not whole:
        return
    if rc == 0:
        fails.check(out.endswith(THANKS), "exit 0 without the closing line: %r" % out[-200:])
    elif rc == 1:
        fails.check(b'Unable to load "' + record_shown + b'".\r\n' in out,
                    "exit 1 without the Unable to load line: %r" % out[-200:])
    elif rc == 2:
        fails.check(b'Unable to open "' + limits_shown + b'".\r\n' in out,
                    "exit 2 without the Unable to open line: %r" % out[-200:])
    else:
        fails.check(False, "exit %d without a report: %r" % (rc, out[-200:]))


def check_folder(fails, folder, expected_names, limits=LIMITS):
    """No file appeared or disappeared and DAILYLMT.DAT is unchanged."""
    names = sorted(os.listdir(folder))
    fails.check(names == sorted(expected_names), "folder holds %s" % names)
    limits_path = os.path.join(folder, LIMITS_NAME)
    if limits is not None and os.path.isfile(limits_path):
        fails.check(read_bytes(limits_path) == limits, "DAILYLMT.DAT changed")


class Suite:
    """Runs named cases, prints one line each and a summary."""

    def __init__(self, title):
        self.title = title
        self.passed = 0
        self.failed = []
        self.skipped = []

    def case(self, name, body):
        fails = Failures()
        try:
            skip = body(fails)
        except Exception as exc:  # a harness fault is a failure, not a crash
            fails.check(False, "%s: %s" % (type(exc).__name__, exc))
            skip = None
        if skip:
            self.skipped.append(name)
            print("SKIP %s: %s" % (name, skip))
        elif fails.messages:
            self.failed.append(name)
            print("FAIL %s" % name)
            for message in fails.messages:
                print("     %s" % message)
        else:
            self.passed += 1

    def finish(self):
        print("%s: %d passed, %d failed, %d skipped" % (self.title, self.passed, len(self.failed),
                                                       len(self.skipped)))
        return 1 if self.failed else 0


def scratch_root(prefix):
    root = tempfile.mkdtemp(prefix=prefix)
    os.chmod(root, 0o755)  # a case run as another user must reach its folder
    return root


def copied_program(exe, root):
    """A copy of the program under test in the scratch root, which a case run
    as another user can reach, and whether it is built with the sanitizers."""
    copy = os.path.join(root, "lmtpatch")
    shutil.copy2(exe, copy)
    os.chmod(copy, 0o755)
    with open(exe, "rb") as f:
        sanitized = b"__asan_init" in f.read()
    return copy, sanitized


def preloadable(library, sanitized):
    """The library to preload, or None: a preloaded library ahead of the
    sanitizer's runtime stops a sanitized program at its start, so the cases
    that preload one are skipped there."""
    return None if sanitized or not library else os.path.abspath(library)


def tool_missing(name):
    return shutil.which(name) is None


def stdout_is_clean():
    sys.stdout.reconfigure(line_buffering=True)
