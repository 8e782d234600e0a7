#!/usr/bin/env python3
"""The console's colours on a terminal, and none when output is redirected.

The title and notice are bright white (palette colour 15), everything after
them light grey (7); only the foreground is set, and the terminal is reset
when the run ends. NO_COLOR (set to anything, even empty) and TERM=dumb turn
the colours off on a terminal too. Each run is made twice, once on a pseudo-terminal and once
with standard output going to a pipe: the pipe must carry the plain text of
the case's expectations, and the terminal the same text with exactly three
escape sequences placed into it. The line a failed run writes on standard
error, the same terminal, comes after the reset, in the terminal's own
colours.
"""

import os
import pty
import select
import subprocess
import tty
import unittest

import run_cases
import support

BRIGHT_WHITE = b"\x1b[97m"
LIGHT_GREY = b"\x1b[37m"
RESET = b"\x1b[0m"
TIMEOUT = 20.0


def run_on_terminal(argv, cwd, env=None):
    """Runs argv with a pseudo-terminal as its standard input, output and
    error and returns every byte it wrote there, and its exit code."""
    master, slave = pty.openpty()
    tty.setraw(slave)  # no line-end translation: bytes arrive as written
    if env is None:
        # A colour terminal, whatever the shell that started the test has.
        env = {k: v for k, v in run_cases.program_environment().items() if k != "NO_COLOR"}
        env["TERM"] = "xterm"
    proc = subprocess.Popen(argv, cwd=cwd, stdin=slave, stdout=slave, stderr=slave, env=env)
    os.close(slave)
    chunks = []
    try:
        while True:
            ready, _, _ = select.select([master], [], [], TIMEOUT)
            if not ready:
                proc.kill()
                raise AssertionError("the program wrote nothing for too long")
            try:
                data = os.read(master, 4096)
            except OSError:  # the terminal's other side has closed
                break
            if not data:
                break
            chunks.append(data)
    finally:
        os.close(master)
    return b"".join(chunks), proc.wait(TIMEOUT)


def coloured(plain):
    """The terminal form of a run's plain console text: the first two lines
    in bright white, the rest in light grey, then the reset."""
    lines = plain.splitlines(keepends=True)
    return BRIGHT_WHITE + b"".join(lines[:2]) + LIGHT_GREY + b"".join(lines[2:]) + RESET


class ConsoleColour(unittest.TestCase):
    # A usage screen, a full run with merge lines, and a run ended by the
    # run-time error report (which comes after the console, before the reset).
    CASES = ["usage-no-argument", "full-run", "malformed-number"]

    def test_colours_on_a_terminal_and_plain_text_when_redirected(self):
        for name in self.CASES:
            with self.subTest(case=name):
                case = support.case(name)
                scratch = run_cases.prepare_scratch(case)
                try:
                    redirected = run_cases.run_posix(case, support.EXE, scratch)
                    self.assertNotIn(b"\x1b", redirected.stdout)
                    self.assertEqual(run_cases.check(case, redirected, scratch), [])
                finally:
                    run_cases.remove_scratch(scratch)

                scratch = run_cases.prepare_scratch(case)
                try:
                    argv = [support.EXE] + run_cases.split_tail(run_cases.expand(case.args, scratch, "/"))
                    shown, code = run_on_terminal(argv, scratch)
                finally:
                    run_cases.remove_scratch(scratch)
                self.assertEqual(code, case.exit_code)
                # The redirected run matched the case's expectations; on the
                # terminal they must come back with the colours put in.
                plain = run_cases.expand(case.console + case.report, scratch, "/")
                after = run_cases.expand(case.stderr, scratch, "/")
                self.assertEqual(shown, coloured(plain) + after)


    def test_no_colours_when_asked_for_none(self):
        case = support.case("full-run")
        base = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "TERM")}
        for extra in ({"NO_COLOR": "1"}, {"NO_COLOR": ""}, {"TERM": "dumb"}):
            with self.subTest(env=extra):
                scratch = run_cases.prepare_scratch(case)
                try:
                    argv = [support.EXE] + run_cases.split_tail(run_cases.expand(case.args, scratch, "/"))
                    shown, code = run_on_terminal(argv, scratch, {**base, "TERM": "xterm", "LC_ALL": "C", **extra})
                finally:
                    run_cases.remove_scratch(scratch)
                self.assertEqual(code, case.exit_code)
                self.assertEqual(shown, run_cases.expand(case.console, scratch, "/"))


if __name__ == "__main__":
    support.main()
