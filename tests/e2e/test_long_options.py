#!/usr/bin/env python3
"""--help and --version, and their short forms -h and -V, are the first
argument that holds more than blanks, spelled exactly: an empty argument
before one is passed over, and an argument that only starts with one
(blanks and all), or differs from one in case, is a record's name. A file
of such a name is reached by a path, ./-h."""

import os
import shutil
import subprocess
import tempfile
import unittest

import run_cases
import support


class LongOptions(unittest.TestCase):
    def setUp(self):
        self.scratch = os.path.realpath(tempfile.mkdtemp(prefix="lmt-long-options-"))
        self.addCleanup(shutil.rmtree, self.scratch)

    def run_program(self, argv):
        done = subprocess.run([support.EXE] + argv, cwd=self.scratch, stdin=run_cases.EMPTY_INPUT,
                              capture_output=True, timeout=20, env=run_cases.program_environment())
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
            (["-h"], usage.stdout),
            (["", "-h", "SFDOORS.DAT"], usage.stdout),
            (["-V"], version.stdout),
            ([" ", "-V", "-h"], version.stdout),
            (["--help x"], None),
            (["--version "], None),
            ([" --help"], None),
            (["", "--version x"], None),
            (["-h "], None),
            (["-hV"], None),
            (["-H"], None),
            (["-v"], None),
            (["--h"], None),
        ]
        for argv, shows in rows:
            with self.subTest(argv=argv):
                done = self.run_program(argv)
                self.assertEqual(os.listdir(self.scratch), [])
                if shows is not None:
                    self.assertEqual((done.returncode, done.stdout, done.stderr), (0, shows, b""))
                else:
                    name = next(word for word in argv if word.strip())
                    self.assertEqual(done.returncode, 1)
                    shown = f'Unable to load "{self.scratch}/{name}".\r\n'.encode()
                    self.assertTrue(done.stdout.endswith(shown), done.stdout[-200:])
                    self.assertEqual(done.stderr, f"lmtpatch: {name}: no such file or directory\n".encode())

    def test_a_file_named_like_an_option_is_reached_by_a_path(self):
        case = support.case("full-run")
        repaired = run_cases.expected_files(case)["SFDOORS.DAT"][1]
        with open(os.path.join(case.in_dir, "SFDOORS.DAT"), "rb") as f:
            record = f.read()
        shutil.copy(os.path.join(case.in_dir, "DAILYLMT.DAT"), self.scratch)
        for name in ("--help", "-h", "--version", "-V"):
            with self.subTest(name=name):
                path = os.path.join(self.scratch, name)
                with open(path, "wb") as f:
                    f.write(record)
                done = self.run_program([f"./{name}"])
                self.assertEqual((done.returncode, done.stderr), (0, b""), done.stdout[-200:])
                self.assertIn(f"LmtPatch Updating :  ./{name}\r\n".encode(), done.stdout)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), repaired)
                os.remove(path)


if __name__ == "__main__":
    support.main()
