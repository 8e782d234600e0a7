#!/usr/bin/env python3
"""SIGINT plays the break key: the run ends where it waits, with "^C" and
CR LF, exit code 255 and "lmtpatch: interrupted" on standard error, and the
record is not rewritten.

To make the moment certain, DAILYLMT.DAT is a FIFO: after the program has
written its "LmtPatch Searching:" line it waits in the open of the FIFO until
a writer comes. The test waits until the process sleeps there and sends
SIGINT; no writer ever comes. The run must end right there, before any other
console line.
"""

import os
import signal
import subprocess
import time
import unittest

import child_signals
import run_cases
import support

TIMEOUT = 10.0


def process_state(pid):
    """The scheduler state letter of a process ("S" while it sleeps in a
    system call), from /proc."""
    with open(f"/proc/{pid}/stat", "rb") as f:
        stat = f.read()
    return stat[stat.rindex(b")") + 2 : stat.rindex(b")") + 3].decode()


def wait_until_sleeping(pid):
    deadline = time.monotonic() + TIMEOUT
    while process_state(pid) != "S":
        if time.monotonic() > deadline:
            raise AssertionError("the program never waited for DAILYLMT.DAT")
        time.sleep(0.01)


@unittest.skipUnless(os.path.exists(f"/proc/{os.getpid()}/stat"), "needs /proc to see the program wait")
class BreakKey(unittest.TestCase):
    def test_interrupt_while_waiting_for_the_limits_file(self):
        case = support.case("full-run")
        scratch = run_cases.prepare_scratch(case)
        try:
            limits = os.path.join(scratch, "DAILYLMT.DAT")
            os.remove(limits)
            os.mkfifo(limits)

            proc = subprocess.Popen(
                [support.EXE, "SFDOORS.DAT"],
                cwd=scratch,
                stdin=run_cases.EMPTY_INPUT,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                preexec_fn=child_signals.with_default_signals(),
            )
            try:
                shown = b""
                while not shown.endswith(b"DAILYLMT.DAT\r\n"):
                    line = proc.stdout.readline()
                    self.assertTrue(line, "the run ended before it looked for DAILYLMT.DAT")
                    shown += line
                wait_until_sleeping(proc.pid)
                os.kill(proc.pid, signal.SIGINT)

                shown += proc.stdout.read()
                code = proc.wait(TIMEOUT)
                said = proc.stderr.read()
            finally:
                if proc.poll() is None:
                    proc.kill()
                proc.stdout.close()
                proc.stderr.close()

            # The console up to the "Searching" line is the full-run case's.
            expected = run_cases.expand(case.console, scratch, "/")
            searching = expected.index(b"LmtPatch Searching:")
            upto = expected.index(b"\r\n", searching) + 2
            self.assertEqual(shown, expected[:upto] + b"^C\r\n")
            self.assertEqual(code, 255)
            self.assertEqual(said, b"lmtpatch: interrupted\n")

            files = run_cases.snapshot(scratch)
            del files["DAILYLMT.DAT"]  # the FIFO
            original = run_cases.snapshot(case.in_dir)
            del original["DAILYLMT.DAT"]
            self.assertEqual(files, original)
        finally:
            run_cases.remove_scratch(scratch)


if __name__ == "__main__":
    support.main()
