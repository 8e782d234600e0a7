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
Ninja and, when it builds to different machine code, tried with
`ctest --preset default`; the file is then put back. A mutant is
  not built   when the compiler refuses it;
  same code   when every object it rebuilt is, without its debug sections,
              the one the unchanged source gives: no run can tell them apart;
  killed      when a test fails or times out;
  survived    when every test passes.
A survivor is explained when scripts/mutation-equivalent.txt gives the
reason it cannot change what a user sees; the report lists every survivor,
explained or not, with its file, line and change.

  mutate.py run --seed 1 --size 200 [--jobs 4] [--only PATH ...]
  mutate.py retry [--jobs 4]           the last report's survivors tried again
  mutate.py list [--only PATH ...]     counts of the possible mutants
  mutate.py publish                    the last report's figures into docs/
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

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FOLDERS = ["textio", "doorrec", "shared", "app", "platform/posix"]
WORK = os.path.join(ROOT, "build-mutation")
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
        for number, (source, code) in enumerate(zip(text.split("\n"), code_lines), 1):
            for op, column, old, new in line_mutants(source, code):
                mutants.append({"file": rel, "folder": folder_of(rel), "line": number,
                                "column": column + 1, "operator": op, "old": old, "new": new,
                                "text": source.strip()})
    return mutants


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
    report gives, without the column) and `why:`, separated by blank lines."""
    entries = []
    if not os.path.exists(EQUIVALENT):
        return entries
    block = {}
    with open(EQUIVALENT, encoding="utf-8") as f:
        lines = f.read().split("\n") + [""]
    for raw in lines:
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
        block[key.strip()] = value.strip()
        block["_last"] = key.strip()
    return entries


def change_key(m):
    return re.sub(r" at column \d+$", "", describe(m))


def explanation(m, entries):
    for e in entries:
        change = e.get("change")
        if change is None:
            same = True
        elif " at column " in change:
            same = change == describe(m)
        else:
            same = change == change_key(m)
        if e.get("file") == m["file"] and e.get("line") == m["text"] and same:
            return e.get("why", "")
    return None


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

    def suite(self):
        return self.run(["ctest", "--preset", "default", "-j", str(self.jobs), "--stop-on-failure",
                         "--timeout", str(TEST_TIMEOUT)], SUITE_TIMEOUT)

    def check_clean(self):
        rc, out = self.suite()
        if rc != 0:
            raise RuntimeError("the unchanged tree fails its tests in %s:\n%s" % (self.tree, out[-3000:]))

    def try_mutant(self, m):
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
            rc, out = self.suite()
            if rc == 0:
                return "survived", ""
            failed = re.findall(r"^\s*\d+ - (\S+) \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|"
                                r"Not Run)\)", out, re.M)
            killer = ", ".join(name for name, _ in failed[:3]) or ("timeout" if rc is None else "suite")
            return "killed", killer
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
            m["seconds"] = round(time.time() - started, 1)


# ---- The campaign ---------------------------------------------------------------


def figures(results):
    table = {}
    for m in results:
        row = table.setdefault(m["folder"], {"sampled": 0, "not built": 0, "same code": 0, "killed": 0,
                                             "survived": 0, "explained": 0})
        row["sampled"] += 1
        row[m["outcome"]] += 1
        if m["outcome"] == "survived" and m.get("why") is not None:
            row["explained"] += 1
    return table


def write_report(path, meta, results):
    table = figures(results)
    out = []
    out.append(GENERATED_MARK)
    out.append("")
    out.append("# Mutation campaign")
    out.append("")
    out.append("```text")
    out.append("commit %s%s, %s" % (meta["commit"], " with uncommitted changes" if meta["dirty"] else "",
                                     meta["date"]))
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
    out.append("| Folder | Sampled | Not built | Same code | Tried | Killed | Survived | Explained | Killed of tried |")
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
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def row_text(folder, row):
    tried = row["killed"] + row["survived"]
    share = "%.0f%%" % (100.0 * row["killed"] / tried) if tried else "-"
    return "| %s | %d | %d | %d | %d | %d | %d | %d | %s |" % (
        folder, row["sampled"], row["not built"], row["same code"], tried, row["killed"], row["survived"],
        row["explained"], share)


def measured_commit():
    commit = subprocess.run(["git", "rev-parse", "--short=12", "HEAD"], cwd=ROOT, stdout=subprocess.PIPE,
                            check=True).stdout.decode().strip()
    dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"], cwd=ROOT,
                           stdout=subprocess.PIPE, check=True).stdout.strip() != b""
    return commit, dirty


def campaign(args):
    # The tree measured is the one the workers copy now.
    commit, dirty = measured_commit()
    mutants = all_mutants(args.only)
    chosen = sample(mutants, args.seed, args.size)
    os.makedirs(WORK, exist_ok=True)
    workers = [Worker(i, args.test_jobs, args.jobs) for i in range(1, args.jobs + 1)]
    started = time.time()
    print("mutation: preparing %d worker trees in %s" % (len(workers), WORK), flush=True)
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(lambda w: w.prepare(), workers))
    workers[0].check_clean()
    print("mutation: %d of %d possible mutants, seed %d" % (len(chosen), len(mutants), args.seed), flush=True)
    entries = read_equivalents()
    done = []

    def try_one(worker, m, lock):
        outcome, killer = worker.try_mutant(m)
        m["outcome"] = outcome
        m["killer"] = killer
        if outcome == "survived":
            m["why"] = explanation(m, entries)
        with lock:
            done.append(m)
            print("mutation: %3d/%d %-9s %s:%d %s%s" % (len(done), len(chosen), outcome, m["file"],
                                                        m["line"], describe(m),
                                                        " (%s)" % killer if killer else ""), flush=True)

    on_workers(workers, chosen, try_one)
    meta = {"commit": commit, "dirty": dirty, "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
            "seed": args.seed, "size": args.size, "possible": len(mutants), "workers": len(workers),
            "seconds": time.time() - started, "only": args.only}
    done.sort(key=lambda m: m["id"])
    with open(os.path.join(WORK, "report.json"), "w", encoding="utf-8") as f:
        json.dump({"meta": meta, "mutants": done}, f, indent=1)
    report = os.path.join(WORK, "report.md")
    write_report(report, meta, done)
    with open(report, encoding="utf-8") as f:
        print(f.read())
    unexplained = [m for m in done if m["outcome"] == "survived" and m.get("why") is None]
    print("mutation: report in %s; %d unexplained survivors" % (os.path.relpath(report, ROOT), len(unexplained)))
    return 0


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

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(work, workers))


def retry(args):
    """Tries the last report's survivors again on the tree as it is now (after
    a test was added for them, say), and writes the report again. A survivor
    whose line has changed since is left as it was, marked moved."""
    path = os.path.join(WORK, "report.json")
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    commit, _ = measured_commit()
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
    data["meta"]["retried"] = "%s, %s" % (commit, time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()))
    with open(path, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=1)
    write_report(os.path.join(WORK, "report.md"), data["meta"], data["mutants"])
    with open(os.path.join(WORK, "report.md"), encoding="utf-8") as f:
        print(f.read())
    return 0


def reapply(args):
    """Writes the report again from report.json with the current reasons."""
    path = os.path.join(WORK, "report.json")
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run", help="run a campaign")
    run.add_argument("--seed", type=int, required=True)
    run.add_argument("--size", type=int, required=True)
    run.add_argument("--jobs", type=int, default=4, help="worker trees at once (default 4)")
    run.add_argument("--test-jobs", type=int, default=3, help="tests at once in each worker (default 3)")
    run.add_argument("--only", nargs="*", help="files or folders to mutate (default: all five folders)")
    listing = sub.add_parser("list", help="count the possible mutants")
    listing.add_argument("--only", nargs="*")
    listing.add_argument("--show", action="store_true", help="print every mutant")
    again = sub.add_parser("retry", help="try the last report's survivors again on the tree as it is")
    again.add_argument("--jobs", type=int, default=4)
    again.add_argument("--test-jobs", type=int, default=3)
    sub.add_parser("report", help="write the last report again with the current reasons")
    sub.add_parser("publish", help="the last report, with the current reasons, into docs/")
    args = parser.parse_args()
    if args.command == "run":
        return campaign(args)
    if args.command == "retry":
        return retry(args)
    if args.command == "list":
        mutants = all_mutants(args.only)
        counts = {}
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
