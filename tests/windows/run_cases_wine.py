#!/usr/bin/env python3
"""Runs the end-to-end cases of tests/cases against lmtpatch.exe under Wine.

Reading a case and comparing the results is the POSIX runner's
(tests/e2e/run_cases.py); this runner only starts the program the Windows
way. Each case's folder is copied to WORK at the root of drive D:, so the
program's current directory is D:\\WORK, and the command tail is handed over
exactly, through the launcher.

--console screen (the default) runs the program on a console screen: the
launcher clears the screen with a mark character first and reads it back
afterwards, so the console text is what the program wrote, trailing blanks
included; standard output then holds only the run-time error report.
--console none runs it with no console at all, where the console lines go to
standard output as plain text, followed by the report.

A mode without any write bit in a case's modes file stands for the
read-only attribute; any other mode for none.
"""

import argparse
import os
import shutil
import stat
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import run_cases  # noqa: E402
import wine_support  # noqa: E402

HOST = "windows"
SEPARATOR = "\\"
CWD = wine_support.DRIVE.upper() + ":\\WORK"
FILL = 0x01  # the screen's mark character: the program never writes it
ANY_WRITE_BIT = stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH


def is_read_only(mode):
    return mode & ANY_WRITE_BIT == 0


def command_tail(case):
    """The text after the program name: a blank, then the case's line."""
    args = run_cases.expand(case.args, CWD, SEPARATOR)
    return " " + args if args else ""


def run_case(case, options, base):
    """Runs one case in base/WORK. Returns the Result."""
    scratch = run_cases.prepare_scratch(case, parent=base)
    work = os.path.join(base, "WORK")
    os.rename(scratch, work)
    wine_support.map_drive(base)
    result = run_cases.Result()
    env = wine_support.environment({"LMT_COMMAND_TAIL": command_tail(case)})
    screen = options.console == "screen"
    text_file = os.path.join(base, "screen.txt")
    argv = [options.loader, wine_support.windows_path(options.launcher)]
    if screen:
        argv += ["--fill", f"{FILL:02X}", "--text", wine_support.windows_path(text_file)]
    argv.append(wine_support.windows_path(options.exe))
    done = wine_support.run(argv, work, env, options.timeout, terminal=screen)
    result.exit_code = done.exit_code
    result.timed_out = done.timed_out
    result.stdout = done.stdout
    if screen:
        # The terminal shows the screen as Wine draws it; the exact text is
        # the launcher's read-back.
        if os.path.exists(text_file):
            with open(text_file, "rb") as f:
                result.console = f.read()
        else:
            result.console = b""
    else:
        result.stderr = done.terminal
    result.files = run_cases.snapshot(work)
    for mode, rel in case.modes:
        path = os.path.join(work, rel)
        if os.path.lexists(path):
            got = stat.S_IMODE(os.lstat(path).st_mode)
            # Only the read-only attribute is the program's to keep.
            result.modes[rel] = mode if is_read_only(got) == is_read_only(mode) else got
    return result, work


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", required=True, help="lmtpatch.exe")
    parser.add_argument("--launcher", required=True, help="the launcher, launch.exe")
    parser.add_argument("--loader", default=wine_support.WINE64, help="the Wine loader for the programs")
    parser.add_argument("--cases", default=run_cases.DEFAULT_CASES, help="the folder of case folders")
    parser.add_argument("--console", choices=["screen", "none"], default="screen")
    parser.add_argument("--filter", help="run only the cases whose name matches this regular expression")
    parser.add_argument("--timeout", type=float, default=run_cases.DEFAULT_TIMEOUT)
    parser.add_argument("--update", action="store_true", help="rewrite the expectations from the actual results")
    parser.add_argument("--keep", action="store_true", help="keep the folders of failed cases")
    options = parser.parse_args(argv)

    try:
        cases = run_cases.find_cases(options.cases, HOST, options.filter)
    except run_cases.CaseError as error:
        print(f"run_cases_wine: {error}", file=sys.stderr)
        return 2
    if not cases:
        print("run_cases_wine: no case matches", file=sys.stderr)
        return 2
    wine_support.ensure_prefix()

    passed = failed = 0
    try:
        for case in cases:
            if not case.applies():
                print(f"SKIP {case.name} (hosts: {' '.join(sorted(case.hosts))})")
                continue
            base = tempfile.mkdtemp(prefix=f"lmt-wine-{case.name}-")
            result, work = run_case(case, options, base)
            problems = run_cases.check(case, result, CWD, SEPARATOR)
            label = f" (console: {options.console})"
            if run_cases.report(case, problems, result, CWD, SEPARATOR, options.update, label):
                passed += 1
            else:
                failed += 1
                if options.keep:
                    print(f"  folder kept: {work}")
                    continue
            run_cases.remove_scratch(base)
    finally:
        wine_support.unmap_drive()
    print(f"{passed} passed, {failed} failed")
    if failed:
        return 1
    if passed == 0:
        return run_cases.SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
