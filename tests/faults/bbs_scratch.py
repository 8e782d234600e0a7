"""Scratch BBS folders and checks shared by the system-level fault scripts.

A scratch folder holds a door record and a DAILYLMT.DAT written here, so the
scripts depend on no sample file. The checks are those that every run must
pass whatever went wrong: the record is byte for byte the old one or the new
one, no temporary file is left beside it, standard output ends in at most
one run-time error report whose number is the exit code, and standard error
holds nothing after a run that succeeded and one line "lmtpatch: ..." after
one that failed.

It also holds what every fault script does alike: running the program,
running it as another user, and the command line, case loop and summary of
main().
"""

import argparse
import errno
import functools
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
# The dispositions a test that sends a signal sets for the program it starts.
from child_signals import with_default_signals  # noqa: E402,F401
import emulated  # noqa: E402
from empty_input import EMPTY_INPUT  # noqa: E402
import run_cases  # noqa: E402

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
# A report names the place of one of the checks (tests/check_sites.h).
REPORT = re.compile(rb"Runtime error (\d{3}) at (%s)\.\r\n" % b"|".join(
    sorted(run_cases.site_location(name).encode() for name in run_cases.check_sites())))


def report(code, site):
    """The report of error number code found by the check named site."""
    return b"Runtime error %03d at %s.\r\n" % (code, run_cases.site_location(site).encode())


# The save's two checks: after it begins (a refusal found before anything is
# written) and after its commit (everything the commit finds).
SAVE_CHECKS = ("RecordSaveOpen", "RecordSaveClose")


def ends_with_report(out, code, sites):
    """Whether out ends with the report of code by one of the named checks."""
    return any(out.endswith(report(code, site)) for site in sites)
# The line a failed run writes on standard error.
SAID = re.compile(rb"lmtpatch: [^\n]+\n")
# What that line says of a failed call, by its errno: the C locale's text,
# lower-case.
SYSTEM_TEXTS = {
    errno.EIO: "input/output error", errno.EACCES: "permission denied",
    errno.ENOENT: "no such file or directory", errno.EMFILE: "too many open files",
    errno.EROFS: "read-only file system", errno.ENOSPC: "no space left on device",
    errno.ENXIO: "no such device or address", errno.EDQUOT: "disk quota exceeded",
    errno.EPERM: "operation not permitted", errno.EINVAL: "invalid argument",
    errno.EXDEV: "invalid cross-device link", errno.EFBIG: "file too large",
}
# What it says of a refusal of the program's own.
CHANGED = "the record changed since it was read"
LOCKED = "locked by another program"
WAITING = "waiting for another program's lock"
PATH_TOO_LONG = "the path is longer than 255 characters"
KERNEL_FILE = "a file of a kernel file system"
NOT_AS_WRITTEN = "the disk gave back other bytes than were written"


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


def program_env(env=None):
    """This environment in the C locale, whose system error texts the
    checks of standard error expect, with env over it."""
    full_env = dict(os.environ, LC_ALL="C")
    full_env.update(env or {})
    return full_env


# How long a run of the program that a case waits for may take: one still
# going then is killed and fails its case.
RUN_LIMIT = 30


def ended(proc, timeout=RUN_LIMIT):
    """(standard output, standard error) of a started run once it has ended.
    A run still going after timeout seconds is killed with SIGKILL, which a
    run holding back its signals inside a save cannot hold back, and
    TimeoutExpired fails its case."""
    try:
        return proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise


def waited(proc, timeout=RUN_LIMIT):
    """The exit code of a started run whose output is not read, as ended()
    waits for it."""
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise


def arrived(fd, timeout=RUN_LIMIT):
    """The byte a held run writes on fd once it reaches its hold, or b""
    when it ended first or had not arrived within timeout seconds."""
    readable, _, _ = select.select([fd], [], [], timeout)
    return os.read(fd, 1) if readable else b""


def kill_left_running():
    """Kills with SIGKILL every process this script started that still runs
    (a case's run it never waited for) and reaps it; gives their numbers."""
    me = os.getpid()
    killed = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except (OSError, IndexError):
            continue
        # The state, then the parent's number.
        if int(fields[1]) != me or fields[0] == b"Z":
            continue
        pid = int(entry)
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except OSError:
            pass
        killed.append(pid)
    return killed


def run_all(exe, args, cwd, prefix=(), env=None, timeout=30, preexec=None):
    """Runs the program (after prefix, with env over this environment and
    preexec called in the child before it starts); gives (exit code,
    standard output, standard error). A run still going after timeout
    seconds is killed (SIGKILL) and TimeoutExpired fails its case."""
    done = subprocess.run(list(prefix) + [exe] + list(args), cwd=cwd, env=program_env(env),
                          stdin=EMPTY_INPUT, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, preexec_fn=preexec)
    return done.returncode, done.stdout, done.stderr


def run(exe, args, cwd, prefix=(), env=None, timeout=30, preexec=None):
    """run_all without standard error: (exit code, standard output)."""
    rc, out, _ = run_all(exe, args, cwd, prefix, env, timeout, preexec)
    return rc, out


