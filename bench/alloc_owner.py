#!/usr/bin/env python3
"""Names the owner of every heap allocation that alloc_count.so logged.

    alloc_owner.py LOG PROGRAM CORE_LIBRARY

Each logged offset is looked up among PROGRAM's function symbols; a function
defined by an object of CORE_LIBRARY belongs to the core, any other function
of the program to the host, and an allocation with no frame in the program
to the C and C++ runtimes. Prints one summary line per owner and the core's
allocations one by one; exits 1 when the core allocated anything.
"""

import bisect
import collections
import subprocess
import sys


def defined_functions(path):
    """(address, name) of the text symbols of an object, sorted."""
    out = subprocess.run(["nm", "-C", "--defined-only", path], capture_output=True, text=True,
                         check=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] in "tTwW":
            symbols.append((int(parts[0], 16), parts[2]))
    return sorted(symbols)


def main():
    log, program, core = sys.argv[1:4]
    functions = defined_functions(program)
    addresses = [address for address, _ in functions]
    core_names = {name for _, name in defined_functions(core)}
    counts = collections.Counter()
    core_calls = collections.Counter()
    with open(log) as entries:
        for entry in entries:
            _kind, _size, offset = entry.split()
            offset = int(offset, 16)
            if offset == 0:
                counts["runtime"] += 1
                continue
            at = bisect.bisect_right(addresses, offset) - 1
            name = functions[at][1] if at >= 0 else "?"
            if name in core_names:
                counts["core"] += 1
                core_calls[name] += 1
            else:
                counts["host"] += 1
    print("heap allocations: core %d, host %d, runtime %d" %
          (counts["core"], counts["host"], counts["runtime"]))
    for name, count in core_calls.most_common():
        print("  core: %d in %s" % (count, name))
    return 1 if counts["core"] else 0


if __name__ == "__main__":
    sys.exit(main())
