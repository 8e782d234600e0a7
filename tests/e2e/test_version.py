#!/usr/bin/env python3
"""--version (or -V) prints the program's name and the project's version on
one line and exits 0, touching no file; a file named --version is still
reached as ./--version (the case help-file-by-path shows the same for
--help)."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import support

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as lists:
        return re.search(r"project\(lmtpatch VERSION ([0-9.]+)", lists.read()).group(1)


class Version(unittest.TestCase):
    def test_version_line(self):
        scratch = tempfile.mkdtemp(prefix="lmt-version-")
        try:
            for argv in (["--version"], ["--version", "SFDOORS.DAT"], ["-V"], ["-V", "SFDOORS.DAT"]):
                with self.subTest(argv=argv):
                    done = subprocess.run([support.EXE] + argv, cwd=scratch, capture_output=True, timeout=20)
                    self.assertEqual(done.returncode, 0)
                    self.assertEqual(done.stdout, f"lmtpatch {project_version()}\n".encode())
                    self.assertEqual(done.stderr, b"")
                    self.assertEqual(os.listdir(scratch), [])
            # Not the first word: an ordinary (missing) record name.
            done = subprocess.run([support.EXE, "./--version"], cwd=scratch, capture_output=True, timeout=20,
                                  env=dict(os.environ, LC_ALL="C"))
            self.assertEqual(done.returncode, 1)
            self.assertIn(b'Unable to load "./--version".', done.stdout)
            self.assertEqual(done.stderr, b"lmtpatch: ./--version: no such file or directory\n")
        finally:
            shutil.rmtree(scratch)


if __name__ == "__main__":
    support.main()
