#!/usr/bin/env python3
"""The line a failed run writes on standard error names the record as the
command line gave it, on one line whatever the name holds: a control
character stands as "?", and a name of more than 4096 bytes is cut there,
"..." after it. Standard output is the run's console as ever. The system's
texts are the C locale's whatever locale the environment names: a German
one, made for the test, changes neither stream."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import run_cases
import support


class Diagnostics(unittest.TestCase):
    def setUp(self):
        self.scratch = os.path.realpath(tempfile.mkdtemp(prefix="lmt-diagnostics-"))
        self.addCleanup(shutil.rmtree, self.scratch)
        with open(os.path.join(self.scratch, "FILE"), "wb") as f:
            f.write(b"not a folder\r\n")

    def test_the_name_as_given_on_one_line(self):
        long_name = "L" * 5000
        rows = [
            ("a\nb\tc\x7fd", b"a?b?c?d: no such file or directory"),
            ("X", b"X: no such file or directory"),
            ("FILE/SFDOORS.DAT", b"FILE/SFDOORS.DAT: not a directory"),
            (long_name, b"L" * 4096 + b"...: the path is longer than 255 characters"),
            ("M" * 4096, b"M" * 4096 + b": the path is longer than 255 characters"),
        ]
        for name, said in rows:
            with self.subTest(name=name[:20]):
                done = subprocess.run([support.EXE, name], cwd=self.scratch, stdin=run_cases.EMPTY_INPUT,
                                      capture_output=True, timeout=20, env=run_cases.program_environment())
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stdout.endswith(b'".\r\n') and b'Unable to load "' in done.stdout,
                                done.stdout[-200:])
                self.assertEqual(done.stderr, b"lmtpatch: " + said + b"\n")
                self.assertEqual(sorted(os.listdir(self.scratch)), ["FILE"])

    def test_the_runs_own_check_names_the_record_as_given(self):
        # The malformed-number case's record under a name of one letter.
        case = support.case("malformed-number")
        shutil.copy(os.path.join(case.in_dir, "SFDOORS.DAT"), os.path.join(self.scratch, "X"))
        shutil.copy(os.path.join(case.in_dir, "DAILYLMT.DAT"), self.scratch)
        done = subprocess.run([support.EXE, "X"], cwd=self.scratch, stdin=run_cases.EMPTY_INPUT,
                              capture_output=True, timeout=20, env=run_cases.program_environment())
        self.assertEqual(done.returncode, 106)
        self.assertEqual(done.stderr, b"lmtpatch: X: a number line holds a malformed or out-of-range number\n")

    def test_the_system_texts_are_the_c_locales(self):
        locales = os.path.join(self.scratch, "locales")
        os.mkdir(locales)
        made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(locales, "de_DE.UTF-8")],
                              capture_output=True)
        german = dict(run_cases.program_environment(), LOCPATH=locales, LC_ALL="de_DE.UTF-8")
        # A program that takes its locale from the environment says it in
        # German, where the C library has its German texts.
        control = subprocess.run([sys.executable, "-c", "import locale, os; locale.setlocale(locale.LC_ALL, ''); "
                                  "print(os.strerror(2))"], env=german, capture_output=True, text=True)
        if made.returncode != 0 or control.stdout.strip() == os.strerror(2):
            self.skipTest("no German locale or texts here (Debian packages locales and libc-l10n)")
        runs = {}
        for name, env in (("C", run_cases.program_environment()), ("German", german)):
            runs[name] = subprocess.run([support.EXE, "NOSUCH.DAT"], cwd=self.scratch, stdin=run_cases.EMPTY_INPUT,
                                        capture_output=True, timeout=20, env=env)
        self.assertEqual(runs["German"].stderr, b"lmtpatch: NOSUCH.DAT: no such file or directory\n")
        self.assertEqual((runs["German"].returncode, runs["German"].stdout), (runs["C"].returncode, runs["C"].stdout))


if __name__ == "__main__":
    support.main()
