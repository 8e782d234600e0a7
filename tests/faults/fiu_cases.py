#!/usr/bin/env python3
"""System calls of the real program failed under libfiu, and a real full disk.

Each case runs lmtpatch in a scratch BBS folder under fiu-run with one failure
point enabled: always, with a chosen errno, or at random with a probability
and a seed (FIU_PRNG_SEED). Whatever fails, the record is byte for byte the
old one or the new one (the new one when the exit code is 0, and otherwise
only when the failure came after the new file took the record's name), no
temporary file is left, DAILYLMT.DAT is unchanged, standard output ends in
at most one run-time error report carrying the exit code, and standard error
holds one line after a failed run, nothing after one that succeeded.

A point enabled always fails the first call of its kind, so each such case
names the one outcome it must give (ALWAYS): the old record and the exit code
of that failure, reported from the door record's module (0002), with the
failed call's errno in words on standard error, or, only for what the run is
built to survive, the new record and 0. The calls libfiu cannot single out (the new file's fsync and
close, the folder's flush after the rename) are failed by the preloaded
fail_in_save library, each with its own outcome (SINGLED_OUT).

The write points also fail the console's own writes to standard output, so
for them a missing console line or report is no fault; a report that is
there must still be right. A full disk is a tiny tmpfs, mounted when the
process may mount one.

Exit status 0 when every case passed (skips included), 1 otherwise, 77 when
fiu-run is missing.
"""

import errno
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs_scratch as bbs  # noqa: E402
import run_cases  # noqa: E402  (bbs_scratch puts tests/e2e on the path)

# The points and the errnos each is failed with when it is enabled always.
POINTS = {
    "posix/io/oc/open": [errno.EIO, errno.EACCES, errno.ENOENT, errno.EMFILE, errno.EROFS,
                         errno.ENOSPC],
    "posix/io/rw/read": [errno.EIO, errno.ENXIO, errno.EACCES],
    "posix/io/rw/write": [errno.EIO, errno.ENOSPC, errno.EDQUOT, errno.EROFS, errno.EPERM],
    "posix/io/rw/write/reduce": [None],
    "posix/io/sync/fsync": [errno.EIO, errno.ENOSPC, errno.EROFS, errno.EINVAL],
    "posix/io/oc/close": [errno.EIO, errno.ENOSPC],
    "posix/io/dir/rename": [errno.EIO, errno.EACCES, errno.ENOSPC, errno.EROFS, errno.EXDEV,
                            errno.EBUSY],
    "posix/io/dir/unlink": [errno.EIO, errno.EACCES],
}
# Points whose failure also silences the console.
CONSOLE_POINTS = ("posix/io/rw/write",)

OLD, NEW = "old", "new"

