"""Running a program built for another architecture under its emulator.

A cross build runs its tests on the build machine: CTest starts the test
programs under the emulator of the toolchain (qemu-user), and gives the
Python tests in LMT_LAUNCHER a launcher built for this machine with the
emulator's command line in it (tests/e2e/emulated_launcher.cpp). Without it
every function here leaves the program as it is, so that a native build
runs it directly.

A test starts the program by one path, as it would start a native one:
launcher() gives it a copy of the launcher named after the program and
placed beside it, which replaces itself with the emulator running the
program, so that the process the test started, with its number, arguments,
environment, descriptors, limits and signal dispositions, is the program's.
"""

import os
import shutil

VARIABLE = "LMT_LAUNCHER"
SUFFIX = "-emulated"


def active():
    """Whether the program under test runs under an emulator."""
    return bool(os.environ.get(VARIABLE))


def launcher(exe, folder=None):
    """A path that starts exe as a test starts a program: exe itself for a
    native build, else a launcher of it. The launcher stands beside exe, or
    beside a copy of exe made in folder when one is given (the tests write
    only in their own scratch folders)."""
    launching = os.environ.get(VARIABLE)
    if not launching:
        return exe
    if folder is not None:
        copy = os.path.join(folder, os.path.basename(exe))
        if os.path.abspath(copy) != os.path.abspath(exe):
            shutil.copy2(exe, copy)
        exe = copy
    path = exe + SUFFIX
    shutil.copy2(launching, path)
    os.chmod(path, 0o755)
    return path
