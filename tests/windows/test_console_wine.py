#!/usr/bin/env python3
"""The Windows program's console, sharing and break key under Wine.

- Colours: on a screen prepared in a given attribute, the title lines are
  bright white and the rest light grey on the background found at the
  start, the blink (background intensity) bit cleared; when the run ends the
  console has its starting attribute again.
- Sharing: another program holding DAILYLMT.DAT or the record open, with the
  sharing it chose, decides what the run can do; a record that cannot be put
  in place is left whole with no new file beside it.
- A record reached through a symbolic link keeps the link.
- Long paths: a record whose full path is 255 characters is saved, and a
  linked record under a current folder of 256 characters keeps its link.
- The program name in quotes is skipped as Windows reads it.
- Ctrl-C, typed on the console (byte 3 on its terminal) or, without a
  console, as SIGINT, which Wine hands to the console control handler as
  CTRL_C_EVENT: the run ends at the next console line with "^C", exit code
  255, and the record is not rewritten. (Ctrl-Break cannot be sent under
  Wine; its path through the handler is a host-layer test.)
"""

import argparse
import os
import re
import shutil
import signal
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import run_cases  # noqa: E402
import wine_support  # noqa: E402

OPTIONS = None
TIMEOUT = 20.0


def case(name):
    return run_cases.Case(os.path.join(run_cases.DEFAULT_CASES, name), "windows")


class WineTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="lmt-wine-console-")
        self.addCleanup(run_cases.remove_scratch, self.base)

    def scratch(self, name):
        return run_cases.prepare_scratch(case(name), parent=self.base)

    def launch(self, cwd, launcher_args, tail="", terminal=False, extra_env=None):
        env = {"LMT_COMMAND_TAIL": tail}
        env.update(extra_env or {})
        argv = [OPTIONS.loader, wine_support.windows_path(OPTIONS.launcher)] + launcher_args
        argv.append(wine_support.windows_path(OPTIONS.exe))
        return wine_support.run(argv, cwd, wine_support.environment(env), TIMEOUT, terminal)

    def files(self, directory):
        return run_cases.snapshot(directory)


class Colours(WineTest):
    def test_title_bright_white_text_light_grey_background_kept(self):
        for start in (0x07, 0x17, 0x4E, 0xC7):
            with self.subTest(start=f"{start:02X}"):
                work = self.scratch("usage-no-argument")
                dump = os.path.join(self.base, f"dump-{start:02X}.txt")
                done = self.launch(
                    work,
                    ["--attribute", f"{start:02X}", "--fill", "01", "--dump", wine_support.windows_path(dump)],
                    terminal=True,
                )
                self.assertEqual(done.exit_code, 0)
                with open(dump, "rb") as f:
                    rows = f.read().decode("latin-1").split("\n")
                background = start & 0x70  # the blink bit is cleared
                title = "{%02X}" % (background | 0x0F)
                text = "{%02X}" % (background | 0x07)
                self.assertEqual(rows[0], title + "LmtPatch: Verifies\\Updates SFDOORS.DAT with DAILYLMT.DAT")
                self.assertTrue(rows[1].startswith(title), rows[1])
                self.assertTrue(rows[2].startswith(text), rows[2])
                self.assertEqual(rows[3], "", "an empty line writes no cell")
                self.assertEqual(rows[4], text + "Usage:     LMTPATCH filename.ext ")
                shown = [row for row in rows[2:] if row.startswith("{")]
                self.assertTrue(all(row.startswith(text) and row.count("{") == 1 for row in shown), shown)
                self.assertIn("after {%02X}" % start, rows, "the starting attribute is put back")


