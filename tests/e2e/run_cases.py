#!/usr/bin/env python3
"""Runs the end-to-end cases of tests/cases against a built lmtpatch.

Each case folder holds the command tail, the files of the directory the
program runs in, and the exact console bytes, standard error, exit code and
resulting files that the run must give (tests/cases/README.md describes the format). For
every case the runner copies in/ into a fresh scratch directory, runs the
program there, and compares what came out byte for byte, printing a unified
diff of whatever differs.

This file is the POSIX runner; the functions that read a case and compare
results are host-neutral so that other hosts' runners can import them.
"""

import argparse
import atexit
import difflib
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile

import emulated
from empty_input import EMPTY_INPUT

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CASES = os.path.join(os.path.dirname(HERE), "cases")
DEFAULT_EXE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "lmtpatch")
DEFAULT_TIMEOUT = 20.0

HOST_SEPARATORS = {"posix": "/", "windows": "\\", "dos": "\\"}

# The location in a run-time error report is the module and the source line of
# the check that found the failure; a case names the check, {AT LimitsAtEnd},
# and tests/check_sites.h gives its place.
CHECK_SITES_HEADER = os.path.join(os.path.dirname(HERE), "check_sites.h")
CHECK_SITE = re.compile(r'inline constexpr CheckSite k(\w+) += \{(\d+), (\d+), "([^"]+)"\};')
REPORT_LOCATION = re.compile(rb"(Runtime error \d{3} at )([0-9A-F]{4}:[0-9]{4})\.")

SKIPPED = 77  # exit code when every selected case belongs to other hosts


class CaseError(Exception):
    """A case folder that does not follow the format."""


# ---- Reading a case -----------------------------------------------------------


class Case:
    def __init__(self, root, host):
        self.root = root
        self.name = os.path.basename(root)
        self.host = host
        self.args = self._read_text("args", required=True).strip("\r\n")
        hosts = self._read_text("hosts")
        self.hosts = set(hosts.split()) if hosts is not None else None
        self.modes = self._read_modes()
        self.in_dir = os.path.join(root, "in")
        self.expected_dir = os.path.join(root, "expected")
        self.console = self.expected("console", required=True)
        self.report = self.expected("report") or b""
        # Only the POSIX program writes to standard error, so a case gives
        # it as expected/stderr.posix; without one it must stay empty.
        self.stderr = self.expected("stderr") or b""
        exit_text = self.expected("exit", required=True)
        try:
            self.exit_code = int(exit_text.strip())
        except ValueError:
            raise CaseError(f"{self.name}: expected/exit is not a number")
        self.out_dir = os.path.join(self.expected_dir, "out")

    def applies(self):
        return self.hosts is None or self.host in self.hosts

    def _read_text(self, name, required=False):
        path = os.path.join(self.root, name)
        if not os.path.exists(path):
            if required:
                raise CaseError(f"{self.name}: {name} is missing")
            return None
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def _read_modes(self):
        text = self._read_text("modes")
        modes = []
        for line in (text or "").splitlines():
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if len(words) != 2:
                raise CaseError(f"{self.name}: modes line {line!r} is not 'MODE PATH'")
            modes.append((int(words[0], 8), words[1]))
        return modes

    def expected_path(self, name):
        """expected/<name>.<host> when it exists, else expected/<name>."""
        specific = os.path.join(self.expected_dir, f"{name}.{self.host}")
        if os.path.exists(specific):
            return specific
        return os.path.join(self.expected_dir, name)

    def expected(self, name, required=False):
        path = self.expected_path(name)
        if not os.path.exists(path):
            if required:
                raise CaseError(f"{self.name}: expected/{name} is missing")
            return None
        with open(path, "rb") as f:
            return f.read()


def find_cases(cases_dir, host, pattern=None):
    names = sorted(
        entry
        for entry in os.listdir(cases_dir)
        if os.path.isfile(os.path.join(cases_dir, entry, "args"))
    )
    if pattern is not None:
        names = [name for name in names if re.search(pattern, name)]
    return [Case(os.path.join(cases_dir, name), host) for name in names]


# ---- Placeholders -------------------------------------------------------------


def check_sites():
    """The checks of tests/check_sites.h: name (without its "k") to
    (module, line, file)."""
    with open(CHECK_SITES_HEADER, encoding="utf-8") as f:
        found = CHECK_SITE.findall(f.read())
    if not found:
        raise CaseError(f"{CHECK_SITES_HEADER} lists no check")
    return {name: (int(module), int(line), path) for name, module, line, path in found}


