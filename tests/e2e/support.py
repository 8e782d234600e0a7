"""What the POSIX-only end-to-end tests share: the --exe option, the case
corpus they borrow their fixtures from, and an exit code CTest understands
(77 when every test was skipped)."""

import argparse
import os
import sys
import unittest

import run_cases

EXE = None


def case(name):
    """A case of the corpus, whose files and expectations a test reuses."""
    return run_cases.Case(os.path.join(run_cases.DEFAULT_CASES, name), "posix")


def main():
    global EXE
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=run_cases.DEFAULT_EXE)
    options, rest = parser.parse_known_args()
    EXE = run_cases.emulated_program(os.path.abspath(options.exe))
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        sys.exit(run_cases.SKIPPED)
    sys.exit(0)
