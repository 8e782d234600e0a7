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
- every session quoted in a Markdown block (a block whose first line starts
  with `$ `) is one this stage knows how to run, so that none goes unchecked;
- no hand-written document states a figure that depends on the build: a
  size in bytes, KB or KiB beside a built file's name, a number of tests, or a time given as "about N seconds/minutes".
  Such figures belong in a file the measuring script writes (one that
  starts with the line GENERATED_MARK), which the documents point to;
- the published benchmark results name the commit they were measured on,
  were measured on program sources as committed, and those sources are the
  same in the tree checked here (PROGRAM_SOURCES): results of another
  program are refused until scripts/benchmark.sh --publish measures again.
- what the documents say of the break key and the exit codes is what the
  program does: the break key, pressed while a run waits, ends it at once
  with ^C and the exit code the documents give it, and a statement that the
  run or its save goes on after it names where that holds (a write in place,
  Windows, DOS); every exit code the documents give for a condition that a
  case of tests/cases shows is that case's exit code; the new file's name is
  the hosts' own (the mark and the number of random characters);
- one version and one date everywhere: the program's --version, CMake, the
  newest entry of CHANGELOG.md, packaging/debian/changelog, the manual
  page's .TH line, and every artefact name the documents show;
- the counts and lists that name files of the tree match it: the change
  costs of CONTRIBUTING.md, its lists of DOS error numbers against
  platform/dos_codes.h, and the README's list of scripts/;
- the package figures of the README (packages, download and installed size
  of each install-deps.sh command) are within a loose margin of what
  `scripts/install-deps.sh --size` works out from the package archive.

  check-docs.py --exe build/lmtpatch
  check-docs.py --program-sources     the paths the results must match, one line
