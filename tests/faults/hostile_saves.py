"""The save attacked from outside, on the real program: names changed under
it by another process, and the signals that can end it.

The two save scripts part the save by what acts on it. This one holds what
something other than the program does: another process renames, removes,
links or plants a name between load and save or inside the save, or a
signal or the break key arrives. save_boundaries.py holds the save's own
steps at their limits: long names, the rights the new file takes, folders
that take no replacement, limits on the run, failed calls, and the lock with
its wait.

Each case holds the run still where the harm would be done, never with a
sleep: DAILYLMT.DAT is a FIFO, so the run waits after the load until the
test feeds it, or the preloaded hold_in_save library stops the run inside
the save, with the new file made and the record not yet replaced; the
preloaded fail_in_save library makes the swap that comes just before the
names are exchanged.

What must hold:
- only the file that was loaded is replaced: a link or a name changed
  between load and save, at the last moment before the exchange, or on a
  file system that cannot exchange names gives 5 and changes nothing, and
  says on standard error that the record changed since it was read; a
  name that differs from the record's only in case never leads the save
  elsewhere: the file that was loaded is replaced under the name it was
  loaded by, or the run fails with 5; a name removed just before the rename
  gives 5 and no record; names planted beside the record do not stop the
  save;
- a record written in place is the loaded file, or the save fails with 5;
- the new file has no name while it is written; where the file system makes
  no unnamed files, the named one is removed by whatever signal ends the run;
- a terminating signal inside the save leaves the record old and no stray
  file, and ends the run as that signal; inside a write in place it waits
  until the record is whole;
- the break key ends the run wherever it waits, with ^C, 255 and
  "lmtpatch: interrupted" on standard error, unless the run was started
  with SIGINT ignored; another signal ends it saying nothing; while the
  record is written in place
  it waits until the record is whole, and once it is, it ends the run at
  once again; while a record that is a FIFO is written to, it waits until
  the write is done;
- a write in place that a replacement fell back to holds SIGTERM and the
  break key as any write in place does;
- a signal blocked and pending as the run starts stays blocked: the run
  ends as one without it, its console line for line;
- where a case is about the replacement, the record is a new inode
  afterwards; where it is about the write in place, the same one.

Exit status 0 when every case passed (skips included), 1 otherwise.
"""

import concurrent.futures
import errno
import os
import random
import resource
import signal
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs_scratch as bbs  # noqa: E402
from save_runs import HeldRun, SaveCases  # noqa: E402

# Signals whose default action ends the process, sent inside the save.
TERMINATING = ["SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGVTALRM",
               "SIGPROF", "SIGXCPU", "SIGIO", "SIGPWR", "SIGSYS", "SIGABRT"]
# What the break key's end of a run says on standard error.
INTERRUPTED = b"lmtpatch: interrupted\n"

# qemu-user keeps the first real-time signals of the machine for itself and
# the program's C library, and hands the program another signal than the
# machine's SIGRTMIN it is sent: what the program does with that one shows
# nothing of the program.
NOT_HANDED_ON = {"SIGRTMIN": "qemu-user hands the program another signal for SIGRTMIN"}


def signals_sent(names, where):
    """The signals of names that reach the program as sent; under an
    emulator the others are left out, each with a skip line."""
    if not bbs.emulated.active():
        return names
    for name in names:
        if name in NOT_HANDED_ON:
            print("SKIP %s, %s: %s" % (where, name, NOT_HANDED_ON[name]))
    return [name for name in names if name not in NOT_HANDED_ON]


