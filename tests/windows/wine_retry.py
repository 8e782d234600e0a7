#!/usr/bin/env python3
"""The tests' emulator for the Windows programs: runs LOADER PROGRAM ARGS...
as they are, and starts them again when Wine failed to start the process at
all (see wine_support), at most wine_support.START_ATTEMPTS times in all.

Standard input and output are the program's own; standard error is passed
through as it comes and watched for Wine's start-failure message, which needs
Wine's "err" channel for virtual memory (wine_support.DEBUG_CHANNELS). Any
other ending, a failing test included, is the run's result at once.

    wine_retry.py LOADER PROGRAM [ARG...]
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine_support  # noqa: E402

# A start failure is said within the first bytes on standard error.
WATCHED_BYTES = 4096


def run_once(argv, env):
    """Runs argv, copying its standard error through. Returns the exit code
    and the first WATCHED_BYTES of standard error."""
    proc = subprocess.Popen(argv, env=env, stderr=subprocess.PIPE)
    seen = b""
    out = sys.stderr.buffer
    while True:
        data = os.read(proc.stderr.fileno(), 65536)
        if not data:
            break
        if len(seen) < WATCHED_BYTES:
            seen += data[: WATCHED_BYTES - len(seen)]
        out.write(data)
        out.flush()
    proc.stderr.close()
    return proc.wait(), seen


def main(argv):
    if len(argv) < 2:
        print("usage: wine_retry.py LOADER PROGRAM [ARG...]", file=sys.stderr)
        return 2
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", wine_support.DEBUG_CHANNELS)
    for attempt in range(wine_support.START_ATTEMPTS):
        code, seen = run_once(argv, env)
        if attempt + 1 < wine_support.START_ATTEMPTS and wine_support.is_start_failure(code, seen):
            wine_support.note_retry(argv)
            continue
        break
    if code < 0:
        # Ended by a signal: end the same way, so that the test runner sees it.
        os.kill(os.getpid(), -code)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
