#!/usr/bin/env python3
"""Runs of the Windows program on one record at once, under Wine.

- A lock held on the record by another run (tests/windows/lock_record.cpp,
  which takes the lock a run takes): the run waits for it at most about
  5 seconds and then fails with 5, the record as it was and no new file
  beside it; a lock given up while the run waits lets the run repair the
  record.
- Four runs at once, a few rounds, on a record with two hard links (written
  in place) and on a plain one (which each run replaces, so that a run that
  waited finds the new file under the name): every round ends with the
  record exactly as one run leaves it, and every run ends with 0 or 5.

Nothing here waits on a clock to hold a run: the lock holds it, and the
holder gives the lock up only once the run has shown its banner, which
comes just before the load, and not yet the "Checking" line, which comes
after it.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import run_cases  # noqa: E402
import wine_support  # noqa: E402

OPTIONS = None
TIMEOUT = 60.0
# How long a run waits for a lock another run holds.
LOCK_WAIT_SECONDS = 5.0
# What a run that gave up on the lock may take beyond the wait: starting
# under Wine, reading DAILYLMT.DAT, the report.
LOCK_SLACK_SECONDS = 25.0
RUNS_AT_ONCE = 4
ROUNDS = 3
RECORD = "SFDOORS.DAT"


def case():
    return run_cases.Case(os.path.join(run_cases.DEFAULT_CASES, "full-run"), "windows")


def repaired_record():
    with open(os.path.join(case().out_dir, RECORD), "rb") as f:
        return f.read()


def original_record():
    with open(os.path.join(case().in_dir, RECORD), "rb") as f:
        return f.read()


def program(work):
    return [OPTIONS.loader, wine_support.windows_path(OPTIONS.exe), RECORD]


class LockHolder:
    """lock_record.exe holding the lock on path until released."""

    def __init__(self, path):
        argv = [OPTIONS.loader, wine_support.windows_path(OPTIONS.lock_record), wine_support.windows_path(path)]
        for attempt in range(wine_support.START_ATTEMPTS):
            self.proc = subprocess.Popen(
                argv,
                env=wine_support.environment(),
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
            )
            line = self.proc.stdout.readline()
            if line.strip() == b"locked":
                return
            self.proc.wait(TIMEOUT)
            error = self.proc.stderr.read()
            if not wine_support.is_start_failure(self.proc.returncode, error):
                raise AssertionError("lock_record: exit %d: %r" % (self.proc.returncode, error))
            wine_support.note_retry(argv)
        raise AssertionError("lock_record never started")

    def release(self):
        if self.proc.poll() is None:
            self.proc.stdin.write(b"\n")
            self.proc.stdin.close()
        self.proc.wait(TIMEOUT)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode


class WineTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="lmt-wine-concurrent-")
        self.addCleanup(run_cases.remove_scratch, self.base)

    def scratch(self):
        return run_cases.prepare_scratch(case(), parent=self.base)

    def run_program(self, work):
        return wine_support.run(program(work), work, wine_support.environment(), TIMEOUT, terminal=False)


class LockHeldElsewhere(WineTest):
    def test_a_lock_held_past_the_wait_gives_5_and_leaves_the_record(self):
        work = self.scratch()
        before = run_cases.snapshot(work)
        holder = LockHolder(os.path.join(work, RECORD))
        try:
            started = time.monotonic()
            done = self.run_program(work)
            took = time.monotonic() - started
        finally:
            holder.release()
        self.assertEqual(done.exit_code, 5, done.stdout[-300:])
        # Found as the save begins, by the check after it.
        report = b"Runtime error 005 at %s.\r\n" % run_cases.site_location("RecordSaveOpen").encode()
        self.assertTrue(done.stdout.endswith(report), done.stdout[-300:])
        self.assertGreaterEqual(took, LOCK_WAIT_SECONDS - 0.1, "gave up before the wait was over")
        self.assertLess(took, LOCK_WAIT_SECONDS + LOCK_SLACK_SECONDS, "waited far longer than the bound")
        self.assertEqual(run_cases.snapshot(work), before, "the record as it was, and no new file")

    def test_a_lock_given_up_while_the_run_waits_lets_it_repair(self):
        work = self.scratch()
        record = os.path.join(work, RECORD)
        holder = LockHolder(record)
        try:
            # The banner ends with an empty line; the load follows it, and
            # the "Checking" line only comes once the record is loaded.
            proc, master, done = wine_support.start_until(
                program(work), work, wine_support.environment(), TIMEOUT,
                until=lambda run: b"\r\n\r\n" in run.stdout, terminal=False
            )
            self.assertIsNone(proc.poll(), "the run ended before it loaded the record")
            self.assertNotIn(b"Checking", done.stdout, "the run loaded the record past the lock")
        finally:
            holder.release()
        done = wine_support.collect(proc, master, TIMEOUT, run=done)
        self.assertEqual(done.exit_code, 0, done.stdout[-300:])
        with open(record, "rb") as f:
            self.assertEqual(f.read(), repaired_record())
        self.assertEqual(sorted(os.listdir(work)), ["DAILYLMT.DAT", RECORD])


class RunsAtOnce(WineTest):
    def rounds(self, linked):
        work = self.scratch()
        record = os.path.join(work, RECORD)
        names = ["DAILYLMT.DAT", RECORD]
        if linked:
            os.link(record, os.path.join(work, "OTHER.DAT"))
            names.append("OTHER.DAT")
        for round_number in range(ROUNDS):
            with open(record, "r+b") as f:
                f.write(original_record())
                f.truncate()
            with concurrent.futures.ThreadPoolExecutor(RUNS_AT_ONCE) as pool:
                runs = list(pool.map(lambda _: self.run_program(work), range(RUNS_AT_ONCE)))
            codes = [done.exit_code for done in runs]
            where = "round %d, exits %s" % (round_number + 1, codes)
            self.assertTrue(set(codes) <= {0, 5}, where)
            self.assertIn(0, codes, where)
            with open(record, "rb") as f:
                self.assertEqual(f.read(), repaired_record(), where)
            self.assertEqual(sorted(os.listdir(work)), sorted(names), where)
            if linked:
                self.assertEqual(os.stat(record).st_nlink, 2, "the record keeps its two names")

    def test_a_record_with_two_names(self):
        self.rounds(linked=True)

    def test_a_plain_record(self):
        self.rounds(linked=False)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--lock-record", required=True)
    parser.add_argument("--loader", default=wine_support.WINE64)
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.exe = os.path.abspath(OPTIONS.exe)
    OPTIONS.lock_record = os.path.abspath(OPTIONS.lock_record)
    wine_support.ensure_prefix()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
