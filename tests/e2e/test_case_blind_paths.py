#!/usr/bin/env python3
"""A record named by an absolute path whose parts are spelt in another case
than the folders' own, as a DOS user types them: each part is the one entry
of its folder that matches it without regard to case, the first part (in
the root folder) too. The run is the full-run case's, with the record named
by the scratch folder's path with its first part in the other case and the
rest in lower case; the record is repaired where it stands and no file or
folder of the typed spelling is made.

Only the root folder is read outside the scratch folder. Where the typed
spelling of the first part is there too, or the root holds two names like
it, the lookup cannot be shown and the test is skipped; so it is under an
emulator (qemu-user), which shows the program a root folder of its own
(the target's system root laid over this one).
"""

import os
import subprocess
import unittest

import emulated
import run_cases
import support


def other_case(part):
    """part with its letters in the other case, or None for a part with no
    letters or of mixed case."""
    if part.isupper() == part.islower():
        return None
    return part.swapcase()


@unittest.skipIf(emulated.active(), "the emulator shows the program another root folder")
class CaseBlindPaths(unittest.TestCase):
    def test_absolute_path_of_another_case(self):
        case = support.case("full-run")
        scratch = run_cases.prepare_scratch(case)
        try:
            first, rest = scratch.lstrip("/").split("/", 1)
            typed_first = other_case(first)
            if typed_first is None:
                self.skipTest(f"the first part of {scratch} has no case to change")
            root = os.listdir("/")
            if typed_first in root or sum(name.lower() == first.lower() for name in root) != 1:
                self.skipTest(f"the root folder holds /{typed_first} or two names like it")
            typed = f"/{typed_first}/{rest.lower()}/sfdoors.dat"
            if os.path.lexists(os.path.dirname(typed)):
                self.skipTest(f"{os.path.dirname(typed)} is there as typed")
            done = subprocess.run([support.EXE, typed], cwd=scratch, env=run_cases.program_environment(),
                                  stdin=run_cases.EMPTY_INPUT, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=run_cases.DEFAULT_TIMEOUT)
            files = run_cases.snapshot(scratch)
        finally:
            run_cases.remove_scratch(scratch)
        expected = run_cases.expand(case.console, scratch, "/")
        named = (scratch + "/SFDOORS.DAT").encode()
        expected = expected.replace(b"Checking :  " + named, b"Checking :  " + typed.encode())
        expected = expected.replace(b"Updating :  " + named, b"Updating :  " + typed.encode())
        self.assertEqual(done.stdout, expected)
        self.assertEqual(done.stderr, b"")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(files, run_cases.expected_files(case))


if __name__ == "__main__":
    support.main()
