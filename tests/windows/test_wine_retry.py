#!/usr/bin/env python3
"""The retry of a start that Wine failed, tried with a stand-in loader: a
script that fails to start the way Wine does a chosen number of times, then
runs and ends with a chosen exit code. Only Wine's own start failure is
retried, a bounded number of times, and each retry is counted; any other
failure is the result at once."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import wine_support  # noqa: E402

WRAPPER = os.path.join(HERE, "wine_retry.py")
FAILED_START = b"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n"

STAND_IN = r"""#!/bin/sh
# Counts its starts in $STAND_IN_STARTS; fails to start $STAND_IN_FAILS times.
n=$(cat "$STAND_IN_STARTS" 2>/dev/null || echo 0)
echo $((n + 1)) >"$STAND_IN_STARTS"
if [ "$n" -lt "$STAND_IN_FAILS" ]; then
  printf '%s\n' "$STAND_IN_MESSAGE" >&2
  exit 1
fi
printf 'ran %s\n' "$*"
printf 'own error output\n' >&2
exit "$STAND_IN_EXIT"
"""


class RetryTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lmt-wine-retry-")
        self.loader = os.path.join(self.dir, "loader")
        with open(self.loader, "w") as f:
            f.write(STAND_IN)
        os.chmod(self.loader, stat.S_IRWXU)
        self.starts = os.path.join(self.dir, "starts")
        self.log = os.path.join(self.dir, "retries")
        # The runners count their retries in the log their own environment names.
        saved = os.environ.get("LMT_WINE_RETRY_LOG")
        os.environ["LMT_WINE_RETRY_LOG"] = self.log
        self.addCleanup(self.restore_log, saved)

    @staticmethod
    def restore_log(saved):
        if saved is None:
            os.environ.pop("LMT_WINE_RETRY_LOG", None)
        else:
            os.environ["LMT_WINE_RETRY_LOG"] = saved

    def tearDown(self):
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def environment(self, fails, exit_code, message=FAILED_START.strip()):
        env = dict(os.environ)
        env.update(
            STAND_IN_STARTS=self.starts,
            STAND_IN_FAILS=str(fails),
            STAND_IN_EXIT=str(exit_code),
            STAND_IN_MESSAGE=message.decode(),
            LMT_WINE_RETRY_LOG=self.log,
        )
        return env

    def counts(self):
        with open(self.starts) as f:
            starts = int(f.read())
        retries = 0
        if os.path.exists(self.log):
            with open(self.log) as f:
                retries = len(f.readlines())
        return starts, retries

    def test_wrapper(self):
        attempts = wine_support.START_ATTEMPTS
        # (failed starts, program's exit code, message) -> (exit code, starts, retries)
        table = [
            (0, 0, FAILED_START, 0, 1, 0),
            (1, 0, FAILED_START, 0, 2, 1),
            (2, 3, FAILED_START, 3, 3, 2),
            # A failing test that happens to exit 1 is not started again.
            (0, 1, FAILED_START, 1, 1, 0),
            # Nor is an exit 1 with any other message.
            (1, 0, b"wine: something else went wrong\n", 1, 1, 0),
            # The retries are bounded; the last failure is the result.
            (attempts + 3, 0, FAILED_START, 1, attempts, attempts - 1),
        ]
        for fails, code, message, want_code, want_starts, want_retries in table:
            with self.subTest(fails=fails, code=code, message=message):
                for name in (self.starts, self.log):
                    if os.path.exists(name):
                        os.remove(name)
                done = subprocess.run(
                    [WRAPPER, self.loader, "PROGRAM.EXE", "a b"],
                    env=self.environment(fails, code, message.strip()),
                    capture_output=True,
                )
                self.assertEqual(done.returncode, want_code, done.stderr)
                self.assertEqual(self.counts(), (want_starts, want_retries))
                if want_code == code:
                    self.assertEqual(done.stdout, b"ran PROGRAM.EXE a b\n")
                    self.assertTrue(done.stderr.endswith(b"own error output\n"), done.stderr)

    def test_runner(self):
        # The runners' own retry: the Run holds the program's output only.
        for fails, code in ((0, 0), (2, 0), (0, 1), (1, 7)):
            with self.subTest(fails=fails, code=code):
                for name in (self.starts, self.log):
                    if os.path.exists(name):
                        os.remove(name)
                done = wine_support.run(
                    [self.loader, "PROGRAM.EXE"], self.dir, self.environment(fails, code), 20, terminal=False
                )
                self.assertEqual(done.exit_code, code)
                self.assertEqual(done.stdout, b"ran PROGRAM.EXE\n")
                self.assertEqual(done.terminal, b"own error output\n")
                self.assertEqual(self.counts(), (fails + 1, fails))

    def test_start_until_on_a_terminal(self):
        # A run held open until its output says so, started again after a
        # failed start; the failure's message does not reach the Run.
        proc, master, done = wine_support.start_until(
            [self.loader, "PROGRAM.EXE"], self.dir, self.environment(1, 0), 20, until=lambda run: b"ran" in run.stdout
        )
        self.assertIn(b"ran PROGRAM.EXE", done.stdout)
        done = wine_support.collect(proc, master, 20, run=done)
        self.assertEqual(done.exit_code, 0)
        self.assertNotIn(b"virtual_alloc_first_teb", done.terminal)
        self.assertEqual(self.counts(), (2, 1))


if __name__ == "__main__":
    unittest.main(verbosity=2)