class Cases(SaveCases):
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
        self.expect_refused(fails, rc, out, err=held.err, why=bbs.CHANGED)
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
        self.expect_refused(fails, rc, out, err=held.err, why=bbs.CHANGED)
        fails.check(bbs.read_bytes(path) == b"another file\r\n", "the new file under the name changed")
        fails.check(bbs.read_bytes(os.path.join(folder, "OLD.DAT")) == bbs.RECORD,
                    "the loaded file changed")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OLD.DAT"])

    def case_folded_swaps(self, fails):
        """Between load and save the record moves away and a name differing
        from it only in case appears: a link to a private file, a plain file,
        or (with a lower-case argument that found the record) a second
        match that makes the argument match nothing."""
        top = os.path.join(self.root, "casefold")
        private = os.path.join(top, "private")
        os.makedirs(private)
        victim = os.path.join(private, "victim")
        with open(victim, "wb") as f:
            f.write(b"root's own\n")
        os.chmod(victim, 0o600)
        cases = [
            ("link", bbs.RECORD_NAME, "sfdoors.dat", True),
            ("plain file", bbs.RECORD_NAME, "Sfdoors.Dat", True),
            ("second match", "sfdoors.dat", "SfDoors.dat", False),
        ]
        for what, argument, planted, moved in cases:
            folder = self.folder("casefold/" + what.replace(" ", "-"))
            record = os.path.join(folder, bbs.RECORD_NAME)
            held = HeldRun(self.exe, folder, [argument])
            fails.check(held.loaded(), "%s: the run never opened DAILYLMT.DAT" % what)
            names = [bbs.LIMITS_NAME, planted]
            if moved:
                os.rename(record, os.path.join(folder, "old.dat"))
                names.append("old.dat")
            else:
                names.append(bbs.RECORD_NAME)
            if what == "link":
                os.symlink("../../private/victim", os.path.join(folder, planted))
            else:
                with open(os.path.join(folder, planted), "wb") as f:
                    f.write(b"planted\r\n")
            rc, out = held.finish()
            if moved:
                self.expect_refused(fails, rc, out, err=held.err, why=bbs.CHANGED, name=argument)
                fails.check(bbs.read_bytes(os.path.join(folder, "old.dat")) == bbs.RECORD,
                            "%s: the loaded file changed" % what)
            else:
                # The file that was loaded is still under the name it was
                # found by: it is the one repaired.
                fails.check(rc == 0 and bbs.read_bytes(record) == self.new_record,
                            "%s: exit %d: %r" % (what, rc, out[-200:]))
            if what == "link":
                fails.check(os.readlink(os.path.join(folder, planted)) == "../../private/victim",
                            "%s: the link was replaced" % what)
            else:
                fails.check(bbs.read_bytes(os.path.join(folder, planted)) == b"planted\r\n",
                            "%s: the planted file changed" % what)
            self.listing(fails, folder, names)
        fails.check(bbs.read_bytes(victim) == b"root's own\n", "the victim was overwritten")
        fails.check(os.stat(victim).st_mode & 0o7777 == 0o600, "the victim's mode changed")
        self.listing(fails, private, ["victim"])

    def swap_at_the_exchange(self, fails):
        """The record is moved away and a file planted under its name at the
        last moment, after every check and just before the names are
        exchanged (fail_in_save does it): 5, the planted file keeps the name,
        the moved record is untouched, and no new file is left."""
        if self.fail_shim is None:
            return "no fail_in_save library given (--fail-shim)"
        folder = self.folder("swap-at-exchange")
        rc, out, err = self.run_all(folder, [bbs.RECORD_NAME],
                                    env={"LD_PRELOAD": self.fail_shim, "LMT_SWAP_AT_RENAME": "1"})
        self.expect_refused(fails, rc, out, err=err, why=bbs.CHANGED)
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == b"planted\r\n",
                    "the planted file was replaced")
        fails.check(bbs.read_bytes(os.path.join(folder, "moved-away")) == bbs.RECORD,
                    "the moved record changed")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "moved-away"])
        return None

    # ---- no stray file, whatever ends the run -----------------------------

    def held_in_save(self, folder, preexec=None, at="fsync", env=None):
        """Starts a run that waits inside the save (where `at` says, see
        hold_in_save.cpp); gives the process, the end to release it and the
        end that tells it has arrived."""
        notify_r, notify_w = os.pipe()
        wait_r, wait_w = os.pipe()
        env = bbs.program_env(env)
        preload = " ".join(p for p in (env.get("LD_PRELOAD"), self.shim) if p)
        env.update(LD_PRELOAD=preload, LMT_HOLD_AT=at, LMT_HOLD_NOTIFY_FD=str(notify_w),
                   LMT_HOLD_WAIT_FD=str(wait_r))
        proc = subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder, env=env,
                                stdin=bbs.EMPTY_INPUT, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, pass_fds=(notify_w, wait_r),
                                preexec_fn=bbs.with_default_signals(preexec))
        os.close(notify_w)
        os.close(wait_r)
        arrived = bbs.arrived(notify_r) == b"H"
        os.close(notify_r)
        return proc, wait_w, arrived

    def signal_ends_held_run(self, fails, proc, release, folder, name):
        """Sends the signal of that name to a run held inside its save: it
        ends as that signal would (SIGINT: ^C and 255), the record old and no
        file left beside it."""
        number = getattr(signal, name)
        proc.send_signal(number)
        out, err = bbs.ended(proc)
        os.close(release)
        if number == signal.SIGINT:
            fails.check(proc.returncode == 255 and out.endswith(b"^C\r\n"),
                        "SIGINT: exit %d: %r" % (proc.returncode, out[-100:]))
            fails.check(err == INTERRUPTED, "SIGINT: standard error %r" % err)
        else:
            fails.check(proc.returncode == -number, "%s: ended with %d" % (name, proc.returncode))
            # An emulator may say how the process ended; the program says nothing.
            fails.check(b"lmtpatch:" not in err, "%s: standard error %r" % (name, err))
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == bbs.RECORD,
                    "%s: the record changed" % name)
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])

    def signals_in_save(self, fails):
        if self.shim is None:
            return "no hold_in_save library given (--shim)"

        def no_core():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        names = signals_sent(TERMINATING + ["SIGRTMIN", "SIGRTMAX"], "signals inside the save")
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

    def signals_at_the_exchange(self, fails):
        """A signal that comes once the last look has been taken, as the
        names are about to be exchanged, waits until the new record is in
        place: the record is the new one, no name is left beside it, and the
        run then ends as that signal would (SIGINT: ^C and 255). The same
        with an unnamed new file and with a named one."""
        if self.shim is None or self.fail_shim is None:
            return "needs the hold_in_save and fail_in_save libraries (--shim, --fail-shim)"
        named = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "tmpfile",
                 "LMT_FAIL_ERRNO": str(errno.EOPNOTSUPP)}
        for route, env in (("unnamed", None), ("named", named)):
            for name in ("SIGTERM", "SIGHUP", "SIGINT"):
                label = "%s new file, %s" % (route, name)
                folder = self.folder("exchange-%s-%s" % (route, name))
                path = os.path.join(folder, bbs.RECORD_NAME)
                inode = os.stat(path).st_ino
                proc, release, arrived = self.held_in_save(folder, at="rename", env=env)
                fails.check(arrived, "%s: the run never reached the rename" % label)
                proc.send_signal(getattr(signal, name))
                os.close(release)
                out, _ = bbs.ended(proc)
                if name == "SIGINT":
                    fails.check(proc.returncode == 255 and out.endswith(b"^C\r\n"),
                                "%s: exit %d: %r" % (label, proc.returncode, out[-100:]))
                else:
                    fails.check(proc.returncode == -getattr(signal, name),
                                "%s: exit %d" % (label, proc.returncode))
                fails.check(bbs.read_bytes(path) == self.new_record and os.stat(path).st_ino != inode,
                            "%s: the new record is not in place" % label)
                self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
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
        bbs.ended(proc)
        fails.check(proc.returncode == 0, "exit %d" % proc.returncode)

        named = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": "tmpfile",
                 "LMT_FAIL_ERRNO": str(errno.EOPNOTSUPP)}

        def no_core():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        names = signals_sent(TERMINATING + ["SIGRTMIN", "SIGRTMAX", "SIGINT"], "signals with a named new file")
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
        out, _ = bbs.ended(proc)
        fails.check(proc.returncode == 0 and out.endswith(bbs.THANKS),
                    "ignored SIGTERM: exit %d: %r" % (proc.returncode, out[-100:]))
        fails.check(bbs.read_bytes(os.path.join(folder, bbs.RECORD_NAME)) == self.new_record,
                    "ignored SIGTERM: the record is not the new one")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        print("signals sent with a named new file: %d" % (len(names) + 1))
        return None

    def signals_in_write_in_place(self, fails):
        """A record with two names is written in place. Every terminating
        signal, sent while the run is held just after the new content was
        written over the old bytes, just after the old tail was cut, and at
        the fsync,
        waits until the write in place is done: the record is then the whole
        new one, and the run ends as that signal would (the break key with ^C
        and 255). A run started with the signals ignored keeps them ignored
        and ends with 0."""
        if self.shim is None:
            return "no hold_in_save library given (--shim)"
        names = signals_sent(TERMINATING + ["SIGRTMIN", "SIGRTMAX", "SIGINT"], "signals inside a write in place")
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
                                    stdin=bbs.EMPTY_INPUT, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, pass_fds=(notify_w, wait_r),
                                    preexec_fn=settle)
            os.close(notify_w)
            os.close(wait_r)
            arrived = bbs.arrived(notify_r) == b"H"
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
        for point in ("write", "truncate", "fsync"):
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

    def signals_in_copy_in_place(self, fails):
        """A record written in place because a replacement could not be
        had: the folder takes no new file (after a file system with no
        unnamed files), the new file cannot take the owner, or it cannot be
        given a name. SIGTERM and the break key sent while the run is held
        just after the new content was written over the old bytes, and just
        after the old tail was cut, wait until the record is whole: it is
        the new one under the same inode, nothing stands beside it, and the
        run then ends, SIGTERM at once after the Updating line and saying
        nothing, the break key at the next console line with ^C, 255 and
        "lmtpatch: interrupted"."""
        if self.shim is None or self.fail_shim is None:
            return "needs the hold_in_save and fail_in_save libraries (--shim, --fail-shim)"
        routes = [
            ("the folder takes no new file", "tmpfile=%d,create=%d" % (errno.EOPNOTSUPP, errno.EACCES)),
            ("the new file cannot take the owner", "fchown=%d" % errno.EPERM),
            ("the new file cannot be named", "linkat=%d" % errno.ENOENT),
        ]
        for at, (route, calls) in enumerate(routes):
            for point in ("write", "truncate"):
                for name in ("SIGTERM", "SIGINT"):
                    what = "%s, %s at %s" % (route, name, point)
                    folder = self.folder("copy-%d-%s-%s" % (at, point, name))
                    path = os.path.join(folder, bbs.RECORD_NAME)
                    inode = os.stat(path).st_ino
                    env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": calls}
                    proc, release, arrived = self.held_in_save(folder, at=point, env=env)
                    fails.check(arrived, "%s: the run never reached the write in place" % what)
                    proc.send_signal(getattr(signal, name))
                    os.close(release)
                    out, err = bbs.ended(proc)
                    updating = b"LmtPatch Updating :  " + os.fsencode(path) + b"\r\n"
                    if name == "SIGINT":
                        fails.check(proc.returncode == 255 and out.endswith(updating + b"\r\n^C\r\n"),
                                    "%s: exit %d: %r" % (what, proc.returncode, out[-120:]))
                        fails.check(err == INTERRUPTED, "%s: standard error %r" % (what, err))
                    else:
                        fails.check(proc.returncode == -signal.SIGTERM and out.endswith(updating),
                                    "%s: exit %d: %r" % (what, proc.returncode, out[-120:]))
                        fails.check(b"lmtpatch:" not in err, "%s: standard error %r" % (what, err))
                    fails.check(bbs.read_bytes(path) == self.new_record,
                                "%s: the record is not the whole new one" % what)
                    fails.check(os.stat(path).st_ino == inode, "%s: the record was replaced" % what)
                    self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    def signals_pending_at_start(self, fails):
        """A run started with a signal blocked and already pending (the
        break key, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1) keeps it blocked as it
        was given: whatever the save holds back and lets go again, the run
        ends as one without the signal does, with the same console line for
        line, exit 0, nothing on standard error and the new record; so on
        every route: an unnamed new file, a named one (no unnamed files), a
        record with two names written in place, and a record written in
        place because the new file cannot take the owner."""
        named = "tmpfile=%d" % errno.EOPNOTSUPP
        routes = [
            # route, record with two names, calls failed, written in place
            ("unnamed new file", False, None, False), ("named new file", False, named, False),
            ("two names, written in place", True, None, True),
            ("written in place instead", False, "fchown=%d" % errno.EPERM, True),
        ]
        pending = ["SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1"]
        for at, (route, linked, calls, in_place) in enumerate(routes):
            if calls is not None and self.fail_shim is None:
                print("SKIP signals pending at the start, %s: no fail_in_save library given (--fail-shim)"
                      % route)
                continue
            env = {"LD_PRELOAD": self.fail_shim, "LMT_FAIL_CALL": calls} if calls else None
            name = "pending-%d" % at
            folder, path, names = self.plain_or_linked(name, linked)
            rc, clean_out, _ = self.run_all(folder, [bbs.RECORD_NAME], env=env,
                                            preexec=bbs.with_default_signals())
            fails.check(rc == 0, "%s: exit %d without a signal" % (route, rc))
            for signame in pending:
                number = getattr(signal, signame)
                what = "%s, %s pending" % (route, signame)
                folder, path, names = self.plain_or_linked(name, linked)
                inode = os.stat(path).st_ino

                def blocked_and_pending(number=number):
                    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                    signal.pthread_sigmask(signal.SIG_BLOCK, [number])
                    os.kill(os.getpid(), number)

                rc, out, err = self.run_all(folder, [bbs.RECORD_NAME], env=env,
                                            preexec=bbs.with_default_signals(blocked_and_pending))
                fails.check(rc == 0 and out == clean_out, "%s: exit %d: %r" % (what, rc, out[-120:]))
                fails.check(err == b"", "%s: standard error %r" % (what, err))
                fails.check(bbs.read_bytes(path) == self.new_record,
                            "%s: the record is not the new one" % what)
                fails.check((os.stat(path).st_ino == inode) == in_place, "%s: the record was %s"
                            % (what, "replaced" if in_place else "written in place"))
                self.listing(fails, folder, names)
        return None

    # ---- names ---------------------------------------------------------------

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

    # ---- the break key -------------------------------------------------------

    def break_while_waiting(self, fails):
        """Ctrl-C while the run waits on a FIFO record that gives nothing, and
        while it reads DAILYLMT.DAT from an endless device."""
        folder = self.folder("breakfifo", record=None)
        fifo = os.path.join(folder, bbs.RECORD_NAME)
        os.mkfifo(fifo)
        proc = subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder, stdin=bbs.EMPTY_INPUT,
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
        why = bbs.device_copy(zero, "/dev/zero")
        if why:
            # The FIFO half has run; its failures are not hidden by the skip.
            return None if fails.messages else "endless limits: " + why
        folder = self.folder("breakzero")
        limits = os.path.join(folder, bbs.LIMITS_NAME)
        os.remove(limits)
        os.symlink(zero, limits)
        proc = subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder, stdin=bbs.EMPTY_INPUT,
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
    def ended(proc):
        """The output of a run that should end on its own; one that does not
        is killed and fails the case."""
        out, _ = bbs.ended(proc)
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
        out, err = bbs.ended(proc)
        self.expect_refused(fails, proc.returncode, out, err=err, why=bbs.CHANGED)
        fails.check(bbs.read_bytes(path) == b"another file\r\n", "the file put under the name changed")
        fails.check(bbs.read_bytes(other) == bbs.RECORD, "the loaded record changed")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])
        return None

    def break_in_place(self, fails):
        """The break key pressed while the record is written in place, with
        its first bytes new and its old tail not yet cut: the run writes the
        whole record before it answers the key, so both names show the new
        record."""
        if self.shim is None:
            return "no hold_in_save library given (--shim)"
        folder, path, other = self.linked_pair("inplace-break")
        proc, release, arrived = self.held_in_save(folder, at="write")
        fails.check(arrived, "the run never reached the write in place")
        held = bbs.read_bytes(path)
        fails.check(held != self.new_record and held.startswith(self.new_record),
                    "the record is not being written in place: %r" % held[-60:])
        # The signal is pending once kill returns, so the run takes it
        # before it goes on from the hold.
        proc.send_signal(signal.SIGINT)
        os.close(release)
        out, err = bbs.ended(proc)
        fails.check(bbs.read_bytes(path) == self.new_record and bbs.read_bytes(other) == self.new_record,
                    "the record is not the whole new one (exit %d: %r)" % (proc.returncode, out[-120:]))
        fails.check(err == INTERRUPTED, "standard error %r" % err)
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
        out, err = bbs.ended(proc)
        fails.check(proc.returncode == 255 and out.endswith(b"^C\r\n"),
                    "exit %d: %r" % (proc.returncode, out[-120:]))
        fails.check(err == INTERRUPTED, "standard error %r" % err)
        # The held text (the blank line after the Updating line) is never
        # shown: the run ended at once, not at the end of that line.
        updating = b"LmtPatch Updating :  " + os.fsencode(path) + b"\r\n"
        fails.check(out.endswith(updating + b"^C\r\n"),
                    "the run went on to the next line end: %r" % out[-120:])
        fails.check(bbs.read_bytes(path) == self.new_record and bbs.read_bytes(other) == self.new_record,
                    "the record is not the whole new one")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME, "OTHER.DAT"])
        return None

    def break_in_fifo_write(self, fails):
        """A record that is a FIFO is written to it as a stream. The break
        key pressed while that write waits for a reader who takes nothing
        (the FIFO full) waits too, so that a write that hangs can still be
        ended but one that goes on is never cut: once the reader takes what
        is there, the reader gets the whole new record, then the run ends
        with ^C and 255."""
        folder = self.folder("fifo-break", record=None)
        fifo = os.path.join(folder, bbs.RECORD_NAME)
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as f:
                f.write(bbs.RECORD)

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        held = HeldRun(self.exe, folder, [bbs.RECORD_NAME])
        fails.check(held.loaded(), "the run never opened DAILYLMT.DAT")
        feeder.join(5)
        # The record loaded, the FIFO is filled by a reader of this test's
        # own, so that the run's write of the new record must wait.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        filler = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        filled = 0
        try:
            while True:
                filled += os.write(filler, b"f" * 4096)
        except BlockingIOError:
            pass
        os.close(filler)
        held.feed()
        writing = self.wait_in_fifo_write(held.proc.pid, os.path.realpath(fifo))
        fails.check(writing, "the run never came to wait in its write to the FIFO")
        held.proc.send_signal(signal.SIGINT)
        # The reader takes nothing until the run has taken the key: a write
        # that found room first would be done before any handler ran.
        self.wait_for_signal_taken(held.proc, signal.SIGINT)
        os.set_blocking(reader, True)
        received = b""
        for part in iter(lambda: os.read(reader, 65536), b""):
            received += part
        os.close(reader)
        out, err = bbs.ended(held.proc)
        fails.check(received == b"f" * filled + self.new_record,
                    "the FIFO gave %d bytes after the filler, not the new record: %r"
                    % (len(received) - filled, received[filled:][:60]))
        fails.check(held.proc.returncode == 255 and out.endswith(b"^C\r\n"),
                    "exit %d: %r" % (held.proc.returncode, out[-120:]))
        fails.check(err == INTERRUPTED, "standard error %r" % err)
        fails.check(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO was replaced")
        self.listing(fails, folder, [bbs.LIMITS_NAME, bbs.RECORD_NAME])
        return None

    @staticmethod
    def wait_for_signal_taken(proc, number):
        """Waits until the process has ended or has taken the signal and
        sleeps in a pipe's write again (where /proc/PID/wchan names nothing,
        a moment is taken as enough)."""
        deadline = time.monotonic() + 30
        bit = 1 << (number - 1)
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                with open("/proc/%d/status" % proc.pid) as f:
                    fields = dict(line.split(":", 1) for line in f if ":" in line)
                with open("/proc/%d/wchan" % proc.pid) as f:
                    where = f.read()
            except OSError:
                return
            if where in ("", "0") and "State" in fields and fields["State"].split()[0] == "S":
                time.sleep(0.5)
                return
            pending = int(fields.get("SigPnd", "0"), 16) | int(fields.get("ShdPnd", "0"), 16)
            if not pending & bit and "pipe" in where:
                return
            time.sleep(0.01)

    @staticmethod
    def wait_in_fifo_write(pid, target):
        """Waits until the process holds target open for writing and sleeps
        in a pipe's write (as /proc/PID/wchan names it; where it names
        nothing, a moment after the open is taken as enough)."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                opened = False
                for fd in os.listdir("/proc/%d/fd" % pid):
                    try:
                        if os.readlink("/proc/%d/fd/%s" % (pid, fd)) != target:
                            continue
                        with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                            flags = [line for line in f if line.startswith("flags:")]
                        mode = int(flags[0].split()[1], 8) & os.O_ACCMODE if flags else None
                        opened = opened or mode == os.O_WRONLY
                    except OSError:
                        pass
                if opened:
                    with open("/proc/%d/wchan" % pid) as f:
                        where = f.read()
                    if "pipe" in where:
                        return True
                    if where in ("", "0"):
                        time.sleep(0.5)
                        return True
            except OSError:
                return False
            time.sleep(0.01)
        return False

    def sigkill_in_place(self, fails):
        """SIGKILL, which no program can hold back, at a random moment of
        each of 2000 runs on a record with two hard links (written in
        place), uniform over the time an unkilled run takes: the record is
        never emptied nor cut short. A kill between the write over the old
        bytes and the cut of the old tail leaves the new content followed by
        the old record's tail (what a load reads as the new record, its
        trailing lines ignored); how often that happens is printed as the
        tear rate."""
        runs, workers = 2000, 8
        seed = int.from_bytes(os.urandom(4), "little")
        folders = [self.linked_pair("sigkill-%d" % at)[0] for at in range(workers)]

        def reset(folder):
            with open(os.path.join(folder, bbs.RECORD_NAME), "r+b") as f:
                f.write(bbs.RECORD)
                f.truncate()

        def start(folder):
            return subprocess.Popen([self.exe, bbs.RECORD_NAME], cwd=folder, stdin=bbs.EMPTY_INPUT,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    preexec_fn=bbs.with_default_signals())

        tail = bbs.RECORD[len(self.new_record):]

        def span_of(folder):
            """How long a run goes on once it has been started, as a kill
            below is timed, with the other workers running beside it."""
            spans = []
            for _ in range(9):
                reset(folder)
                proc = start(folder)
                started = time.monotonic()
                bbs.waited(proc, 30)
                spans.append(time.monotonic() - started)
            return sorted(spans)[len(spans) // 2]

        def one_worker(at):
            chance = random.Random(seed + at)
            counts = {"old": 0, "new": 0, "new, old tail": 0, "torn": 0, "killed": 0}
            folder = folders[at]
            path = os.path.join(folder, bbs.RECORD_NAME)
            span = span_of(folder)
            counts["span"] = span
            for _ in range(runs // workers):
                reset(folder)
                proc = start(folder)
                time.sleep(chance.uniform(0, span))
                proc.kill()
                bbs.waited(proc, 30)
                counts["killed"] += proc.returncode == -signal.SIGKILL
                content = bbs.read_bytes(path)
                if content == bbs.RECORD:
                    counts["old"] += 1
                elif content == self.new_record:
                    counts["new"] += 1
                elif content == self.new_record + tail:
                    counts["new, old tail"] += 1
                else:
                    counts["torn"] += 1
                if os.stat(path).st_nlink != 2:
                    counts["torn"] += 1
            return counts

        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(one_worker, range(workers)))
        total = {key: sum(r[key] for r in results) for key in results[0]}
        span = total["span"] / workers
        done = runs // workers * workers
        fails.check(total["torn"] == 0, "%d of %d runs left the record emptied or cut short (seed %d)"
                    % (total["torn"], done, seed))
        print("hostile saves: SIGKILL at random in %d runs of %.1f ms written in place (%d killed): "
              "%d old, %d new, %d new with the old tail, %d torn otherwise; tear rate %.2f%%"
              % (done, span * 1000, total["killed"], total["old"], total["new"], total["new, old tail"],
                 total["torn"], 100.0 * (total["new, old tail"] + total["torn"]) / done))
        for folder in folders:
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
        out, err = bbs.ended(proc)
        self.expect_refused(fails, proc.returncode, out, err=err, why=bbs.CHANGED)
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
        out, err = bbs.ended(proc)
        self.expect_refused(fails, proc.returncode, out, err=err, why=bbs.CHANGED)
        self.listing(fails, folder, [bbs.LIMITS_NAME])
        return None


CASES = [
    ("record link pointed elsewhere between load and save", "link_swapped"),
    ("record renamed away between load and save", "file_swapped"),
    ("names differing only in case appear between load and save", "case_folded_swaps"),
    ("the record swapped just before the names are exchanged", "swap_at_the_exchange"),
    ("terminating signals inside the save", "signals_in_save"),
    ("signals as the names are exchanged", "signals_at_the_exchange"),
    ("terminating signals inside a write in place", "signals_in_write_in_place"),
    ("new file with no name, and a named one where there is none", "new_file_unnamed"),
    ("signals inside a write in place a replacement fell back to", "signals_in_copy_in_place"),
    ("signals blocked and pending as the run starts", "signals_pending_at_start"),
    ("names planted beside the record", "planted_names"),
    ("break key while the run waits", "break_while_waiting"),
    ("run started with the break key ignored", "break_ignored"),
    ("record written in place swapped inside the save", "in_place_swapped"),
    ("break key while the record is written in place", "break_in_place"),
    ("break key once the record is written in place", "break_after_in_place"),
    ("break key while a FIFO record waits in its write", "break_in_fifo_write"),
    ("SIGKILL at random in a write in place", "sigkill_in_place"),
    ("file system that cannot exchange names", "exchange_unsupported"),
    ("record removed just before the rename", "removed_at_rename"),
]


def plan(args, exe, sanitized, root):
    cases = Cases(exe, bbs.preloadable(args.shim, sanitized), root)
    cases.fail_shim = bbs.preloadable(args.fail_shim, sanitized)
    cases.sanitized = sanitized
    return bbs.method_plan(cases, CASES)


if __name__ == "__main__":
    sys.exit(bbs.main(__doc__, "hostile saves", "lmt-saves-", plan, libraries=("shim", "fail_shim")))