# What each point gives when it fails always: (exit code, record). The call
# that fails first is named beside it.
ALWAYS = {
    # The record's open, as it is loaded: "Unable to load" whatever the errno.
    ("posix/io/oc/open", errno.EIO): (1, OLD),
    ("posix/io/oc/open", errno.EACCES): (1, OLD),
    ("posix/io/oc/open", errno.ENOENT): (1, OLD),
    ("posix/io/oc/open", errno.EMFILE): (1, OLD),
    ("posix/io/oc/open", errno.EROFS): (1, OLD),
    ("posix/io/oc/open", errno.ENOSPC): (1, OLD),
    # The record's first read, translated as a read.
    ("posix/io/rw/read", errno.EIO): (161, OLD),
    ("posix/io/rw/read", errno.ENXIO): (152, OLD),
    ("posix/io/rw/read", errno.EACCES): (5, OLD),
    # The console's writes fail silently; the first write of the new file
    # fails the save, a full disk or quota as 101.
    ("posix/io/rw/write", errno.EIO): (160, OLD),
    ("posix/io/rw/write", errno.ENOSPC): (101, OLD),
    ("posix/io/rw/write", errno.EDQUOT): (101, OLD),
    ("posix/io/rw/write", errno.EROFS): (150, OLD),
    ("posix/io/rw/write", errno.EPERM): (5, OLD),
    # Survived: every write comes back short, and the rest is written again.
    ("posix/io/rw/write/reduce", None): (0, NEW),
    # The new file's first fsync, before any name changes.
    ("posix/io/sync/fsync", errno.EIO): (160, OLD),
    ("posix/io/sync/fsync", errno.ENOSPC): (101, OLD),
    ("posix/io/sync/fsync", errno.EROFS): (150, OLD),
    ("posix/io/sync/fsync", errno.EINVAL): (162, OLD),
    # The loaded record's close, once it is read: a close is translated as
    # a write, but only the new file's close is a full disk (101).
    ("posix/io/oc/close", errno.EIO): (160, OLD),
    ("posix/io/oc/close", errno.ENOSPC): (162, OLD),
}
# The check that finds the failure of each point's call (tests/check_sites.h):
# the record's read as it is loaded, its close once read, and the save's
# writes and syncs, which all happen as the new record is committed.
CHECK_OF_POINT = {
    "posix/io/rw/read": "RecordLineRead",
    "posix/io/oc/close": "RecordLoadClose",
    "posix/io/rw/write": "RecordSaveClose",
    "posix/io/sync/fsync": "RecordSaveClose",
}
# Every call fail_in_save fails here is a step of the commit.
CHECK_OF_SINGLED_OUT = "RecordSaveClose"

# Not called by the program, which puts the new file in place with renameat2
# or renameat and removes files with unlinkat (libfiu wraps only rename and
# unlink): the run repairs the record. fail_in_save fails the renames in the
# save tests.
NOT_CALLED = ("posix/io/dir/rename", "posix/io/dir/unlink")

# The calls the save makes after the record's name has gone to the new file
# (its second fsync and its close): failed at random, they may end the run
# with its error and the new record, which then is a new file.
AFTER_EXCHANGE = ("posix/io/sync/fsync", "posix/io/oc/close")

# Survived by design: an interrupted read or write is taken up again, so at
# any probability the run repairs the record.
INTERRUPTED = ("posix/io/rw/read", "posix/io/rw/write")

# Calls failed by fail_in_save: (LMT_FAIL_CALL, errno, exit code, record).
SINGLED_OUT = [
    # The new file's first fsync fails the save before any name changes:
    # the old record stays.
    ("fsync-new", errno.EIO, 160, OLD),
    ("fsync-new", errno.ENOSPC, 101, OLD),
    # The new file is synced again and closed once it stands under the
    # record's name, so that a file system that keeps nothing of a file
    # with no name has its data: a failure there is the run's error, with
    # the new record already in place.
    ("fsync-placed", errno.EIO, 160, NEW),
    ("fsync-placed", errno.ENOSPC, 101, NEW),
    ("close-new", errno.EIO, 160, NEW),
    ("close-new", errno.ENOSPC, 101, NEW),
    # Survived: a close interrupted by a signal has closed the file all the
    # same, and a folder that cannot be flushed after the rename leaves the
    # repair made.
    ("close-new", errno.EINTR, 0, NEW),
    ("fsync-folder", errno.EIO, 0, NEW),
    ("fsync-folder", errno.EROFS, 0, NEW),
]

PROBABILITIES = (0.05, 0.2, 0.5)
SEEDS = (1, 2, 3, 4)

# Several points at once, all with EIO. The unlink point is left out: when
# both the rename and the removal of the new file fail, the new file stays,
# and no program can help that.
COMBINED = ("posix/io/oc/open", "posix/io/rw/read", "posix/io/rw/write", "posix/io/sync/fsync",
            "posix/io/oc/close", "posix/io/dir/rename")
COMBINED_PROBABILITIES = (0.02, 0.05, 0.1)
COMBINED_SEEDS = tuple(range(1, 11))