def site_location(name):
    """"0005:0143" for the check named name."""
    sites = check_sites()
    if name not in sites:
        raise CaseError(f"{{AT {name}}}: no such check in {CHECK_SITES_HEADER}")
    module, line, _ = sites[name]
    return "%04X:%04d" % (module, line)


def expand(data, cwd, separator):
    """Puts the host's current directory and separator in place of {CWD}
    and {/}, and the module and line of the check in place of {AT name}."""
    text = data if isinstance(data, str) else data.decode("latin-1")
    text = text.replace("{CWD}", cwd).replace("{/}", separator)
    text = re.sub(r"\{AT (\w+)\}", lambda m: site_location(m.group(1)), text)
    return text if isinstance(data, str) else text.encode("latin-1")


def name_report(data):
    """The reverse of {AT name} for --update: "Runtime error 106 at 0002:0103."
    becomes "... at {AT RecordLineRead}."; a place no check stands at stays."""
    by_place = {"%04X:%04d" % (m, l): name for name, (m, l, _) in check_sites().items()}

    def named(match):
        place = match.group(2).decode()
        return match.group(1) + (b"{AT %s}." % by_place[place].encode() if place in by_place else match.group(2) + b".")

    return REPORT_LOCATION.sub(named, data)


def to_placeholders(data, cwd, separator):
    """The reverse of expand for --update: the scratch path becomes {CWD},
    and the separator right after it {/}. Other separators stay literal."""
    cwd_bytes = cwd.encode("latin-1")
    data = data.replace(cwd_bytes + separator.encode("latin-1"), b"{CWD}{/}")
    return data.replace(cwd_bytes, b"{CWD}")


# ---- Directory snapshots --------------------------------------------------------


def snapshot(root):
    """Every entry under root: ("file", bytes), ("link", target), ("dir",)
    or ("special",) for a FIFO, device or socket (never opened), keyed by its
    path relative to root with "/" between the parts."""
    entries = {}
    if not os.path.isdir(root):
        return entries
    for dirpath, dirnames, filenames in os.walk(root, followlinks=False):
        for name in sorted(dirnames + filenames):
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            mode = os.lstat(full).st_mode
            if stat.S_ISLNK(mode):
                entries[rel] = ("link", os.readlink(full))
            elif stat.S_ISDIR(mode):
                entries[rel] = ("dir",)
            elif stat.S_ISREG(mode):
                with open(full, "rb") as f:
                    entries[rel] = ("file", f.read())
            else:
                entries[rel] = ("special",)
    return entries


def expected_files(case):
    """The files the directory must hold after the run: in/ as it was, with
    every file of expected/out/ added or put in place of its namesake."""
    files = snapshot(case.in_dir)
    files.update(snapshot(case.out_dir))
    return files


# ---- Reporting differences -------------------------------------------------------


def visible_lines(data):
    """Lines of data for a diff, with CR and other control bytes shown."""
    lines = []
    for line in data.splitlines(keepends=True):
        text = line.decode("latin-1")
        shown = "".join(
            c if 32 <= ord(c) < 127 else {"\r": "\\r", "\n": "\\n", "\t": "\\t"}.get(c, f"\\x{ord(c):02x}")
            for c in text
        )
        lines.append(shown + "\n")
    return lines


def diff_bytes(expected, actual, label):
    return "".join(
        difflib.unified_diff(
            visible_lines(expected), visible_lines(actual), f"expected {label}", f"actual {label}"
        )
    )


def describe(entry):
    if entry is None:
        return "absent"
    if entry[0] == "link":
        return f"a symbolic link to {entry[1]}"
    if entry[0] == "dir":
        return "a directory"
    if entry[0] == "special":
        return "a special file"
    return f"a file of {len(entry[1])} bytes"


def compare_files(expected, actual):
    """Differences between two snapshots, as readable text."""
    problems = []
    for rel in sorted(set(expected) | set(actual)):
        want = expected.get(rel)
        got = actual.get(rel)
        if want == got:
            continue
        if want is not None and got is not None and want[0] == got[0] == "file":
            problems.append(diff_bytes(want[1], got[1], rel))
        else:
            problems.append(f"{rel}: expected {describe(want)}, found {describe(got)}\n")
    return problems


# ---- Running one case on POSIX ------------------------------------------------


class Result:
    """What one run gave. On POSIX the console is standard output, so
    console stays None; a host whose console is a screen of its own captures
    it there and keeps only the report in stdout."""

    def __init__(self):
        self.console = None
        self.stdout = b""
        self.stderr = b""
        self.exit_code = None
        self.timed_out = False
        self.files = {}
        self.modes = {}


