#!/usr/bin/env python3
"""A mutation campaign on the C++ sources: plants one small fault at a time,
rebuilds, runs the POSIX suite and reports every fault the suite let pass.

The faults (mutants) are those a hurried edit makes:
  compare   a comparison's bound or sense flipped (== and !=, < and <=,
            > and >=), && and || swapped, true and false swapped;
  negate    an if or while condition negated, or a ! taken away;
  constant  an integer constant one more or one less;
  delete    a statement that is a call, an assignment or an increment
            deleted.
Comments, string and character literals and preprocessor lines are never
mutated. Every possible mutant of the folders is listed, and the same number
is drawn from each folder with the given seed, so that a small folder is
tried as hard as a large one and a campaign is repeatable.

Each worker is a copy of the tree in build-mutation/wN with its own build
(preset default). A mutant is written into the copy, built incrementally by
Ninja and, when it builds to different machine code, tried with the tests of
`ctest --preset default` that execute its line (scripts/lib/coverage_map.py,
made once per tree; every test where the line has no counter of its own),
quick ones first, then, when all pass, with the rest of the suite, which
measures how far the map can be trusted; the file is then put back. A
mutant is
  not built   when the compiler refuses it;
  same code   when every object it rebuilt is, without its debug sections,
              the one the unchanged source gives: no run can tell them apart;
  killed      when a test fails or times out;
  survived    when every test passes.
A survivor is explained when scripts/mutation-equivalent.txt gives the
reason it cannot change what a user sees; the report lists every survivor,
explained or not, with its file, line and change, and the entries of that
file that match no possible mutant or more than one place. An entry names
its place by the line's text and the function it is in (and, where the
function holds that line twice, the lines of code around it), not by the
line's number, which an edit above it changes.

Every mutant's result is added to build-mutation/results-TREE.jsonl as soon
as it is known, TREE naming the measured sources: a campaign started again
with the same arguments (or `run --resume`) goes on where it stopped, and
no mutant is tried twice on the same sources.

  mutate.py run --all [--jobs 4] [--only PATH ...]   every possible mutant
  mutate.py run --seed 1 --size 200 [--jobs 4] [--only PATH ...]
  mutate.py run --resume [--jobs 4]    the stopped campaign, on from where it stopped
  mutate.py retry [--jobs 4]           the last report's survivors tried again
  mutate.py list [--only PATH ...]     counts of the possible mutants
  mutate.py publish                    the last report's figures into docs/
  mutate.py reasons                    the stale and ambiguous entries of the reasons file
  mutate.py sources                    the sources published results depend on
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import coverage_map

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FOLDERS = ["textio", "doorrec", "shared", "app", "platform/posix", "platform/memory"]
# What a campaign's figures depend on: the code it mutates and what builds it,
# the suite that tries each mutant, and the mutator. The published results
# name these, and the docs check refuses them once one has changed.
MEASURED_SOURCES = ["textio", "doorrec", "shared", "app", "platform", "tests", "CMakeLists.txt",
                    "CMakePresets.json", "cmake", "scripts/mutation.sh", "scripts/lib/mutate.py",
                    "scripts/lib/coverage_map.py", "scripts/lib/coverage_exit.c"]
# The same without the suite: a retry, which tries the survivors again with
# new tests, measures the tree it runs on only when these are unchanged.
MUTATED_SOURCES = [p for p in MEASURED_SOURCES if p != "tests"]
WORK = os.path.join(ROOT, "build-mutation")
STATE = os.path.join(WORK, "campaign.json")
EQUIVALENT = os.path.join(ROOT, "scripts", "mutation-equivalent.txt")
DOCS = os.path.join(ROOT, "docs", "mutation-results.md")
GENERATED_MARK = "<!-- Written by scripts/mutation.sh; scripts/mutation.sh --publish copies it to docs/. -->"

BUILD_TIMEOUT = 600
SUITE_TIMEOUT = 900
TEST_TIMEOUT = 120

# ---- Finding the mutants ------------------------------------------------------


def blank_non_code(text):
    """The text with comments and string and character literals replaced by
    blanks of the same length (line breaks kept), and preprocessor lines
    blanked, so that positions still match the source."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("  \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        line_start = False
        if c == "\n":
            out.append(c)
            line_start = True
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.extend("\n" if ch == "\n" else " " for ch in text[i:end])
            i = end
        elif c == 'R' and text.startswith('R"', i):
            close = text.find("(", i)
            delim = ")" + text[i + 2:close] + '"'
            end = text.find(delim, close)
            end = n if end < 0 else end + len(delim)
            out.extend("\n" if ch == "\n" else " " for ch in text[i:end])
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and (text[i - 1].isalnum()):
                # A digit separator (1'000), not a character literal.
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


COMPARE = {"==": "!=", "!=": "==", "<": "<=", "<=": "<", ">": ">=", ">=": ">", "&&": "||",
           "||": "&&"}
COMPARE_RE = re.compile(r"(?<=\S) (==|!=|<=|>=|<|>|&&|\|\|) (?=\S)")
BOOL_RE = re.compile(r"\b(true|false)\b")
NUMBER_RE = re.compile(r"(?<![\w.'])(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)(?![\w.'])")
CONDITION_RE = re.compile(r"\b(if|while) \(")
NOT_RE = re.compile(r"(?<![!=<>\w)\]])!(?!=)")
NOT_DELETED = ("return", "break", "continue", "goto", "case", "default", "using", "namespace",
               "typedef", "struct", "class", "enum", "union", "extern", "static_assert", "template",
               "friend", "public", "private", "protected", "}", "{", "#")