class Sharing(WineTest):
    def run_holding(self, held, share):
        work = self.scratch("full-run")
        before = self.files(work)
        done = self.launch(work, ["--hold", wine_support.windows_path(os.path.join(work, held)), share], " SFDOORS.DAT")
        return work, before, done

    def test_the_limits_file_is_read_while_another_program_writes_it(self):
        work, before, done = self.run_holding("DAILYLMT.DAT", "read")
        self.assertEqual(done.exit_code, 0, done.stdout)
        self.assertIn(b"Thank you for using Harrowbyte!", done.stdout)

    def test_refused_opens_end_with_their_exit_codes(self):
        for held, exit_code, line in (
            ("DAILYLMT.DAT", 2, b"Unable to open "),
            ("SFDOORS.DAT", 1, b"Unable to load "),
        ):
            with self.subTest(held=held):
                work, before, done = self.run_holding(held, "none")
                self.assertEqual(done.exit_code, exit_code, done.stdout)
                self.assertIn(line, done.stdout)
                self.assertEqual(self.files(work), before, "nothing is written")

    def test_a_record_that_cannot_be_replaced_stays_whole(self):
        work, before, done = self.run_holding("SFDOORS.DAT", "read")
        self.assertIn(done.exit_code, (5, 32), done.stdout)
        # Found as the new record is put in place, by the check after the commit.
        place = run_cases.site_location("RecordSaveClose").encode()
        self.assertRegex(done.stdout, rb"Runtime error 0(05|32) at %s\.\r\n$" % re.escape(place))
        self.assertEqual(self.files(work), before, "the old record, and no new file beside it")


class LinkedRecord(WineTest):
    def test_a_record_reached_through_a_link_keeps_the_link(self):
        work = self.scratch("full-run")
        os.rename(os.path.join(work, "SFDOORS.DAT"), os.path.join(work, "REAL.DAT"))
        os.symlink("REAL.DAT", os.path.join(work, "SFDOORS.DAT"))
        done = self.launch(work, [], " SFDOORS.DAT")
        self.assertEqual(done.exit_code, 0, done.stdout)
        files = self.files(work)
        self.assertEqual(files.get("SFDOORS.DAT"), ("link", "REAL.DAT"))
        with open(os.path.join(case("full-run").out_dir, "SFDOORS.DAT"), "rb") as f:
            self.assertEqual(files.get("REAL.DAT"), ("file", f.read()))
        self.assertEqual(sorted(files), ["DAILYLMT.DAT", "REAL.DAT", "SFDOORS.DAT"])


class LongPaths(WineTest):
    def folder_of_length(self, work, length):
        """A folder under work whose Windows path is length characters."""
        folder = work
        remaining = length - len(wine_support.windows_path(folder))
        while remaining > 0:
            # Each folder costs its name and a separator; the last one takes
            # what is left, which is never less than one character.
            name = remaining - 1 if remaining <= 201 else min(200, remaining - 3)
            folder = os.path.join(folder, "P" * name)
            os.mkdir(folder)
            remaining -= name + 1
        self.assertEqual(len(wine_support.windows_path(folder)), length)
        return folder

    def expected_record(self):
        with open(os.path.join(case("full-run").out_dir, "SFDOORS.DAT"), "rb") as f:
            return f.read()

    def test_a_record_path_of_255_characters_is_saved(self):
        work = self.scratch("full-run")
        folder = self.folder_of_length(work, 255 - len("\\SFDOORS.DAT"))
        for name in ("SFDOORS.DAT", "DAILYLMT.DAT"):
            os.rename(os.path.join(work, name), os.path.join(folder, name))
        self.assertEqual(len(wine_support.windows_path(os.path.join(folder, "SFDOORS.DAT"))), 255)
        done = self.launch(folder, [], " SFDOORS.DAT")
        self.assertEqual(done.exit_code, 0, done.stdout[-300:])
        with open(os.path.join(folder, "SFDOORS.DAT"), "rb") as f:
            self.assertEqual(f.read(), self.expected_record())
        self.assertEqual(sorted(os.listdir(folder)), ["DAILYLMT.DAT", "SFDOORS.DAT"])

    def test_a_linked_record_under_a_current_folder_of_256_characters_keeps_the_link(self):
        work = self.scratch("full-run")
        folder = self.folder_of_length(work, 256)
        os.rename(os.path.join(work, "SFDOORS.DAT"), os.path.join(folder, "REAL.DAT"))
        os.rename(os.path.join(work, "DAILYLMT.DAT"), os.path.join(folder, "DAILYLMT.DAT"))
        os.symlink("REAL.DAT", os.path.join(folder, "SFDOORS.DAT"))
        done = self.launch(folder, [], " SFDOORS.DAT")
        files = self.files(folder)
        self.assertEqual(files.get("SFDOORS.DAT"), ("link", "REAL.DAT"), done.stdout[-300:])
        self.assertEqual(sorted(files), ["DAILYLMT.DAT", "REAL.DAT", "SFDOORS.DAT"])
        if done.exit_code == 0:
            self.assertEqual(files.get("REAL.DAT")[1], self.expected_record())


