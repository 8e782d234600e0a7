#!/usr/bin/env python3
"""The break key on a terminal: the real program on a pseudo-terminal that
is its controlling terminal, and Ctrl-C typed on it.

The terminal is set up by the test, whatever the one that started it: no
echo (so the terminal itself shows nothing of the key), no output processing
(bytes arrive as the program writes them), signal keys on with Ctrl-C as the
interrupt key. The program runs in a session of its own with the terminal
as its controlling terminal, so the terminal sends SIGINT to it as to a
foreground job. DAILYLMT.DAT is a FIFO no one writes to, so the run waits in
its open after the "LmtPatch Searching:" line; the key is typed once it
sleeps there.

On a colour terminal the run ends with "^C" and CR LF in the colour of the
text, then the reset to the terminal's own colours, then "lmtpatch:
interrupted" on standard error, in the terminal's colours; with TERM=dumb or
NO_COLOR the same bytes without any escape sequence. Exit code 255, and the
record is not rewritten.
"""

import fcntl
import os
import pty
import select
import subprocess
import termios
import time
import tty
import unittest

import child_signals
import run_cases
import support
from test_break_key import wait_until_sleeping

BRIGHT_WHITE = b"\x1b[97m"
LIGHT_GREY = b"\x1b[37m"
RESET = b"\x1b[0m"
CTRL_C = b"\x03"
TIMEOUT = 10.0


def break_key_terminal(fd):
    """Raw terminal modes, then the interrupt key on: ISIG with VINTR
    Ctrl-C, no echo, no output processing."""
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] = (attrs[3] | termios.ISIG) & ~(termios.ECHO | termios.ECHOCTL | termios.ICANON)
    attrs[6][termios.VINTR] = CTRL_C
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def controlling_terminal():
    """In the child: a session of its own whose controlling terminal is its
    standard input, the pseudo-terminal, so the key's SIGINT reaches it."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def read_until(master, shown, ending):
    """Reads the terminal until what it showed ends with ending."""
    deadline = time.monotonic() + TIMEOUT
    while not shown.endswith(ending):
        ready, _, _ = select.select([master], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            raise AssertionError(f"the terminal never showed {ending!r}: {shown[-200:]!r}")
        shown += os.read(master, 4096)
    return shown


def read_to_end(master):
    chunks = []
    while True:
        ready, _, _ = select.select([master], [], [], TIMEOUT)
        if not ready:
            raise AssertionError("the program wrote nothing for too long")
        try:
            data = os.read(master, 4096)
        except OSError:  # the program's side has closed
            break
        if not data:
            break
        chunks.append(data)
    return b"".join(chunks)


@unittest.skipUnless(os.path.exists(f"/proc/{os.getpid()}/stat"), "needs /proc to see the program wait")
class TerminalBreak(unittest.TestCase):
    def run_broken(self, case, scratch, env):
        limits = os.path.join(scratch, "DAILYLMT.DAT")
        os.remove(limits)
        os.mkfifo(limits)
        master, slave = pty.openpty()
        break_key_terminal(slave)
        proc = subprocess.Popen(
            [support.EXE, "SFDOORS.DAT"],
            cwd=scratch,
            env=env,
            stdin=slave,
            stdout=slave,
            stderr=slave,
            preexec_fn=child_signals.with_default_signals(controlling_terminal),
        )
        os.close(slave)
        try:
            shown = read_until(master, b"", b"DAILYLMT.DAT\r\n")
            wait_until_sleeping(proc.pid)
            os.write(master, CTRL_C)
            shown += read_to_end(master)
            code = proc.wait(TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)
        return shown, code

    def test_ctrl_c_on_the_terminal(self):
        case = support.case("full-run")
        base = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "TERM")}
        # TERM, NO_COLOR, and whether the terminal shows colours.
        for extra, colours in (({"TERM": "xterm"}, True), ({"TERM": "dumb"}, False),
                               ({"TERM": "xterm", "NO_COLOR": ""}, False)):
            with self.subTest(env=extra):
                scratch = run_cases.prepare_scratch(case)
                try:
                    shown, code = self.run_broken(case, scratch, {**base, "LC_ALL": "C", **extra})
                    files = run_cases.snapshot(scratch)
                    # The console up to the "Searching" line is the full-run case's.
                    plain = run_cases.expand(case.console, scratch, "/")
                finally:
                    run_cases.remove_scratch(scratch)
                searching = plain.index(b"LmtPatch Searching:")
                plain = plain[: plain.index(b"\r\n", searching) + 2]
                if colours:
                    lines = plain.splitlines(keepends=True)
                    console = BRIGHT_WHITE + b"".join(lines[:2]) + LIGHT_GREY + b"".join(lines[2:])
                    expected = console + b"^C\r\n" + RESET
                else:
                    expected = plain + b"^C\r\n"
                self.assertEqual(shown, expected + b"lmtpatch: interrupted\n")
                self.assertEqual(code, 255)
                del files["DAILYLMT.DAT"]  # the FIFO
                original = run_cases.snapshot(case.in_dir)
                del original["DAILYLMT.DAT"]
                self.assertEqual(files, original)


if __name__ == "__main__":
    support.main()
