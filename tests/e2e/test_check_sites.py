#!/usr/bin/env python3
"""tests/check_sites.h against the sources: every CheckIo() of the core is
listed once, at the line it stands on, with the module its file names in
kThisModule. A report names the line of its check, so a test that compares a
report whole follows the table; when a check moves, this test says which
entry to change."""

import os
import re
import unittest

import run_cases
import support

ROOT = os.path.dirname(os.path.dirname(run_cases.HERE))
CORE = ("app", "doorrec", "shared", "textio")
MODULE_NUMBER = re.compile(r"^\s*(k\w+Module) = (\d+),", re.M)
THIS_MODULE = re.compile(r"constexpr uint16_t kThisModule = (k\w+Module);")


def core_checks():
    """(file, line) of every CheckIo() call in the core's sources."""
    found = set()
    for folder in CORE:
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            if not name.endswith(".cpp"):
                continue
            path = f"{folder}/{name}"
            with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                for number, text in enumerate(f, 1):
                    if re.search(r"\bCheckIo\(\)", text):
                        found.add((path, number))
    return found


class CheckSites(unittest.TestCase):
    def test_every_check_is_listed_once_at_its_line(self):
        sites = run_cases.check_sites()
        listed = [(path, line) for _, line, path in sites.values()]
        self.assertEqual(len(listed), len(set(listed)), "two names for one check")
        self.assertEqual(set(listed), core_checks())

    def test_each_site_has_its_files_module(self):
        with open(os.path.join(ROOT, "textio", "io_error.h"), encoding="utf-8") as f:
            numbers = {name: int(value) for name, value in MODULE_NUMBER.findall(f.read())}
        for name, (module, line, path) in run_cases.check_sites().items():
            with self.subTest(name):
                with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                    this = THIS_MODULE.search(f.read())
                self.assertIsNotNone(this, f"{path} names no module")
                self.assertEqual(module, numbers[this.group(1)])

    def test_a_case_names_a_listed_check(self):
        self.assertEqual(run_cases.expand(b"at {AT LimitsAtEnd}.", "", "/"),
                         b"at %04X:%04d." % run_cases.check_sites()["LimitsAtEnd"][:2])
        with self.assertRaises(run_cases.CaseError):
            run_cases.expand("{AT NoSuchCheck}", "", "/")


if __name__ == "__main__":
    support.main()
