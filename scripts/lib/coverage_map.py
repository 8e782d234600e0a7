"""The coverage map of a mutation campaign: which tests of
`ctest --preset default` execute which line of the mutated sources.

The map is made once per tree (its sources and tests as a campaign measures
them): a copy of the tree is built with gcov counters (-O0 --coverage, the
program's _exit wrapped by scripts/lib/coverage_exit.c so that the counts of
every run are written), each test is run alone on a clean set of counts,
and the lines it executed are noted. A test that fails in that build, or
whose counts cannot be read, is run for every mutant. A mutant is then tried
with the tests that execute its line; where the line has no counter of its
own (a constant at file scope, a table, a function the compiler evaluates),
with every test.
"""

import concurrent.futures
import json
import os
import shutil
import subprocess
import time

# Tests at least this long run after the others, so that a mutant one of the
# quick tests kills costs no long run.
SLOW_SECONDS = 3.0


def listed_tests(build, run):
    """The suite's tests in CTest's order (test number = index + 1)."""
    rc, out = run(["ctest", "--test-dir", build, "--show-only=json-v1"], 120)
    if rc != 0:
        raise RuntimeError("ctest could not list the tests of %s:\n%s" % (build, out[-2000:]))
    start = out.find("{")
    return [t["name"] for t in json.loads(out[start:])["tests"]]


def executed_lines(build, tree, run):
    """{source path relative to the tree: (lines with a counter, lines run)}
    from the counts in the build now."""
    counts = []
    for folder, _, names in os.walk(build):
        counts.extend(os.path.join(folder, n) for n in names if n.endswith(".gcda"))
    found = {}
    if not counts:
        return found
    rc, out = run(["gcov", "--json-format", "--stdout"] + sorted(counts), 300)
    if rc != 0:
        raise RuntimeError("gcov failed in %s:\n%s" % (build, out[-2000:]))
    prefix = tree.rstrip("/") + "/"
    for line in out.splitlines():
        if not line.startswith("{"):
            continue
        for f in json.loads(line)["files"]:
            name = f["file"]
            if not name.startswith(prefix):
                continue
            rel = name[len(prefix):]
            having, ran = found.setdefault(rel, (set(), set()))
            for entry in f["lines"]:
                having.add(entry["line_number"])
                if entry["count"] > 0:
                    ran.add(entry["line_number"])
    return found


def clear_counts(build):
    for folder, _, names in os.walk(build):
        for n in names:
            if n.endswith(".gcda"):
                os.remove(os.path.join(folder, n))


def configure(worker, exit_object):
    """Configures and builds the worker's tree with counters."""
    flags = "-O0 -g -DNDEBUG"
    command = ["cmake", "-S", worker.tree, "-B", worker.build, "-G", "Ninja",
               "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DLMT_WERROR=ON",
               "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=" + flags, "-DCMAKE_C_FLAGS_RELWITHDEBINFO=" + flags,
               "-DCMAKE_CXX_FLAGS=--coverage", "-DCMAKE_C_FLAGS=--coverage",
               "-DCMAKE_EXE_LINKER_FLAGS=--coverage -Wl,--wrap=_exit " + exit_object,
               "-DCMAKE_SHARED_LINKER_FLAGS=--coverage"]
    for step in (command, ["cmake", "--build", worker.build]):
        rc, out = worker.run(step, 900)
        if rc != 0:
            raise RuntimeError("the coverage build in %s failed:\n%s" % (worker.tree, out[-3000:]))


def make(work, root, trees, test_timeout, sync_tree, worker_class, log):
    """Builds the coverage trees, runs every test alone in one of them and
    returns the map: {"tests": [{"name", "seconds", "passed"}],
    "lines": {file: {line: [test numbers]}}, "counted": {file: [lines]}}."""
    made = time.time()
    exit_object = os.path.join(work, "coverage_exit.o")
    subprocess.run(["gcc", "-c", "-O0", "-o", exit_object, os.path.join(root, "scripts", "lib", "coverage_exit.c")],
                   check=True)
    workers = []
    for number in range(1, trees + 1):
        w = worker_class(0, 1, trees)
        w.tree = os.path.join(work, "cov%d" % number)
        w.build = os.path.join(w.tree, "build-coverage")
        os.makedirs(w.tree, exist_ok=True)
        sync_tree(w.tree)
        # The executables are linked again, with the wrapper as it is now.
        if os.path.isdir(w.build):
            shutil.rmtree(w.build)
        workers.append(w)
    log("mutation: building %d coverage trees" % trees)
    with concurrent.futures.ThreadPoolExecutor(trees) as pool:
        list(pool.map(lambda w: configure(w, exit_object), workers))
    names = listed_tests(workers[0].build, workers[0].run)
    tests = [{"name": n} for n in names]
    lines, counted = {}, {}
    queue = list(range(1, len(names) + 1))
    started = time.time()

    def run_alone(w):
        while True:
            try:
                number = queue.pop(0)
            except IndexError:
                return
            clear_counts(w.build)
            began = time.time()
            rc, _ = w.run(["ctest", "--test-dir", w.build, "-I", "0,0,0,%d" % number,
                           "--timeout", str(test_timeout)], test_timeout + 60)
            seconds = time.time() - began
            found = executed_lines(w.build, w.tree, w.run)
            t = tests[number - 1]
            t["seconds"] = round(seconds, 2)
            t["passed"] = rc == 0 and bool(found)
            for rel, (having, ran) in found.items():
                counted.setdefault(rel, set()).update(having)
                for line in ran:
                    lines.setdefault(rel, {}).setdefault(line, []).append(number)

    with concurrent.futures.ThreadPoolExecutor(trees) as pool:
        list(pool.map(run_alone, workers))
    failing = [t["name"] for t in tests if not t["passed"]]
    log("mutation: coverage of %d tests in %.0f s%s" % (
        len(tests), time.time() - started,
        "; run for every mutant, failing or uncounted there: " + ", ".join(failing) if failing else ""))
    return {"tests": tests, "seconds": round(time.time() - made, 1),
            "lines": {rel: {str(k): sorted(v) for k, v in by_line.items()} for rel, by_line in lines.items()},
            "counted": {rel: sorted(v) for rel, v in counted.items()}}


def load_or_make(path, *args):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    made = make(*args)
    part = path + ".part"
    with open(part, "w", encoding="utf-8") as f:
        json.dump(made, f)
    os.replace(part, path)
    return made


def tests_for(cover, m):
    """The numbers of the tests that may kill mutant m, quick ones first,
    and whether the map chose them (False: every test, since the line has no
    counter of its own)."""
    tests = cover["tests"]
    every = list(range(1, len(tests) + 1))
    counted = set(cover["counted"].get(m["file"], ()))
    if m["line"] not in counted or m.get("in", "").startswith(("constexpr", "(file scope)")) \
            or "constexpr" in m.get("in", ""):
        chosen, mapped = every, False
    else:
        ran = set(cover["lines"].get(m["file"], {}).get(str(m["line"]), ()))
        chosen = sorted(ran | {n for n in every if not tests[n - 1]["passed"]})
        mapped = True
    return sorted(chosen, key=lambda n: tests[n - 1].get("seconds", 0)), mapped


def in_phases(cover, numbers):
    """The tests split into the quick ones and the slow ones."""
    tests = cover["tests"]
    quick = [n for n in numbers if tests[n - 1].get("seconds", 0) < SLOW_SECONDS]
    slow = [n for n in numbers if tests[n - 1].get("seconds", 0) >= SLOW_SECONDS]
    return [p for p in (quick, slow) if p]
