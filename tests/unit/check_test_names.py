#!/usr/bin/env python3
"""Checks that every test CTest knows has a name a person can read, type and pick.

    check_test_names.py --ctest PATH --build-dir DIR

Takes the names from `ctest --show-only=json-v1`, as `ctest -N` lists them, and fails when
a name
  - holds anything but letters, digits and _ / . - (a printed parameter: bytes, spaces,
    "# GetParam() = ..."), which `ctest -R` cannot pick and which may change from build to
    build when it shows pointers;
  - ends in a case's index (Table/Suite.Test/3): the table has no name generator, so the
    name says nothing and moves when a case is added;
  - makes a line of `ctest -N` wider than a terminal of WIDTH columns.
"""

import argparse
import json
import re
import subprocess
import sys

WIDTH = 100
READABLE = re.compile(r"^[A-Za-z0-9_./-]+$")
INDEXED = re.compile(r"/[0-9]+$")


def listed_names(ctest, build_dir):
    done = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"],
                          capture_output=True, text=True, check=True)
    return [test["name"] for test in json.loads(done.stdout)["tests"]]


def complaints(names):
    # `ctest -N` shows "  Test #<number>: <name>", the number right-aligned to the widest.
    prefix = len("  Test #: ") + len(str(len(names)))
    for name in names:
        if not READABLE.match(name):
            yield "not a readable name: %r" % name[:120]
        elif INDEXED.search(name):
            yield "named by its index, not by its case: %s" % name
        if prefix + len(name) > WIDTH:
            yield "wider than %d columns in `ctest -N`: %s" % (WIDTH, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    names = listed_names(args.ctest, args.build_dir)
    found = list(complaints(names))
    for complaint in found:
        print("FAIL:", complaint)
    if found:
        return 1
    print("PASS: %d test names, all readable, none by index, none wider than %d columns"
          % (len(names), WIDTH))
    return 0


if __name__ == "__main__":
    sys.exit(main())
