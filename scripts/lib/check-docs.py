#!/usr/bin/env python3
"""Checks the documents against the built program (the packaging stage runs
it):

- every quoted console text (an inline code span in the Markdown documents,
  or a quoted or bold phrase of the manual page, that starts like one of the
  program's texts) is a line the program shows, with `path`, `filename.ext`,
  `…`, `NNN`, `MMMM` and `LLLL` standing for any text; the lines come from
  running every POSIX case of tests/cases with the built program, from every
  case's expected console (the other hosts' stages check those), and from the
  string literals of the hosts;
- every run-time error report quoted with a location is one the built
  program gives;
- every line on standard error that a document quotes ("lmtpatch: path:
  what went wrong", in a code span, a quoted phrase or an example block of
  the manual page) says what the POSIX program can say: one of its own
  texts, the system's text for an errno, or a line a case gives; and the
  manual page's DIAGNOSTICS lists exactly the program's own texts;
- every session quoted in a Markdown block (a block whose first line starts
  with `$ `) is one this stage knows how to run, so that none goes unchecked;
- the published benchmark results name the commit they were measured on,
  were measured on program sources as committed, and those sources are the
  same in the tree checked here (PROGRAM_SOURCES): results of another
  program are refused until scripts/benchmark.sh --publish measures again;
- the new file's name is the hosts' own: the mark, and as many X as the
  hosts draw random characters;
- one version and one date everywhere: the program's --version, CMake, the
  newest entry of CHANGELOG.md, packaging/debian/changelog, the manual
  page's .TH line, and every artefact name the documents show;
- the counts and lists that name files of the tree match it: the change
  costs of CONTRIBUTING.md, its lists of DOS error numbers against
  platform/dos_codes.h, and the README's list of scripts/;
- the README's table of the other Linux architectures is that of the cross
  toolchains (cmake/toolchains/linux-*.cmake: the Debian architecture, the
  preset, the emulator or this machine's kernel), each has its preset, and
  the README's release names each one's Debian package;
- the package figures of the README (packages, download and installed size
  of each install-deps.sh command) are within a loose margin of what
  `scripts/install-deps.sh --size` works out from the package archive, and
  that script summed the sizes of as many packages as it counts.
- the README's time and disk of the test command are those of
  docs/test-run.md, which scripts/test-all.sh --publish writes in a fresh
  clone, on a commit of this history.
- the power-cut results (docs/power-cut-results.md, written by the stage's
  --publish) are of the POSIX host in this tree, docs/robustness.md shows
  their tables unchanged, and the manual page names under each outcome of a
  replaced record the file systems that gave it.
- the mutation results (docs/mutation-results.md, written by
  scripts/mutation.sh --publish) were measured on sources as committed, name
  the sources the campaign depends on (scripts/lib/mutate.py), those have
  not changed since, and the reasons they give are those of
  scripts/mutation-equivalent.txt now.

  check-docs.py --exe build/lmtpatch
  check-docs.py --program-sources     the paths the results must match, one line
"""

import argparse
import errno
import glob
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import run_cases  # noqa: E402

DOCS = ["README.md", "CONTRIBUTING.md", "CHANGELOG.md", "docs/*.md", "docs/lmtpatch.1",
        "packaging/dos/LMTPATCH.DOC", "packaging/windows/README.TXT"]
# How the documents begin a quote of the program's console or report.
CONSOLE_STARTS = ("LmtPatch", "Unable to", "Daily Download", "DAILYLMT.DAT=", "Value Updated",
                  "Negative Check", "Updated to", "Thank you", "Usage:", "Where:", "Runtime error",
                  "Not enough memory", "Copyright (C)", "Copies the daily")
PLACEHOLDERS = {"path": ".+", "filename.ext": ".+", "…": ".*", "...": ".*", "NNN": "[0-9]{1,3}",
                "MMMM": "[0-9]{4}", "LLLL": "[0-9]{4}", "n": "-?[0-9]+"}
PLACEHOLDER = re.compile("|".join(r"\b" + re.escape(p) + r"\b" if p[0].isalnum() else re.escape(p)
                                  for p in sorted(PLACEHOLDERS, key=len, reverse=True)))
REPORT = re.compile(r"Runtime error (\d{1,3}) at (\d{4}):(\d{4})\.")
# What the published benchmark figures depend on: the program's sources, the
# floors and tools of the benchmark, the build, and the benchmark itself.
PROGRAM_SOURCES = ["textio", "doorrec", "shared", "app", "platform", "bench", "CMakeLists.txt",
                   "scripts/benchmark.sh"]
