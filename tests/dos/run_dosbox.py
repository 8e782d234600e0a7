#!/usr/bin/env python3
"""Runs the end-to-end cases against LMTPATCH.COM in headless DOSBox.

The cases are those of tests/cases (and the DOS-only ones beside this file),
read and compared with the functions of tests/e2e/run_cases.py. DOSBox is
started a few times, each session running many cases one after the other:
for each case the session mounts the case's own folder as drive C:, so that
the program runs in C:\\WORK, clears the screen, runs the program with
standard output sent to a file, and then runs VDUMP.COM, which writes the
text screen, its attributes and the program's exit code to another file.

What is compared:
- the screen against the console text of the case drawn onto an 80x25
  screen (the title and the notice in colour 15, the rest in 7, over the
  background found under the cursor), so a case longer than a screen is
  compared on its last 25 rows; the cursor must stand after the last line;
- standard output against the case's report (the console never goes there);
- the exit code;
- the files of C:\\WORK, byte for byte, by their DOS names (upper case).

DOS-only case files, read from the case folder when present:
- dos-screen: "AA ROW COLUMN", the screen is filled with blanks in the
  attribute AA (hexadecimal) and the cursor put at ROW, COLUMN before the run;
- dos-keys: "ctrl-c", a Ctrl-C waits in the keyboard buffer when the run starts;
- dos-cwd: "C:\\", the case runs at the root of drive C: instead of in C:\\WORK;
- dos-version: "MAJOR.MINOR", the DOS version DOSBox reports (5.0 otherwise).
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TESTS, "e2e"))

import run_cases  # noqa: E402  (the shared case reader and comparisons)

WORK = "C:\\WORK"
ROOT = "C:\\"
SEPARATOR = "\\"
COLUMNS = 80
ROWS = 25
CLEARED = 0x07  # the attribute DOSBox's CLS leaves
DEFAULT_VERSION = "5.0"
TITLE_LINES = 2  # shown in colour 15; every later line in colour 7

DOS_NAME = re.compile(r"^[A-Z0-9_$~!#%&\-{}()@'^`]{1,8}(\.[A-Z0-9_$~!#%&\-{}()@'^`]{1,3})?$", re.I)
SHELL_SPECIALS = set("<>|%\"")


# ---- Which cases DOS can run ------------------------------------------------------


def reason_to_skip(case):
    """Why a case cannot run under DOSBox, or None."""
    if not case.applies():
        return f"hosts: {' '.join(sorted(case.hosts))}"
    for mode, rel in case.modes:
        if mode & 0o222 == 0:
            return f"{rel} is read-only, and DOSBox does not keep the read-only attribute"
    for folder in (case.in_dir, case.out_dir):
        for rel in run_cases.snapshot(folder):
            for part in rel.split("/"):
                if not DOS_NAME.match(part):
                    return f"{part} is not a DOS 8.3 name"
    if SHELL_SPECIALS & set(case.args):
        return "its command tail holds a character the DOS shell takes for itself"
    return None


def case_file(case, name):
    """The text of one of the DOS-only files of a case folder, or None."""
    path = os.path.join(case.root, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read().decode("latin-1").strip()


def dos_names(files):
    """A snapshot keyed by DOS names: DOS knows no case in names."""
    return {rel.upper(): entry for rel, entry in files.items()}


# ---- The screen model ------------------------------------------------------------


class Screen:
    """An 80x25 text screen written the way the console writes it: from the
    cursor on, wrapping at the right edge, scrolling at the bottom line
    with the new line blank in the attribute being written."""

    def __init__(self, fill, row, column):
        self.cells = [[(ord(" "), fill) for _ in range(COLUMNS)] for _ in range(ROWS)]
        self.row = row
        self.column = column

    def attribute_at_cursor(self):
        return self.cells[self.row][self.column][1]

    def new_line(self, attribute):
        if self.row + 1 < ROWS:
            self.row += 1
        else:
            self.cells.pop(0)
            self.cells.append([(ord(" "), attribute) for _ in range(COLUMNS)])

    def write(self, data, attribute):
        for byte in data:
            if byte == 13:
                self.column = 0
            elif byte == 10:
                self.new_line(attribute)
            else:
                self.cells[self.row][self.column] = (byte, attribute)
                self.column += 1
                if self.column >= COLUMNS:
                    self.column = 0
                    self.new_line(attribute)


def expected_screen(console, fill, row, column):
    screen = Screen(fill, row, column)
    start = screen.attribute_at_cursor() & 0x7F
    lines = console.split(b"\r\n")
    for index, line in enumerate(lines):
        colour = 15 if index < TITLE_LINES else 7
        attribute = (start & 0x70) | colour
        last = index == len(lines) - 1
        screen.write(line if last else line + b"\r\n", attribute)
    return screen


def parse_dump(data):
    """(header numbers, text rows, attribute rows) of a VDUMP file."""
    lines = data.split(b"\r\n")
    header = lines[0].split()
    if len(header) != 6 or header[0] != b"VDUMP":
        raise ValueError("not a screen dump")
    columns, rows, row, column, exit_code = (int(word) for word in header[1:])
    text = [list(line[:columns]) for line in lines[1 : 1 + rows]]
    attributes = [
        [int(line[i : i + 2], 16) for i in range(0, 2 * columns, 2)] for line in lines[1 + rows : 1 + 2 * rows]
    ]
    return (columns, rows, row, column, exit_code), text, attributes


def show_row(cells):
    return "".join(chr(c) if 32 <= c < 127 else f"\\x{c:02x}" for c in cells).rstrip()


def compare_screen(want, text, attributes, cursor):
    problems = []
    for r in range(ROWS):
        want_text = [c for c, _ in want.cells[r]]
        want_attr = [a for _, a in want.cells[r]]
        if text[r] != want_text:
            problems.append(f"screen row {r}:\n  expected |{show_row(want_text)}|\n  actual   |{show_row(text[r])}|\n")
        elif attributes[r] != want_attr:
            problems.append(
                f"screen row {r} attributes:\n  expected {bytes(want_attr).hex().upper()}\n"
                f"  actual   {bytes(attributes[r]).hex().upper()}\n"
            )
    if cursor != (want.row, want.column):
        problems.append(f"cursor: expected row {want.row} column {want.column}, found {cursor}\n")
    return problems


# ---- Running sessions -------------------------------------------------------------


class Job:
    def __init__(self, case, index, root):
        self.case = case
        self.index = index
        self.root = root  # mounted as C:
        self.cwd = WORK
        if case_file(case, "dos-cwd") == ROOT:
            self.cwd = ROOT
        self.work = root if self.cwd == ROOT else os.path.join(root, "WORK")
        self.screen = (CLEARED, 0, 0)
        setup = case_file(case, "dos-screen")
        if setup is not None:
            fill, row, column = setup.split()
            self.screen = (int(fill, 16), int(row), int(column))
        self.keys = case_file(case, "dos-keys")
        self.version = case_file(case, "dos-version") or DEFAULT_VERSION

    def commands(self):
        args = run_cases.expand(self.case.args, self.cwd, SEPARATOR)
        major, minor = self.version.split(".")
        lines = ["z:", "mount -u c > NUL", f'mount c "{self.root}"', "c:", "cd " + self.cwd[2:]]
        lines += [f"ver set {int(major)} {int(minor)}", "cls"]
        if self.screen != (CLEARED, 0, 0):
            fill, row, column = self.screen
            lines.append(f"T:\\VDUMP.COM /SET {fill:02X} {row} {column}")
        if self.keys == "ctrl-c":
            lines.append("T:\\VDUMP.COM /KEY")
        program = "T:\\LMTPATCH.COM" + (" " + args if args else "")
        lines.append(f"{program} > T:\\OUT{self.index}.TXT")
        lines.append(f"T:\\VDUMP.COM T:\\SCR{self.index}.TXT")
        return lines


def write_conf(home, autoexec):
    conf = os.path.join(home, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(
            "[sdl]\noutput=surface\n"
            "[dosbox]\nmachine=svga_s3\nmemsize=4\n"
            "[render]\nframeskip=10\n"
            "[cpu]\ncore=normal\ncputype=386\ncycles=max\n"
            "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
            "[dos]\nkeyboardlayout=none\n"
            "[autoexec]\n" + "\r\n".join(autoexec) + "\r\n"
        )
    return conf


def session_commands(tools, jobs):
    lines = ["@echo off", f'mount t "{tools}"']
    for job in jobs:
        lines.extend(job.commands())
    lines.append("exit")
    return lines


def run_session(dosbox, home, autoexec, timeout):
    """Runs one DOSBox with these autoexec lines; returns DOSBox's log."""
    conf = write_conf(home, autoexec)
    env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    try:
        done = subprocess.run(
            ["timeout", "-k", "2", str(timeout), dosbox, "-conf", conf],
            cwd=home,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
    except OSError as error:
        return f"{dosbox} could not be started: {error}"
    log = done.stdout.decode("latin-1", "replace")
    if done.returncode == 124:
        log += f"\n(the session did not end within {timeout} s)"
    return log


def check_job(job, tools):
    """The differences of one case's run, as text; None when DOSBox left no
    result (it did not start, or hung before the case)."""
    case = job.case
    dump_path = os.path.join(tools, f"SCR{job.index}.TXT")
    out_path = os.path.join(tools, f"OUT{job.index}.TXT")
    if not os.path.exists(dump_path) or not os.path.exists(out_path):
        return None
    with open(dump_path, "rb") as f:
        dump = f.read()
    with open(out_path, "rb") as f:
        stdout = f.read()
    problems = []
    try:
        (columns, rows, row, column, exit_code), text, attributes = parse_dump(dump)
    except (ValueError, IndexError) as error:
        return [f"the screen dump is unreadable: {error}\n"]
    if (columns, rows) != (COLUMNS, ROWS):
        return [f"the screen is {columns}x{rows}, not {COLUMNS}x{ROWS}\n"]
    if exit_code != case.exit_code:
        problems.append(f"exit code: expected {case.exit_code}, got {exit_code}\n")
    console = run_cases.expand(case.console, job.cwd, SEPARATOR)
    problems.extend(compare_screen(expected_screen(console, *job.screen), text, attributes, (row, column)))
    report = run_cases.expand(case.report, job.cwd, SEPARATOR)
    if stdout != report:
        problems.append(run_cases.diff_bytes(report, stdout, "stdout"))
    want = dos_names(run_cases.expected_files(case))
    got = dos_names(run_cases.snapshot(job.work))
    problems.extend(run_cases.compare_files(want, got))
    return problems


def run_host_test(dosbox, home, program, vdump, timeout):
    """Runs HOSTTEST.COM from an empty C:\\WORK; returns its problems."""
    tools = os.path.join(home, "t")
    os.makedirs(os.path.join(home, "c", "WORK"))
    os.makedirs(tools)
    shutil.copy(program, os.path.join(tools, "HOSTTEST.COM"))
    shutil.copy(vdump, os.path.join(tools, "VDUMP.COM"))
    autoexec = ["@echo off", f'mount t "{tools}"', f'mount c "{os.path.join(home, "c")}"', "c:", "cd \\WORK"]
    autoexec += ["T:\\HOSTTEST.COM > T:\\HOST.TXT", "T:\\VDUMP.COM T:\\HOSTSCR.TXT", "exit"]
    log = run_session(dosbox, home, autoexec, timeout)
    try:
        with open(os.path.join(tools, "HOST.TXT"), "rb") as f:
            lines = f.read().decode("latin-1").splitlines()
        with open(os.path.join(tools, "HOSTSCR.TXT"), "rb") as f:
            exit_code = int(f.readline().split()[5])
    except (OSError, IndexError, ValueError):
        return [f"DOSBox left no result; its log:\n{log}\n"]
    return host_test_problems(lines, exit_code)


def host_test_problems(lines, exit_code):
    """The problems of HOSTTEST.COM's report lines and exit code: every line
    but an "ok" one, unless it ended with none failed."""
    if exit_code != 0 or not lines or lines[-1] != "HOSTTEST 00 failed":
        return [line + "\n" for line in lines if not line.startswith("ok ")] or [f"exit code {exit_code}\n"]
    return []


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--com", required=True, help="LMTPATCH.COM")
    parser.add_argument("--vdump", required=True, help="VDUMP.COM")
    parser.add_argument("--host-test", help="HOSTTEST.COM, the host layer's own checks")
    parser.add_argument("--cases", action="append", help="a folder of case folders (repeatable)")
    parser.add_argument("--filter", help="run only the cases whose name matches this regular expression")
    parser.add_argument("--dosbox", default=os.environ.get("DOSBOX", "dosbox"), help="the DOSBox to run")
    parser.add_argument("--sessions", type=int, default=4, help="DOSBox sessions run at the same time")
    parser.add_argument("--timeout", type=int, default=60, help="seconds one session may take")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    options = parser.parse_args(argv)

    if shutil.which(options.dosbox) is None:
        print(f"run_dosbox: {options.dosbox} is not installed", file=sys.stderr)
        return 2
    folders = options.cases or [os.path.join(TESTS, "cases"), os.path.join(HERE, "cases")]
    cases = []
    try:
        for folder in folders:
            if os.path.isdir(folder):
                cases.extend(run_cases.find_cases(folder, "dos", options.filter))
    except run_cases.CaseError as error:
        print(f"run_dosbox: {error}", file=sys.stderr)
        return 2
    if not cases and not options.host_test:
        print("run_dosbox: no case matches", file=sys.stderr)
        return 2

    scratch = tempfile.mkdtemp(prefix="lmt-dosbox-")
    jobs = []
    skipped = 0
    for case in cases:
        reason = reason_to_skip(case)
        if reason is not None:
            print(f"SKIP {case.name} ({reason})")
            skipped += 1
            continue
        index = len(jobs) + 1
        job = Job(case, index, os.path.join(scratch, f"c{index}"))
        os.makedirs(job.work)
        if os.path.isdir(case.in_dir):
            shutil.copytree(case.in_dir, job.work, symlinks=True, dirs_exist_ok=True)
        jobs.append(job)

    # Each session has its own HOME, its tools drive T: and its outputs.
    count = min(options.sessions, len(jobs))
    groups = [jobs[i::count] for i in range(count)]
    sessions = []
    for number, group in enumerate(groups):
        home = os.path.join(scratch, f"session{number}")
        tools = os.path.join(home, "t")
        os.makedirs(tools)
        shutil.copy(options.com, os.path.join(tools, "LMTPATCH.COM"))
        shutil.copy(options.vdump, os.path.join(tools, "VDUMP.COM"))
        sessions.append((home, tools, group))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, count + 1)) as pool:
        host_test = None
        if options.host_test:
            host_home = os.path.join(scratch, "hosttest")
            host_test = pool.submit(
                run_host_test, options.dosbox, host_home, options.host_test, options.vdump, options.timeout
            )
        logs = list(
            pool.map(
                lambda s: run_session(options.dosbox, s[0], session_commands(s[1], s[2]), options.timeout), sessions
            )
        )
        host_problems = host_test.result() if host_test else None

    passed = failed = 0
    for (home, tools, group), log in zip(sessions, logs):
        for job in group:
            problems = check_job(job, tools)
            if problems is None:
                failed += 1
                print(f"FAIL {job.case.name}: DOSBox left no result; its log:\n{log}")
                continue
            # The shared verdict; a screen is no console text to rewrite a
            # case from, so DOS runs never rewrite expectations.
            if run_cases.report(job.case, problems, None, job.cwd, SEPARATOR, rewrite=False):
                passed += 1
            else:
                failed += 1
    if host_problems is not None:
        if host_problems:
            failed += 1
            print("FAIL host layer checks (HOSTTEST.COM)")
            for problem in host_problems:
                sys.stdout.write(problem)
        else:
            passed += 1
            print("PASS host layer checks (HOSTTEST.COM)")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    if options.keep:
        print(f"scratch folder kept: {scratch}")
    else:
        shutil.rmtree(scratch, ignore_errors=True)
    if failed:
        return 1
    return 0 if passed else 77


if __name__ == "__main__":
    sys.exit(main())