CALL_RE = re.compile(r"^(\(void\))?[A-Za-z_][\w:.>\-\[\]]*\s*\(.*\);$")
ASSIGN_RE = re.compile(r"^\*?[A-Za-z_][\w:.>\-\[\]()*]*\s*([+\-*/%|&^]|<<|>>)?=\s*[^=].*;$")
STEP_RE = re.compile(r"^(\+\+|--)[\w.\->\[\]]+;$|^[\w.\->\[\]]+(\+\+|--);$")


def matching_paren(code, at):
    """The index of the parenthesis closing the one at `at` on the same line."""
    depth = 0
    for i in range(at, len(code)):
        if code[i] == "(":
            depth += 1
        elif code[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return -1


def is_declaration(statement):
    """A deleted declaration would not build; such lines are left out."""
    head = re.match(r"^(const |static |constexpr |unsigned |signed |struct )*([\w:<>]+)[\s*&]+(\w+)\s*(=|\(|\[|;|\{)",
                    statement)
    return head is not None and head.group(2) not in ("return",) and "(" not in head.group(2)


def line_mutants(source, code):
    """(operator, column, old, new) of every mutant of one line: `code` is the
    line with comments and literals blanked, `source` the line itself."""
    found = []
    for m in COMPARE_RE.finditer(code):
        op = m.group(1)
        found.append(("compare", m.start(1), op, COMPARE[op]))
    for m in BOOL_RE.finditer(code):
        found.append(("compare", m.start(), m.group(1), "false" if m.group(1) == "true" else "true"))
    for m in NUMBER_RE.finditer(code):
        digits, suffix = m.group(1), m.group(2)
        value = int(digits, 16) if digits[:2] in ("0x", "0X") else int(digits, 10)
        if digits.startswith("0") and len(digits) > 1 and digits[:2] not in ("0x", "0X"):
            value = int(digits, 8)
            fmt = lambda v: "0%o" % v  # noqa: E731
        elif digits[:2] in ("0x", "0X"):
            fmt = lambda v: "0x%X" % v  # noqa: E731
        else:
            fmt = str
        for delta in (1, -1):
            if value + delta >= 0:
                found.append(("constant", m.start(), m.group(0), fmt(value + delta) + suffix))
    for m in CONDITION_RE.finditer(code):
        open_at = m.end() - 1
        close_at = matching_paren(code, open_at)
        if close_at > open_at:
            inner = source[open_at + 1:close_at]
            found.append(("negate", open_at, source[open_at:close_at + 1], "(!(" + inner + "))"))
    for m in NOT_RE.finditer(code):
        found.append(("negate", m.start(), "!", ""))
    statement = source.strip()
    if (code.strip().endswith(";") and not statement.startswith(NOT_DELETED)
            and code.count("(") == code.count(")") and not is_declaration(statement)
            and (CALL_RE.match(statement) or ASSIGN_RE.match(statement) or STEP_RE.match(statement))):
        indent = len(source) - len(source.lstrip())
        found.append(("delete", indent, statement, ""))
    return found


def source_files(only=None):
    files = []
    for folder in FOLDERS:
        base = os.path.join(ROOT, folder)
        for name in sorted(os.listdir(base)):
            if name.endswith((".cpp", ".h")):
                rel = os.path.join(folder, name)
                if only and not any(rel == o or rel.startswith(o.rstrip("/") + "/") for o in only):
                    continue
                files.append(rel)
    return files


def folder_of(rel):
    for folder in sorted(FOLDERS, key=len, reverse=True):
        if rel.startswith(folder + "/"):
            return folder
    return os.path.dirname(rel)


def all_mutants(only=None):
    mutants = []
    for rel in source_files(only):
        with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
            text = f.read()
        code_lines = blank_non_code(text).split("\n")
        source_lines = text.split("\n")
        for number, (source, code) in enumerate(zip(source_lines, code_lines), 1):
            for op, column, old, new in line_mutants(source, code):
                m = {"file": rel, "folder": folder_of(rel), "line": number, "column": column + 1,
                     "operator": op, "old": old, "new": new, "text": source.strip()}
                m.update(place_context(source_lines, code_lines, number - 1))
                mutants.append(m)
    return mutants


def place_context(source_lines, code_lines, index):
    """What identifies a mutated line apart from its number, which any edit
    above it changes: the function or the type it is in (the first line of
    its definition, or "(file scope)"), and the nearest lines of code before
    and after it."""

    def code_line(j):
        return code_lines[j].strip() != ""

    def without_comment(j):
        # The line as it stands, up to a comment at its end.
        return source_lines[j][:len(code_lines[j].rstrip())].strip()

    head = "(file scope)"
    for j in range(index, -1, -1):
        line = source_lines[j]
        if not line or line[0].isspace() or not code_line(j):
            continue
        if ("(" in line and not line.rstrip().endswith(";") and not line.startswith("}")) or \
                re.match(r"(struct|class|union|enum)\b.*\{$", without_comment(j)):
            head = without_comment(j)
            break
        if j != index or line.startswith("}"):
            break
        break
    before = next((without_comment(j) for j in range(index - 1, -1, -1) if code_line(j)), "")
    after = next((without_comment(j) for j in range(index + 1, len(source_lines)) if code_line(j)), "")
    return {"in": head, "before": before, "after": after}


def sample(mutants, seed, size):
    """`size` mutants, the same number from each folder (a folder with fewer
    gives all it has, the rest going to the others), drawn with `seed`."""
    rng = random.Random(seed)
    by_folder = {}
    for m in mutants:
        by_folder.setdefault(m["folder"], []).append(m)
    for folder in by_folder.values():
        rng.shuffle(folder)
    chosen = {f: [] for f in by_folder}
    left = size
    while left > 0 and any(len(chosen[f]) < len(by_folder[f]) for f in by_folder):
        for folder in sorted(by_folder):
            if left > 0 and len(chosen[folder]) < len(by_folder[folder]):
                chosen[folder].append(by_folder[folder][len(chosen[folder])])
                left -= 1
    picked = [m for folder in sorted(chosen) for m in chosen[folder]]
    for number, m in enumerate(picked, 1):
        m["id"] = number
    return picked


def apply(text, m):
    lines = text.split("\n")
    line = lines[m["line"] - 1]
    at = m["column"] - 1
    assert line[at:at + len(m["old"])] == m["old"], (m, line)
    lines[m["line"] - 1] = line[:at] + m["new"] + line[at + len(m["old"]):]
    return "\n".join(lines)


def describe(m):
    if m["operator"] == "delete":
        return "deleted `%s`" % m["old"]
    if m["new"] == "":
        return "removed `%s` at column %d" % (m["old"], m["column"])
    return "`%s` -> `%s` at column %d" % (m["old"], m["new"], m["column"])


# ---- Known equivalents --------------------------------------------------------


def read_equivalents():
    """Entries of scripts/mutation-equivalent.txt: blocks of `file:`, `line:`
    (the mutated line's text), an optional `change:` (the description the
    report gives, without the column), the place's context (`in:`, and
    `before:` and `after:` where the function holds that line more than
    once) and `why:`, separated by blank lines."""
    entries = []
    if not os.path.exists(EQUIVALENT):
        return entries
    block = {}
    with open(EQUIVALENT, encoding="utf-8") as f:
        lines = f.read().split("\n") + [""]
    for number, raw in enumerate(lines, 1):
        line = raw.rstrip()
        if line.startswith("#"):
            continue
        if not line.strip():
            if block:
                entries.append(block)
                block = {}
            continue
        if line.startswith((" ", "\t")) and block.get("_last"):
            block[block["_last"]] += " " + line.strip()
            continue
        key, _, value = line.partition(":")
        block.setdefault("_at", number)
        block[key.strip()] = value.strip()
        block["_last"] = key.strip()
    return entries


CONTEXT_KEYS = ("in", "before", "after")


def change_key(m):
    return re.sub(r" at column \d+$", "", describe(m))


def matches(e, m):
    """Whether entry e gives the reason for mutant m: the same file, line text
    and change (every change of the line when the entry names none), and the
    same context, as far as the entry gives it."""
    change = e.get("change")
    if change is None:
        same = True
    elif " at column " in change:
        same = change == describe(m)
    else:
        same = change == change_key(m)
    return (same and e.get("file") == m["file"] and e.get("line") == m["text"]
            and all(e[k] == m.get(k) for k in CONTEXT_KEYS if k in e))


def explanation(m, entries):
    for e in entries:
        if matches(e, m):
            return e.get("why", "")
    return None


def with_context(mutants, commit):
    """Mutants of an older report that were written without their context
    get it from the file as it was at the commit they were drawn on."""
    texts = {}
    for m in mutants:
        if "in" in m:
            continue
        if m["file"] not in texts:
            shown = subprocess.run(["git", "show", "%s:%s" % (commit, m["file"])], cwd=ROOT,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            texts[m["file"]] = shown.stdout.decode("utf-8") if shown.returncode == 0 else None
        text = texts[m["file"]]
        if text is not None:
            m.update(place_context(text.split("\n"), blank_non_code(text).split("\n"), m["line"] - 1))


def reasons_problems(entries, mutants):
    """Entries of the reasons file that match no possible mutant of the tree
    now (stale), or more than one place (a file and line): a reason is
    written for one place, and another place with the same text may well
    be caught, or need a reason of its own."""
    stale, several = [], []
    for e in entries:
        places = sorted({(m["file"], m["line"]) for m in mutants if matches(e, m)})
        label = "%s (line %d of %s): `%s`" % (e.get("file"), e["_at"], os.path.relpath(EQUIVALENT, ROOT),
                                             e.get("line"))
        if not places:
            stale.append(label)
        elif len(places) > 1:
            several.append(label + ", at lines " + ", ".join(str(line) for _, line in places))
    return stale, several


# ---- Workers --------------------------------------------------------------------


def tracked_files():
    listed = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, check=True, stdout=subprocess.PIPE)
    return [p for p in listed.stdout.decode().split("\0") if p]


def sync_tree(dest):
    """Copies the tracked files into dest, writing only those that differ, so
    that the worker's build stays incremental from one campaign to the next,
    and removes the files the tree no longer has (its build folder apart)."""
    tracked = tracked_files()
    keep = set(tracked)
    for folder, dirs, names in os.walk(dest):
        if folder == dest and "build" in dirs:
            dirs.remove("build")
        for name in names:
            path = os.path.join(folder, name)
            if os.path.relpath(path, dest) not in keep:
                os.remove(path)
    for rel in tracked:
        src = os.path.join(ROOT, rel)
        dst = os.path.join(dest, rel)
        if os.path.islink(src):
            target = os.readlink(src)
            if not os.path.islink(dst) or os.readlink(dst) != target:
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                if os.path.lexists(dst):
                    os.remove(dst)
                os.symlink(target, dst)
            continue
        if not os.path.isfile(src):
            continue
        with open(src, "rb") as f:
            data = f.read()
        try:
            with open(dst, "rb") as f:
                same = f.read() == data
        except OSError:
            same = False
        if not same:
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            with open(dst, "wb") as f:
                f.write(data)
            shutil.copymode(src, dst)


def object_digest(path):
    """The object without its debug sections, which name lines and columns."""
    with tempfile.NamedTemporaryFile(suffix=".o") as stripped:
        done = subprocess.run(["objcopy", "--strip-debug", path, stripped.name],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(stripped.name if done.returncode == 0 else path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()


def objects(build):
    found = []
    for folder, _, names in os.walk(build):
        found.extend(os.path.join(folder, n) for n in names if n.endswith(".o"))
    return found


class Worker:
    def __init__(self, number, jobs, workers):
        self.tree = os.path.join(WORK, "w%d" % number)
        self.build = os.path.join(self.tree, "build")
        self.jobs = jobs
        # The workers share the machine's cores for their builds.
        self.build_jobs = max(2, (os.cpu_count() or 4) // max(1, workers))
        self.baseline = {}

    def run(self, command, timeout, env=None):
        full = dict(os.environ, LC_ALL="C")
        if env:
            full.update(env)
        # Its own process group, so that what a mutant leaves running (a run
        # that waits for ever on a FIFO, say) is ended with it.
        proc = subprocess.Popen(command, cwd=self.tree, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=full, start_new_session=True)
        try:
            out, _ = proc.communicate(timeout=timeout)
            return proc.returncode, out.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            return None, ""
        finally:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                pass
            proc.wait()

    def prepare(self):
        os.makedirs(self.tree, exist_ok=True)
        sync_tree(self.tree)
        rc, out = self.run(["cmake", "--preset", "default"], BUILD_TIMEOUT)
        if rc != 0:
            raise RuntimeError("configuring %s failed:\n%s" % (self.tree, out[-3000:]))
        rc, out = self.run(["cmake", "--build", "--preset", "default"], BUILD_TIMEOUT)
        if rc != 0:
            raise RuntimeError("building %s failed:\n%s" % (self.tree, out[-3000:]))
        self.baseline = {path: object_digest(path) for path in objects(self.build)}

    def suite(self, numbers=None):
        """Runs the suite, or the tests of those numbers, stopping at the
        first that fails."""
        chosen = ["-I", "0,0,0," + ",".join(str(n) for n in numbers)] if numbers else []
        return self.run(["ctest", "--preset", "default", "-j", str(self.jobs), "--stop-on-failure",
                         "--timeout", str(TEST_TIMEOUT)] + chosen, SUITE_TIMEOUT)

    def check_numbers(self, cover):
        """The coverage map numbers the tests as this tree's suite does."""
        names = coverage_map.listed_tests(self.build, self.run)
        if names != [t["name"] for t in cover["tests"]]:
            raise RuntimeError("the tests of %s are not those of the coverage map" % self.tree)

    def check_clean(self):
        rc, out = self.suite()
        if rc != 0:
            raise RuntimeError("the unchanged tree fails its tests in %s:\n%s" % (self.tree, out[-3000:]))

    @staticmethod
    def verdict(rc, out):
        if rc == 0:
            return "survived", ""
        failed = re.findall(r"^\s*\d+ - (\S+) \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|"
                            r"Not Run)\)", out, re.M)
        return "killed", ", ".join(name for name, _ in failed[:3]) or ("timeout" if rc is None else "suite")

    def try_mutant(self, m, cover=None, confirm=True):
        """Plants m, builds, and runs the suite, or with a coverage map the
        tests that execute its line (quick ones first) and, when they all
        pass and `confirm` is set, the rest of the suite."""
        path = os.path.join(self.tree, m["file"])
        with open(path, encoding="utf-8") as f:
            original = f.read()
        started = time.time()
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(apply(original, m))
            before = time.time() - 1
            rc, out = self.run(["cmake", "--build", "--preset", "default", "--parallel",
                                str(self.build_jobs)], BUILD_TIMEOUT)
            if rc != 0:
                return "not built", ""
            rebuilt = [p for p in objects(self.build) if os.path.getmtime(p) >= before]
            if all(self.baseline.get(p) == object_digest(p) for p in rebuilt):
                return "same code", ""
            if cover is None:
                return self.verdict(*self.suite())
            chosen, mapped = coverage_map.tests_for(cover, m)
            m["tests"], m["mapped"] = len(chosen), mapped
            for phase in coverage_map.in_phases(cover, chosen):
                outcome, killer = self.verdict(*self.suite(phase))
                if outcome == "killed":
                    return outcome, killer
            rest = [n for n in range(1, len(cover["tests"]) + 1) if n not in set(chosen)]
            if not rest or not confirm:
                return "survived", ""
            # The rest of the suite, which the map says cannot kill it.
            m["confirmed"] = True
            for phase in coverage_map.in_phases(cover, rest):
                outcome, killer = self.verdict(*self.suite(phase))
                if outcome == "killed":
                    m["map missed"] = True
                    return outcome, killer
            return "survived", ""
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
            m["seconds"] = round(time.time() - started, 1)


# ---- The campaign ---------------------------------------------------------------


def figures(results, folders):
    """Per folder: how many mutants were planted, how many the compiler
    refused, built to the same code, killed or survived, and how many of the
    survivors have a reason. Every folder of the selection has its row, so
    that one the campaign drew nothing from shows as such."""
    table = {f: {"sampled": 0, "not built": 0, "same code": 0, "killed": 0, "survived": 0, "explained": 0}
             for f in folders}
    for m in results:
        row = table.setdefault(m["folder"], {"sampled": 0, "not built": 0, "same code": 0, "killed": 0,
                                             "survived": 0, "explained": 0})
        row["sampled"] += 1
        row[m["outcome"]] += 1
        if m["outcome"] == "survived" and m.get("why") is not None:
            row["explained"] += 1
    return table


def selected_folders(only):
    """The folders a campaign of `only` (every folder without it) mutates."""
    return [f for f in FOLDERS if not only or any(
        f == o.rstrip("/") or f.startswith(o.rstrip("/") + "/") or o.startswith(f + "/") for o in only)]


def write_report(path, meta, results):
    table = figures(results, selected_folders(meta.get("only")))
    out = []
    out.append(GENERATED_MARK)
    out.append("")
    out.append("# Mutation campaign")
    out.append("")
    out.append("```text")
    out.append("measured on commit %s, sources %s" % (meta["commit"], "modified" if meta["dirty"] else "clean"))
    out.append("sources: %s" % " ".join(meta["sources"]))
    out.append("reasons sha256 %s" % reasons_digest())
    out.append("campaign at commit %s, %s" % (meta["campaign commit"][:12], meta["date"]))
    if meta.get("all"):
        out.append("every possible mutant tried: %d; %d workers on %s cores, %.0f minutes"
                   % (meta["possible"], meta["workers"], meta.get("cores", "?"), meta["seconds"] / 60))
    else:
        out.append("seed %d, size %d, drawn from %d possible mutants; %d workers, %.0f minutes"
                   % (meta["seed"], meta["size"], meta["possible"], meta["workers"], meta["seconds"] / 60))
    if meta.get("only"):
        out.append("only: %s" % ", ".join(meta["only"]))
    if meta.get("retried"):
        out.append("survivors tried again at commit %s" % meta["retried"])
    out.append("```")
    out.append("")
    out.append("A mutant that builds to different machine code is tried; it is killed when a test of")
    out.append("`ctest --preset default` fails, and survives when all pass. An explained survivor is")
    out.append("one scripts/mutation-equivalent.txt gives a reason for: it cannot change what a user sees.")
    out.append("")
    out.extend(map_agreement(meta, results))
    out.append("| Folder | Mutants | Not built | Same code | Tried | Killed | Survived | Explained | Killed of tried |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    total = {k: 0 for k in ("sampled", "not built", "same code", "killed", "survived", "explained")}
    for folder in FOLDERS + sorted(set(table) - set(FOLDERS)):
        if folder not in table:
            continue
        row = table[folder]
        for k in total:
            total[k] += row[k]
        out.append(row_text(folder, row))
    out.append(row_text("all", total))
    out.append("")
    survivors = [m for m in results if m["outcome"] == "survived"]
    out.append("## Survivors")
    out.append("")
    if not survivors:
        out.append("None.")
    for m in sorted(survivors, key=lambda m: (m["file"], m["line"], m["column"])):
        head = "- `%s:%d` %s, in `%s`" % (m["file"], m["line"], describe(m), m["text"])
        if m.get("moved"):
            head += " (the line has changed since; not tried again)"
        if m.get("why") is None:
            out.append(head + ": **unexplained**")
        else:
            out.append(head + ": " + m["why"])
    out.append("")
    stale, several = reasons_problems(read_equivalents(), all_mutants())
    out.append("## Reasons that need a look")
    out.append("")
    out.append("Entries of scripts/mutation-equivalent.txt that match no possible mutant of the tree (stale),")
    out.append("or more than one place.")
    out.append("")
    if not stale and not several:
        out.append("None.")
    out.extend("- stale: " + e for e in stale)
    out.extend("- more than one place: " + e for e in several)
    out.append("")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def map_agreement(meta, results):
    """What the coverage map chose, and how far the rest of the suite agreed."""
    if not meta.get("coverage"):
        return []
    tried = [m for m in results if m["outcome"] in ("killed", "survived")]
    mapped = [m for m in tried if m.get("mapped")]
    unrun = [m for m in mapped if m.get("tests") == 0]
    checked = [m for m in mapped if m.get("confirmed")]
    missed = [m for m in checked if m.get("map missed")]
    tests = sum(m.get("tests", 0) for m in tried)
    return [
        "Each mutant ran the tests that execute its line, from a coverage map made once for these",
        "sources (%s; the quick tests first, stopping at the first that fails); a mutant on a line with no"
        % ("made in %.0f minutes" % (meta["map seconds"] / 60) if meta.get("map seconds") else "made before"),
        "counter of its own (%d of the %d tried) ran every test. %d of the mapped mutants are on a line"
        % (len(tried) - len(mapped), len(tried), len(unrun)),
        "no test executes. On average a mutant was given %.0f tests." % (tests / len(tried) if tried else 0),
        "Agreement with full runs: %d mapped mutants that the tests of their line let pass were then"
        % len(checked),
        "run with the rest of the suite; the rest killed %d of them%s." % (
            len(missed), " (" + ", ".join("`%s:%d`" % (m["file"], m["line"]) for m in missed[:10]) + ")"
            if missed else ""),
        "",
    ]


def row_text(folder, row):
    tried = row["killed"] + row["survived"]
    share = "%.0f%%" % (100.0 * row["killed"] / tried) if tried else "-"
    return "| %s | %d | %d | %d | %d | %d | %d | %d | %s |" % (
        folder, row["sampled"], row["not built"], row["same code"], tried, row["killed"], row["survived"],
        row["explained"], share)


def git_out(*args):
    return subprocess.run(["git"] + list(args), cwd=ROOT, stdout=subprocess.PIPE, check=True).stdout.decode()


def measured_commit():
    """The commit the tree stands on, and whether the sources a campaign
    depends on differ from it (uncommitted changes, which the workers copy)."""
    commit = git_out("rev-parse", "HEAD").strip()
    dirty = git_out("status", "--porcelain", "--untracked-files=no", "--", *MEASURED_SOURCES).strip() != ""
    return commit, dirty


def reasons_digest():
    """The SHA-256 of the reasons file, which the published survivors' reasons
    come from."""
    if not os.path.exists(EQUIVALENT):
        return "none"
    with open(EQUIVALENT, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree_digest():
    """A digest of the measured sources as the workers copy them (the files of
    the working tree), which a resumed campaign must find unchanged."""
    digest = hashlib.sha256()
    listed = git_out("ls-files", "-z", "--", *MEASURED_SOURCES).split("\0")
    for rel in sorted(r for r in listed if r):
        path = os.path.join(ROOT, rel)
        digest.update(rel.encode() + b"\0")
        if os.path.islink(path):
            digest.update(b"link " + os.readlink(path).encode())
        elif os.path.isfile(path):
            with open(path, "rb") as f:
                digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def save_state(state):
    """Writes the campaign's state whole or not at all, so that a campaign
    stopped at any moment can go on from it."""
    part = STATE + ".part"
    with open(part, "w", encoding="utf-8") as f:
        json.dump(state, f, indent=1)
    os.replace(part, STATE)


def check_only(only):
    for o in only or []:
        if not source_files([o]):
            raise SystemExit("mutation: --only %s names no file of %s" % (o, ", ".join(FOLDERS)))


def mutant_key(m):
    return "%s:%d:%d:%s:%s->%s" % (m["file"], m["line"], m["column"], m["operator"], m["old"], m["new"])


def results_path(tree):
    """The results of every mutant tried on one tree (its measured sources),
    one line each, whichever campaign tried it: a mutant is never tried twice
    on the same sources."""
    return os.path.join(WORK, "results-%s.jsonl" % tree[:16])


def read_results(tree):
    found = {}
    path = results_path(tree)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue  # the last line of a campaign stopped while writing it
                found[entry["key"]] = entry
    return found


RESULT_KEYS = ("outcome", "killer", "seconds", "tests", "mapped", "confirmed", "map missed")


class Progress:
    """Tried, killed, survived and the time left: on a terminal one line
    written over, elsewhere one line a minute. Every mutant's line goes to
    build-mutation/campaign.log."""

    def __init__(self, total, already):
        self.total, self.already = total, already
        self.counts = {}
        self.started = time.time()
        self.shown = 0.0
        self.terminal = sys.stdout.isatty()
        self.log = open(os.path.join(WORK, "campaign.log"), "a", encoding="utf-8")

    def line(self):
        done = sum(self.counts.values())
        tried = self.already + done
        elapsed = time.time() - self.started
        left = (self.total - tried) * elapsed / done if done else None
        c = self.counts
        return ("mutation: %d/%d tried, %d killed, %d survived, %d not built, %d same code; %s left" % (
            tried, self.total, c.get("killed", 0), c.get("survived", 0), c.get("not built", 0),
            c.get("same code", 0), "%d:%02d" % divmod(int(left // 60), 60) if left is not None else "?:??"))

    def note(self, m):
        self.counts[m["outcome"]] = self.counts.get(m["outcome"], 0) + 1
        self.log.write("%s %-9s %s:%d %s%s\n" % (time.strftime("%H:%M:%S"), m["outcome"], m["file"], m["line"],
                                                describe(m), " (%s)" % m["killer"] if m.get("killer") else ""))
        self.log.flush()
        now = time.time()
        if self.terminal:
            sys.stdout.write("\r\x1b[K" + self.line())
            sys.stdout.flush()
        elif now - self.shown >= 60:
            print(self.line(), flush=True)
            self.shown = now

    def end(self):
        if self.terminal:
            sys.stdout.write("\n")
        print(self.line(), flush=True)
        self.log.close()


def campaign(args):
    os.makedirs(WORK, exist_ok=True)
    tree = tree_digest()
    previous = None
    if os.path.exists(STATE):
        with open(STATE, encoding="utf-8") as f:
            previous = json.load(f)
    if args.resume:
        if previous is None:
            raise SystemExit("mutation: no campaign to resume in %s" % os.path.relpath(WORK, ROOT))
        if previous["finished"]:
            raise SystemExit("mutation: the last campaign has finished; its report is build-mutation/report.md")
        if previous["tree"] != tree:
            raise SystemExit("mutation: the sources have changed since the stopped campaign began; "
                             "start a new one")
        state = previous
    else:
        check_only(args.only)
        wanted = {"all": args.all, "seed": args.seed, "size": args.size, "only": args.only}
        if previous and not previous["finished"] and previous["tree"] == tree and all(
                previous.get(k) == v for k, v in wanted.items()):
            state = previous  # the same campaign, started again: it goes on
        else:
            commit, dirty = measured_commit()
            state = dict(wanted, commit=commit, dirty=dirty, tree=tree, seconds=0.0, finished=False)
    state.setdefault("all", False)
    mutants = all_mutants(state["only"])
    if state["all"]:
        chosen = mutants
        for number, m in enumerate(chosen, 1):
            m["id"] = number
    else:
        chosen = sample(mutants, state["seed"], state["size"])
    known = read_results(tree)
    # An older state names its results itself.
    for m in state.pop("done", []):
        known.setdefault(mutant_key(m), dict({k: m.get(k) for k in RESULT_KEYS if k in m}, key=mutant_key(m)))
    left = [m for m in chosen if mutant_key(m) not in known]
    workers = [Worker(i, args.test_jobs, args.jobs) for i in range(1, args.jobs + 1)]
    print("mutation: preparing %d worker trees in %s" % (len(workers), WORK), flush=True)
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(lambda w: w.prepare(), workers))
    workers[0].check_clean()
    cover = None
    if not args.full:
        cover = coverage_map.load_or_make(os.path.join(WORK, "coverage-%s.json" % tree[:16]), WORK, ROOT,
                                          min(4, len(workers)), TEST_TIMEOUT, sync_tree, Worker,
                                          lambda text: print(text, flush=True))
        for w in workers:
            w.check_numbers(cover)
    save_state(state)
    print("mutation: %s%d of %d possible mutants%s; %d to try" % (
        "every mutant: " if state["all"] else "seed %d: " % state["seed"], len(chosen), len(mutants),
        ", %d already tried on these sources" % (len(chosen) - len(left)) if len(left) < len(chosen) else "",
        len(left)), flush=True)
    entries = read_equivalents()
    progress = Progress(len(chosen), len(chosen) - len(left))
    started = time.time()
    before = state["seconds"]
    out = open(results_path(tree), "a", encoding="utf-8")

    def try_one(worker, m, lock):
        outcome, killer = worker.try_mutant(m, cover, confirm_wanted(m, args.confirm))
        m["outcome"], m["killer"] = outcome, killer
        with lock:
            out.write(json.dumps(dict({k: m[k] for k in RESULT_KEYS if k in m}, key=mutant_key(m))) + "\n")
            out.flush()
            state["seconds"] = before + time.time() - started
            save_state(state)
            progress.note(m)

    try:
        on_workers(workers, left, try_one)
    finally:
        out.close()
    progress.end()
    state["finished"] = True
    save_state(state)
    known = read_results(tree)
    done = []
    for m in chosen:
        m.update({k: v for k, v in known[mutant_key(m)].items() if k != "key"})
        if m["outcome"] == "survived":
            m["why"] = explanation(m, entries)
        done.append(m)
    meta = {"commit": state["commit"], "campaign commit": state["commit"], "dirty": state["dirty"],
            "sources": MEASURED_SOURCES, "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
            "all": state["all"], "seed": state["seed"], "size": state["size"], "possible": len(mutants),
            "workers": len(workers), "cores": os.cpu_count(), "seconds": state["seconds"],
            "only": state["only"], "coverage": cover is not None, "confirm": args.confirm,
            "map seconds": cover.get("seconds") if cover else None}
    with open(os.path.join(WORK, "report.json"), "w", encoding="utf-8") as f:
        json.dump({"meta": meta, "mutants": done}, f, indent=1)
    report = os.path.join(WORK, "report.md")
    write_report(report, meta, done)
    unexplained = [m for m in done if m["outcome"] == "survived" and m.get("why") is None]
    print("mutation: report in %s; %d unexplained survivors" % (os.path.relpath(report, ROOT), len(unexplained)))
    return 0


def confirm_wanted(m, percent):
    """Whether a mutant the tests of its line let pass is tried with the rest
    of the suite: every one at 100, a fixed share of them below."""
    share = int(hashlib.sha256(mutant_key(m).encode()).hexdigest()[:8], 16) % 100
    return share < percent


def on_workers(workers, items, each):
    """Hands the items out to the worker trees, each taking the next one as it
    becomes free: each(worker, item, lock) tries one, printing under the
    lock."""
    queue = list(items)
    lock = threading.Lock()

    def work(worker):
        while True:
            with lock:
                if not queue:
                    return
                item = queue.pop(0)
            each(worker, item, lock)

    try:
        with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
            for future in [pool.submit(work, w) for w in workers]:
                future.result()
    except KeyboardInterrupt:
        # The mutants being tried are finished and put back; the rest wait
        # for the campaign to be started again.
        with lock:
            queue.clear()
        print("\nmutation: stopping once the mutants being tried are done; start it again to go on",
              flush=True)
        raise


def load_report():
    """The last report's data, with what an older report lacks filled in."""
    path = os.path.join(WORK, "report.json")
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    meta = data["meta"]
    meta.setdefault("campaign commit", meta["commit"])
    meta.setdefault("sources", MEASURED_SOURCES)
    with_context(data["mutants"], meta["campaign commit"])
    return path, data


def retry(args):
    """Tries the last report's survivors again on the tree as it is now (after
    a test was added for them, say), and writes the report again. A survivor
    whose line has changed since is left as it was, marked moved. The report
    is then of the tree now when only the suite has changed since it was
    measured; otherwise its kills are of the code it was measured on, and it
    goes on naming that."""
    path, data = load_report()
    commit, dirty = measured_commit()
    survivors = [m for m in data["mutants"] if m["outcome"] == "survived"]
    workers = [Worker(i, args.test_jobs, args.jobs) for i in range(1, args.jobs + 1)]
    print("mutation: trying %d survivors again in %d worker trees" % (len(survivors), len(workers)),
          flush=True)
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(lambda w: w.prepare(), workers))
    entries = read_equivalents()

    def try_again(worker, m, lock):
        with open(os.path.join(worker.tree, m["file"]), encoding="utf-8") as f:
            lines = f.read().split("\n")
        line = lines[m["line"] - 1] if m["line"] <= len(lines) else ""
        at = m["column"] - 1
        if line.strip() != m["text"] or line[at:at + len(m["old"])] != m["old"]:
            m["moved"] = True
            outcome, killer = "survived", ""
        else:
            m.pop("moved", None)
            outcome, killer = worker.try_mutant(m)
        m["outcome"], m["killer"] = outcome, killer
        m["why"] = explanation(m, entries) if outcome == "survived" else None
        with lock:
            print("mutation: again %-9s %s:%d %s%s%s" % (outcome, m["file"], m["line"], describe(m),
                                                         " (%s)" % killer if killer else "",
                                                         " (line moved)" if m.get("moved") else ""),
                  flush=True)

    on_workers(workers, survivors, try_again)
    meta = data["meta"]
    meta["retried"] = "%s, %s" % (commit[:12], time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()))
    same_code = git_out("diff", "--name-only", meta["commit"], "--", *MUTATED_SOURCES).strip() == ""
    if same_code and not dirty:
        meta["commit"], meta["dirty"] = commit, False
    else:
        print("mutation: the mutated code has changed since commit %s; the report still names that commit"
              % meta["commit"][:12], flush=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=1)
    write_report(os.path.join(WORK, "report.md"), data["meta"], data["mutants"])
    with open(os.path.join(WORK, "report.md"), encoding="utf-8") as f:
        print(f.read())
    return 0


def reapply(args):
    """Writes the report again from report.json with the current reasons."""
    path, data = load_report()
    entries = read_equivalents()
    for m in data["mutants"]:
        if m["outcome"] == "survived":
            m["why"] = explanation(m, entries)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=1)
    write_report(os.path.join(WORK, "report.md"), data["meta"], data["mutants"])
    if args.command == "publish":
        shutil.copyfile(os.path.join(WORK, "report.md"), DOCS)
        print("mutation: %s updated; commit it" % os.path.relpath(DOCS, ROOT))
    else:
        with open(os.path.join(WORK, "report.md"), encoding="utf-8") as f:
            print(f.read())
    return 0


def reasons(args):
    """Lists the entries of the reasons file that match no possible mutant
    of the tree, or more than one place; exits with 1 when there is one."""
    stale, several = reasons_problems(read_equivalents(), all_mutants())
    for e in stale:
        print("mutation: stale: " + e)
    for e in several:
        print("mutation: more than one place: " + e)
    if not stale and not several:
        print("mutation: every entry of %s matches exactly one place" % os.path.relpath(EQUIVALENT, ROOT))
    return 1 if stale or several else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run", help="run a campaign")
    run.add_argument("--seed", type=int)
    run.add_argument("--size", type=int)
    run.add_argument("--resume", action="store_true",
                     help="go on with the stopped campaign, with its seed, size and selection")
    run.add_argument("--jobs", type=int, default=4, help="worker trees at once (default 4)")
    run.add_argument("--test-jobs", type=int, default=3, help="tests at once in each worker (default 3)")
    run.add_argument("--only", nargs="*", help="files or folders to mutate (default: every folder)")
    run.add_argument("--all", action="store_true", help="every possible mutant, not a sample")
    run.add_argument("--full", action="store_true",
                     help="every mutant tried with the whole suite, without the coverage map")
    run.add_argument("--confirm", type=int, default=100, metavar="PERCENT",
                     help="share of the mutants the tests of their line let pass that are then tried with "
                          "the rest of the suite (default 100)")
    listing = sub.add_parser("list", help="count the possible mutants")
    listing.add_argument("--only", nargs="*")
    listing.add_argument("--show", action="store_true", help="print every mutant")
    again = sub.add_parser("retry", help="try the last report's survivors again on the tree as it is")
    again.add_argument("--jobs", type=int, default=4)
    again.add_argument("--test-jobs", type=int, default=3)
    sub.add_parser("report", help="write the last report again with the current reasons")
    sub.add_parser("publish", help="the last report, with the current reasons, into docs/")
    sub.add_parser("reasons", help="list the stale and the ambiguous entries of the reasons file")
    sub.add_parser("sources", help="print the sources published results depend on")
    args = parser.parse_args()
    if args.command == "run":
        chosen = args.seed is not None or args.size is not None or bool(args.only) or args.all
        if args.resume == chosen:
            parser.error("a campaign takes --all or --seed and --size (and --only), or --resume alone")
        if not args.resume and args.all == (args.seed is not None or args.size is not None):
            parser.error("a campaign takes --all, or --seed and --size")
        if not args.resume and not args.all and (args.seed is None or args.size is None):
            parser.error("a campaign takes --seed and --size")
        return campaign(args)
    if args.command == "retry":
        return retry(args)
    if args.command == "reasons":
        return reasons(args)
    if args.command == "sources":
        print(" ".join(MEASURED_SOURCES))
        return 0
    if args.command == "list":
        check_only(args.only)
        mutants = all_mutants(args.only)
        counts = {folder: {} for folder in selected_folders(args.only)}
        for m in mutants:
            counts.setdefault(m["folder"], {}).setdefault(m["operator"], 0)
            counts[m["folder"]][m["operator"]] += 1
        for m in mutants if args.show else []:
            print("%s:%d %s" % (m["file"], m["line"], describe(m)))
        for folder in sorted(counts):
            print("%-15s %5d  %s" % (folder, sum(counts[folder].values()),
                                     ", ".join("%s %d" % kv for kv in sorted(counts[folder].items()))))
        print("%-15s %5d" % ("all", len(mutants)))
        return 0
    return reapply(args)


if __name__ == "__main__":
    sys.exit(main())
