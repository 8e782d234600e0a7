#!/usr/bin/env python3
"""The save tried by an attacker and by an unlucky sysop, on the real program.

Each case holds the run still where the harm would be done, never with a
sleep: DAILYLMT.DAT is a FIFO, so the run waits after the load until the
test feeds it, or the preloaded hold_in_save library stops the run inside
the save, with the new file made and the record not yet replaced.

What must hold:
- only the file that was loaded is replaced: a link or a name changed
  between load and save gives 5 and changes nothing;
- a link whose target cannot be resolved is never replaced by a plain file;
- the record keeps its owner, group, mode, ACL and extended attributes, and a
  sysop who shares the record's group but does not own it writes it in place;
- a terminating signal inside the save leaves the record old and no stray
  file, and ends the run as that signal; a file-size limit gives 101; the
  run needs no heap, so no allocation can fail in it;
- runs at once on a record written in place follow each other (a lock); a
  lock held by another program gives 5 after a bounded wait;
- record names of up to 255 bytes are saved, and names planted beside the
  record do not stop the save;
- the break key ends the run wherever it waits, with ^C and 255, unless the
  run was started with SIGINT ignored; while the record is written in place
  it waits until the record is whole, and once it is, it ends the run at
  once again;
- a record written in place is the loaded file, or the save fails with 5;
  a failure to open it or to force it to the disk is reported;
- where a case is about the replacement, the record is a new inode
  afterwards; where it is about the write in place, the same one.

Exit status 0 when every case passed (skips included), 1 otherwise.
"""

import argparse
import errno
import fcntl
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs_scratch as bbs  # noqa: E402

# Users and the group of the shared-group case: numbers only, set by setpriv.
ALICE = 60101
BOB = 60102
SYSOPS = 60110
NOBODY = 65534

# How long a run waits for a lock another program holds on the record.
LOCK_WAIT_SECONDS = 5.0

# Signals whose default action ends the process, sent inside the save.
TERMINATING = ["SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGVTALRM",
               "SIGPROF", "SIGXCPU", "SIGIO", "SIGPWR", "SIGSYS", "SIGABRT"]


def setpriv_works():
    if bbs.tool_missing("setpriv") or os.geteuid() != 0:
        return False
    probe = subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                            "--clear-groups", "true"], stderr=subprocess.DEVNULL)
    return probe.returncode == 0


class HeldRun:
    """A run whose DAILYLMT.DAT is a FIFO: start() returns once the record
    is loaded and the run waits for the limits; finish() feeds them."""

    def __init__(self, exe, folder, args, prefix=(), preexec=None):
        self.folder = folder
        fifo = os.path.join(folder, bbs.LIMITS_NAME)
        if os.path.exists(fifo):
            os.remove(fifo)
        os.mkfifo(fifo)
        self.fifo = fifo
        self.proc = subprocess.Popen(list(prefix) + [exe] + list(args), cwd=folder,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL,
                                     preexec_fn=bbs.with_default_signals(preexec))
        self.writer = None
        opened = threading.Thread(target=self._open, daemon=True)
        opened.start()
        opened.join(30)

    def _open(self):
        # Blocks until the run opens DAILYLMT.DAT, which it does after the load.
        self.writer = open(self.fifo, "wb")

    def loaded(self):
        return self.writer is not None

    def finish(self, limits=bbs.LIMITS):
        if self.writer is not None:
            try:
                self.writer.write(limits)
                self.writer.close()
            except OSError:
                pass
        out, _ = self.proc.communicate(timeout=30)
        os.remove(self.fifo)
        with open(self.fifo, "wb") as f:
            f.write(bbs.LIMITS)
        return self.proc.returncode, out