def prepare_scratch(case, parent=None):
    """A fresh directory holding a copy of in/ with the case's modes set.
    Returns its real path, which is what the program sees as its current
    directory."""
    scratch = os.path.realpath(tempfile.mkdtemp(prefix=f"lmt-{case.name}-", dir=parent))
    if os.path.isdir(case.in_dir):
        shutil.copytree(case.in_dir, scratch, symlinks=True, dirs_exist_ok=True)
    for mode, rel in case.modes:
        os.chmod(os.path.join(scratch, rel), mode)
    return scratch


def split_tail(args):
    """The argv that the case's line stands for. A line without double
    quotes is split on blanks. A line with them is split as the Windows C
    runtime splits a command line, so that the same line names the same
    words on POSIX and on Windows: blanks outside quotes separate words
    (every character of code 32 or below, as the Windows host takes them),
    a double quote starts or ends a quoted part whose blanks belong to the
    word, two quotes inside one stand for one, 2n backslashes before a quote
    are n backslashes and the quote does its work, 2n+1 are n backslashes
    and a quote that belongs to the word."""
    if '"' not in args:
        return args.split()
    words = []
    at = 0
    while True:
        while at < len(args) and args[at] <= " ":
            at += 1
        if at == len(args):
            return words
        word = ""
        quoted = False
        while True:
            backslashes = 0
            while at < len(args) and args[at] == "\\":
                at += 1
                backslashes += 1
            kept = True
            if at < len(args) and args[at] == '"':
                if backslashes % 2 == 0:
                    if quoted and args[at + 1 : at + 2] == '"':
                        at += 1
                    else:
                        kept = False
                        quoted = not quoted
                backslashes //= 2
            word += "\\" * backslashes
            if at == len(args) or (not quoted and args[at] <= " "):
                break
            if kept:
                word += args[at]
            at += 1
        words.append(word)


def program_environment():
    """The environment the program runs in: this one, in the C locale, whose
    system error texts the cases' standard error holds."""
    return dict(os.environ, LC_ALL="C")


def run_posix(case, exe, scratch, wrapper=(), timeout=DEFAULT_TIMEOUT):
    result = Result()
    argv = list(wrapper) + [exe] + split_tail(expand(case.args, scratch, "/"))
    try:
        done = subprocess.run(
            argv,
            cwd=scratch,
            env=program_environment(),
            stdin=EMPTY_INPUT,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=timeout,
        )
        result.stdout = done.stdout
        result.stderr = done.stderr
        result.exit_code = done.returncode
    except subprocess.TimeoutExpired as expired:
        result.timed_out = True
        result.stdout = expired.stdout or b""
        result.stderr = expired.stderr or b""
    result.files = snapshot(scratch)
    for _, rel in case.modes:
        path = os.path.join(scratch, rel)
        if os.path.lexists(path):
            result.modes[rel] = stat.S_IMODE(os.lstat(path).st_mode)
    return result


def check(case, result, cwd, separator="/"):
    """Every way the run differs from the case's expectations, as text. cwd
    is what {CWD} stands for."""
    problems = []
    if result.timed_out:
        problems.append("the run did not end within the time limit\n")
    elif result.exit_code != case.exit_code:
        problems.append(f"exit code: expected {case.exit_code}, got {result.exit_code}\n")
    if result.console is None:
        streams = [("stdout", case.console + case.report, result.stdout)]
    else:
        streams = [("console", case.console, result.console), ("stdout", case.report, result.stdout)]
    for label, want, got in streams:
        want = expand(want, cwd, separator)
        if want != got:
            problems.append(diff_bytes(want, got, label))
    want = expand(case.stderr, cwd, separator)
    if result.stderr != want:
        if want:
            problems.append(diff_bytes(want, result.stderr, "stderr"))
        else:
            problems.append("standard error is not empty:\n" + "".join(visible_lines(result.stderr)))
    problems.extend(compare_files(expected_files(case), result.files))
    for mode, rel in case.modes:
        got_mode = result.modes.get(rel)
        if got_mode is not None and got_mode != mode:
            problems.append(f"{rel}: mode expected {mode:04o}, found {got_mode:04o}\n")
    return problems


# ---- Rewriting expectations ---------------------------------------------------


def report(case, problems, result, cwd, separator, rewrite, label=""):
    """Prints the verdict on one case and, when asked, rewrites its
    expectations; returns whether the case passed. A case that differs
    counts as failed even when it was rewritten: the rewrite is there to be
    reviewed."""
    if not problems:
        print(f"PASS {case.name}")
        return True
    print(f"FAIL {case.name}{label}")
    for problem in problems:
        sys.stdout.write(problem)
    if rewrite:
        update(case, result, cwd, separator)
        print("  expectations rewritten from this run: review them with git diff")
    return False