def available_points():
    """The points this libfiu knows; write/reduce is missing from old ones."""
    library = "/usr/lib/fiu/fiu_posix_preload.so"
    try:
        data = open(library, "rb").read()
    except OSError:
        return set(POINTS)
    return {point for point in POINTS if point.encode() + b"\0" in data}


class Runner:
    def __init__(self, exe, root):
        self.exe = exe
        self.root = root
        self.new_record = None
        self.runs = 0

    def learn_new_record(self, fails):
        folder = bbs.make_bbs(self.root, name="clean")
        rc, out = bbs.run(self.exe, [bbs.RECORD_NAME], folder)
        fails.check(rc == 0, "clean run exit %d: %r" % (rc, out[-200:]))
        self.new_record = bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME))
        fails.check(self.new_record != bbs.RECORD, "the clean run left the record as it was")

    def faulted(self, fails, commands, env=None, codes=None, whole=True, outcome=None,
                prefix=None, late=False, error=None, site=None):
        """One run under the given fiu commands (or under prefix and env
        alone); outcome, when given, is the (exit code, record) it must end
        in, and error the errno the failed call's line on standard error
        names. late: the failures may fall after the record's name has gone
        to the new file, so a failed run may leave the new record as a new
        file. site names the check that must report the failure."""
        folder = bbs.make_bbs(self.root, name="run")
        before = os.stat(os.path.join(folder, bbs.RECORD_NAME)).st_ino
        if prefix is None:
            prefix = ["fiu-run", "-x", "-f", ""]
            for command in commands:
                prefix += ["-c", command]
        rc, out, err = bbs.run_all(self.exe, [bbs.RECORD_NAME], folder, prefix=prefix, env=env)
        self.runs += 1
        record = bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME))
        is_old = record == bbs.RECORD
        is_new = record == self.new_record
        fails.check(is_old or is_new, "the record is neither the old nor the new one")
        replaced = os.stat(os.path.join(folder, bbs.RECORD_NAME)).st_ino != before
        failed_late = late and rc != 0 and is_new and replaced
        fails.check((rc == 0) == is_new or failed_late, "exit %d but the record is the %s one"
                    % (rc, "new" if is_new else "old"))
        bbs.check_folder(fails, folder, [bbs.RECORD_NAME, bbs.LIMITS_NAME])
        shown = folder.encode()
        bbs.check_stdout(fails, out, rc, shown + b"/" + bbs.RECORD_NAME.encode(),
                         shown + b"/" + bbs.LIMITS_NAME.encode(), whole=whole)
        expected = None
        if whole and outcome is not None and outcome[0] != 0 and error is not None:
            expected = bbs.said(bbs.SYSTEM_TEXTS[error])
        bbs.check_stderr(fails, err, rc, whole=whole, expected=expected)
        if codes is not None:
            fails.check(rc in codes | {0, 1, 2}, "exit %d for a failure that gives %s"
                        % (rc, sorted(codes)))
        if outcome is not None:
            code, which = outcome
            fails.check(rc == code and (is_new if which == NEW else is_old),
                        "exit %d with the %s record; this fault gives %d with the %s record"
                        % (rc, "new" if is_new else "old" if is_old else "other", code, which))
            if code not in (0, 1, 2) and whole:
                # Every such failure is one of the record's: its load or its
                # save, both in the door record's module, at the check site.
                report = b"Runtime error %03d at %s.\r\n" % (code, run_cases.site_location(site).encode())
                fails.check(out.endswith(report), "no report %r: %r" % (report, out[-200:]))


