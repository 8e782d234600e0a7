#!/usr/bin/env python3
"""DAILYLMT.DAT is read while another process holds it.

The limits file is opened read-only with others keeping full access, which
on POSIX takes no lock at all: neither another process that has the file
open for writing, nor one that holds an exclusive flock on it, may block or
fail the run. Each run must give exactly the results of the full-run case.
"""

import fcntl
import os
import subprocess
import sys
import unittest

import run_cases
import support

# A second process that opens the file for writing, takes the lock it is
# given (if any), says so, and holds on until its standard input closes.
HOLDER = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)
lock = sys.argv[2]
if lock != "none":
    fcntl.flock(fd, getattr(fcntl, lock))
print("holding", flush=True)
sys.stdin.read()
"""


def flock_is_refused(path, operation):
    """True when another open of path cannot take the flock right now."""
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.flock(fd, operation | fcntl.LOCK_NB)
    except BlockingIOError:
        return True
    finally:
        os.close(fd)
    return False


class SharedRead(unittest.TestCase):
    HOLDS = [
        ("open for writing", "none", None),
        ("exclusive flock", "LOCK_EX", fcntl.LOCK_SH),
        ("shared flock", "LOCK_SH", fcntl.LOCK_EX),
    ]

    def test_run_is_not_held_up_by_another_process(self):
        case = support.case("full-run")
        for label, lock, refused in self.HOLDS:
            with self.subTest(hold=label):
                scratch = run_cases.prepare_scratch(case)
                limits = os.path.join(scratch, "DAILYLMT.DAT")
                holder = subprocess.Popen(
                    [sys.executable, "-c", HOLDER, limits, lock],
                    stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE,
                )
                try:
                    self.assertEqual(holder.stdout.readline(), b"holding\n")
                    if refused is not None:
                        # The hold is real: a lock that conflicts with it is refused.
                        self.assertTrue(flock_is_refused(limits, refused))
                    result = run_cases.run_posix(case, support.EXE, scratch, timeout=10)
                    self.assertEqual(run_cases.check(case, result, scratch), [])
                finally:
                    holder.stdin.close()
                    holder.wait(10)
                    holder.stdout.close()
                    run_cases.remove_scratch(scratch)


if __name__ == "__main__":
    support.main()
