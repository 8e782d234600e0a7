#!/usr/bin/env python3
"""--help and --version are the first argument that holds more than blanks,
spelled exactly: an empty argument before one is passed over, and an
argument that only starts with one (blanks and all) is a record's name."""

import os
import shutil
import subprocess
import tempfile
import unittest

import support


class LongOptions(unittest.TestCase):
    def setUp(self):
        self.scratch = os.path.realpath(tempfile.mkdtemp(prefix="lmt-long-options-"))
        self.addCleanup(shutil.rmtree, self.scratch)

    def run_program(self, argv):
        done = subprocess.run([support.EXE] + argv, cwd=self.scratch, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=20)
        self.assertEqual(done.stderr, b"")
        self.assertEqual(os.listdir(self.scratch), [])
        return done

    def test_the_option_is_the_whole_first_argument(self):
        usage = self.run_program(["/?"])
        version = self.run_program(["--version"])
        self.assertEqual(usage.returncode, 0)
        self.assertEqual(version.returncode, 0)
        rows = [
            (["", "--help"], usage.stdout),
            (["\t", " ", "--help", "SFDOORS.DAT"], usage.stdout),
            (["", "--version"], version.stdout),
            (["--help x"], None),
            (["--version "], None),
            ([" --help"], None),
            (["", "--version x"], None),
        ]
        for argv, shows in rows:
            with self.subTest(argv=argv):
                done = self.run_program(argv)
                if shows is not None:
                    self.assertEqual((done.returncode, done.stdout), (0, shows))
                else:
                    name = next(word for word in argv if word.strip())
                    self.assertEqual(done.returncode, 1)
                    shown = f'Unable to load "{self.scratch}/{name}".\r\n'.encode()
                    self.assertTrue(done.stdout.endswith(shown), done.stdout[-200:])


if __name__ == "__main__":
    support.main()
