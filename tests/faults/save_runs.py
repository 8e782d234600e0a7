"""Runs of the save scripts (hostile_saves.py, save_boundaries.py) and what
their cases share: a scratch folder per case, a run held still after the
load, and the checks that a run was refused and that nothing was left.
"""

import os
import subprocess
import threading

import bbs_scratch as bbs


class HeldRun:
    """A run whose DAILYLMT.DAT is a FIFO: made, it returns once the record
    is loaded and the run waits for the limits; feed() gives them, finish()
    gives them if need be and waits for the end. Standard error, unbuffered
    here, can be read line by line meanwhile; what is left of it is err
    after finish()."""

    def __init__(self, exe, folder, args, prefix=(), preexec=None):
        self.folder = folder
        fifo = os.path.join(folder, bbs.LIMITS_NAME)
        if os.path.exists(fifo):
            os.remove(fifo)
        os.mkfifo(fifo)
        self.fifo = fifo
        self.proc = subprocess.Popen(list(prefix) + [exe] + list(args), cwd=folder,
                                     env=bbs.program_env(), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0,
                                     preexec_fn=bbs.with_default_signals(preexec))
        self.err = b""
        self.writer = None
        opened = threading.Thread(target=self._open, daemon=True)
        opened.start()
        opened.join(30)

    def _open(self):
        # Blocks until the run opens DAILYLMT.DAT, which it does after the load.
        self.writer = open(self.fifo, "wb")

    def loaded(self):
        return self.writer is not None

    def feed(self, limits=bbs.LIMITS):
        if self.writer is not None:
            try:
                self.writer.write(limits)
                self.writer.close()
            except OSError:
                pass
            self.writer = None

    def finish(self, limits=bbs.LIMITS):
        self.feed(limits)
        out, self.err = self.proc.communicate(timeout=30)
        os.remove(self.fifo)
        with open(self.fifo, "wb") as f:
            f.write(bbs.LIMITS)
        return self.proc.returncode, out


class SaveCases:
    """The helpers of a save script's cases, and its clean run. shim and
    fail_shim are the hold_in_save and fail_in_save libraries, or None where
    they cannot be preloaded; sanitized says whether the program is built
    with the sanitizers."""

    def __init__(self, exe, shim, root):
        self.exe = exe
        self.shim = shim
        self.root = root
        self.new_record = None
        self.fail_shim = None
        self.sanitized = False

    def folder(self, name, record=bbs.RECORD):
        return bbs.make_bbs(self.root, record=record, name=name)

    def run(self, folder, args, prefix=(), env=None, preexec=None):
        return bbs.run(self.exe, args, folder, prefix=prefix, env=env, timeout=60, preexec=preexec)

    def run_all(self, folder, args, prefix=(), env=None, preexec=None):
        """run, with standard error after the exit code and output."""
        return bbs.run_all(self.exe, args, folder, prefix=prefix, env=env, timeout=60, preexec=preexec)

    def listing(self, fails, folder, names):
        listed = sorted(os.listdir(folder))
        fails.check(listed == sorted(names), "%s holds %s" % (folder, listed))

    def expect_refused(self, fails, rc, out, code=5, err=None, why=None, waited=False,
                       name=bbs.RECORD_NAME):
        """The run failed with code; given why, standard error (err) says
        so of the record (name, as the command line gave it), after it said
        it waited for a lock when it did."""
        fails.check(rc == code, "exit %d: %r" % (rc, out[-300:]))
        fails.check(b"Runtime error %03d at " % code in out, "no report %03d: %r" % (code, out[-300:]))
        if why is not None:
            bbs.check_stderr(fails, err, rc, expected=bbs.said(why, name=name, waited=waited))

    def clean(self, fails):
        folder = self.folder("clean")
        rc, _ = self.run(folder, [bbs.RECORD_NAME])
        fails.check(rc == 0, "clean run exit %d" % rc)
        self.new_record = bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME))
        # A second run on the repaired record gives the same bytes, so that
        # runs that follow each other end with the new record.
        rc, _ = self.run(folder, [bbs.RECORD_NAME])
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == self.new_record,
                    "the repair is not stable")

    def linked_pair(self, name):
        """A folder whose record has a second name, so that it is written in
        place; gives the folder, the record's path and the other name's."""
        folder = self.folder(name)
        path = os.path.join(folder, bbs.RECORD_NAME)
        other = os.path.join(folder, "OTHER.DAT")
        os.link(path, other)
        return folder, path, other