def full_disk_case(runner):
    """A tmpfs too full to take the new record: 101, the old record intact."""

    def body(fails):
        if os.geteuid() != 0:
            return "mounting a tmpfs needs root"
        mount_point = os.path.join(runner.root, "tiny")
        os.makedirs(mount_point)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k,mode=0755", "tmpfs",
                                  mount_point], stderr=subprocess.PIPE)
        if mounted.returncode != 0:
            return "cannot mount a tmpfs here: %s" % mounted.stderr.decode().strip()
        try:
            folder = bbs.make_bbs(mount_point)
            filler = os.path.join(folder, "FILLER")
            fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o644)
            try:
                while True:
                    os.write(fd, b"\0" * 512)
            except OSError as exc:
                fails.check(exc.errno == errno.ENOSPC, "filling the disk: %s" % exc)
            finally:
                os.close(fd)
            rc, out, err = bbs.run_all(runner.exe, [bbs.RECORD_NAME], folder)
            runner.runs += 1
            fails.check(rc == 101, "exit %d on a full disk: %r" % (rc, out[-200:]))
            bbs.check_stderr(fails, err, rc, expected=bbs.said(bbs.SYSTEM_TEXTS[errno.ENOSPC]))
            fails.check(out.endswith(bbs.report(101, "RecordSaveClose")), "no report 101: %r" % out[-200:])
            fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == bbs.RECORD,
                        "the record changed on a full disk")
            bbs.check_folder(fails, folder, [bbs.RECORD_NAME, bbs.LIMITS_NAME, "FILLER"])
        finally:
            subprocess.run(["umount", mount_point])
        return None

    return body


def limits_read_case(runner, shim):
    """A read of DAILYLMT.DAT fails (fail_in_save, EIO): 161, the record old,
    and standard error names the limits file's path as the console shows
    it, not the record."""

    def body(fails):
        folder = bbs.make_bbs(runner.root, name="limits-read")
        env = {"LD_PRELOAD": shim, "LMT_FAIL_CALL": "read-limits", "LMT_FAIL_ERRNO": str(errno.EIO)}
        rc, out, err = bbs.run_all(runner.exe, [bbs.RECORD_NAME], folder, env=env)
        runner.runs += 1
        # The file's first read fails: the merge's check of the file's end finds it.
        report = b"Runtime error 161 at %s.\r\n" % run_cases.site_location("LimitsAtEnd").encode()
        fails.check(rc == 161 and out.endswith(report), "exit %d: %r" % (rc, out[-200:]))
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == bbs.RECORD, "the record changed")
        limits = os.fsencode(os.path.join(folder, bbs.LIMITS_NAME))
        bbs.check_stderr(fails, err, rc, expected=b"lmtpatch: %s: %s\n"
                         % (limits, bbs.SYSTEM_TEXTS[errno.EIO].encode()))
        bbs.check_folder(fails, folder, [bbs.RECORD_NAME, bbs.LIMITS_NAME])
        return None

    return body


