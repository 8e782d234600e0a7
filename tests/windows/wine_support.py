"""Running Windows programs under Wine for the tests: the prefix, Windows
paths of Unix files, the drive that holds a test's folder, and runs on a
pseudo-terminal so that the programs have a console screen.

Under Wine a program has a console only when one of its standard handles is
a terminal. With standard input and standard error on a pseudo-terminal and
standard output a pipe, the console screen is drawn on the terminal and
standard output stays apart in the pipe, as on a real console.

Now and then, more often with many Wine processes at once, Wine fails to
start a process at all: it cannot map the shared user data page at its fixed
address, says so on its "err" channel and exits with 1 before the program's
first instruction. That is no test result, so a run that ended that way is
started again, a bounded number of times, and every such retry is counted in
the file that LMT_WINE_RETRY_LOG names. Any other outcome, a failure
included, is the run's result at once.
"""

import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
import child_signals  # noqa: E402  (the dispositions of a program the tests send signals)

WINE64 = "/usr/lib/wine/wine64"
DRIVE = "d"

# Wine's debug channels for the tests: everything off but the one error that
# tells a failed start (see START_FAILURE).
DEBUG_CHANNELS = "-all,err+virtual"
# What Wine prints, on standard error, when it could not start a process.
START_FAILURE = re.compile(rb"[^\n]*err:virtual:virtual_alloc_first_teb[^\n]*\n?")
# Starts of one run, the first included.
START_ATTEMPTS = 5

# Wide and tall enough that no console line of the program wraps or scrolls
# off the screen.
SCREEN_COLUMNS = 400
SCREEN_ROWS = 200

ANSI_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def windows_path(unix_path):
    """The Z: drive that Wine gives the whole Unix file system."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def environment(extra=None):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", DEBUG_CHANNELS)
    env.update(extra or {})
    return env


def prefix():
    path = os.environ.get("WINEPREFIX")
    if not path:
        raise SystemExit("WINEPREFIX must name the Wine prefix to use")
    return path


def ensure_prefix():
    """Creates the prefix on first use."""
    if not os.path.exists(os.path.join(prefix(), "system.reg")):
        subprocess.run(
            ["wineboot", "-i"], env=environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True
        )


def map_drive(unix_dir, letter=DRIVE):
    """Makes unix_dir the root of drive letter: in the prefix, so that a
    folder WORK in it is LETTER:\\WORK to the program."""
    link = os.path.join(prefix(), "dosdevices", letter + ":")
    if os.path.islink(link) or os.path.exists(link):
        os.remove(link)
    os.symlink(unix_dir, link)


def unmap_drive(letter=DRIVE):
    link = os.path.join(prefix(), "dosdevices", letter + ":")
    if os.path.islink(link):
        os.remove(link)


class Run:
    """What a run on a pseudo-terminal gave: the exit code, standard output
    and what reached the terminal (the drawn screen, escape sequences and
    all)."""

    def __init__(self):
        self.exit_code = None
        self.stdout = b""
        self.terminal = b""
        self.timed_out = False

    def screen_text(self):
        """The terminal's bytes without escape sequences."""
        return ANSI_SEQUENCE.sub(b"", self.terminal)


def open_terminal():
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", SCREEN_ROWS, SCREEN_COLUMNS, 0, 0))
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.ONLCR  # the program's own CR LF arrive as they are
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave


def take_as_controlling_terminal():
    """In the child: a session of its own whose controlling terminal is its
    standard input, so that Ctrl-C typed there interrupts it (with every
    signal at its default action, whatever the tests were started with)."""
    child_signals.default_signals()
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def start(argv, cwd, env, terminal=True):
    """Starts argv with standard output a pipe and, when terminal is true,
    standard input and error on a new pseudo-terminal, its controlling
    terminal. Returns the process and the terminal's master side (None
    without one)."""
    if not terminal:
        proc = subprocess.Popen(
            argv,
            cwd=cwd,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            preexec_fn=child_signals.default_signals,
        )
        return proc, None
    master, slave = open_terminal()
    proc = subprocess.Popen(
        argv,
        cwd=cwd,
        env=env,
        stdin=slave,
        stdout=subprocess.PIPE,
        stderr=slave,
        preexec_fn=take_as_controlling_terminal,
    )
    os.close(slave)
    return proc, master


def collect(proc, master, timeout, run=None, until=None):
    """Reads the process's output until it ends (or, with until, until
    until(run) is true), and returns the Run."""
    run = run or Run()
    streams = {proc.stdout.fileno(): "stdout"}
    if master is not None:
        streams[master] = "terminal"
    elif proc.stderr is not None:
        streams[proc.stderr.fileno()] = "terminal"
    deadline = time.monotonic() + timeout
    live = set(streams)
    while live:
        if until is not None and until(run):
            return run
        if time.monotonic() > deadline:
            proc.kill()
            run.timed_out = True
            break
        ready, _, _ = select.select(list(live), [], [], 0.05)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if not data:
                live.discard(fd)
            elif streams[fd] == "stdout":
                run.stdout += data
            else:
                run.terminal += data
        if not ready and proc.poll() is not None:
            break
    run.exit_code = proc.wait()
    for stream in (proc.stdout, proc.stderr):
        if stream is not None:
            stream.close()
    if master is not None:
        os.close(master)
    return run


def is_start_failure(exit_code, error_output):
    """Whether a process that ended with exit_code and wrote error_output
    never started: Wine's own message, and its exit code 1."""
    return exit_code == 1 and START_FAILURE.search(error_output) is not None


def note_retry(argv):
    """Counts one retried start in the stage's retry log, if it keeps one."""
    log = os.environ.get("LMT_WINE_RETRY_LOG")
    if log:
        with open(log, "a") as f:
            f.write(" ".join(os.path.basename(a) for a in argv[:2]) + "\n")


def without_start_failures(output):
    """The output with Wine's start-failure lines taken out: a process that
    the run started itself (the launcher's child) can fail to start once and
    be started again by it."""
    return START_FAILURE.sub(b"", output)


def run(argv, cwd, env, timeout, terminal=True):
    """Runs argv to its end (see start and collect), starting it again when
    Wine failed to start it."""
    for attempt in range(START_ATTEMPTS):
        proc, master = start(argv, cwd, env, terminal)
        done = collect(proc, master, timeout)
        if attempt + 1 < START_ATTEMPTS and done.stdout == b"" and is_start_failure(done.exit_code, done.terminal):
            note_retry(argv)
            continue
        break
    done.terminal = without_start_failures(done.terminal)
    return done


def start_until(argv, cwd, env, timeout, until, terminal=True):
    """Starts argv and reads its output until until(run) is true, as collect
    does, starting it again when Wine failed to start it. Returns the
    process, the terminal's master side and the Run so far."""
    for attempt in range(START_ATTEMPTS):
        proc, master = start(argv, cwd, env, terminal)
        done = collect(proc, master, timeout, until=until)
        if (
            attempt + 1 < START_ATTEMPTS
            and proc.poll() is not None
            and done.stdout == b""
            and is_start_failure(proc.returncode, done.terminal)
        ):
            # collect has closed the master side and the pipes already.
            note_retry(argv)
            continue
        break
    done.terminal = without_start_failures(done.terminal)
    return proc, master, done
