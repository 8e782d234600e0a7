"""The standard input the tests give the programs they start: an empty pipe
whose writing end is closed, so that a read sees its end at once.

Never the system's /dev/null: a faulty program run as root (a planted fault
under test) that takes descriptor 0 for one of its own files could change
that device's mode or owner through it. A change to this pipe reaches
nothing outside the test."""
import os

_read_end, _write_end = os.pipe()
os.close(_write_end)
EMPTY_INPUT = _read_end