RESULTS = "docs/performance-results.md"
MEASURED = re.compile(r"^measured on commit ([0-9a-f]{40}), program sources (clean|modified)$", re.M)


def doc_files():
    found = []
    for pattern in DOCS:
        found.extend(sorted(glob.glob(os.path.join(ROOT, pattern))))
    return found


def plain_man(text):
    """The manual page's source with the escapes that stand for plain
    characters undone."""
    for escape, plain in (("\\-", "-"), ("\\&", ""), ("\\(lq", "\""), ("\\(rq", "\""), ("\\e", "\\"),
                          ("\\~", " "), ("\\%", "")):
        text = text.replace(escape, plain)
    return text


def quoted_texts(path, text):
    """The console texts a document quotes."""
    if path.endswith(".1"):
        # "Value Updated." in \(lq...\(rq, or a .B/.BR argument.
        spans = re.findall(r'"([^"\n]+)"', plain_man(text))
    else:
        # Code spans may run across a line break in the Markdown source.
        prose = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
        spans = [re.sub(r"\s*\n\s*", " ", s) for s in re.findall(r"`([^`]+)`", prose)]
    return [s for s in spans if s.startswith(CONSOLE_STARTS)]


def as_pattern(span):
    parts, at = [], 0
    for match in PLACEHOLDER.finditer(span):
        parts.append(re.escape(span[at:match.start()]))
        parts.append(PLACEHOLDERS[match.group(0)])
        at = match.end()
    parts.append(re.escape(span[at:]))
    return re.compile("".join(parts))


def program_lines(exe):
    """Every line the program shows in the cases (on standard error too),
    and every line of the cases' expectations and the hosts' string
    literals."""
    lines = set()
    reports = set()
    for case_dir in sorted(glob.glob(os.path.join(ROOT, "tests", "cases", "*", "args"))):
        case = run_cases.Case(os.path.dirname(case_dir), "posix")
        for name in glob.glob(os.path.join(case.root, "expected", "console*")) + \
                glob.glob(os.path.join(case.root, "expected", "report*")) + \
                glob.glob(os.path.join(case.root, "expected", "stderr*")):
            with open(name, "rb") as f:
                lines.update(f.read().decode("latin-1").replace("\r", "").split("\n"))
        if not case.applies():
            continue
        scratch = run_cases.prepare_scratch(case)
        try:
            result = run_cases.run_posix(case, exe, scratch)
        finally:
            run_cases.remove_scratch(scratch)
        shown = result.stdout.decode("latin-1").replace("\r", "")
        lines.update(shown.split("\n"))
        lines.update(result.stderr.decode("latin-1").split("\n"))
        reports.update(m.group(0) for m in REPORT.finditer(shown))
    # A text that the program completes with a value (a path, a number) is
    # a prefix: a quote may go on after it with any text.
    prefixes = set()
    for source in glob.glob(os.path.join(ROOT, "platform", "*", "*.[chS]*")) + \
            glob.glob(os.path.join(ROOT, "textio", "*.cpp")) + glob.glob(os.path.join(ROOT, "doorrec", "*.cpp")) + \
            glob.glob(os.path.join(ROOT, "shared", "*.cpp")) + glob.glob(os.path.join(ROOT, "app", "*.[ch]*")):
        with open(source, encoding="latin-1") as f:
            for literal in re.findall(r'"((?:[^"\\\n]|\\.)*)"', f.read()):
                text = literal.replace("\\\\", "\\").replace('\\"', '"').replace("\\r", "").replace("\\n", "")
                text = text.replace("$", "")
                lines.add(text)
                if len(text) >= 8 and text.endswith(('"', " ", "=")):
                    prefixes.add(text)
    return {line.rstrip() for line in lines}, prefixes, reports