# The user a case runs the program as when root's rights would hide what it
# checks.
NOBODY = 65534


def as_user(uid):
    """The prefix that runs a program as uid, in its own group alone."""
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]


@functools.lru_cache(maxsize=None)
def other_user_available():
    """Whether this script can run the program as another user: it runs as
    root and setpriv works here."""
    if tool_missing("setpriv") or os.geteuid() != 0:
        return False
    probe = subprocess.run(as_user(NOBODY) + ["true"], stderr=subprocess.DEVNULL)
    return probe.returncode == 0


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


def device_copy(path, system_device):
    """Makes a character device at path with the numbers and the mode of
    system_device, which stat reads without opening it. Gives why no
    device can be had there, or None: mknod is refused (not root), or the
    file system is mounted nodev, where the node opens no device."""
    try:
        system = os.stat(system_device)
    except OSError as exc:
        return "%s: %s" % (system_device, exc.strerror)
    if not stat.S_ISCHR(system.st_mode):
        return "%s is not a character device here" % system_device
    try:
        os.mknod(path, stat.S_IFCHR | 0o600, system.st_rdev)
        os.chmod(path, stat.S_IMODE(system.st_mode))  # whatever the umask took
    except OSError as exc:
        return "mknod %s is refused: %s" % (path, exc.strerror)
    try:
        os.close(os.open(path, os.O_RDONLY | os.O_CLOEXEC))
    except OSError as exc:
        os.remove(path)
        return ("a device made at %s does not open (%s): its file system may be mounted "
                "nodev; set TMPDIR to a folder on one that allows devices"
                % (path, exc.strerror))
    return None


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


def said(why, name=RECORD_NAME, waited=False):
    """Standard error of a run that failed on the record (name, as the
    command line gave it) for why: the line, after the one that says the run
    waited for another program's lock when it did."""
    lines = [WAITING] * waited + [why]
    return b"".join(b"lmtpatch: %s: %s\n" % (os.fsencode(name), text.encode()) for text in lines)


def check_stderr(fails, err, rc, whole=True, expected=None):
    """Standard error is expected, when given; else it is empty after a run
    that succeeded, and one line "lmtpatch: ..." after one that failed. With
    whole=False (the run's own writes may have failed) a failed run's line
    may be missing or cut."""
    if expected is not None:
        fails.check(err == expected, "exit %d with standard error %r, not %r" % (rc, err[-200:], expected))
    elif rc == 0:
        fails.check(err == b"", "exit 0 with standard error %r" % err[-200:])
    elif whole:
        fails.check(SAID.fullmatch(err) is not None,
                    "exit %d with standard error %r, not one line" % (rc, err[-200:]))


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
        left = kill_left_running()
        fails.check(not left, "runs still going after the case, killed: %s" % left)
        # A case that skips its rest after checks that failed has failed:
        # the skip says what was not tried, not that the rest passed.
        if fails.messages:
            self.failed.append(name)
            print("FAIL %s" % name)
            for message in fails.messages:
                print("     %s" % message)
            if skip:
                print("     and then skipped: %s" % skip)
        elif skip:
            self.skipped.append(name)
            print("SKIP %s: %s" % (name, skip))
        else:
            self.passed += 1

    def finish(self):
        print("%s: %d passed, %d failed, %d skipped" % (self.title, self.passed, len(self.failed),
                                                       len(self.skipped)))
        return 1 if self.failed else 0


class Plan:
    """The cases of one fault script, in the order they run. clean is the
    (title, body) of the clean run, which learns the repaired record the
    other cases compare with; ready() says whether it did. cases are
    (title, name, body): name is the method's name, or None where a case is
    no method. closing(ran) prints the script's own figures after them,
    ran counting the cases without the clean run; without it, the line
    "<title> tried: the clean run and N cases, N+1 in all" says how many
    ran, the last figure the sum of the summary's."""

    def __init__(self, clean, cases, ready, closing=None):
        self.clean = clean
        self.cases = cases
        self.ready = ready
        self.closing = closing

    def names(self):
        """Every name --only takes: each case's title, and its method's name."""
        listed = [self.clean[0]]
        for title, name, _ in self.cases:
            listed += [title, name] if name else [title]
        return listed

    def listing(self):
        """The cases, one a line, as an unknown name for --only shows them."""
        lines = [self.clean[0]]
        lines += ["%s: %s" % (name, title) if name else title for title, name, _ in self.cases]
        return "\n".join("  " + line for line in lines)


def method_plan(cases, table):
    """The plan of a script whose cases are methods of one object: its clean
    method, which sets new_record, then the (title, method name) rows of
    table."""
    return Plan(("clean run", cases.clean),
                [(title, method, getattr(cases, method)) for title, method in table],
                ready=lambda: cases.new_record is not None)


LIBRARIES = {
    "shim": "the hold_in_save library, preloaded to hold a run inside its save",
    "fail_shim": "the fail_in_save library, preloaded to fail the save's calls",
}


