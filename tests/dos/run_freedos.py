#!/usr/bin/env python3
"""Runs the end-to-end cases against LMTPATCH.COM on a real DOS kernel:
FreeDOS booted in QEMU, headless, with no hardware acceleration.

The cases are those of tests/cases and tests/dos/cases, read and judged with
the shared functions of tests/e2e/run_cases.py; the screen model comes from
the DOSBox runner beside this file. One boot runs many cases: drive A: is a
boot floppy made at test time from the FreeDOS files in freedos/ (the kernel,
its shell and the boot sector), holding the programs and receiving the
results; drive B: is a data floppy with each case in a folder of its own
(B:\\C01, B:\\C02 ...). For each case AUTOEXEC.BAT changes to the case's
folder, clears the screen, runs the program with standard output sent to
A:, writes the exit code (FreeCOM's %ERRORLEVEL%, cross-checked with IF
ERRORLEVEL, since INT 21h 4Dh does not give it under this shell) and then
runs VDUMP.COM, which writes the text screen and its attributes. An 8-byte
program finally writes to QEMU's isa-debug-exit port, which ends QEMU. The
results and the data floppy are read back with mtools.

What is compared, as under DOSBox: the screen, standard output, the exit
code and the files of the case's folder, by their DOS names.

A case whose needs differ from the common boot gets a boot of its own; the
boots run one a core at a time. Case files read from the case folder:
- hosts: a case for "dos" runs here and under DOSBox, one for "freedos" only
  here (a real-kernel case DOSBox cannot show);
- modes: a mode with no write bit sets the read-only attribute (mattrib +r);
- dos-attributes: "LETTERS PATH" lines, the attributes (R read-only, H
  hidden, S system) a file is given before the run; after it, each file so
  named, or named in modes, must have exactly these of the three;
- dos-screen: as under DOSBox (VDUMP /SET); a case with dos-keys, a key
  left waiting before the run, is skipped (DOS takes it first);
- dos-cwd: "C:\\", the case runs at the root of a data floppy of its own;
- dos-version: "MAJOR.MINOR", VERSION= in CONFIG.SYS, so that the kernel
  reports that version;
- dos-config: more CONFIG.SYS lines (FILES=8, say), each replacing the
  common line of the same name;
- dos-free-handles: N, before the run VDUMP /HOLD takes all but N slots of
  DOS's file table and stays resident (the case gets a boot of its own, and
  sets a small FILES= so that the table runs out before VDUMP's handles);
  the shell's redirection of standard output takes one of the N;
- dos-handles-left: N, the program is started by VDUMP /RUN, which first
  opens files until its 20 handles run out and closes N of them, so that
  the program inherits a table of handles with only N free;
- dos-disk: "write-protected", the data floppy is read-only to QEMU, so a
  write raises a real critical error; "full", the data floppy is filled
  until one cluster (512 bytes) is left free;
- dos-bad-sector: "read PATH", every read of the first sector of that file
  of the case's folder fails (QEMU's blkdebug), as on a failing disk;
  "write free", every write to the first free cluster, where a new file
  goes, fails. The case runs on a hard disk (C:) of its own, since QEMU's
  floppy controller hands out zeros for a sector it cannot read instead of
  an error;
- dos-press: keys pressed during the run through QEMU's monitor, on its
  first line as QEMU names them ("ctrl-pause" is Ctrl-Break, "ctrl-c"), and
  on its second line a text the screen must show before they are pressed;
  the case gets a boot of its own;
- dos-other/: files put in A:\\OTHER, a folder on the writable boot floppy,
  for a case whose record is not on the disk of its current directory;
  expected/dos-other/ holds what is new or changed there afterwards.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TESTS, "e2e"))
sys.path.insert(0, HERE)

import run_cases  # noqa: E402  (the shared case reader and verdict)
import run_dosbox  # noqa: E402  (the screen model and the DOS name rules)

FREEDOS = os.path.join(HERE, "freedos")
SEPARATOR = "\\"
FLOPPY_DRIVE = "B:"
HARD_DRIVE = "C:"
# The hard disk for a case with a bad sector: 8 cylinders of 16 heads and 63
# sectors, one FAT12 partition from the second track on.
HARD_SECTORS = 8 * 16 * 63
PARTITION_START = 63
OTHER = "A:\\OTHER"
CLEARED = 0x07  # the attribute FreeCOM's CLS leaves
CLUSTER = 512  # a 1.44 MB FAT12 floppy has one sector a cluster
BASE_CONFIG = [("FILES", "20"), ("SHELL", "A:\\COMMAND.COM /E:512 /P")]
# mov dx,0F4h / mov al,0 / out dx,al / int 20h: QEMU ends with (0 << 1) | 1.
QEXIT = b"\xba\xf4\x00\xb0\x00\xee\xcd\x20"
QEMU_DONE = 1
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1", MTOOLSRC="/dev/null")
HOSTS = ("dos", "freedos")
# HOSTTEST.COM checks the version DOSBox reports by default, 5.0.
HOST_TEST_CONFIG = tuple(BASE_CONFIG + [("VERSION", "5.0")])


# ---- Which cases run, and where -------------------------------------------------


def applies(case):
    return case.hosts is None or any(host in case.hosts for host in HOSTS)


def reason_to_skip(case):
    """Why a case cannot run on FreeDOS, or None."""
    if not applies(case):
        return f"hosts: {' '.join(sorted(case.hosts))}"
    for folder in (case.in_dir, case.out_dir):
        for rel in run_cases.snapshot(folder):
            for part in rel.split("/"):
                if not run_dosbox.DOS_NAME.match(part):
                    return f"{part} is not a DOS 8.3 name"
    if run_dosbox.SHELL_SPECIALS & set(case.args):
        return "its command tail holds a character the DOS shell takes for itself"
    if case_text(case, "dos-keys") is not None:
        # DOS looks at the keyboard at its next call, before the program
        # starts, and FreeCOM then asks whether to end the batch file.
        return "a key left waiting for the program is taken by DOS and the shell first"
    return None


def case_text(case, name):
    return run_dosbox.case_file(case, name)


class Job:
    """One case in one boot."""

    def __init__(self, case):
        self.case = case
        self.root = case_text(case, "dos-cwd") is not None
        self.disk = case_text(case, "dos-disk") or "plain"
        if self.disk not in ("plain", "write-protected", "full"):
            raise run_cases.CaseError(f"{case.name}: dos-disk {self.disk!r} is unknown")
        self.screen = (CLEARED, 0, 0)
        setup = case_text(case, "dos-screen")
        if setup is not None:
            fill, row, column = setup.split()
            self.screen = (int(fill, 16), int(row), int(column))
        self.free_handles = case_text(case, "dos-free-handles")
        self.handles_left = case_text(case, "dos-handles-left")
        self.bad_sector = case_text(case, "dos-bad-sector")
        self.drive = HARD_DRIVE if self.bad_sector else FLOPPY_DRIVE
        self.press = None
        press = case_text(case, "dos-press")
        if press is not None:
            keys, _, shown = press.partition("\n")
            self.press = (keys.strip().split("-"), shown.strip().encode("latin-1"))
        # The attributes a file has before the run and must keep: the
        # read-only one for a mode without write bits, others named in
        # dos-attributes ("HS SFDOORS.DAT").
        self.attributes = {}
        for mode, rel in case.modes:
            self.attributes[rel.upper()] = "R" if mode & 0o222 == 0 else ""
        for line in (case_text(case, "dos-attributes") or "").splitlines():
            if line.strip():
                letters, rel = line.split()
                letters = letters.upper()
                self.attributes[rel.upper()] = "".join(x for x in KEPT_ATTRIBUTES if x in letters)
        self.other_in = os.path.join(case.root, "dos-other")
        self.other_out = os.path.join(case.expected_dir, "dos-other")
        self.has_other = os.path.isdir(self.other_in)
        config = dict(BASE_CONFIG)
        version = case_text(case, "dos-version")
        if version is not None:
            config["VERSION"] = version
        for line in (case_text(case, "dos-config") or "").splitlines():
            if line.strip():
                key, _, value = line.partition("=")
                config[key.strip().upper()] = value.strip()
        self.config = tuple(config.items())
        self.index = None
        self.folder = None

    def boot_key(self):
        """Cases with the same key share a boot. A case at the root of its
        disk, with a folder on A:, holding file slots or pressing keys has
        a boot of its own."""
        alone = any((self.root, self.has_other, self.free_handles, self.press, self.bad_sector))
        alone = self.case.name if alone else ""
        return (self.config, self.disk, alone)

    @property
    def cwd(self):
        return self.drive + "\\" + ("" if self.root else self.folder)

    def commands(self, results):
        args = run_cases.expand(self.case.args, self.cwd, SEPARATOR)
        want = self.case.exit_code
        code = f"{results}\\E{self.index:02}.TXT"
        lines = [self.drive, "CD \\" + ("" if self.root else self.folder), "CLS"]
        if self.screen != (CLEARED, 0, 0):
            fill, row, column = self.screen
            lines.append(f"A:\\VDUMP.COM /SET {fill:02X} {row} {column}")
        if self.free_handles is not None:
            lines.append(f"A:\\VDUMP.COM /HOLD {int(self.free_handles)}")
        program = "A:\\LMTPATCH.COM" + (" " + args if args else "")
        if self.handles_left is not None:
            program = f"A:\\VDUMP.COM /RUN {int(self.handles_left)} {program}"
        lines.append(f"{program} > {results}\\O{self.index:02}.TXT")
        # %ERRORLEVEL% gives the code; IF ERRORLEVEL, DOS's own test, must
        # agree that it is at least and at most the expected one.
        lines.append(f"ECHO el=%ERRORLEVEL%> {code}")
        lines.append(f"IF ERRORLEVEL {want} ECHO at-least>> {code}")
        if want < 255:
            lines.append(f"IF NOT ERRORLEVEL {want + 1} ECHO at-most>> {code}")
        lines.append(f"A:\\VDUMP.COM {results}\\S{self.index:02}.TXT")
        return lines


# ---- Disk images -------------------------------------------------------------


def mtools(*argv):
    done = subprocess.run(argv, env=MTOOLS_ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {done.stdout.decode('latin-1', 'replace')}")
    return done.stdout.decode("latin-1", "replace")


def stage_tree(source, target):
    """Copies source into target with every name in upper case, as DOS
    holds it, so that mtools writes plain 8.3 entries."""
    os.makedirs(target, exist_ok=True)
    for name in sorted(os.listdir(source)):
        path = os.path.join(source, name)
        if os.path.isdir(path):
            stage_tree(path, os.path.join(target, name.upper()))
        else:
            shutil.copyfile(path, os.path.join(target, name.upper()))


def copy_in(image, staged):
    names = [os.path.join(staged, name) for name in sorted(os.listdir(staged))]
    if names:
        mtools("mcopy", "-s", "-i", image, *names, "::/")


def free_bytes(image):
    listing = mtools("mdir", "-i", image, "::/")
    match = re.search(r"([\d ]+) bytes free", listing)
    return int(match.group(1).replace(" ", ""))


def fill_disk(image, scratch):
    """Fills the disk with a file at its root until one cluster is free."""
    free = free_bytes(image)
    filler = os.path.join(scratch, "FILLER.BIN")
    with open(filler, "wb") as f:
        f.write(b"\0" * (free - CLUSTER))
    mtools("mcopy", "-i", image, filler, "::/FILLER.BIN")
    left = free_bytes(image)
    if left != CLUSTER:
        raise RuntimeError(f"the filled disk has {left} bytes free, not {CLUSTER}")


KEPT_ATTRIBUTES = "RHS"  # read-only, hidden, system; DOS sets the archive bit itself


def set_attributes(image, job, drive_path):
    for rel, letters in job.attributes.items():
        if letters:
            mtools("mattrib", "-i", image, *(f"+{letter.lower()}" for letter in letters), drive_path(rel))


def attributes_under(image, folder):
    """The read-only, hidden and system attributes of every file under
    folder, keyed by its path in the folder."""
    try:
        listing = mtools("mattrib", "-i", image, "-/", folder)
    except RuntimeError:
        return {}  # an empty folder
    prefix = folder[2:].strip("/")
    found = {}
    for line in listing.splitlines():
        flags, _, path = line.partition("::")
        path = path.strip().strip("/")
        rel = path[len(prefix) :].lstrip("/") if prefix else path
        found[rel.upper()] = "".join(letter for letter in KEPT_ATTRIBUTES if letter in flags)
    return found


def make_hard_disk(image):
    """A hard disk image with one FAT12 partition; returns how mtools names
    that partition."""
    table = bytearray(512)
    last_cylinder, last_head, last_sector = 7, 15, 63
    table[446:462] = bytes([0x00, 1, 1, 0, 0x01, last_head, last_sector, last_cylinder]) + struct.pack(
        "<II", PARTITION_START, HARD_SECTORS - PARTITION_START
    )
    table[510:512] = b"\x55\xaa"
    with open(image, "wb") as f:
        f.write(table)
        f.truncate(HARD_SECTORS * 512)
    partition = f"{image}@@{PARTITION_START * 512}"
    mtools("mformat", "-T", str(HARD_SECTORS - PARTITION_START), "-h", "16", "-s", "63",
           "-H", str(PARTITION_START), "-v", "LMTDATA", "-i", partition, "::")  # fmt: skip
    return partition


def first_cluster(image, path):
    chain = mtools("mshowfat", "-i", image, path)
    return int(re.search(r"<(\d+)", chain).group(1))


def first_free_cluster(image):
    """The cluster a new file takes first on a disk that mtools filled in
    order: the one after the last cluster in use."""
    paths = mtools("mdir", "-/", "-a", "-b", "-i", image, "::/").split()
    chains = mtools("mshowfat", "-i", image, *paths) if paths else ""
    used = [int(number) for number in re.findall(r"(\d+)", " ".join(re.findall(r"<([^>]*)>", chains)))]
    return max(used, default=1) + 1


def cluster_sector(image, cluster):
    """The sector of the disk image where a cluster starts."""
    info = mtools("minfo", "-i", image, "::")

    def field(name):
        return int(re.search(name + r": (\d+)", info).group(1))

    data = field("reserved \\(boot\\) sectors") + field("fats") * field("sectors per fat")
    data += field("max available root directory slots") * 32 // 512
    return field("hidden sectors") + data + (cluster - 2) * field("cluster size")


def copy_out(image, source, target):
    os.makedirs(target, exist_ok=True)
    listing = mtools("mdir", "-a", "-b", "-i", image, source)
    if listing.strip():
        mtools("mcopy", "-s", "-n", "-i", image, source.rstrip("/") + "/*", target)


# ---- Keys pressed through QEMU's monitor ------------------------------------------

SCREEN = 0xB8000
SCREEN_BYTES = 80 * 25 * 2


class Monitor:
    """QEMU's machine protocol (QMP) on a Unix socket, one command at a time."""

    def __init__(self, path, process):
        self.socket = socket.socket(socket.AF_UNIX)
        # QEMU makes the socket soon after it starts; until then, or should it
        # end first, there is nothing to connect to.
        while True:
            try:
                self.socket.connect(path)
                break
            except OSError:
                if process.poll() is not None:
                    raise
                time.sleep(0.01)
        self.replies = self.socket.makefile("rb")
        self.reply()  # the greeting
        self.command("qmp_capabilities")

    def reply(self):
        while True:
            line = self.replies.readline()
            if not line:
                raise OSError("QEMU closed its monitor")
            message = json.loads(line)
            if "event" not in message:
                return message

    def command(self, name, **arguments):
        self.socket.sendall(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        message = self.reply()
        if "error" in message:
            raise OSError(f"QEMU refused {name}: {message['error']}")
        return message["return"]


def press_keys(path, process, keys, shown, screen_file):
    """Waits until the guest's text screen shows the text shown, then presses
    the keys together; returns a note for the log when that failed. The wait
    ends when QEMU does."""
    try:
        monitor = Monitor(path, process)
        while process.poll() is None:
            monitor.command("pmemsave", val=SCREEN, size=SCREEN_BYTES, filename=screen_file)
            with open(screen_file, "rb") as f:
                text = f.read()[0::2]
            if shown in text:
                monitor.command("send-key", keys=[{"type": "qcode", "data": key} for key in keys])
                return ""
            time.sleep(0.002)  # paces the polling; the screen decides
        return f"\n(the screen never showed {shown.decode('latin-1')!r}; no key was pressed)"
    except (OSError, ValueError) as error:
        return f"\n(no key was pressed: {error})"


# ---- One boot ----------------------------------------------------------------------


class Boot:
    """One boot of FreeDOS: the cases of jobs, or the host layer's checks
    (HOSTTEST.COM, run in an empty B:\\WORK) when host_test names them."""

    def __init__(self, number, jobs, scratch, host_test=None):
        self.number = number
        self.jobs = jobs
        self.host_test = host_test
        self.scratch = os.path.join(scratch, f"boot{number}")
        self.boot_image = os.path.join(self.scratch, "boot.img")
        self.data_image = os.path.join(self.scratch, "data.img")
        self.hard = bool(jobs) and jobs[0].drive == HARD_DRIVE
        self.data = self.data_image  # as mtools names it
        self.config, self.disk, _ = jobs[0].boot_key() if jobs else (HOST_TEST_CONFIG, "plain", "")
        self.log = ""
        self.seconds = 0.0

    def autoexec(self):
        lines = ["@ECHO OFF"]
        for job in self.jobs:
            lines.extend(job.commands("A:\\R"))
        if self.host_test:
            lines += [FLOPPY_DRIVE, "CD \\WORK", "A:\\HOSTTEST.COM > A:\\R\\HOST.TXT"]
            lines.append("ECHO el=%ERRORLEVEL%> A:\\R\\HOSTEL.TXT")
        lines += ["A:", "A:\\QEXIT.COM"]
        return "\r\n".join(lines) + "\r\n"

    def prepare(self, program, vdump):
        tools = os.path.join(self.scratch, "a")
        data = os.path.join(self.scratch, "b")
        os.makedirs(os.path.join(tools, "R"))
        os.makedirs(data)
        for name in ("KERNEL.SYS", "COMMAND.COM"):
            shutil.copyfile(os.path.join(FREEDOS, name), os.path.join(tools, name))
        shutil.copyfile(program, os.path.join(tools, "LMTPATCH.COM"))
        shutil.copyfile(vdump, os.path.join(tools, "VDUMP.COM"))
        if self.host_test:
            shutil.copyfile(self.host_test, os.path.join(tools, "HOSTTEST.COM"))
            os.makedirs(os.path.join(data, "WORK"))
        with open(os.path.join(tools, "QEXIT.COM"), "wb") as f:
            f.write(QEXIT)
        with open(os.path.join(tools, "CONFIG.SYS"), "wb") as f:
            f.write("".join(f"{key}={value}\r\n" for key, value in self.config).encode("latin-1"))
        with open(os.path.join(tools, "AUTOEXEC.BAT"), "wb") as f:
            f.write(self.autoexec().encode("latin-1"))
        for job in self.jobs:
            if job.has_other:
                stage_tree(job.other_in, os.path.join(tools, "OTHER"))
            target = data if job.root else os.path.join(data, job.folder)
            os.makedirs(target, exist_ok=True)
            if os.path.isdir(job.case.in_dir):
                stage_tree(job.case.in_dir, target)

        boot_sector = os.path.join(FREEDOS, "BOOTSECT.BIN")
        mtools("mformat", "-C", "-f", "1440", "-B", boot_sector, "-v", "LMTBOOT", "-i", self.boot_image, "::")
        copy_in(self.boot_image, tools)
        if self.hard:
            self.data = make_hard_disk(self.data_image)
        else:
            mtools("mformat", "-C", "-f", "1440", "-v", "LMTDATA", "-i", self.data_image, "::")
        copy_in(self.data, data)
        for job in self.jobs:
            prefix = "::/" if job.root else f"::/{job.folder}/"
            set_attributes(self.data, job, lambda rel: prefix + rel)
        if self.disk == "full":
            fill_disk(self.data, self.scratch)
        self.blkdebug = None
        for job in self.jobs:
            if job.bad_sector:
                kind, where = job.bad_sector.split()
                prefix = "::/" if job.root else f"::/{job.folder}/"
                if where == "free":
                    cluster = first_free_cluster(self.data)
                else:
                    cluster = first_cluster(self.data, prefix + where.upper())
                sector = cluster_sector(self.data, cluster)
                self.blkdebug = os.path.join(self.scratch, "bad-sector.conf")
                with open(self.blkdebug, "w") as f:
                    f.write(f'[inject-error]\nevent = "{kind}_aio"\nerrno = "5"\nsector = "{sector}"\nonce = "off"\n')

    def run(self, qemu, timeout):
        data_file = f"blkdebug:{self.blkdebug}:{self.data_image}" if self.blkdebug else self.data_image
        data_drive = f"file={data_file},format=raw," + ("if=ide,index=0" if self.hard else "if=floppy,index=1")
        if self.disk == "write-protected":
            data_drive += ",readonly=on"
        argv = [
            "timeout", "-k", "2", str(timeout), qemu,
            "-M", "isapc", "-accel", "tcg", "-m", "4",
            "-display", "none", "-no-reboot", "-monitor", "none", "-serial", "none", "-parallel", "none",
            "-drive", f"file={self.boot_image},if=floppy,index=0,format=raw",
            "-drive", data_drive,
            "-boot", "a", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
        ]  # fmt: skip
        press = next((job.press for job in self.jobs if job.press), None)
        monitor = os.path.join(self.scratch, "qmp")
        if press is not None:
            argv += ["-qmp", f"unix:{monitor},server=on,wait=off"]
        start = time.monotonic()
        try:
            qemu_process = subprocess.Popen(
                argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT
            )
        except OSError as error:
            self.log = f"{qemu} could not be started: {error}"
            return
        pressed = ""
        if press is not None:
            pressed = press_keys(monitor, qemu_process, *press, os.path.join(self.scratch, "screen.bin"))
        output, _ = qemu_process.communicate()
        self.seconds = time.monotonic() - start
        self.log = output.decode("latin-1", "replace") + pressed
        if qemu_process.returncode == 124:
            self.log += f"\n(the boot did not end within {timeout} s)"
        elif qemu_process.returncode != QEMU_DONE:
            self.log += f"\n(QEMU ended with {qemu_process.returncode}, not through the exit port)"

    def collect(self):
        """Reads the results and the data floppy back into the scratch folder."""
        self.results = os.path.join(self.scratch, "results")
        self.after = os.path.join(self.scratch, "after")
        copy_out(self.boot_image, "::/R", self.results)
        for job in self.jobs:
            source = "::/" if job.root else f"::/{job.folder}"
            copy_out(self.data, source, os.path.join(self.after, job.folder))
            if job.has_other:
                copy_out(self.boot_image, "::/OTHER", os.path.join(self.after, "OTHER"))
            job.attributes_after = attributes_under(self.data, source)


# ---- Verdict -----------------------------------------------------------------------


def read_result(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def exit_code_of(text, want):
    """The exit code from %ERRORLEVEL%, and what IF ERRORLEVEL said of the
    expected one."""
    lines = text.decode("latin-1").split()
    code = int(lines[0].partition("=")[2])
    agrees = "at-least" in lines and ("at-most" in lines or want == 255)
    return code, agrees


def screen_console(text):
    """The screen rows as console text, for a diff when the screen differs."""
    rows = [run_dosbox.show_row(row) for row in text]
    while rows and not rows[-1]:
        rows.pop()
    return "\r\n".join(rows).encode("latin-1") + b"\r\n"


def judge(boot, job):
    """Every way the case's run differs from its expectations."""
    case = job.case
    name = f"{job.index:02}.TXT"
    dump = read_result(os.path.join(boot.results, "S" + name))
    stdout = read_result(os.path.join(boot.results, "O" + name))
    code = read_result(os.path.join(boot.results, "E" + name))
    if dump is None or stdout is None or code is None:
        return [f"the boot left no result for this case; QEMU said:\n{boot.log}\n"]
    try:
        (columns, rows, row, column, _), text, attributes = run_dosbox.parse_dump(dump)
        exit_code, agrees = exit_code_of(code, case.exit_code)
    except (ValueError, IndexError) as error:
        return [f"a result file is unreadable: {error}\n"]
    if (columns, rows) != (run_dosbox.COLUMNS, run_dosbox.ROWS):
        return [f"the screen is {columns}x{rows}, not {run_dosbox.COLUMNS}x{run_dosbox.ROWS}\n"]

    result = run_cases.Result()
    result.exit_code = exit_code
    result.stdout = stdout
    result.files = run_dosbox.dos_names(run_cases.snapshot(os.path.join(boot.after, job.folder)))
    console = run_cases.expand(case.console, job.cwd, SEPARATOR)
    want_screen = run_dosbox.expected_screen(console, *job.screen)
    screen_problems = run_dosbox.compare_screen(want_screen, text, attributes, (row, column))
    # The console is judged on the screen; the shared verdict sees the
    # screen's rows only when they differ, so that its diff shows them.
    result.console = console if not screen_problems else screen_console(text)
    problems = run_cases.check(case, result, job.cwd, SEPARATOR)
    problems += screen_problems
    if exit_code == case.exit_code and not agrees:
        problems.append(f"IF ERRORLEVEL disagrees with %ERRORLEVEL% {exit_code}\n")
    for rel, letters in sorted(job.attributes.items()):
        got = job.attributes_after.get(rel)
        if got is not None and got != letters:
            problems.append(f"{rel}: attributes expected {letters or 'none'}, found {got or 'none'}\n")
    if job.has_other:
        want = run_cases.snapshot(job.other_in)
        want.update(run_cases.snapshot(job.other_out))
        got = run_cases.snapshot(os.path.join(boot.after, "OTHER"))
        problems += [f"{OTHER}: {problem}" for problem in run_cases.compare_files(
            run_dosbox.dos_names(want), run_dosbox.dos_names(got))]
    return problems


def judge_host_test(boot):
    """The problems HOSTTEST.COM reported, as DOSBox's runner reads them."""
    report = read_result(os.path.join(boot.results, "HOST.TXT"))
    code = read_result(os.path.join(boot.results, "HOSTEL.TXT"))
    if report is None or code is None:
        return [f"the boot left no result; QEMU said:\n{boot.log}\n"]
    exit_code, _ = exit_code_of(code, 0)
    return run_dosbox.host_test_problems(report.decode("latin-1").splitlines(), exit_code)


# ---- Command line -------------------------------------------------------------------


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--com", required=True, help="LMTPATCH.COM")
    parser.add_argument("--vdump", required=True, help="VDUMP.COM")
    parser.add_argument("--host-test", help="HOSTTEST.COM, the host layer's own checks")
    parser.add_argument("--cases", action="append", help="a folder of case folders (repeatable)")
    parser.add_argument("--filter", help="run only the cases whose name matches this regular expression")
    parser.add_argument("--qemu", default=os.environ.get("QEMU", "qemu-system-i386"), help="the QEMU to run")
    parser.add_argument("--boots", type=int, default=0, help="boots run at the same time (0: one a core)")
    parser.add_argument("--timeout", type=int, default=90, help="seconds one boot may take")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    options = parser.parse_args(argv)

    started = time.monotonic()
    for tool in (options.qemu, "mformat", "mcopy"):
        if shutil.which(tool) is None:
            print(f"run_freedos: {tool} is not installed", file=sys.stderr)
            return 2
    folders = options.cases or [os.path.join(TESTS, "cases"), os.path.join(HERE, "cases")]
    jobs = []
    skipped = 0
    try:
        cases = []
        for folder in folders:
            if os.path.isdir(folder):
                cases.extend(run_cases.find_cases(folder, "dos", options.filter))
        for case in cases:
            reason = reason_to_skip(case)
            if reason is not None:
                print(f"SKIP {case.name} ({reason})")
                skipped += 1
                continue
            jobs.append(Job(case))
    except run_cases.CaseError as error:
        print(f"run_freedos: {error}", file=sys.stderr)
        return 2
    if not jobs and not options.host_test:
        print("run_freedos: no case to run", file=sys.stderr)
        return 77 if skipped else 2

    groups = {}
    for job in jobs:
        groups.setdefault(job.boot_key(), []).append(job)
    scratch = tempfile.mkdtemp(prefix="lmt-freedos-")
    boots = []
    for number, group in enumerate(groups.values()):
        for index, job in enumerate(group, start=1):
            job.index = index
            job.folder = "" if job.root else f"C{index:02}"
        boots.append(Boot(number, group, scratch))
    if options.host_test:
        boots.append(Boot(len(boots), [], scratch, host_test=options.host_test))

    def run_boot(boot):
        boot.prepare(options.com, options.vdump)
        boot.run(options.qemu, options.timeout)
        boot.collect()

    workers = options.boots or len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, min(workers, len(boots)))) as pool:
        list(pool.map(run_boot, boots))

    passed = failed = 0
    for boot in boots:
        for job in boot.jobs:
            problems = judge(boot, job)
            if run_cases.report(job.case, problems, None, job.cwd, SEPARATOR, False):
                passed += 1
            else:
                failed += 1
        if boot.host_test:
            problems = judge_host_test(boot)
            print(f"{'FAIL' if problems else 'PASS'} host layer checks (HOSTTEST.COM)")
            for problem in problems:
                sys.stdout.write(problem)
            failed += bool(problems)
            passed += not problems
    longest = max(boot.seconds for boot in boots)
    print(
        f"{passed} passed, {failed} failed, {skipped} skipped; "
        f"{len(boots)} boots of FreeDOS, the longest {longest:.1f} s; {time.monotonic() - started:.1f} s in all"
    )
    if options.keep:
        print(f"scratch folder kept: {scratch}")
    else:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