class ProgramName(WineTest):
    def test_a_quoted_program_name_with_blanks_is_skipped(self):
        work = self.scratch("full-run")
        folder = os.path.join(self.base, "PROG DIR")
        os.mkdir(folder)
        shutil.copy(OPTIONS.exe, os.path.join(folder, "LMTPATCH.EXE"))
        program = '"' + wine_support.windows_path(os.path.join(folder, "LMTPATCH.EXE")) + '"'
        for line, expect in ((program + " SFDOORS.DAT", b"Checking :  "), (program + "/?", b"Usage:")):
            with self.subTest(line=line):
                done = self.launch(work, [], extra_env={"LMT_COMMAND_LINE": line})
                self.assertEqual(done.exit_code, 0, done.stdout)
                self.assertIn(expect, done.stdout)


SEARCHING = re.compile(rb"LmtPatch Searching:  [^\r\n]*\r\n")


class BreakKey(WineTest):
    def busy_scratch(self):
        """The full run, with a long run of lines for other levels ahead of
        the matching one: the program stays busy in the limits file long
        enough for the interrupt to arrive there."""
        work = self.scratch("full-run")
        limits = os.path.join(work, "DAILYLMT.DAT")
        with open(limits, "rb") as f:
            matching = f.read()
        with open(limits, "wb") as f:
            f.write(b"99,DLPD=1,KB=1\r\n" * 3_000_000 + matching)
        return work

    def assert_ended_at_the_next_line(self, text):
        after_search = text[SEARCHING.search(text).end() :]
        self.assertRegex(after_search, rb"^\r\n([^\r\n]*\r\n)?\^C\r\n$", "one more line at most, then ^C")

    def test_ctrl_c_typed_on_the_console(self):
        work = self.busy_scratch()
        before = self.files(work)
        text_file = os.path.join(self.base, "screen.txt")
        argv = [OPTIONS.loader, wine_support.windows_path(OPTIONS.launcher), "--fill", "01"]
        argv += ["--text", wine_support.windows_path(text_file), wine_support.windows_path(OPTIONS.exe)]
        env = wine_support.environment({"LMT_COMMAND_TAIL": " SFDOORS.DAT"})
        proc, master, done = wine_support.start_until(
            argv, work, env, TIMEOUT, until=lambda run: SEARCHING.search(run.screen_text())
        )
        self.assertIsNone(proc.poll(), "the run ended before it read DAILYLMT.DAT")
        os.write(master, b"\x03")
        done = wine_support.collect(proc, master, TIMEOUT, run=done)
        self.assertEqual(done.exit_code, 255, done.screen_text()[-300:])
        with open(text_file, "rb") as f:
            self.assert_ended_at_the_next_line(f.read())
        self.assertEqual(self.files(work), before, "the record is not rewritten")

    def test_interrupt_without_a_console(self):
        work = self.busy_scratch()
        before = self.files(work)
        argv = [OPTIONS.loader, wine_support.windows_path(OPTIONS.exe), "SFDOORS.DAT"]
        proc, master, done = wine_support.start_until(
            argv, work, wine_support.environment(), TIMEOUT, until=lambda run: SEARCHING.search(run.stdout), terminal=False
        )
        self.assertIsNone(proc.poll(), "the run ended before it read DAILYLMT.DAT")
        proc.send_signal(signal.SIGINT)
        done = wine_support.collect(proc, master, TIMEOUT, run=done)
        self.assertEqual(done.exit_code, 255, done.stdout[-300:])
        self.assert_ended_at_the_next_line(done.stdout)
        self.assertEqual(self.files(work), before, "the record is not rewritten")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--loader", default=wine_support.WINE64)
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.exe = os.path.abspath(OPTIONS.exe)
    OPTIONS.launcher = os.path.abspath(OPTIONS.launcher)
    wine_support.ensure_prefix()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