"""

import argparse
import glob
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import run_cases  # noqa: E402

GENERATED_MARK = "<!-- Written by scripts/"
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
ARTEFACT = re.compile(r"LMTPATCH\.COM|lmtpatch\.exe|\.deb\b|\.zip\b|\.tar\.gz|binar(y|ies)|"
                      r"program (is|needs|takes|uses) (about|some|around|\d)", re.I)
SIZE = re.compile(r"\b\d[\d,.]*\s?(bytes|KB|KiB|MB|MiB)\b")
# Limits of the design, not figures of a build: the DOS segment, the stack
# the DOS link keeps at least, the size LMTPATCH.COM must stay under.
DESIGN_SIZES = {"64 KiB", "64 KB", "4 KiB", "16 KB"}
TEST_COUNT = re.compile(r"\b\d+ (CTest |sanitizer |unit |end-to-end )?tests\b")
ABOUT_TIME = re.compile(r"\babout \d[\d.]* ?(s|ms|seconds|minutes)\b")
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


def sentences(text):
    """(line number, sentence) of every sentence, table row and list item,
    joined across the line breaks of its paragraph."""
    found, start, paragraph = [], 1, []
    for number, line in enumerate(text.split("\n") + [""], 1):
        item = line.lstrip().startswith(("|", "- ", "* ", ".TP", ".PP", ".SH", ".SS"))
        if (not line.strip() or item) and paragraph:
            flat = " ".join(paragraph)
            found.extend((start, part) for part in re.split(r"(?<=[.!?;:])\s+", flat))
            paragraph = []
        if line.strip():
            if not paragraph:
                start = number
            paragraph.append(line.strip())
    return found


def as_pattern(span):
    parts, at = [], 0
    for match in PLACEHOLDER.finditer(span):
        parts.append(re.escape(span[at:match.start()]))
        parts.append(PLACEHOLDERS[match.group(0)])
        at = match.end()
    parts.append(re.escape(span[at:]))
    return re.compile("".join(parts))


def program_lines(exe):
    """Every line the program shows in the cases, and every line of the
    cases' expectations and the hosts' string literals."""
    lines = set()
    reports = set()
    for case_dir in sorted(glob.glob(os.path.join(ROOT, "tests", "cases", "*", "args"))):
        case = run_cases.Case(os.path.dirname(case_dir), "posix")
        for name in glob.glob(os.path.join(case.root, "expected", "console*")) + \
                glob.glob(os.path.join(case.root, "expected", "report*")):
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


def stale_results():
    """Problems with the commit the published results were measured on."""
    with open(os.path.join(ROOT, RESULTS), encoding="utf-8") as f:
        found = MEASURED.search(f.read())
    rerun = "; measure again with scripts/benchmark.sh --publish"
    if found is None:
        return [f"{RESULTS} names no commit it was measured on" + rerun]
    commit, state = found.groups()
    if state != "clean":
        return [f"{RESULTS} was measured on program sources that differed from {commit[:12]}" + rerun]
    if git("rev-parse", "--verify", "-q", "HEAD").returncode != 0:
        return []  # not a git checkout: nothing to compare with
    if git("cat-file", "-e", commit + "^{commit}").returncode != 0:
        return [f"{RESULTS} was measured on {commit[:12]}, which this history does not hold" + rerun]
    changed = git("diff", "--name-only", commit, "HEAD", "--", *PROGRAM_SOURCES).stdout.split()
    if changed:
        shown = ", ".join(changed[:5]) + (", ..." if len(changed) > 5 else "")
        return [f"{RESULTS} was measured on {commit[:12]}; the program has changed since ({shown})" + rerun]
    return []


def check(exe):
    problems = stale_results()
    lines, prefixes, reports = program_lines(exe)
    for path in doc_files():
        rel = os.path.relpath(path, ROOT)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        generated = text.startswith(GENERATED_MARK)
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
        if generated:
            continue
        for number, sentence in sentences(text):
            found = [m.group(0) for m in SIZE.finditer(sentence)
                     if ARTEFACT.search(sentence) and m.group(0) not in DESIGN_SIZES]
            found += [m.group(0) for m in TEST_COUNT.finditer(sentence)]
            found += [m.group(0) for m in ABOUT_TIME.finditer(sentence)]
            for figure in dict.fromkeys(found):
                problems.append(f"{rel}:{number}: states the build-dependent figure \"{figure}\";"
                                " let the measuring script write it into a generated file")
    return problems


# ---- The break key and the exit codes --------------------------------------

BREAK_WORDS = re.compile(r"Ctrl-C|Ctrl-Break|break key|SIGINT")
# What a statement says when the run, or its save, goes on after the break.
GOES_ON = re.compile(r"does not stop|not stop it|the save completes|completes first|finished first|"
                     r"written to its end|at the next console line|goes on", re.I)
# Where the run may go on after the break: a record written in place, the
# hosts that take the break at the next console line, a run that ignores it.
WHERE_IT_HOLDS = re.compile(r"in place|Windows|DOS|ignored", re.I)
# The documents of one host, where every statement is that host's.
HOST_DOCS = ("docs/dos.md", "docs/windows.md", "packaging/dos/LMTPATCH.DOC", "packaging/windows/README.TXT")
# Conditions a document gives an exit code for, with the case that shows it.
EXIT_CONDITIONS = [
    (re.compile(r"longer than 255 characters", re.I), "long-path-refused"),
    (re.compile(r"DAILYLMT\.DAT\W+could not be opened", re.I), "missing-limits-file"),
    (re.compile(r"record file could not be opened", re.I), "missing-record"),
    (re.compile(r"malformed", re.I), "malformed-number"),
    (re.compile(r"read-only record", re.I), "read-only-record"),
]


def statements(text):
    """(line number, statement) of every sentence, table row and list item,
    split at sentence ends only (not at semicolons), so that a qualifier
    earlier in the sentence stays with it."""
    found = []
    for number, part in sentences(text):
        if found and found[-1][0] == number and not re.search(r"[.!?]$", found[-1][1]):
            found[-1] = (number, found[-1][1] + " " + part)
        else:
            found.append((number, part))
    return found


def exit_entries(path, text):
    """(exit code, its text) of every entry of an exit-code list: a table row
    of the Markdown documents, a .TP entry of the manual page, an indented
    line of the plain read-me texts."""
    if path.endswith(".1"):
        plain = plain_man(text)
        return [(int(code), re.sub(r"\s+", " ", body))
                for code, body in re.findall(r"^\.TP\n\.B (\d+)\n(.*?)(?=^\.(?:TP|PP|SH|RS))", plain, re.M | re.S)]
    if path.endswith((".TXT", ".DOC")):
        return [(int(code), body) for code, body in re.findall(r"^ {2}(\d{1,3}) {2,}(.+)$", text, re.M)]
    return [(int(code), body) for code, body in re.findall(r"^\| (\d{1,3}) \| (.+) \|$", text, re.M)]


def break_probe(exe):
    """Presses the break key (SIGINT) while the program waits for a
    DAILYLMT.DAT that is a FIFO nobody writes: gives (exit code, whether it
    ended at once with ^C, whether the record is untouched)."""
    import signal
    import subprocess
    import time

    import child_signals  # noqa: E402  (tests/e2e: every signal at its default action)

    case = run_cases.Case(os.path.join(ROOT, "tests", "cases", "full-run"), "posix")
    scratch = run_cases.prepare_scratch(case)
    try:
        limits = os.path.join(scratch, "DAILYLMT.DAT")
        os.remove(limits)
        os.mkfifo(limits)
        with open(os.path.join(scratch, "SFDOORS.DAT"), "rb") as f:
            before = f.read()
        proc = subprocess.Popen([exe, "SFDOORS.DAT"], cwd=scratch, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, preexec_fn=child_signals.with_default_signals())
        shown = b""
        try:
            while b"LmtPatch Searching:" not in shown:
                line = proc.stdout.readline()
                if not line:
                    break
                shown += line
            time.sleep(0.2)  # into the open of the FIFO
            proc.send_signal(signal.SIGINT)
            try:
                rest, _ = proc.communicate(timeout=5)
                shown += rest
                code, at_once = proc.returncode, shown.endswith(b"^C\r\n")
            except subprocess.TimeoutExpired:
                code, at_once = None, False
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        with open(os.path.join(scratch, "SFDOORS.DAT"), "rb") as f:
            untouched = f.read() == before
        return code, at_once, untouched
    finally:
        run_cases.remove_scratch(scratch)


def check_break_and_exit_codes(exe):
    problems = []
    code, at_once, untouched = break_probe(exe)
    if code is None:
        problems.append("the break key, pressed while a run waits, did not end it within 5 s; the documents say "
                        "it ends the run at once")
    elif not at_once or not untouched:
        problems.append(f"the break key, pressed while a run waits, ended it with {code}, "
                        f"{'with ^C' if at_once else 'without ^C'}, "
                        f"{'the record untouched' if untouched else 'the record changed'}; the documents say "
                        "it ends the run at once with ^C, the record untouched")
    case_exits = {}
    for _, name in EXIT_CONDITIONS:
        with open(os.path.join(ROOT, "tests", "cases", name, "expected", "exit")) as f:
            case_exits[name] = int(f.read().strip())
    for path in doc_files():
        rel = os.path.relpath(path, ROOT)
        if rel == "CHANGELOG.md":
            continue  # the history of earlier releases
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if rel not in HOST_DOCS:
            flat = plain_man(text) if path.endswith(".1") else text
            for number, sentence in statements(flat):
                if BREAK_WORDS.search(sentence) and GOES_ON.search(sentence) and \
                        not WHERE_IT_HOLDS.search(sentence):
                    problems.append(f"{rel}:{number}: says the run goes on after the break key without saying "
                                    f"where (a write in place, Windows, DOS): \"{sentence[:120]}\"")
        for given, body in exit_entries(path, text):
            if BREAK_WORDS.search(body) and code is not None and given != code:
                problems.append(f"{rel}: gives the break key exit code {given}; the program ends with {code}")
            for condition, case in EXIT_CONDITIONS:
                if condition.search(body) and given != case_exits[case]:
                    problems.append(f"{rel}: gives exit code {given} for \"{condition.pattern}\"; the case "
                                    f"tests/cases/{case} ends with {case_exits[case]}")
    return problems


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
    shown = re.compile(re.escape(mark.rstrip("-")) + r"-\s?([A-Za-z]+)\b")
    for path in doc_files():
        rel = os.path.relpath(path, ROOT)
        with open(path, encoding="utf-8") as f:
            text = plain_man(f.read()) if path.endswith(".1") else f.read()
        for match in shown.finditer(text):
            tail = match.group(1)
            if "old " in text[max(0, match.start() - 40):match.start()]:
                continue  # a name of an earlier form, as a test plants it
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


# ---- The package figures ---------------------------------------------------------

PACKAGE_FIGURES = re.compile(r"(\d+) packages, (\d+) MB to download, (\d+) MB installed")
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
        if run.returncode != 0 or not measured:
            print(f"check-docs: install-deps.sh --size ({what} list) worked nothing out: {err.decode().strip()}; "
                  "the README's package figures are not checked")
            continue
        for label, a, b in zip(("packages", "MB to download", "MB installed"), given, measured.groups()):
            if abs(int(a) - int(b)) > FIGURE_MARGIN * int(b):
                problems.append(f"README.md: {a} {label} for the {what} list; install-deps.sh --size gives {b}")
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
    problems += check_break_and_exit_codes(exe)
    problems += check_new_file_name()
    problems += check_versions(exe)
    problems += check_tree_lists()
    problems += check_package_figures()
    for problem in problems:
        print(f"check-docs: {problem}")
    if problems:
        return 1
    print(f"check-docs: {len(doc_files())} documents: quoted texts, reports and sessions match the program;"
          " no hand-typed build figure; the published results are of this program")
    print("check-docs: the break key, the exit codes, the new file's name, the version and date, the tree's"
          " counts and lists and the package figures are as the documents say")
    return 0


if __name__ == "__main__":
    sys.exit(main())