def update(case, result, cwd, separator="/"):
    """Writes what the run gave as the case's expectations, for reviewing
    with a diff; a report line goes to expected/report, standard error to
    expected/stderr.<host>. cwd is what {CWD} stood for."""
    out = to_placeholders(name_report(result.stdout), cwd, separator)
    report = b""
    if result.console is not None:
        report = out
        out = to_placeholders(result.console, cwd, separator)
    else:
        match = re.search(rb"Runtime error [^\r\n]*\r\n$", out)
        if match:
            report = match.group(0)
            out = out[: match.start()]
    write_expected(case, "console", out)
    report_path = case.expected_path("report")
    if report:
        write_expected(case, "report", report)
    elif os.path.exists(report_path):
        os.remove(report_path)
    write_expected(case, "exit", str(result.exit_code).encode() + b"\n")
    stderr_path = os.path.join(case.expected_dir, f"stderr.{case.host}")
    if result.stderr:
        os.makedirs(case.expected_dir, exist_ok=True)
        with open(stderr_path, "wb") as f:
            f.write(to_placeholders(result.stderr, cwd, separator))
    elif os.path.exists(stderr_path):
        os.remove(stderr_path)

    before = snapshot(case.in_dir)
    if os.path.isdir(case.out_dir):
        shutil.rmtree(case.out_dir)
    for rel, entry in sorted(result.files.items()):
        if before.get(rel) == entry:
            continue
        target = os.path.join(case.out_dir, *rel.split("/"))
        if entry[0] == "dir":
            os.makedirs(target, exist_ok=True)
        elif entry[0] == "link":
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.symlink(entry[1], target)
        else:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(entry[1])


def write_expected(case, name, data):
    os.makedirs(case.expected_dir, exist_ok=True)
    with open(case.expected_path(name), "wb") as f:
        f.write(data)


# ---- Command line -------------------------------------------------------------


def remove_scratch(scratch):
    # A case may leave a file or folder without write permission behind.
    for dirpath, dirnames, _ in os.walk(scratch):
        for name in dirnames:
            path = os.path.join(dirpath, name)
            if not os.path.islink(path):
                os.chmod(path, 0o755)
    shutil.rmtree(scratch, ignore_errors=True)


def emulated_program(exe):
    """What starts exe: exe itself, or for a program of another architecture
    a launcher beside a copy of it in a temporary folder of its own, which
    goes when this script ends."""
    if not emulated.active():
        return exe
    folder = tempfile.mkdtemp(prefix="lmt-launch-")
    atexit.register(shutil.rmtree, folder, True)
    return emulated.launcher(exe, folder)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", default=DEFAULT_EXE, help="the lmtpatch executable")
    parser.add_argument("--cases", default=DEFAULT_CASES, help="the folder of case folders")
    parser.add_argument("--host", default="posix", choices=["posix"], help="the host the program is built for")
    parser.add_argument("--wrapper", default="", help='a command to run the program under, e.g. "valgrind -q"')
    parser.add_argument("--filter", help="run only the cases whose name matches this regular expression")
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT, help="seconds a run may take")
    parser.add_argument("--update", action="store_true", help="rewrite the expectations from the actual results")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directories of failed cases")
    options = parser.parse_args(argv)

    exe = os.path.abspath(options.exe)
    if not os.access(exe, os.X_OK):
        print(f"run_cases: {exe} is not an executable", file=sys.stderr)
        return 2
    try:
        cases = find_cases(options.cases, options.host, options.filter)
    except CaseError as error:
        print(f"run_cases: {error}", file=sys.stderr)
        return 2
    if not cases:
        print("run_cases: no case matches", file=sys.stderr)
        return 2

    exe = emulated_program(exe)
    wrapper = shlex.split(options.wrapper)
    separator = HOST_SEPARATORS[options.host]
    passed = failed = 0
    for case in cases:
        if not case.applies():
            print(f"SKIP {case.name} (hosts: {' '.join(sorted(case.hosts))})")
            continue
        scratch = prepare_scratch(case)
        result = run_posix(case, exe, scratch, wrapper, options.timeout)
        problems = check(case, result, scratch, separator)
        if report(case, problems, result, scratch, separator, options.update):
            passed += 1
        else:
            failed += 1
            if options.keep:
                print(f"  scratch directory kept: {scratch}")
                scratch = None
        if scratch is not None:
            remove_scratch(scratch)
    print(f"{passed} passed, {failed} failed")
    if failed:
        return 1
    if passed == 0:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