def preload_refused(exe):
    """The dynamic loader's complaint when fiu-run's libraries cannot be
    loaded into the program, as into a program built for another
    architecture than the machine's libfiu; None when they load. Without
    them a run under fiu-run fails nothing, and every case would only show
    that."""
    done = subprocess.run(["fiu-run", "-x", exe, "--version"], stdin=bbs.EMPTY_INPUT,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    for line in done.stderr.decode(errors="replace").splitlines():
        if "cannot be preloaded" in line:
            return line.strip()
    return None


def plan(args, exe, sanitized, root):
    if bbs.tool_missing("fiu-run"):
        return "fiu-run is not installed (Debian packages fiu-utils and libfiu0)"
    if sanitized:
        # libfiu's preloaded wrappers and the sanitizer's interceptors
        # do not mix: every run would crash in the wrappers.
        return "%s is built with AddressSanitizer, which libfiu cannot wrap" % os.path.abspath(args.exe)
    runner = Runner(exe, root)
    cases = []

    def case(title, body):
        cases.append((title, None, body))

    # A libfiu that cannot be preloaded into the program fails nothing: its
    # cases are one skip, and the cases of the fail_in_save library (built
    # with the program) and of the full disk run all the same.
    refused = preload_refused(exe)
    not_loaded = []

    def fiu_case(title, body):
        if refused is None:
            case(title, body)
        else:
            not_loaded.append(title)

    points = available_points()
    for point in sorted(set(POINTS) - points):
        print("SKIP %s: not in this libfiu" % point)
    tried = []
    for point in sorted(points):
        if refused is None:
            tried.append(point)
        whole = point not in CONSOLE_POINTS
        for err in POINTS[point]:
            command = "enable name=%s" % point
            codes = None
            if err is not None:
                command += ",failinfo=%d" % err
                codes = bbs.dos_codes(err)
            outcome = (0, NEW) if point in NOT_CALLED else ALWAYS[(point, err)]
            fiu_case("%s errno %s" % (point, err),
                     lambda fails, c=command, k=codes, w=whole, o=outcome, e=err, t=CHECK_OF_POINT.get(point):
                     runner.faulted(fails, [c], codes=k, whole=w, outcome=o, error=e, site=t))
        for probability in PROBABILITIES:
            for seed in SEEDS:
                command = "enable_random name=%s,probability=%s" % (point, probability)
                fiu_case("%s p=%s seed %d" % (point, probability, seed),
                         lambda fails, c=command, s=seed, w=whole, late=point in AFTER_EXCHANGE:
                         runner.faulted(fails, [c], env={"FIU_PRNG_SEED": str(s)}, whole=w, late=late))
    for point in INTERRUPTED:
        for seed in SEEDS:
            command = "enable_random name=%s,probability=0.5,failinfo=%d" % (point, errno.EINTR)
            fiu_case("%s EINTR p=0.5 seed %d" % (point, seed),
                     lambda fails, c=command, s=seed:
                     runner.faulted(fails, [c], env={"FIU_PRNG_SEED": str(s)}, outcome=(0, NEW)))
    for call, err, code, which in SINGLED_OUT:
        if args.fail_shim is None:
            print("SKIP %s: no fail_in_save library given (--fail-shim)" % call)
            break
        env = {"LD_PRELOAD": os.path.abspath(args.fail_shim), "LMT_FAIL_CALL": call,
               "LMT_FAIL_ERRNO": str(err)}
        case("%s %s" % (call, errno.errorcode[err]),
             lambda fails, e=env, o=(code, which), n=err:
             runner.faulted(fails, [], env=e, outcome=o, prefix=[], late=o[1] == NEW, error=n,
                            site=CHECK_OF_SINGLED_OUT))
    if args.fail_shim is not None:
        case("read of DAILYLMT.DAT EIO", limits_read_case(runner, os.path.abspath(args.fail_shim)))
    for probability in COMBINED_PROBABILITIES:
        for seed in COMBINED_SEEDS:
            commands = ["enable_random name=%s,probability=%s,failinfo=%d"
                        % (point, probability, errno.EIO) for point in COMBINED if point in points]
            fiu_case("combined p=%s seed %d" % (probability, seed),
                     lambda fails, c=commands, s=seed:
                     runner.faulted(fails, c, env={"FIU_PRNG_SEED": str(s)}, whole=False, late=True))
    case("full disk (tmpfs)", full_disk_case(runner))
    if not_loaded:
        reason = "libfiu cannot be preloaded into %s: %s" % (os.path.abspath(args.exe), refused)
        case("the %d libfiu cases" % len(not_loaded), lambda fails: reason)

    def closing(ran):
        print("fiu points tried: %s" % ", ".join(tried))
        print("fiu runs: %d under faults, in the %d cases beside the clean run" % (runner.runs, ran))

    return bbs.Plan(("clean run", runner.learn_new_record), cases,
                    ready=lambda: runner.new_record is not None, closing=closing)


if __name__ == "__main__":
    sys.exit(bbs.main(__doc__, "fiu", "lmt-fiu-", plan, libraries=("fail_shim",)))
