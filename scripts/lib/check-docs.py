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
    problems = check(os.path.abspath(options.exe))
    for problem in problems:
        print(f"check-docs: {problem}")
    if problems:
        return 1
    print(f"check-docs: {len(doc_files())} documents: quoted texts, reports and sessions match the program;"
          " no hand-typed build figure; the published results are of this program")
    return 0


if __name__ == "__main__":
    sys.exit(main())