class Cases:
    def __init__(self, exe, shim, root):
        self.exe = exe
        self.shim = shim
        self.root = root
        self.new_record = None
        self.fail_shim = None

    def folder(self, name, record=bbs.RECORD):
        return bbs.make_bbs(self.root, record=record, name=name)

    def run(self, folder, args, prefix=(), env=None, preexec=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        done = subprocess.run(list(prefix) + [self.exe] + list(args), cwd=folder, env=full_env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=60, preexec_fn=preexec)
        return done.returncode, done.stdout

    def listing(self, fails, folder, names):
        listed = sorted(os.listdir(folder))
        fails.check(listed == sorted(names), "%s holds %s" % (folder, listed))

    def expect_refused(self, fails, rc, out, code=5):
        fails.check(rc == code, "exit %d: %r" % (rc, out[-300:]))
        fails.check(b"Runtime error %03d at " % code in out, "no report %03d: %r" % (code, out[-300:]))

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

    # ---- only the loaded file is replaced ---------------------------------

    def link_swapped(self, fails):
        """The record is a link; between load and save it is pointed at a
        private file. Nothing may change: neither the victim nor the file
        that was loaded, and the link stays as the attacker left it."""
        top = os.path.join(self.root, "swap")
        folder = self.folder("swap/bbs", record=None)
        private = os.path.join(top, "private")
        os.makedirs(private)
        victim = os.path.join(private, "important")
        with open(victim, "wb") as f:
            f.write(b"secret\n")
        os.chmod(victim, 0o600)
        with open(os.path.join(folder, "real.DAT"), "wb") as f:
            f.write(bbs.RECORD)
        link = os.path.join(folder, bbs.RECORD_NAME)
        os.symlink("real.DAT", link)
        held = HeldRun(self.exe, folder, [bbs.RECORD_NAME])
        fails.check(held.loaded(), "the run never opened DAILYLMT.DAT")
        os.remove(link)
        os.symlink("../private/important", link)
        rc, out = held.finish()
        self.expect_refused(fails, rc, out)
        fails.check(bbs.read_bytes(victim) == b"secret\n", "the victim was overwritten")
        fails.check(stat.S_IMODE(os.stat(victim).st_mode) == 0o600, "the victim's mode changed")
        fails.check(bbs.read_bytes(os.path.join(folder, "real.DAT")) == bbs.RECORD,
                    "the loaded file changed")
        fails.check(os.readlink(link) == "../private/important", "the link was replaced")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "real.DAT"])
        self.listing(fails, private, ["important"])

    def file_swapped(self, fails):
        """The record itself is renamed away and another file put under its
        name between load and save: 5, both files as they were."""
        folder = self.folder("renamed")
        path = os.path.join(folder, bbs.RECORD_NAME)
        held = HeldRun(self.exe, folder, [bbs.RECORD_NAME])
        fails.check(held.loaded(), "the run never opened DAILYLMT.DAT")
        os.rename(path, os.path.join(folder, "OLD.DAT"))
        with open(path, "wb") as f:
            f.write(b"another file\r\n")
        rc, out = held.finish()
        self.expect_refused(fails, rc, out)
        fails.check(bbs.read_bytes(path) == b"another file\r\n", "the new file under the name changed")
        fails.check(bbs.read_bytes(os.path.join(folder, "OLD.DAT")) == bbs.RECORD,
                    "the loaded file changed")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OLD.DAT"])

    def unresolvable_link(self, fails):
        """A link whose target's full path passes 4096 bytes (two links into
        deep folders): the file is repaired in place, the link stays."""
        folder = self.folder("deeplink", record=None)
        first = ("d" * 250 + "/") * 9
        second = ("e" * 250 + "/") * 9
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for name in (first + second).strip("/").split("/"):
                os.mkdir(name, dir_fd=fd)
                inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = inner
            real = os.open("REAL.DAT", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(real, bbs.RECORD)
            os.close(real)
            inode = os.stat("REAL.DAT", dir_fd=fd).st_ino
        finally:
            os.close(fd)
        middle = os.path.join(folder, first + "next")
        os.symlink(second + "REAL.DAT", middle)
        link = os.path.join(folder, bbs.RECORD_NAME)
        os.symlink(first + "next", link)
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        fails.check(os.path.islink(link) and os.readlink(link) == first + "next",
                    "the link was replaced")
        after = os.stat(link)
        fails.check(after.st_ino == inode, "the linked file was replaced")
        content = bbs.read_bytes(link)
        if rc == 0:
            fails.check(content == self.new_record, "exit 0 but the record is not the new one")
        else:
            self.expect_refused(fails, rc, out)
            fails.check(content == bbs.RECORD, "refused but the record changed")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "d" * 250])

    # ---- nobody gains or loses rights -------------------------------------

    def acl_kept(self, fails):
        if bbs.tool_missing("setfacl"):
            return "setfacl is not installed (package acl)"
        folder = self.folder("acl")
        path = os.path.join(folder, bbs.RECORD_NAME)
        os.chmod(path, 0o640)
        done = subprocess.run(["setfacl", "-m", "u:%d:rw,g::r,m::rw" % NOBODY, path],
                              stderr=subprocess.PIPE)
        if done.returncode != 0:
            return "this file system takes no ACL: %s" % done.stderr.decode().strip()
        before_acl = os.getxattr(path, "system.posix_acl_access")
        before_mode = os.stat(path).st_mode
        inode = os.stat(path).st_ino
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record, "exit %d: %r" % (rc, out[-300:]))
        # The new file took the ACL: it replaced the record, which was not
        # written in place.
        fails.check(os.stat(path).st_ino != inode, "the record was written in place")
        try:
            after_acl = os.getxattr(path, "system.posix_acl_access")
        except OSError:
            after_acl = None
        fails.check(after_acl == before_acl, "the ACL was not kept")
        fails.check(os.stat(path).st_mode == before_mode,
                    "mode %o, was %o" % (os.stat(path).st_mode, before_mode))
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def xattr_kept(self, fails):
        folder = self.folder("xattr")
        path = os.path.join(folder, bbs.RECORD_NAME)
        try:
            os.setxattr(path, "user.lmt.origin", b"node 3")
        except OSError as exc:
            return "this file system takes no user attributes: %s" % exc
        inode = os.stat(path).st_ino
        rc, out = self.run(folder, [bbs.RECORD_NAME])
        fails.check(os.stat(path).st_ino != inode, "the record was written in place")
        fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record, "exit %d: %r" % (rc, out[-300:]))
        try:
            kept = os.getxattr(path, "user.lmt.origin")
        except OSError:
            kept = None
        fails.check(kept == b"node 3", "the attribute became %r" % kept)
        return None

    def shared_group(self, fails):
        """alice owns the record, bob shares its group and runs the repair:
        the record stays alice's, in its group, with its mode."""
        if not setpriv_works():
            return "needs root and setpriv to act as two users"
        folder = self.folder("sysops")
        path = os.path.join(folder, bbs.RECORD_NAME)
        os.chown(folder, 0, SYSOPS)
        os.chmod(folder, 0o2775)
        os.chown(path, ALICE, SYSOPS)
        os.chmod(path, 0o660)
        os.chmod(os.path.join(folder, bbs.LIMITS_NAME), 0o644)
        before = os.stat(path)
        bob = ["setpriv", "--reuid=%d" % BOB, "--regid=%d" % BOB, "--groups=%d" % SYSOPS]
        rc, out = self.run(folder, [bbs.RECORD_NAME], prefix=bob)
        fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record, "exit %d: %r" % (rc, out[-300:]))
        after = os.stat(path)
        fails.check((after.st_uid, after.st_gid, after.st_mode) == (ALICE, SYSOPS, before.st_mode),
                    "the record is now %d:%d %o" % (after.st_uid, after.st_gid, after.st_mode))
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    # ---- no stray file, whatever ends the run -----------------------------

    def held_in_save(self, folder, preexec=None, at="fsync", env=None):
        """Starts a run that waits inside the save (where `at` says, see
        hold_in_save.cpp); gives the process, the end to release it and the
        end that tells it has arrived."""
        notify_r, notify_w = os.pipe()
        wait_r, wait_w = os.pipe()
        env = dict(os.environ, **(env or {}))
        preload = " ".join(p for p in (env.get("LD_PRELOAD"), self.shim) if p)
        env.update(LD_PRELOAD=preload, LMT_HOLD_AT=at, LMT_HOLD_NOTIFY_FD=str(notify_w),
                   LMT_HOLD_WAIT_FD=str(wait_r))
        proc = subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, pass_fds=(notify_w, wait_r),
                                preexec_fn=bbs.with_default_signals(preexec))
        os.close(notify_w)
        os.close(wait_r)
        arrived = os.read(notify_r, 1) == b"H"
        os.close(notify_r)
        return proc, wait_w, arrived

    def signal_ends_held_run(self, fails, proc, release, folder, name):
        """Sends the signal of that name to a run held inside its save: it
        ends as that signal would (SIGINT: ^C and 255), the record old and no
        file left beside it."""
        number = getattr(signal, name)
        proc.send_signal(number)
        out, _ = proc.communicate(timeout=30)
        os.close(release)
        if number == signal.SIGINT:
            fails.check(proc.returncode == 255 and out.endswith(b"^C\r\n"),
                        "SIGINT: exit %d: %r" % (proc.returncode, out[-100:]))
        else:
            fails.check(proc.returncode == -number, "%s: ended with %d" % (name, proc.returncode))
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == bbs.RECORD,
                    "%s: the record changed" % name)
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    def signals_in_save(self, fails):
        if self.shim is None:
            return "no hold_in_save library given (--shim)"

        def no_core():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        names = TERMINATING + ["SIGRTMIN", "SIGRTMAX"]
        for name in names:
            number = getattr(signal, name, None)
            if number is None:
                continue
            folder = self.folder("signal-" + name)
            proc, release, arrived = self.held_in_save(folder, preexec=no_core)
            fails.check(arrived, "%s: the run never reached the save" % name)
            self.signal_ends_held_run(fails, proc, release, folder, name)
        # The break key inside the save: the new file goes, the record stays
        # old, and the run ends with ^C and 255.
        folder = self.folder("signal-SIGINT")
        proc, release, arrived = self.held_in_save(folder)
        fails.check(arrived, "SIGINT: the run never reached the save")
        self.signal_ends_held_run(fails, proc, release, folder, "SIGINT")
        print("signals sent inside the save: %d" % (len(names) + 1))
        return None

    def new_file_unnamed(self, fails):
        """While the new file is written and forced to the disk it has no
        name: the folder holds the two files alone. Where the file system
        makes no unnamed files, a named one stands there instead, and each
        terminating signal sent then removes it; a signal ignored at the
        start stays ignored."""
        if self.shim is None or self.fail_shim is None:
            return "needs the hold_in_save and fail_in_save libraries (--shim, --fail-shim)"
        hidden = "." + bbs.RECORD_NAME + ".lmtpatch-"
        folder = self.folder("unnamed")
        proc, release, arrived = self.held_in_save(folder)
        fails.check(arrived, "the run never reached the save")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        os.close(release)
        proc.communicate(timeout=30)
        fails.check(proc.returncode == 0, "exit %d" % proc.returncode)

        named = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "tmpfile",
                 "LMT_FAIL_ERRNO": str(errno.EOPNOTSUPP)}

        def no_core():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        names = TERMINATING + ["SIGRTMIN", "SIGRTMAX", "SIGINT"]
        for name in names:
            number = getattr(signal, name, None)
            if number is None:
                continue
            folder = self.folder("named-" + name)
            proc, release, arrived = self.held_in_save(folder, preexec=no_core, env=named)
            fails.check(arrived, "%s: the run never reached the save" % name)
            fails.check(any(n.startswith(hidden) for n in os.listdir(folder)),
                        "%s: no named new file beside the record" % name)
            self.signal_ends_held_run(fails, proc, release, folder, name)

        def term_ignored():
            no_core()
            signal.signal(signal.SIGTERM, signal.SIG_IGN)

        folder = self.folder("named-ignored")
        proc, release, arrived = self.held_in_save(folder, preexec=term_ignored, env=named)
        fails.check(arrived, "ignored SIGTERM: the run never reached the save")
        proc.send_signal(signal.SIGTERM)
        os.close(release)
        out, _ = proc.communicate(timeout=30)
        fails.check(proc.returncode == 0 and out.endswith(bbs.THANKS),
                    "ignored SIGTERM: exit %d: %r" % (proc.returncode, out[-100:]))
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == self.new_record,
                    "ignored SIGTERM: the record is not the new one")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        print("signals sent with a named new file: %d" % (len(names) + 1))
        return None

    def unnamed_file_fallbacks(self, fails):
        """An unnamed new file that cannot be had or cannot be named: a file
        system without them gets a named new file, which replaces the record;
        one this process may not link by its descriptor is linked through
        /proc; where no name can be given to it, its content is written into
        the record in place; a failure to name it otherwise fails the save
        with its error and the record old. No file is left."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        table = [
            # call, errno, exit code, record afterwards: old, replaced or in place
            ("tmpfile", errno.EOPNOTSUPP, 0, "replaced"),
            ("tmpfile", errno.EISDIR, 0, "replaced"),
            ("tmpfile", errno.EIO, 160, "old"),
            ("linkat-empty", errno.ENOENT, 0, "replaced"),
            ("linkat", errno.ENOENT, 0, "in place"),
            ("linkat", errno.EIO, 160, "old"),
            ("linkat", errno.ENOSPC, 101, "old"),
        ]
        for call, error, code, outcome in table:
            what = "%s %s" % (call, errno.errorcode[error])
            folder = self.folder("unnamed-%s-%d" % (call, error))
            path = os.path.join(folder, bbs.RECORD_NAME)
            inode = os.stat(path).st_ino
            env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": call,
                   "LMT_FAIL_ERRNO": str(error)}
            rc, out = self.run(folder, [bbs.RECORD_NAME], env=env)
            record = bbs.read_bytes(path)
            if outcome == "old":
                fails.check(rc == code and b"Runtime error %03d at " % code in out,
                            "%s: exit %d: %r" % (what, rc, out[-120:]))
                fails.check(record == bbs.RECORD, "%s: the record changed" % what)
            else:
                fails.check(rc == 0 and record == self.new_record, "%s: exit %d" % (what, rc))
                fails.check((os.stat(path).st_ino == inode) == (outcome == "in place"),
                            "%s: the record was not %s" % (what, outcome))
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def syncs_in_order(self, fails):
        """The new file is forced to the disk before it goes in place, and the
        folder after, so that the repair outlives a crash; a record written
        in place is forced itself, once it is written."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        for linked, expected in ((False, "new\nfolder\n"), (True, "other\n")):
            folder = self.folder("syncs-%s" % ("linked" if linked else "plain"))
            names = [bbs.LIMITS_NAME, bbs.RECORD_NAME]
            if linked:
                os.link(os.path.join(folder, bbs.RECORD_NAME), os.path.join(folder, "OTHER.DAT"))
                names.append("OTHER.DAT")
            log = os.path.join(self.root, "syncs-%s.log" % linked)
            env = {"LD_PRELOAD": self.fail_shim, "LMT_FSYNC_LOG": log}
            rc, out = self.run(folder, [bbs.RECORD_NAME], env=env)
            fails.check(rc == 0 and bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == self.new_record,
                        "exit %d: %r" % (rc, out[-200:]))
            synced = open(log).read() if os.path.exists(log) else ""
            fails.check(synced == expected, "%s record: the syncs were %r, not %r"
                        % ("linked" if linked else "plain", synced, expected))
            self.listing(fails, folder, names)
        return None

    def signals_in_write_in_place(self, fails):
        """A record with two names is written in place. Every terminating
        signal, sent while the run is held just after the record was cut to
        nothing, just after its first part was written, and at the fsync,
        waits until the write in place is done: the record is then the whole
        new one, and the run ends as that signal would (the break key with ^C
        and 255). A run started with the signals ignored keeps them ignored
        and ends with 0."""
        if self.shim is None:
            return "no hold_in_save library given (--shim)"
        names = TERMINATING + ["SIGRTMIN", "SIGRTMAX", "SIGINT"]
        numbers = [getattr(signal, n) for n in names if getattr(signal, n, None) is not None]

        def start(folder, point, ignored=()):
            def settle():
                # What the run is started with is set here, not inherited
                # from whatever started the test.
                resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                os.umask(0o022)
                signal.pthread_sigmask(signal.SIG_SETMASK, [])
                for number in numbers:
                    signal.signal(number, signal.SIG_IGN if number in ignored else signal.SIG_DFL)

            notify_r, notify_w = os.pipe()
            wait_r, wait_w = os.pipe()
            env = dict(os.environ, LD_PRELOAD=self.shim, LMT_HOLD_AT=point, LC_ALL="C",
                       LMT_HOLD_NOTIFY_FD=str(notify_w), LMT_HOLD_WAIT_FD=str(wait_r))
            env.pop("TERM", None)
            proc = subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, pass_fds=(notify_w, wait_r),
                                    preexec_fn=settle)
            os.close(notify_w)
            os.close(wait_r)
            arrived = os.read(notify_r, 1) == b"H"
            os.close(notify_r)
            return proc, wait_w, arrived

        def linked_folder(label):
            folder = self.folder("inplace-" + label)
            os.link(os.path.join(folder, bbs.RECORD_NAME), os.path.join(folder, "OTHER.DAT"))
            return folder

        def check_new(folder, what):
            record = bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME))
            fails.check(record == self.new_record, "%s: the record is %d bytes, not the whole new one"
                        % (what, len(record)))
            fails.check(os.stat(os.path.join(folder, "OTHER.DAT")).st_nlink == 2,
                        "%s: the record lost its second name" % what)
            self.listing(fails, folder, [bbs.LIMITS_NAME, "OTHER.DAT", bbs.RECORD_NAME])

        sent = 0
        for point in ("truncate", "write", "fsync"):
            for name, number in ((n, getattr(signal, n, None)) for n in names):
                if number is None:
                    continue
                what = "%s at %s" % (name, point)
                folder = linked_folder("%s-%s" % (point, name))
                proc, release, arrived = start(folder, point)
                fails.check(arrived, "%s: the run never reached the write in place" % what)
                proc.send_signal(number)
                os.close(release)
                out = self.ended(proc)
                sent += 1
                if number == signal.SIGINT:
                    fails.check(proc.returncode == 255 and out.endswith(b"^C\r\n"),
                                "%s: exit %d: %r" % (what, proc.returncode, out[-100:]))
                else:
                    fails.check(proc.returncode == -number, "%s: ended with %d" % (what, proc.returncode))
                check_new(folder, what)
        # Started with the signals ignored: they stay ignored, and the run
        # ends as if none had come.
        ignored = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT]
        folder = linked_folder("ignored")
        proc, release, arrived = start(folder, "truncate", ignored)
        fails.check(arrived, "ignored signals: the run never reached the write in place")
        for number in ignored:
            proc.send_signal(number)
        os.close(release)
        out = self.ended(proc)
        fails.check(proc.returncode == 0 and out.endswith(bbs.THANKS),
                    "ignored signals: exit %d: %r" % (proc.returncode, out[-100:]))
        check_new(folder, "ignored signals")
        print("signals sent inside a write in place: %d" % (sent + len(ignored)))
        return None

    def file_size_limit(self, fails):
        folder = self.folder("fsize")

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))

        rc, out = self.run(folder, [bbs.RECORD_NAME], preexec=small_files)
        self.expect_refused(fails, rc, out, code=101)
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == bbs.RECORD,
                    "the record changed")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    def failed_calls(self, fails):
        """The calls of the save that libfiu does not reach, failed: making
        the new file and putting it in place. The record is old (or, where
        the folder takes no new file, new and written in place), the report
        carries the error, and no file is left."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        table = [
            ("create", errno.EIO, 160, False), ("create", errno.ENOSPC, 101, False),
            ("create", errno.EROFS, 150, False), ("create", errno.EACCES, 0, True),
            ("renameat", errno.EIO, 160, False), ("renameat", errno.EXDEV, 162, False),
            ("renameat", errno.ENOSPC, 101, False), ("renameat", errno.EACCES, 5, False),
        ]
        for call, error, code, repaired in table:
            folder = self.folder("fail-%s-%d" % (call, error))
            env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": call,
                   "LMT_FAIL_ERRNO": str(error)}
            rc, out = self.run(folder, [bbs.RECORD_NAME], env=env)
            what = "%s %s" % (call, errno.errorcode[error])
            record = bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME))
            if repaired:
                fails.check(rc == 0 and record == self.new_record, "%s: exit %d" % (what, rc))
            else:
                fails.check(rc == code and b"Runtime error %03d at " % code in out,
                            "%s: exit %d: %r" % (what, rc, out[-120:]))
                fails.check(record == bbs.RECORD, "%s: the record changed" % what)
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def no_heap(self, fails):
        """malloc, calloc and realloc fail from the start: the run takes
        nothing from the heap, so it repairs the record all the same (the
        names need no lookup without regard to case)."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        folder = self.folder("noheap")
        env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "malloc"}
        rc, out = self.run(folder, [bbs.RECORD_NAME], env=env)
        fails.check(rc == 0 and out.endswith(bbs.THANKS), "exit %d: %r" % (rc, out[-200:]))
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == self.new_record,
                    "the record was not repaired")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    # ---- names ---------------------------------------------------------------

    def long_names(self, fails):
        """Record names of 240 and 255 bytes in a folder near the root, so
        that the composed path still fits in 255 characters."""
        try:
            top = tempfile.mkdtemp(prefix="l", dir="/")
        except OSError:
            return "cannot make a folder in / (needs root)"
        try:
            room = 255 - len(top) - 1
            for length in sorted({240, min(room, 255)}):
                if length > room:
                    continue
                name = "N" * length
                path = os.path.join(top, name)
                with open(path, "wb") as f:
                    f.write(bbs.RECORD)
                with open(os.path.join(top, bbs.LIMITS_NAME), "wb") as f:
                    f.write(bbs.LIMITS)
                rc, out = self.run(top, [name])
                fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record,
                            "%d bytes: exit %d: %r" % (length, rc, out[-200:]))
                self.listing(fails, top, [bbs.LIMITS_NAME, name])
                os.remove(path)
        finally:
            shutil.rmtree(top, ignore_errors=True)
        return None

    def planted_names(self, fails):
        """Names of the form a save used to pick, planted for the run's own
        process number once it is known, do not stop the save."""
        folder = self.folder("planted")
        held = HeldRun(self.exe, folder, [bbs.RECORD_NAME])
        fails.check(held.loaded(), "the run never opened DAILYLMT.DAT")
        pid = held.proc.pid
        planted = [".%s.lmtpatch-%d" % (bbs.RECORD_NAME, pid)]
        planted += [".%s.lmtpatch-%d-%d" % (bbs.RECORD_NAME, pid, n) for n in range(1, 100)]
        for name in planted:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"planted")
        rc, out = held.finish()
        fails.check(rc == 0 and bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == self.new_record,
                    "exit %d: %r" % (rc, out[-300:]))
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME] + planted)

    # ---- runs at once --------------------------------------------------------

    def concurrent_in_place(self, fails):
        """Four runs at once on a record with two hard links (written in
        place), twenty rounds: each round ends with the new record whole.
        Then the same on a plain record, which each run replaces, so that
        the runs that waited find the new file under the name."""
        for linked in (True, False):
            self.concurrent_rounds(fails, linked)

    def concurrent_rounds(self, fails, linked):
        folder = self.folder("concurrent-%s" % ("linked" if linked else "plain"))
        path = os.path.join(folder, bbs.RECORD_NAME)
        names = [bbs.LIMITS_NAME, bbs.RECORD_NAME]
        if linked:
            os.link(path, os.path.join(folder, "OTHER.DAT"))
            names.append("OTHER.DAT")
        torn = 0
        for _ in range(20):
            with open(path, "r+b") as f:
                f.write(bbs.RECORD)
                f.truncate()
            procs = [subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL) for _ in range(4)]
            codes = [p.wait(timeout=60) for p in procs]
            if codes != [0] * 4 or bbs.read_bytes(path) != self.new_record:
                torn += 1
        fails.check(torn == 0, "%s record: %d of 20 rounds ended with a failed run or a torn record"
                    % ("linked" if linked else "plain", torn))
        self.listing(fails, folder, names)

    def lock_held_elsewhere(self, fails):
        """Another program holds a lock on the record for longer than the
        run waits (5 seconds): 5, the record as it was."""
        folder = self.folder("locked")
        path = os.path.join(folder, bbs.RECORD_NAME)
        with open(path, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            started = time.monotonic()
            rc, out = self.run(folder, [bbs.RECORD_NAME])
            waited = time.monotonic() - started
        self.expect_refused(fails, rc, out)
        fails.check(waited >= LOCK_WAIT_SECONDS, "gave up after %.2f s" % waited)
        fails.check(bbs.read_bytes(path) == bbs.RECORD, "the record changed")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    # ---- the break key -------------------------------------------------------

    def break_while_waiting(self, fails):
        """Ctrl-C while the run waits on a FIFO record that gives nothing, and
        while it reads DAILYLMT.DAT from an endless device."""
        folder = self.folder("breakfifo", record=None)
        fifo = os.path.join(folder, bbs.RECORD_NAME)
        os.mkfifo(fifo)
        proc = subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                preexec_fn=bbs.with_default_signals())
        writer = open(fifo, "wb")  # returns once the run has the FIFO open
        proc.send_signal(signal.SIGINT)
        out = self.ended(proc)
        writer.close()
        fails.check(proc.returncode == 255, "FIFO record: exit %d" % proc.returncode)
        fails.check(out.endswith(b"^C\r\n"), "FIFO record: no ^C: %r" % out[-100:])
        fails.check(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO was replaced")

        # The endless device is a copy of the zero device in a folder of the
        # scratch root, never the system's own; DAILYLMT.DAT links to it.
        apart = os.path.join(self.root, "breakzero-device")
        os.makedirs(apart)
        zero = os.path.join(apart, "ZERO")
        why = self.device_copy(zero, "/dev/zero")
        if why:
            # The FIFO half has run; its failures are not hidden by the skip.
            return None if fails.messages else "endless limits: " + why
        folder = self.folder("breakzero")
        limits = os.path.join(folder, bbs.LIMITS_NAME)
        os.remove(limits)
        os.symlink(zero, limits)
        proc = subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                preexec_fn=bbs.with_default_signals())
        reading = self.wait_for_open(proc.pid, os.path.realpath(zero))
        fails.check(reading, "the run never opened %s" % zero)
        proc.send_signal(signal.SIGINT)
        out = self.ended(proc)
        fails.check(proc.returncode == 255, "endless limits: exit %d" % proc.returncode)
        fails.check(out.endswith(b"^C\r\n"), "endless limits: no ^C: %r" % out[-100:])
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == bbs.RECORD,
                    "the record changed")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    @staticmethod
    def device_copy(path, system_device):
        """Makes a character device at path with the numbers and the mode of
        system_device, which stat reads without opening it. Gives why no
        device can be had there, or None: mknod is refused (not root), or the
        file system is mounted nodev, where the node opens no device."""
        try:
            system = os.stat(system_device)
        except OSError as exc:
            return "%s: %s" % (system_device, exc.strerror)
        if not stat.S_ISCHR(system.st_mode):
            return "%s is not a character device here" % system_device
        try:
            os.mknod(path, stat.S_IFCHR | 0o600, system.st_rdev)
            os.chmod(path, stat.S_IMODE(system.st_mode))  # whatever the umask took
        except OSError as exc:
            return "mknod %s is refused: %s" % (path, exc.strerror)
        try:
            os.close(os.open(path, os.O_RDONLY | os.O_CLOEXEC))
        except OSError as exc:
            os.remove(path)
            return ("a device made at %s does not open (%s): its file system may be mounted "
                    "nodev; set TMPDIR to a folder on one that allows devices"
                    % (path, exc.strerror))
        return None

    @staticmethod
    def ended(proc):
        """The output of a run that should end on its own; one that does not
        is killed."""
        try:
            out, _ = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
        return out

    @staticmethod
    def wait_for_open(pid, target):
        """Waits until the process holds target open (it gets there quickly,
        and stays there until it is stopped)."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                for fd in os.listdir("/proc/%d/fd" % pid):
                    try:
                        if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == target:
                            return True
                    except OSError:
                        pass
            except OSError:
                return False
            time.sleep(0.01)
        return False

    def break_ignored(self, fails):
        """A run started with SIGINT ignored keeps it ignored."""
        folder = self.folder("breakignored")

        def ignore_break():
            signal.signal(signal.SIGINT, signal.SIG_IGN)

        held = HeldRun(self.exe, folder, [bbs.RECORD_NAME], preexec=ignore_break)
        fails.check(held.loaded(), "the run never opened DAILYLMT.DAT")
        held.proc.send_signal(signal.SIGINT)
        rc, out = held.finish()
        fails.check(rc == 0 and out.endswith(bbs.THANKS), "exit %d: %r" % (rc, out[-200:]))
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == self.new_record,
                    "the record was not repaired")


    # ---- replaced, or written in place: which one happened ---------------

    def linked_pair(self, name):
        """A folder whose record has a second name, so that it is written in
        place; gives the folder, the record's path and the other name's."""
        folder = self.folder(name)
        path = os.path.join(folder, bbs.RECORD_NAME)
        other = os.path.join(folder, "OTHER.DAT")
        os.link(path, other)
        return folder, path, other

    def rights_not_taken(self, fails):
        """The new file cannot take the record's owner or its attributes: the
        record is written in place instead (the same file, its attribute
        kept, the new content), and no new file is left. Beside it, the
        plain replacement: a new file in the record's place, which has the
        attribute too."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        for call, error in (("fchown", errno.EPERM), ("fsetxattr", errno.ENOTSUP),
                            ("fsetxattr", errno.ENOSPC), (None, None)):
            what = "%s %s" % (call, errno.errorcode[error]) if call else "replaced"
            folder = self.folder("rights-%s-%s" % (call, error))
            path = os.path.join(folder, bbs.RECORD_NAME)
            try:
                os.setxattr(path, "user.lmt.origin", b"node 3")
            except OSError as exc:
                return "this file system takes no user attributes: %s" % exc
            inode = os.stat(path).st_ino
            env = {"LD_PRELOAD": self.fail_shim}
            if call:
                env.update(LMT_FAIL_CALL=call, LMT_FAIL_ERRNO=str(error))
            rc, out = self.run(folder, [bbs.RECORD_NAME], env=env)
            fails.check(rc == 0 and out.endswith(bbs.THANKS), "%s: exit %d: %r" % (what, rc, out[-200:]))
            fails.check(bbs.read_bytes(path) == self.new_record, "%s: the record was not repaired" % what)
            if call:
                fails.check(os.stat(path).st_ino == inode, "%s: the record was replaced" % what)
            else:
                fails.check(os.stat(path).st_ino != inode, "%s: the record was written in place" % what)
            try:
                kept = os.getxattr(path, "user.lmt.origin")
            except OSError:
                kept = None
            fails.check(kept == b"node 3", "%s: the attribute became %r" % (what, kept))
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    # ---- the write in place under attack ----------------------------------

    def in_place_swapped(self, fails):
        """A record with two names is written in place. Another file is put
        under its name inside the save, after the save found the loaded file
        again and before it opens the record for writing: 5, the other file
        and the loaded record as they were."""
        if self.shim is None:
            return "no hold_in_save library given (--shim)"
        folder, path, other = self.linked_pair("inplace-swap")
        proc, release, arrived = self.held_in_save(folder, at="faccessat")
        fails.check(arrived, "the run never reached the save")
        planted = os.path.join(folder, "PLANTED.DAT")
        with open(planted, "wb") as f:
            f.write(b"another file\r\n")
        os.rename(planted, path)
        os.close(release)
        out, _ = proc.communicate(timeout=30)
        self.expect_refused(fails, proc.returncode, out)
        fails.check(bbs.read_bytes(path) == b"another file\r\n", "the file put under the name changed")
        fails.check(bbs.read_bytes(other) == bbs.RECORD, "the loaded record changed")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])
        return None

    def in_place_open_fails(self, fails):
        """The record with two names cannot be opened for writing: the
        failure's exit code, the record as it was under both names."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        for error, code in ((errno.EACCES, 5), (errno.EIO, 160), (errno.ENOSPC, 101),
                            (errno.EROFS, 150)):
            what = errno.errorcode[error]
            folder, path, other = self.linked_pair("inplace-open-%s" % what)
            env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "open-write",
                   "LMT_FAIL_ERRNO": str(error)}
            rc, out = self.run(folder, [bbs.RECORD_NAME], env=env)
            fails.check(rc == code and b"Runtime error %03d at " % code in out,
                        "%s: exit %d, this failure gives %d: %r" % (what, rc, code, out[-120:]))
            fails.check(bbs.read_bytes(path) == bbs.RECORD and bbs.read_bytes(other) == bbs.RECORD,
                        "%s: the record changed" % what)
            fails.check(os.stat(path).st_nlink == 2, "%s: the names were parted" % what)
            self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])
        return None

    def break_in_place(self, fails):
        """The break key pressed while the record is written in place, with
        the record emptied: the run writes the whole record before it
        answers the key, so both names show the new record."""
        if self.shim is None:
            return "no hold_in_save library given (--shim)"
        folder, path, other = self.linked_pair("inplace-break")
        proc, release, arrived = self.held_in_save(folder, at="truncate")
        fails.check(arrived, "the run never reached the write in place")
        fails.check(bbs.read_bytes(path) == b"", "the record is not being written in place")
        # The signal is pending once kill returns, so the run takes it
        # before it goes on from the hold.
        proc.send_signal(signal.SIGINT)
        os.close(release)
        out, _ = proc.communicate(timeout=30)
        fails.check(bbs.read_bytes(path) == self.new_record and bbs.read_bytes(other) == self.new_record,
                    "the record is not the whole new one (exit %d: %r)" % (proc.returncode, out[-120:]))
        fails.check(os.stat(path).st_nlink == 2, "the names were parted")
        # The key is answered at the next console line, after the save.
        fails.check(proc.returncode == 255 and out.endswith(b"^C\r\n"),
                    "exit %d: %r" % (proc.returncode, out[-120:]))
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])
        return None

    def break_after_in_place(self, fails):
        """Once the record with two names is written in place, the break key
        ends the run at once again: pressed before the closing lines, it ends
        the run there with ^C and 255, the record whole and new."""
        if self.shim is None:
            return "no hold_in_save library given (--shim)"
        folder, path, other = self.linked_pair("inplace-after")
        proc, release, arrived = self.held_in_save(folder, at="console")
        fails.check(arrived, "the run never reached the closing lines")
        proc.send_signal(signal.SIGINT)
        os.close(release)
        out, _ = proc.communicate(timeout=30)
        fails.check(proc.returncode == 255 and out.endswith(b"^C\r\n"),
                    "exit %d: %r" % (proc.returncode, out[-120:]))
        # The held text (the blank line after the Updating line) is never
        # shown: the run ended at once, not at the end of that line.
        updating = b"LmtPatch Updating :  " + os.fsencode(path) + b"\r\n"
        fails.check(out.endswith(updating + b"^C\r\n"),
                    "the run went on to the next line end: %r" % out[-120:])
        fails.check(bbs.read_bytes(path) == self.new_record and bbs.read_bytes(other) == self.new_record,
                    "the record is not the whole new one")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])
        return None

    def exchange_unsupported(self, fails):
        """A file system that cannot exchange names (renameat2 gives EINVAL):
        the new file is renamed into place instead, a new inode; and a record
        renamed away, with another file put under its name between load and
        save, still gives 5 with both files as they were."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "renameat2",
               "LMT_FAIL_ERRNO": str(errno.EINVAL)}
        folder = self.folder("noexchange")
        path = os.path.join(folder, bbs.RECORD_NAME)
        inode = os.stat(path).st_ino
        rc, out = self.run(folder, [bbs.RECORD_NAME], env=env)
        fails.check(rc == 0 and bbs.read_bytes(path) == self.new_record, "exit %d: %r" % (rc, out[-200:]))
        fails.check(os.stat(path).st_ino != inode, "the record was written in place")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

        if self.shim is None:
            return "no hold_in_save library given (--shim)"
        # Swapped inside the save, once the new file is written: only the
        # check just before the rename can see it.
        folder = self.folder("noexchange-swap")
        path = os.path.join(folder, bbs.RECORD_NAME)
        proc, release, arrived = self.held_in_save(folder, env=env)
        fails.check(arrived, "the run never reached the save")
        os.rename(path, os.path.join(folder, "OLD.DAT"))
        with open(path, "wb") as f:
            f.write(b"another file\r\n")
        os.close(release)
        out, _ = proc.communicate(timeout=30)
        self.expect_refused(fails, proc.returncode, out)
        fails.check(bbs.read_bytes(path) == b"another file\r\n", "the new file under the name changed")
        fails.check(bbs.read_bytes(os.path.join(folder, "OLD.DAT")) == bbs.RECORD,
                    "the loaded file changed")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OLD.DAT"])
        return None

    def removed_at_rename(self, fails):
        """The record's name is removed at the last moment, after the save
        checked it and before the new file is put in place: 5, and no record
        is made under the name."""
        if self.shim is None:
            return "no hold_in_save library given (--shim)"
        folder = self.folder("gone-at-rename")
        proc, release, arrived = self.held_in_save(folder, at="rename")
        fails.check(arrived, "the run never reached the rename")
        os.remove(os.path.join(folder, bbs.RECORD_NAME))
        os.close(release)
        out, _ = proc.communicate(timeout=30)
        self.expect_refused(fails, proc.returncode, out)
        self.listing(fails, folder, [bbs.LIMITS_NAME])
        return None

    def fallback_sync_fails(self, fails):
        """The new file cannot take the owner, so the record is written in
        place, and forcing it to the disk fails: the run reports 160, and no
        new file is left."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        folder = self.folder("fallback-sync")
        path = os.path.join(folder, bbs.RECORD_NAME)
        inode = os.stat(path).st_ino
        env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "fchown,fsync",
               "LMT_FAIL_ERRNO": str(errno.EIO)}
        rc, out = self.run(folder, [bbs.RECORD_NAME], env=env)
        self.expect_refused(fails, rc, out, code=160)
        fails.check(os.stat(path).st_ino == inode, "the record was replaced")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None


CASES = [
    ("record link pointed elsewhere between load and save", "link_swapped"),
    ("record renamed away between load and save", "file_swapped"),
    ("record link whose target cannot be resolved", "unresolvable_link"),
    ("record with an ACL", "acl_kept"),
    ("record with an extended attribute", "xattr_kept"),
    ("record of another sysop in a shared group", "shared_group"),
    ("terminating signals inside the save", "signals_in_save"),
    ("terminating signals inside a write in place", "signals_in_write_in_place"),
    ("new file with no name, and a named one where there is none", "new_file_unnamed"),
    ("unnamed new file that cannot be had or named", "unnamed_file_fallbacks"),
    ("the new file forced to the disk before the rename, the folder after", "syncs_in_order"),
    ("file-size limit", "file_size_limit"),
    ("calls of the save failed", "failed_calls"),
    ("no heap at all", "no_heap"),
    ("record names of 240 and 255 bytes", "long_names"),
    ("names planted beside the record", "planted_names"),
    ("four runs at once on a hard-linked and on a plain record", "concurrent_in_place"),
    ("record locked by another program", "lock_held_elsewhere"),
    ("break key while the run waits", "break_while_waiting"),
    ("run started with the break key ignored", "break_ignored"),
    ("owner or attributes the new file cannot take", "rights_not_taken"),
    ("record written in place swapped inside the save", "in_place_swapped"),
    ("record written in place that cannot be opened", "in_place_open_fails"),
    ("break key while the record is written in place", "break_in_place"),
    ("break key once the record is written in place", "break_after_in_place"),
    ("file system that cannot exchange names", "exchange_unsupported"),
    ("record removed just before the rename", "removed_at_rename"),
    ("record written in place instead that cannot be synced", "fallback_sync_fails"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the lmtpatch program to test")
    parser.add_argument("--shim", help="the hold_in_save library to preload")
    parser.add_argument("--fail-shim", help="the fail_in_save library to preload")
    args = parser.parse_args()
    bbs.stdout_is_clean()
    root = bbs.scratch_root("lmt-saves-")
    exe, sanitized = bbs.copied_program(args.exe, root)
    cases = Cases(exe, bbs.preloadable(args.shim, sanitized), root)
    cases.fail_shim = bbs.preloadable(args.fail_shim, sanitized)
    suite = bbs.Suite("hostile saves")
    try:
        suite.case("clean run", cases.clean)
        if cases.new_record is None:
            return suite.finish()
        for title, method in CASES:
            suite.case(title, getattr(cases, method))
        print("hostile saves tried: %d" % len(CASES))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return suite.finish()


if __name__ == "__main__":
    sys.exit(main())
