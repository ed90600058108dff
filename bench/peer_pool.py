#!/usr/bin/env python3
"""The check as a user would script it for a slow share: peer_check.py's open, fstat, read
of two bytes and close, on a pool of threads, so that many files are checked at once.
Passed lines come out in the listing's order.

    peer_pool.py [-b] [-j THREADS] < listing > passed

THREADS defaults to 64. Lines are handed to the pool as they are read, at most
8 * THREADS ahead of the oldest line not yet decided, so memory stays flat however long
the listing.
"""

import argparse
import collections
import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_check import name_of, passes  # noqa: E402


def decide(name):
    return name is not None and passes(name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-b", action="store_true", help="bare format: one name per line")
    parser.add_argument("-j", type=int, default=64, metavar="THREADS")
    args = parser.parse_args()
    out = sys.stdout.buffer
    window = 8 * args.j
    pending = collections.deque()
    with ThreadPoolExecutor(max_workers=args.j) as pool:
        for line in sys.stdin.buffer:
            pending.append((line, pool.submit(decide, name_of(line, args.b))))
            if len(pending) >= window:
                write_if_passed(out, *pending.popleft())
        while pending:
            write_if_passed(out, *pending.popleft())
    return 0


def write_if_passed(out, line, decision):
    if decision.result():
        out.write(line)


if __name__ == "__main__":
    sys.exit(main())