def git(*args):
    return subprocess.run(["git", "-c", "safe.directory=" + ROOT, "-C", ROOT] + list(args),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def stale_measurement(path, pattern, sources, rerun):
    """Problems with the commit a published measurement names: it must be in
    this history, taken on sources as committed, and the sources it depends
    on must not have changed since."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        found = pattern.search(f.read())
    rerun = "; measure again with " + rerun
    if found is None:
        return [f"{path} names no commit it was measured on" + rerun]
    commit, state = found.groups()
    if state != "clean":
        return [f"{path} was measured on sources that differed from {commit[:12]}" + rerun]
    if git("rev-parse", "--verify", "-q", "HEAD").returncode != 0:
        return []  # not a git checkout: nothing to compare with
    if git("cat-file", "-e", commit + "^{commit}").returncode != 0:
        return [f"{path} was measured on {commit[:12]}, which this history does not hold" + rerun]
    changed = git("diff", "--name-only", commit, "HEAD", "--", *sources).stdout.split()
    if changed:
        shown = ", ".join(changed[:5]) + (", ..." if len(changed) > 5 else "")
        return [f"{path} was measured on {commit[:12]}; the program has changed since ({shown})" + rerun]
    return []


def stale_results():
    """Problems with the commit the published benchmark results were
    measured on."""
    return stale_measurement(RESULTS, MEASURED, PROGRAM_SOURCES, "scripts/benchmark.sh --publish")


def check(exe):
    problems = stale_results()
    lines, prefixes, reports = program_lines(exe)
    for path in doc_files():
        rel = os.path.relpath(path, ROOT)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for span in quoted_diagnostics(path, text):
            if not said_by_program(span, lines):
                problems.append(f"{rel}: quotes `{span}` on standard error, which the program never says")
        for span in quoted_texts(path, text):
            pattern = as_pattern(span.rstrip())
            # A quote may be the start of a line, such as "Unable to load".
            if not any(pattern.match(line) or pattern.match(line.strip()) for line in lines) and \
                    not span.startswith(tuple(prefixes)):
                problems.append(f"{rel}: quotes `{span}`, which the program never shows")
        flat = re.sub(r"\s*\n\s*", " ", plain_man(text) if path.endswith(".1") else text)
        for match in REPORT.finditer(flat):
            if match.group(0) not in reports:
                problems.append(f"{rel}: quotes `{match.group(0)}`; the cases give {sorted(reports)}")
        if path.endswith(".md"):
            for block in re.findall(r"^```[a-z]*\n(.*?)^```", text, re.M | re.S):
                first = block.split("\n", 1)[0]
                if first.startswith("$ ") and first != "$ scripts/run-example.sh":
                    problems.append(f"{rel}: quotes a session of `{first[2:]}`, which no check runs")
    return problems


# ---- The line on standard error ----------------------------------------------

DIAGNOSTIC = re.compile(r"lmtpatch: (?:(.+?): )?(.+)")


def own_diagnostics():
    """What the POSIX program says on standard error in its own words: its
    refusals, the break key's end, the lock wait, a number no cause
    explains, and the texts its entry hands down for the exit codes."""
    with open(os.path.join(ROOT, "platform", "posix", "posix_errors.cpp"), encoding="utf-8") as f:
        code = f.read()
    refusals = re.search(r"^const char\* RefusalText\(.*?^}$", code, re.M | re.S).group(0)
    texts = set(re.findall(r'return "([^"]+)";', refusals))
    texts.add(re.search(r'kWaiting\[\] = "([^"]+)";', code).group(1))
    texts.add(re.search(r'kInterrupted\[\] = "lmtpatch: ([^"\\]+)\\n";', code).group(1))
    texts.add(re.search(r'line\.Put\("(run-time error) "\);', code).group(1))
    with open(os.path.join(ROOT, "platform", "posix", "posix_main.cpp"), encoding="utf-8") as f:
        texts.update(re.findall(r'^ *\{[^{}"]+, "([^"]+)"\},$', f.read(), re.M))
    return texts


def system_texts():
    """The system's texts for every errno, as the program gives them: in
    the C locale (which this script's C library uses too, as Python sets
    no locale for messages), the first letter lower-case."""
    return {os.strerror(number)[:1].lower() + os.strerror(number)[1:] for number in errno.errorcode}


def quoted_diagnostics(path, text):
    """The lines on standard error a document quotes: code spans of the
    Markdown documents, and quoted phrases and example lines of the manual
    page, that have the form "lmtpatch: ...: ..." or "lmtpatch: ..."."""
    if path.endswith(".1"):
        plain = plain_man(text)
        spans = re.findall(r'"([^"\n]+)"', plain)
        for block in re.findall(r"^\.EX\n(.*?)^\.EE$", plain, re.M | re.S):
            spans += block.splitlines()
    else:
        prose = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
        spans = [re.sub(r"\s*\n\s*", " ", s) for s in re.findall(r"`([^`]+)`", prose)]
    return [s for s in spans if DIAGNOSTIC.fullmatch(s.strip()) and s.strip() != "lmtpatch:"]


def said_by_program(span, lines):
    """Whether the program can say the quoted line: a line the cases give,
    or a name followed by one of its own texts, a system's text, or "..."
    standing for any of them."""
    span = span.strip()
    if span in lines:
        return True
    what = DIAGNOSTIC.fullmatch(span).group(2)
    return what in ("...", "…") or what in own_diagnostics() or what in system_texts()


def check_diagnostics_listed():
    """The manual page's DIAGNOSTICS lists the program's own texts, each the
    first line of an entry, no more and no fewer."""
    with open(os.path.join(ROOT, "docs", "lmtpatch.1"), encoding="utf-8") as f:
        page = f.read()
    section = re.search(r"^\.SH DIAGNOSTICS\n(.*?)^\.SH ", page, re.M | re.S)
    if not section:
        return ["docs/lmtpatch.1 has no DIAGNOSTICS section"]
    listed = set()
    for item in re.findall(r"^\.TP\n(.*)$", section.group(1), re.M):
        words = plain_man(re.sub(r"^\.[A-Z]+ ", "", item)).replace('"', "")
        listed.add(re.sub(r"\s+NNN$", "", words).strip())
    own = own_diagnostics()
    problems = []
    for text in sorted(own - listed):
        problems.append(f"docs/lmtpatch.1: DIAGNOSTICS does not list `{text}`, which the program says")
    for text in sorted(listed - own):
        problems.append(f"docs/lmtpatch.1: DIAGNOSTICS lists `{text}`, which the program never says")
    return problems


# ---- The new file's name ----------------------------------------------------

def check_new_file_name():
    """The new file's name in the documents: the hosts' mark, then as many
    X as the hosts draw random characters."""
    problems = []
    lengths = set()
    for source in ("platform/posix/posix_replace.cpp", "platform/windows/win_replace.cpp"):
        with open(os.path.join(ROOT, source), encoding="utf-8") as f:
            code = f.read()
        mark = re.search(r'kNewFileMark\[\] = L?"([^"]+)"', code).group(1)
        lengths.add(int(re.search(r"kRandomLength = (\d+);", code).group(1)))
    if len(lengths) != 1:
        return [f"the hosts draw different numbers of random characters for the new file: {sorted(lengths)}"]
    length = lengths.pop()
    # The documents write the random characters as a run of X (x for the
    # Windows host's); other words after the mark, such as an earlier form's
    # PID, are not the new file's name.
    shown = re.compile(re.escape(mark.rstrip("-")) + r"-\s?([Xx]+)(?![A-Za-z0-9])")
    for path in doc_files():
        rel = os.path.relpath(path, ROOT)
        with open(path, encoding="utf-8") as f:
            text = plain_man(f.read()) if path.endswith(".1") else f.read()
        for match in shown.finditer(text):
            tail = match.group(1)
            if not re.fullmatch("X{%d}|x{%d}" % (length, length), tail):
                problems.append(f"{rel}: names the new file ...{mark}{tail}; it ends in {length} random "
                                f"characters ({'X' * length})")
    return problems


# ---- One version and one date ------------------------------------------------

def check_versions(exe):
    import subprocess

    problems = []
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        version = re.search(r"project\(lmtpatch VERSION ([0-9.]+)", f.read()).group(1)
    shown = subprocess.run([exe, "--version"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL).stdout
    if shown != f"lmtpatch {version}\n".encode():
        problems.append(f"lmtpatch --version prints {shown!r}; CMakeLists.txt is at {version}")
    with open(os.path.join(ROOT, "CHANGELOG.md"), encoding="utf-8") as f:
        newest = re.search(r"^## \[(\d[^]]*)\] - (\d{4}-\d\d-\d\d)$", f.read(), re.M)
    if not newest or newest.group(1) != version:
        problems.append(f"the newest release in CHANGELOG.md is {newest and newest.group(1)}, not {version}")
        return problems
    date = newest.group(2)
    with open(os.path.join(ROOT, "docs", "lmtpatch.1"), encoding="utf-8") as f:
        title = re.search(r'^\.TH LMTPATCH 1 "([^"]*)" "lmtpatch ([^"]*)"', f.read(), re.M)
    if not title or title.groups() != (date, version):
        problems.append(f"the manual page's .TH line gives {title and title.groups()}, not ({date!r}, {version!r})")
    with open(os.path.join(ROOT, "packaging", "debian", "changelog"), encoding="utf-8") as f:
        debian = f.read()
    head = re.match(r"lmtpatch \(([^)]+)\)", debian)
    trailer = re.search(r"^ -- .*?  \w{3}, (\d\d? \w{3} \d{4}) ", debian, re.M)
    import datetime
    day = datetime.date.fromisoformat(date)
    if not head or head.group(1) != version:
        problems.append(f"packaging/debian/changelog starts at {head and head.group(1)}, not {version}")
    if not trailer or datetime.datetime.strptime(trailer.group(1), "%d %b %Y").date() != day:
        problems.append(f"packaging/debian/changelog's newest entry is of {trailer and trailer.group(1)}, not {date}")
    named = re.compile(r"lmtpatch[_-](\d+\.\d+\.\d+)")
    for path in doc_files():
        rel = os.path.relpath(path, ROOT)
        if rel == "CHANGELOG.md":
            continue
        with open(path, encoding="utf-8") as f:
            for other in sorted(set(named.findall(f.read())) - {version}):
                problems.append(f"{rel}: names lmtpatch {other}; the version is {version}")
    return problems


# ---- Counts and lists of the tree ----------------------------------------------

def numbers_of(listed):
    """The numbers of a list such as "1 to 6, 12, 101, 150-162"."""
    found = set()
    for first, last in re.findall(r"(\d+)(?:\s*(?:to|-)\s*(\d+))?", listed):
        found.update(range(int(first), int(last or first) + 1))
    return found


def check_tree_lists():
    problems = []
    with open(os.path.join(ROOT, "CONTRIBUTING.md"), encoding="utf-8") as f:
        contributing = f.read()
    flat = re.sub(r"\s*\n\s*", " ", contributing)
    # The DOS error numbers, against the names of platform/dos_codes.h; the
    # critical errors are a range.
    with open(os.path.join(ROOT, "platform", "dos_codes.h"), encoding="utf-8") as f:
        named = {int(n) for n in re.findall(r"constexpr uint16_t kError\w+ = (\d+);", f.read())}
    critical = set(range(min(n for n in named if n >= 150), max(named) + 1))
    lists = re.findall(r"error numbers? [^()]*?\(([\d ,to-]+)\)[^.]*?dos_codes\.h|"
                       r"dos_codes\.h`? \(([\d ,to-]+)\)", flat)
    if not lists:
        problems.append("CONTRIBUTING.md lists no DOS error numbers of platform/dos_codes.h")
    for pair in lists:
        given = numbers_of(pair[0] or pair[1])
        if not named <= given or not given <= named | critical:
            problems.append(f"CONTRIBUTING.md lists the DOS error numbers ({pair[0] or pair[1]}); "
                            f"platform/dos_codes.h names {sorted(named)}")
    # The change costs: the rows' "After" cells.
    rows = {row[0]: row[2] for row in re.findall(r"^\| (.+?) \| (.+?) \| (.+?) \|$", contributing, re.M)}
    host = next((after for change, after in rows.items() if change.startswith("Add a host: its folder")), None)
    posix = [n for n in os.listdir(os.path.join(ROOT, "platform", "posix")) if not n.startswith("posix_paths.")]
    stated = host and re.match(r"(\d+) files", host)
    if not stated or int(stated.group(1)) != len(posix):
        problems.append(f"CONTRIBUTING.md: a host's folder laid out as the POSIX host's is "
                        f"{stated and stated.group(1)} files; platform/posix holds {len(posix)} but its case-blind lookup")
    save = next((after for change, after in rows.items() if change.startswith("Change how the save works")), None)
    stated = save and re.match(r"(?:at most )?(\d+)", save)
    files = re.findall(r"`([\w.]+\.(?:cpp|h))`", save or "")
    tree = {}
    for folder, _, names in os.walk(ROOT):
        if "/build" in folder or "/.git" in folder:
            continue
        for name in names:
            tree.setdefault(name, folder)
    save_roles = re.compile(r"^\w+_(replace|loaded|locks|rights|signals|ending)\.cpp$|replacement_book\.h$")
    roles = sorted(n for host_dir in glob.glob(os.path.join(ROOT, "platform", "*", ""))
                   for n in os.listdir(host_dir) if save_roles.search(n))
    if not stated or int(stated.group(1)) != len(files):
        problems.append(f"CONTRIBUTING.md: a change of the save is {stated and stated.group(1)} files, but the row "
                        f"names {len(files)}")
    for name in files:
        if name not in tree:
            problems.append(f"CONTRIBUTING.md: the save's files name {name}, which the tree does not hold")
    for name in roles:
        if name not in files:
            problems.append(f"CONTRIBUTING.md: the save's files leave out {name}")
    for change, after in rows.items():
        for name in re.findall(r"`([\w./]+\.(?:cpp|h|cmake|json|txt|py|sh))`", after):
            if os.path.basename(name) not in tree:
                problems.append(f"CONTRIBUTING.md: \"{change[:40]}\" names {name}, which the tree does not hold")
    # The README's list of scripts/: every entry of the folder by its name.
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    block = re.search(r"^scripts/ +(.*(?:\n {18}.*)*)", readme, re.M)
    words = set(re.findall(r"[\w.-]+", block.group(1))) if block else set()
    for entry in sorted(os.listdir(os.path.join(ROOT, "scripts"))):
        stem = re.sub(r"\.(sh|py)$", "", entry)
        if stem not in words:
            problems.append(f"README.md: the list of scripts/ leaves out {entry}")
    return problems


# ---- The other Linux architectures ----------------------------------------------

ARCH_ROW = re.compile(r"^\| (\S+) [^|]*\| `(linux-[\w-]+)` \| (.+?) \|$", re.M)
# The runner of a toolchain without an emulator.
KERNEL = "the x86-64 kernel"


def check_architectures():
    """The README's rows of Debian architecture, preset and the runner of the
    tests are the cross toolchains' settings; every toolchain has its preset
    and every preset its toolchain; the README's release names the package of
    each architecture."""
    import json

    wanted = set()
    for path in sorted(glob.glob(os.path.join(ROOT, "cmake", "toolchains", "linux-*.cmake"))):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        arch = re.search(r"^set\(LMT_DEBIAN_ARCH (\S+)\)$", text, re.M)
        qemu = re.search(r"^set\(LMT_QEMU \"?([^\")]*)\"?\)$", text, re.M)
        if arch and qemu:
            preset = os.path.basename(path)[:-len(".cmake")]
            wanted.add((arch.group(1), preset, "`%s`" % qemu.group(1) if qemu.group(1) else KERNEL))
    with open(os.path.join(ROOT, "cmake", "presets", "linux-cross.json"), encoding="utf-8") as f:
        presets = {p["name"] for p in json.load(f)["configurePresets"]}
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(lmtpatch VERSION ([0-9.]+)", f.read()).group(1)
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    problems = []
    if not wanted:
        problems.append("cmake/toolchains holds no linux-*.cmake toolchain with a Debian architecture")
    if presets != {preset for _, preset, _ in wanted}:
        problems.append(f"the linux-* presets {sorted(presets)} are not those of the toolchains "
                        f"{sorted(preset for _, preset, _ in wanted)}")
    given = set(ARCH_ROW.findall(readme))
    for row in sorted(wanted - given):
        problems.append("README.md: the table of architectures lacks the row %s | %s | %s" % row)
    for row in sorted(given - wanted):
        problems.append("README.md: the table of architectures has the row %s | %s | %s, which no toolchain "
                        "makes" % row)
    for arch, _, _ in sorted(wanted):
        if f"`lmtpatch_{version}_{arch}.deb`" not in readme:
            problems.append(f"README.md: the release does not name the {arch} package lmtpatch_{version}_{arch}.deb")
    return problems


# ---- The package figures ---------------------------------------------------------

PACKAGE_FIGURES = re.compile(r"(\d+) packages, (\d+) MB to download, (\d+) MB installed")
# How many packages install-deps.sh --size summed the sizes of: every one it
# counts, or its sizes leave some out.
SUMMED = re.compile(r"the sizes of (\d+) packages summed")
# The exit code of install-deps.sh --size when apt has no package lists.
NO_PACKAGE_LISTS = 4
# How far a stated figure may be from the archive's: the archive moves.
FIGURE_MARGIN = 0.3


def check_package_figures():
    """The README's figures for the two commands (the build lists first, then
    every list) against install-deps.sh --size. Without apt the check says
    so and passes."""
    import shutil
    import subprocess

    if not shutil.which("apt-get") or not shutil.which("apt-cache"):
        print("check-docs: no apt here: the README's package figures are not checked")
        return []
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        stated = PACKAGE_FIGURES.findall(re.sub(r"\s*\n\s*", " ", f.read()))
    if len(stated) != 2:
        return [f"README.md gives {len(stated)} sets of package figures, not two (run-example, the tests)"]
    script = os.path.join(ROOT, "scripts", "install-deps.sh")
    runs = [subprocess.Popen([script, "--size"] + extra, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            for extra in (["build"], [])]
    problems = []
    for given, run, what in zip(stated, runs, ("build", "every")):
        out, err = run.communicate()
        measured = PACKAGE_FIGURES.search(out.decode())
        summed = SUMMED.search(out.decode())
        if run.returncode == NO_PACKAGE_LISTS:
            print(f"check-docs: {err.decode().strip()}; the README's package figures are not checked")
            continue
        if run.returncode != 0 or not measured or not summed:
            problems.append(f"install-deps.sh --size ({what} list) ends with {run.returncode} and works out no "
                            f"figures: {err.decode().strip()}")
            continue
        if summed.group(1) != measured.group(1):
            problems.append(f"install-deps.sh --size ({what} list) counts {measured.group(1)} packages but sums "
                            f"the sizes of {summed.group(1)}")
        for label, a, b in zip(("packages", "MB to download", "MB installed"), given, measured.groups()):
            if abs(int(a) - int(b)) > FIGURE_MARGIN * int(b):
                problems.append(f"README.md: {a} {label} for the {what} list; install-deps.sh --size gives {b}")
    return problems


# ---- The test command's time and disk ------------------------------------------

TEST_RUN = "docs/test-run.md"
TEST_RUN_MEASURED = re.compile(r"^measured on commit ([0-9a-f]{40}), sources (clean|modified)$", re.M)
TEST_RUN_FIGURES = re.compile(r"on (\d+) processors: (\d+) s in all, (\d+) MB of build folders")
README_TEST_RUN = re.compile(r"on (\d+) processors \(\[" + re.escape(TEST_RUN) + r"\]\(" + re.escape(TEST_RUN)
                             + r"\)\),? takes about (\d+) minutes and leaves (\d+) MB of build folders")


def check_test_run():
    """The README's time and disk of the test command are those that
    scripts/test-all.sh --publish measured, on a commit of this history and
    on its sources as committed."""
    path = os.path.join(ROOT, TEST_RUN)
    if not os.path.exists(path):
        return [f"{TEST_RUN} is missing; write it with scripts/test-all.sh --publish in a fresh clone"]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    measured, figures = TEST_RUN_MEASURED.search(text), TEST_RUN_FIGURES.search(text)
    if not measured or not figures:
        return [f"{TEST_RUN} names no commit or no figures; write it with scripts/test-all.sh --publish"]
    problems = []
    commit, state = measured.groups()
    if state != "clean":
        problems.append(f"{TEST_RUN} was measured on sources that differed from {commit[:12]}")
    if git("rev-parse", "--verify", "-q", "HEAD").returncode == 0 and \
            git("cat-file", "-e", commit + "^{commit}").returncode != 0:
        problems.append(f"{TEST_RUN} was measured on {commit[:12]}, which this history does not hold")
    processors, seconds, disk = (int(n) for n in figures.groups())
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        stated = README_TEST_RUN.search(re.sub(r"\s*\n\s*", " ", f.read()))
    if not stated:
        return problems + [f"README.md gives no time and disk of the test command from {TEST_RUN}"]
    want = (processors, round(seconds / 60), disk)
    if tuple(int(n) for n in stated.groups()) != want:
        problems.append(f"README.md gives the test command {stated.groups()} (processors, minutes, MB); "
                        f"{TEST_RUN} gives {want}")
    return problems


# ---- Power cuts --------------------------------------------------------------

POWER_CUT = "docs/power-cut-results.md"
# What the power-cut results depend on: the POSIX host (the save), what the
# guest runs and the library that holds a run at the cut.
POWER_CUT_SOURCES = ["platform/posix", "tests/powercut/guest_init.sh", "tests/powercut/logreplay.cpp",
                     "tests/faults/hold_in_save.cpp"]
POWER_CUT_MEASURED = re.compile(r"^measured on commit ([0-9a-f]{40}), save sources (clean|modified)$", re.M)
POWER_CUT_BEGIN, POWER_CUT_END = "<!-- power-cut results: begin -->", "<!-- power-cut results: end -->"
ROBUSTNESS = "docs/robustness.md"
MAN_PAGE = "docs/lmtpatch.1"


def power_cut_classes(text):
    """file system -> what a replaced record was at the points, from the
    results' last table: "clean" (old or new), "stray" (old or new, with a
    stray name at some point) or "faulty"."""
    found = {}
    table = text[text.index("| file system | record replaced"):] if "| file system | record replaced" in text else ""
    for fs, replaced in re.findall(r"^\| (\w+) \| ([^|]+?) \|", table, re.M):
        states = set(replaced.split(", "))
        if fs == "file":
            continue
        found[fs] = ("clean" if states <= {"old", "new"} else
                     "stray" if states <= {"old", "new", "stray name"} else "faulty")
    return found


def check_power_cut():
    """The power-cut results are of this POSIX host; docs/robustness.md shows
    their tables as they are, and the manual page names under each outcome
    of a replaced record exactly the file systems that gave it."""
    path = os.path.join(ROOT, POWER_CUT)
    rerun = "bash scripts/test.d/45-power-cut.sh --publish " + POWER_CUT
    if not os.path.exists(path):
        return [f"{POWER_CUT} is missing; write it with {rerun}"]
    problems = stale_measurement(POWER_CUT, POWER_CUT_MEASURED, POWER_CUT_SOURCES, rerun)
    with open(path, encoding="utf-8") as f:
        results = f.read()
    tables = results[results.index("| file system"):].strip() if "| file system" in results else ""
    with open(os.path.join(ROOT, ROBUSTNESS), encoding="utf-8") as f:
        robustness = f.read()
    shown = re.search(re.escape(POWER_CUT_BEGIN) + r"\n(.*?)" + re.escape(POWER_CUT_END), robustness, re.S)
    if shown is None:
        problems.append(f"{ROBUSTNESS} has no power-cut results between {POWER_CUT_BEGIN} and {POWER_CUT_END}")
    elif shown.group(1).strip() != tables:
        problems.append(f"{ROBUSTNESS}: the power-cut tables are not those of {POWER_CUT}")
    classes = power_cut_classes(results)
    with open(os.path.join(ROOT, MAN_PAGE), encoding="utf-8") as f:
        man = f.read()
    block = re.search(r"^A power cut at any moment of a save.*?(?=^\.(?:PP|SS|SH))", man, re.M | re.S)
    if block is None:
        return problems + [f"{MAN_PAGE} says nothing of what a power cut leaves"]
    named = [re.split(r",\s*|\s+and\s+", line.strip().strip('"'))
             for line in re.findall(r"^\.TP\n\.B (.*)$", block.group(0), re.M)]
    for outcome, listed in zip(("clean", "stray"), named):
        want = sorted(fs for fs, c in classes.items() if c == outcome)
        if sorted(name.lower() for name in listed) != want:
            problems.append(f"{MAN_PAGE}: a power cut's outcome {outcome} names {listed}; {POWER_CUT} gives {want}")
    if any(c == "faulty" for c in classes.values()):
        problems.append(f"{POWER_CUT} holds a file system where a replaced record was neither old nor new")
    return problems


# ---- Mutation results ----------------------------------------------------------

MUTATION = "docs/mutation-results.md"
MUTATION_MEASURED = re.compile(r"^measured on commit ([0-9a-f]{40}), sources (clean|modified)$", re.M)


def check_mutation():
    """The mutation results are of the code, the suite and the mutator in
    this tree, with the reasons the reasons file gives now."""
    sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
    import mutate  # noqa: E402
    path = os.path.join(ROOT, MUTATION)
    rerun = "scripts/mutation.sh --all, then --publish"
    if not os.path.exists(path):
        return [f"{MUTATION} is missing; write it with {rerun}"]
    problems = stale_measurement(MUTATION, MUTATION_MEASURED, mutate.MEASURED_SOURCES, rerun)
    with open(path, encoding="utf-8") as f:
        results = f.read()
    named = re.search(r"^sources: (.*)$", results, re.M)
    if named is None or named.group(1).split() != mutate.MEASURED_SOURCES:
        problems.append(f"{MUTATION} does not name the sources a campaign depends on now"
                        f" ({' '.join(mutate.MEASURED_SOURCES)}); measure again with {rerun}")
    reasons = re.search(r"^reasons sha256 (\S+)$", results, re.M)
    if reasons is None or reasons.group(1) != mutate.reasons_digest():
        problems.append(f"{MUTATION} gives reasons other than those of scripts/mutation-equivalent.txt now;"
                        " write it again with scripts/mutation.sh --publish")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe")
    parser.add_argument("--program-sources", action="store_true")
    options = parser.parse_args()
    if options.program_sources:
        print(" ".join(PROGRAM_SOURCES))
        return 0
    if not options.exe:
        parser.error("--exe is required")
    exe = os.path.abspath(options.exe)
    problems = check(exe)
    problems += check_diagnostics_listed()
    problems += check_new_file_name()
    problems += check_versions(exe)
    problems += check_tree_lists()
    problems += check_architectures()
    problems += check_package_figures()
    problems += check_test_run()
    problems += check_power_cut()
    problems += check_mutation()
    for problem in problems:
        print(f"check-docs: {problem}")
    if problems:
        return 1
    print(f"check-docs: {len(doc_files())} documents: quoted texts, reports, lines on standard error and"
          " sessions match the program; the published results are of this program")
    print("check-docs: the new file's name, the version and date, the tree's counts and lists, the architectures"
          " and the package figures are as the documents say")
    return 0


if __name__ == "__main__":
    sys.exit(main())
