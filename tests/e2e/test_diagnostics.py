#!/usr/bin/env python3
"""The line a failed run writes on standard error names the record as the
command line gave it, on one line whatever the name holds: a control
character stands as "?", and a name of more than 4096 bytes is cut there,
"..." after it. Standard output is the run's console as ever."""

import os
import shutil
import subprocess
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
            ("FILE/SFDOORS.DAT", b"FILE/SFDOORS.DAT: not a directory"),
            (long_name, b"L" * 4096 + b"...: the path is longer than 255 characters"),
        ]
        for name, said in rows:
            with self.subTest(name=name[:20]):
                done = subprocess.run([support.EXE, name], cwd=self.scratch, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=20, env=run_cases.program_environment())
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stdout.endswith(b'".\r\n') and b'Unable to load "' in done.stdout,
                                done.stdout[-200:])
                self.assertEqual(done.stderr, b"lmtpatch: " + said + b"\n")
                self.assertEqual(sorted(os.listdir(self.scratch)), ["FILE"])


if __name__ == "__main__":
    support.main()