def main(doc, title, scratch, plan, libraries=(), options=()):
    """The main of a fault script: its command line (--exe, the libraries
    it preloads, --only, and the script's own options: (flag, keywords of
    add_argument) pairs), a scratch root named after scratch holding a copy
    of the program, the clean run and then every case or the one --only
    names, and the summary line "<title>: N passed, N failed, N skipped".
    plan(args, exe, sanitized, root) gives the script's Plan, or the reason
    no case can run here. Gives the exit status: 0 when every case that ran
    passed (skips included), 1 when one failed, 77 when none could run; an
    unknown name for --only ends the script with 2 and the names it takes."""
    parser = argparse.ArgumentParser(description=" ".join(doc.split("\n\n")[0].split()))
    parser.add_argument("--exe", required=True, help="the lmtpatch program to test")
    for library in libraries:
        parser.add_argument("--" + library.replace("_", "-"), help=LIBRARIES[library])
    for flag, keywords in options:
        parser.add_argument(flag, **keywords)
    parser.add_argument("--only", metavar="NAME",
                        help="run the clean run and this case alone: the case's method name, or"
                        " its title as a failure or a skip prints it")
    args = parser.parse_args()
    stdout_is_clean()
    root = scratch_root(scratch)
    preloads = None
    suite = Suite(title)
    try:
        if any(getattr(args, library) for library in libraries):
            preloads = preload_folder()
        for library in libraries:
            if getattr(args, library):
                setattr(args, library, preload_copy(getattr(args, library), preloads))
        exe, sanitized = copied_program(args.exe, root)
        made = plan(args, exe, sanitized, root)
        if isinstance(made, str):
            print("SKIP: %s" % made)
            return 77
        if args.only is not None and args.only not in made.names():
            parser.error("no case is named %r; the cases are:\n%s" % (args.only, made.listing()))
        suite.case(*made.clean)
        if not made.ready():
            return suite.finish()
        ran = 0
        for case_title, name, body in made.cases:
            if args.only in (None, case_title, name):
                suite.case(case_title, body)
                ran += 1
        if made.closing:
            made.closing(ran)
        else:
            print("%s tried: the clean run and %d cases, %d in all" % (title, ran, ran + 1))
    finally:
        remove_scratch(root)
        if preloads is not None:
            shutil.rmtree(preloads, ignore_errors=True)
    return suite.finish()


# LD_PRELOAD is a list split at blanks and colons, so a library named by a
# path that holds one of them would never be loaded.
PRELOAD_SEPARATORS = set(" \t\n:")


def preload_folder():
    """A folder of its own for the libraries a script preloads, on a path
    without blanks or colons: in the temporary folder when its path has
    none, else in the first of /tmp, /var/tmp and /dev/shm whose path has
    none, whatever folder the tree or TMPDIR is in."""
    for parent in (tempfile.gettempdir(), "/tmp", "/var/tmp", "/dev/shm"):
        if os.path.isdir(parent) and not PRELOAD_SEPARATORS & set(os.path.realpath(parent)):
            folder = tempfile.mkdtemp(prefix="lmt-preload-", dir=os.path.realpath(parent))
            os.chmod(folder, 0o755)  # a case run as another user loads from it too
            return folder
    raise SystemExit("no folder whose path holds no blank or colon for the preloaded libraries")


def preload_copy(library, folder):
    """A copy of the library in folder, for LD_PRELOAD."""
    copy = os.path.join(folder, "%d-%s" % (len(os.listdir(folder)), os.path.basename(library)))
    shutil.copy2(library, copy)
    os.chmod(copy, 0o755)
    return copy


def scratch_root(prefix):
    root = tempfile.mkdtemp(prefix=prefix)
    os.chmod(root, 0o755)  # a case run as another user must reach its folder
    return root


def remove_scratch(root):
    """Removes the scratch root whatever a case left in it: folders whose
    mode bars entry, and append-only ones."""
    for folder, dirs, _ in os.walk(root):
        for name in dirs:
            path = os.path.join(folder, name)
            try:
                if not os.path.islink(path):
                    os.chmod(path, 0o755)
            except OSError:
                pass
    if not tool_missing("chattr"):
        subprocess.run(["chattr", "-R", "-a", root], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    shutil.rmtree(root, ignore_errors=True)


def copied_program(exe, root):
    """A copy of the program under test in the scratch root, which a case run
    as another user can reach, and whether it is built with the sanitizers.
    A program built for another architecture is started by a launcher
    beside its copy, which runs it under the emulator."""
    copy = os.path.join(root, "lmtpatch")
    shutil.copy2(exe, copy)
    os.chmod(copy, 0o755)
    with open(exe, "rb") as f:
        sanitized = b"__asan_init" in f.read()
    return emulated.launcher(copy), sanitized


def preloadable(library, sanitized):
    """The library to preload, or None: a preloaded library ahead of the
    sanitizer's runtime stops a sanitized program at its start, so the cases
    that preload one are skipped there."""
    return None if sanitized or not library else os.path.abspath(library)


def tool_missing(name):
    return shutil.which(name) is None


def stdout_is_clean():
    sys.stdout.reconfigure(line_buffering=True)
