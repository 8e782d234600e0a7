#!/usr/bin/env python3
"""System calls of the real program failed under libfiu, and a real full disk.

Each case runs lmtpatch in a scratch BBS folder under fiu-run with one failure
point enabled: always, with a chosen errno, or at random with a probability
and a seed (FIU_PRNG_SEED). Whatever fails, the record is byte for byte the
old one or the new one (the new one exactly when the exit code is 0), no
temporary file is left, DAILYLMT.DAT is unchanged, and standard output ends
in at most one run-time error report carrying the exit code.

The write points also fail the console's own writes to standard output, so
for them a missing console line or report is no fault; a report that is
there must still be right. A full disk is a tiny tmpfs, mounted when the
process may mount one.

Exit status 0 when every case passed (skips included), 1 otherwise, 77 when
fiu-run is missing.
"""

import argparse
import errno
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs_scratch as bbs  # noqa: E402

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

    def faulted(self, fails, commands, env=None, codes=None, whole=True):
        folder = bbs.make_bbs(self.root, name="run")
        prefix = ["fiu-run", "-x", "-f", ""]
        for command in commands:
            prefix += ["-c", command]
        rc, out = bbs.run(self.exe, [bbs.RECORD_NAME], folder, prefix=prefix, env=env)
        self.runs += 1
        record = bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME))
        is_old = record == bbs.RECORD
        is_new = record == self.new_record
        fails.check(is_old or is_new, "the record is neither the old nor the new one")
        fails.check((rc == 0) == is_new, "exit %d but the record is the %s one"
                    % (rc, "new" if is_new else "old"))
        bbs.check_folder(fails, folder, [bbs.RECORD_NAME, bbs.LIMITS_NAME])
        shown = folder.encode()
        bbs.check_stdout(fails, out, rc, shown + b"/" + bbs.RECORD_NAME.encode(),
                         shown + b"/" + bbs.LIMITS_NAME.encode(), whole=whole)
        if codes is not None:
            fails.check(rc in codes | {0, 1, 2}, "exit %d for a failure that gives %s"
                        % (rc, sorted(codes)))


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
            rc, out = bbs.run(runner.exe, [bbs.RECORD_NAME], folder)
            runner.runs += 1
            fails.check(rc == 101, "exit %d on a full disk: %r" % (rc, out[-200:]))
            fails.check(bbs.REPORT.search(out) is not None and out.endswith(b"\r\n")
                        and b"Runtime error 101 at " in out, "no report 101: %r" % out[-200:])
            fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == bbs.RECORD,
                        "the record changed on a full disk")
            bbs.check_folder(fails, folder, [bbs.RECORD_NAME, bbs.LIMITS_NAME, "FILLER"])
        finally:
            subprocess.run(["umount", mount_point])
        return None

    return body


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the lmtpatch program to test")
    args = parser.parse_args()
    bbs.stdout_is_clean()
    if bbs.tool_missing("fiu-run"):
        print("SKIP: fiu-run is not installed (Debian packages fiu-utils and libfiu0)")
        return 77
    exe = os.path.abspath(args.exe)
    with open(exe, "rb") as f:
        if b"__asan_init" in f.read():
            # libfiu's preloaded wrappers and the sanitizer's interceptors
            # do not mix: every run would crash in the wrappers.
            print("SKIP: %s is built with AddressSanitizer, which libfiu cannot wrap" % exe)
            return 77
    root = bbs.scratch_root("lmt-fiu-")
    suite = bbs.Suite("fiu")
    runner = Runner(exe, root)
    try:
        suite.case("clean run", lambda fails: runner.learn_new_record(fails))
        if runner.new_record is None:
            return suite.finish()
        points = available_points()
        for point in sorted(set(POINTS) - points):
            print("SKIP %s: not in this libfiu" % point)
        tried = []
        for point in sorted(points):
            tried.append(point)
            whole = point not in CONSOLE_POINTS
            for err in POINTS[point]:
                command = "enable name=%s" % point
                codes = None
                if err is not None:
                    command += ",failinfo=%d" % err
                    codes = bbs.dos_codes(err)
                suite.case("%s errno %s" % (point, err),
                           lambda fails, c=command, k=codes, w=whole:
                           runner.faulted(fails, [c], codes=k, whole=w))
            for probability in PROBABILITIES:
                for seed in SEEDS:
                    command = "enable_random name=%s,probability=%s" % (point, probability)
                    suite.case("%s p=%s seed %d" % (point, probability, seed),
                               lambda fails, c=command, s=seed, w=whole:
                               runner.faulted(fails, [c], env={"FIU_PRNG_SEED": str(s)}, whole=w))
        for probability in COMBINED_PROBABILITIES:
            for seed in COMBINED_SEEDS:
                commands = ["enable_random name=%s,probability=%s,failinfo=%d"
                            % (point, probability, errno.EIO) for point in COMBINED if point in points]
                suite.case("combined p=%s seed %d" % (probability, seed),
                           lambda fails, c=commands, s=seed:
                           runner.faulted(fails, c, env={"FIU_PRNG_SEED": str(s)}, whole=False))
        suite.case("full disk (tmpfs)", full_disk_case(runner))
        print("fiu points tried: %s" % ", ".join(tried))
        print("fiu runs: %d" % runner.runs)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return suite.finish()


if __name__ == "__main__":
    sys.exit(main())
