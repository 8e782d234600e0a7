"""Runs of the save scripts (hostile_saves.py, save_boundaries.py) and what
their cases share: a scratch folder per case, a run held still after the
load, and the checks that a run was refused and that nothing was left.
"""

import os
import shutil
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
                                     env=bbs.program_env(), stdin=bbs.EMPTY_INPUT,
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
        out, self.err = bbs.ended(self.proc)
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
        """The run failed with code, reported by one of the save's checks;
        given why, standard error (err) says so of the record (name, as the
        command line gave it), after it said it waited for a lock when it
        did."""
        fails.check(rc == code, "exit %d: %r" % (rc, out[-300:]))
        fails.check(bbs.ends_with_report(out, code, bbs.SAVE_CHECKS),
                    "no report %03d from the save: %r" % (code, out[-300:]))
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

    def plain_or_linked(self, name, linked):
        """A folder whose record is plain, or has a second name (linked_pair);
        gives the folder, the record's path and the names the folder holds."""
        if linked:
            folder, path, _ = self.linked_pair(name)
            return folder, path, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"]
        folder = self.folder(name)
        return folder, os.path.join(folder, bbs.RECORD_NAME), [bbs.LIMITS_NAME, bbs.RECORD_NAME]


class FuseVolume:
    """A small volume of a file system that Linux reaches through a FUSE
    driver (exFAT through exfat-fuse, on a loop device of an image in the
    scratch folder; NTFS through ntfs-3g, on the image itself), mounted on a
    folder of the scratch root. With it: the mounted folder, or why no such
    volume can be had here."""

    KINDS = {
        # kind: (mkfs command, mount command, needs a loop device)
        "exfat": (["mkfs.exfat"], ["mount.exfat-fuse"], True),
        "ntfs": (["mkntfs", "-F", "-Q", "-q"], ["ntfs-3g"], False),
    }

    def __init__(self, root, kind):
        self.kind = kind
        self.image = os.path.join(root, kind + ".img")
        self.folder = os.path.join(root, kind)
        self.loop = None
        self.mounted = False
        self.why_not = None

    def __enter__(self):
        mkfs, mount, loop = self.KINDS[self.kind]
        missing = [tool for tool in (mkfs[0], mount[0]) + (("losetup",) if loop else ())
                   if shutil.which(tool) is None]
        if os.geteuid() != 0 or missing or not os.path.exists("/dev/fuse"):
            self.why_not = "needs root, /dev/fuse and %s" % " ".join(missing or [mkfs[0], mount[0]])
            return self
        with open(self.image, "wb") as f:
            f.truncate(32 << 20)
        os.makedirs(self.folder)
        done = subprocess.run(mkfs + [self.image], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        device = self.image
        if done.returncode == 0 and loop:
            done = subprocess.run(["losetup", "--find", "--show", self.image],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.loop = done.stdout.decode().strip() if done.returncode == 0 else None
            device = self.loop
        if done.returncode == 0:
            done = subprocess.run(mount + [device, self.folder], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
            self.mounted = done.returncode == 0
        if not self.mounted:
            self.why_not = "no %s volume here: %s" % (self.kind, done.stderr.decode().strip())
        return self

    def __exit__(self, *_):
        if self.mounted:
            subprocess.run(["umount", self.folder], stderr=subprocess.DEVNULL)
        if self.loop:
            subprocess.run(["losetup", "--detach", self.loop], stderr=subprocess.DEVNULL)
        if os.path.exists(self.image):
            os.remove(self.image)
