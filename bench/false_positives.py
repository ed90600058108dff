#!/usr/bin/env python3
"""False positives: how many of this machine's own files pass as possible Btrieve files,
without and with header verification (/V).

    false_positives.py --program PAGEVET [--roots DIR...] [--examples N] [--markdown FILE]
    false_positives.py --quick --program PAGEVET

The full run lists every regular file under the roots (`find ROOTS -xdev -type f`, the
names as a bare listing), runs `pagevet /B /5 /6` and `pagevet /B /5 /6 /V` on the
listing, and reports both counts. An ordinary machine holds no Btrieve file, so every
file that passes is a false positive; the report shows them by kind (file(1)'s
description, where `file` is installed), by directory, and by the rule of /V that drops
them, with examples and their first sixteen bytes. It also times both runs (reported,
never asserted) and counts their system calls with `strace -c -f` where strace is
installed: /V reads sixteen bytes instead of two, in the same one read.

Before anything is counted, the made fixtures (tests/e2e/record_fixtures.py) must come out
as they should: without /V every trap, Btrieve shape and broken shape passes; with /V
exactly the Btrieve shapes do. So a count of zero is never a program that ignores /V.

--quick is what CI runs: the fixture check, and, where strace is installed, that every
file costs the same system calls with /V as without, with one read of sixteen bytes
instead of two. It exits 0 when all of that holds, 1 when not, and 77 (CTest's skip)
when the fixtures hold but strace is missing.
"""

import argparse
import collections
import datetime
import os
import platform
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "e2e"))
import record_fixtures  # noqa: E402
import run_bench  # noqa: E402

SKIP = 77
ROOTS = ["/usr", "/var", "/etc", "/opt"]
BASE_ARGS = ["/B", "/5", "/6"]
VERIFY_ARGS = BASE_ARGS + ["/V"]
# A bare line holds at most 509 characters with its line end; a name holding a line end
# or Ctrl-Z cannot be a line of a listing at all.
LONGEST_NAME = 508
TIMED_ROUNDS = 11


class Failure(Exception):
    pass


# ----------------------------------------------------------------------------------------
# Running pagevet


def run_pagevet(program, args, listing_path):
    """pagevet with the listing on standard input: (passed names, stderr lines, seconds)."""
    with open(listing_path, "rb") as stdin:
        started = time.perf_counter()
        done = subprocess.run([program] + args, stdin=stdin, capture_output=True)
        seconds = time.perf_counter() - started
    if done.returncode != 0:
        raise Failure("pagevet %s ended with status %d" % (" ".join(args), done.returncode))
    passed = done.stdout.split(b"\r\n")
    if passed[-1] != b"":
        raise Failure("pagevet's output does not end with a line end")
    return passed[:-1], done.stderr.split(b"\r\n")[:-1], seconds


def write_listing(names, path):
    with open(path, "wb") as f:
        f.write(b"".join(name + b"\n" for name in names))


# ----------------------------------------------------------------------------------------
# The made fixtures


def make_fixtures(directory):
    """Writes every fixture file; returns name -> path (bytes)."""
    paths = {}
    for name, (head, length) in record_fixtures.ALL.items():
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(head + b"\0" * (length - len(head)))
        paths[name] = os.fsencode(path)
    return paths


def check_fixtures(program, scratch):
    """Without /V every fixture passes; with /V the Btrieve shapes pass and nothing else."""
    directory = os.path.join(scratch, "fixtures")
    os.makedirs(directory, exist_ok=True)
    paths = make_fixtures(directory)
    listing = os.path.join(scratch, "fixtures.txt")
    write_listing(list(paths.values()), listing)
    plain, _, _ = run_pagevet(program, BASE_ARGS, listing)
    verified, _, _ = run_pagevet(program, VERIFY_ARGS, listing)
    names = {path: name for name, path in paths.items()}
    if sorted(plain) != sorted(paths.values()):
        missing = sorted(set(paths) - {names.get(p) for p in plain})
        raise Failure("without /V these fixtures did not pass: %s" % ", ".join(missing))
    got = sorted(names[p] for p in verified)
    if got != sorted(record_fixtures.BTRIEVE):
        raise Failure("with /V these fixtures passed: %s; the Btrieve shapes are %s"
                      % (", ".join(got), ", ".join(sorted(record_fixtures.BTRIEVE))))
    return listing, len(paths)


def read_size(args):
    """The byte count of a traced read(fd, buf, count)."""
    return int(args.rsplit(",", 1)[1])


def file_read_sizes(calls):
    """The sizes asked for by the reads of files, other than standard input, while the
    filter read its listing (from its first read of standard input to its close)."""
    started = next(i for i, c in enumerate(calls) if c[1] == "read" and c[2].startswith("0,"))
    ended = next(i for i, c in enumerate(calls) if c[1] == "close" and c[2] == "0")
    return sorted({read_size(args) for _, name, args, _ in calls[started:ended]
                   if name == "read" and not args.startswith("0,")})


def check_same_calls(program, listing, scratch):
    """Each checked file costs the same calls with /V as without, with a read of 16 bytes
    where there was one of 2. Returns the calls of one file."""
    per_file, sizes = {}, {}
    for label, args in (("plain", BASE_ARGS), ("verify", VERIFY_ARGS)):
        calls = run_bench.trace([program] + args, listing, scratch)
        per_file[label], _ = run_bench.file_check_calls(calls)
        sizes[label] = file_read_sizes(calls)
    if per_file["plain"] != per_file["verify"]:
        raise Failure("with /V the files cost %s, without %s"
                      % (per_file["verify"], per_file["plain"]))
    if sizes != {"plain": [2], "verify": [16]}:
        raise Failure("the files were read in reads of %s bytes without /V and %s with it"
                      % (sizes["plain"], sizes["verify"]))
    return per_file["plain"][0]


def quick_run(args):
    program = os.path.abspath(args.program)
    with tempfile.TemporaryDirectory() as scratch:
        listing, count = check_fixtures(program, scratch)
        print("PASS: %d made fixtures: every one passes /B /5 /6, only the %d Btrieve shapes "
              "pass /B /5 /6 /V" % (count, len(record_fixtures.BTRIEVE)))
        if shutil.which("strace") is None:
            print("SKIP: strace is not installed, so the system calls were not compared")
            return SKIP
        calls = check_same_calls(program, listing, scratch)
        print("PASS: each file costs the same calls with /V as without (%s), one read of "
              "16 bytes instead of 2" % ", ".join(calls))
    return 0


# ----------------------------------------------------------------------------------------
# The machine's own files


def list_files(roots, scratch):
    """Every regular file under the roots, as find lists them; the names a bare listing
    cannot hold are left out and counted."""
    done = subprocess.run(["find"] + roots + ["-xdev", "-type", "f", "-print0"],
                          capture_output=True)
    # find reports what it may not enter, and goes on; its status says so.
    names = [n for n in done.stdout.split(b"\0") if n]
    fit = [n for n in names if b"\n" not in n and b"\x1a" not in n and len(n) <= LONGEST_NAME]
    path = os.path.join(scratch, "listing.txt")
    write_listing(fit, path)
    return path, fit, len(names) - len(fit)


def first_bytes(name, count=16):
    try:
        with open(name, "rb") as f:
            return f.read(count)
    except OSError:
        return b""


def why_dropped(name):
    """The first rule of /V the file breaks, read from its first bytes and length by this
    script itself, for the report."""
    head = first_bytes(name)
    try:
        length = os.stat(name).st_size
    except OSError:
        return "gone since"
    if head[:2] == b"FC":
        return "6.x: bytes 2, 3 are %s" % head[2:4].hex(" ")
    if head[2:4] != b"\0\0":
        return "5.x: bytes 2, 3 are %s, not 00 00" % head[2:4].hex(" ")
    if len(head) < 10:
        return "5.x: too short for a page size"
    page = struct.unpack_from("<H", head, 8)[0]
    if page == 0:
        return "5.x: page size 0"
    if page < 512:
        return "5.x: page size 1 to 511"
    if page > 4096:
        return "5.x: page size above 4096"
    if page % 512 != 0:
        return "5.x: page size no multiple of 512"
    if (length % (1 << 32)) % page != 0:
        return "5.x: length not whole pages"
    return "fits (changed since?)"


def describe_kinds(names):
    """file(1)'s description of each name, up to its first comma, in batches."""
    if shutil.which("file") is None:
        return {}
    kinds = {}
    for at in range(0, len(names), 200):
        batch = names[at:at + 200]
        done = subprocess.run(["file", "-b", "--"] + [os.fsdecode(n) for n in batch],
                              capture_output=True, text=True, errors="replace")
        for name, line in zip(batch, done.stdout.splitlines()):
            kinds[name] = line.split(",")[0].strip()
    return kinds


def directory_of(name):
    return os.path.dirname(name).decode(errors="replace") + "/"


def strace_counts(program, args, listing, scratch):
    if shutil.which("strace") is None:
        return None
    counts = run_bench.strace_counts([program] + args, listing, scratch)
    return {k: v for k, v in counts.items() if k in ("openat", "newfstatat", "fstat", "read",
                                                     "close")}


def table(rows, header):
    """A Markdown table; a column of numbers is aligned to the right."""
    numeric = [all(isinstance(row[i], (int, float)) or str(row[i]).replace(".", "").isdigit()
                   for row in rows) for i in range(len(header))]
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---:" if n else "---" for n in numeric) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return lines


def full_run(args):
    program = os.path.abspath(args.program)
    with tempfile.TemporaryDirectory() as scratch:
        print("Checking the made fixtures ...", file=sys.stderr)
        _, fixtures = check_fixtures(program, scratch)
        print("Listing %s ..." % " ".join(args.roots), file=sys.stderr)
        listing, names, left_out = list_files(args.roots, scratch)

        print("Running pagevet %d times each way ..." % TIMED_ROUNDS, file=sys.stderr)
        times = {"plain": [], "verify": []}
        for _ in range(TIMED_ROUNDS):
            plain, plain_errors, seconds = run_pagevet(program, BASE_ARGS, listing)
            times["plain"].append(seconds)
            verified, verify_errors, seconds = run_pagevet(program, VERIFY_ARGS, listing)
            times["verify"].append(seconds)
        debug_args = VERIFY_ARGS + ["/D"]
        _, debug_errors, _ = run_pagevet(program, debug_args, listing)
        header_drops = sum(1 for m in debug_errors if m.startswith(b"Header Not Btrieve: "))
        calls = {label: strace_counts(program, a, listing, scratch)
                 for label, a in (("plain", BASE_ARGS), ("verify", VERIFY_ARGS))}

    kinds = describe_kinds(plain)
    report = format_report(args, program, fixtures, names, left_out, plain, verified,
                           plain_errors, verify_errors, header_drops, times, calls, kinds)
    print(report)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(report + "\n")
    return 0


def format_report(args, program, fixtures, names, left_out, plain, verified, plain_errors,
                  verify_errors, header_drops, times, calls, kinds):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    try:
        system = platform.freedesktop_os_release().get("PRETTY_NAME", platform.system())
    except (AttributeError, OSError):
        system = platform.system()
    lines = [
        "Measured %s on %s (%s), %d regular files under %s listed by `find %s -xdev -type "
        "f`%s." % (now, platform.node(), system, len(names), ", ".join(args.roots),
                   " ".join(args.roots),
                   "" if not left_out else ", %d more left out (a line end or Ctrl-Z in the "
                   "name, or a name over %d characters)" % (left_out, LONGEST_NAME)),
        "The %d made fixtures came out as they should (every one passes without /V, only "
        "the Btrieve shapes with it)." % fixtures,
        "",
    ]
    lines += table([
        ["`pagevet %s`" % " ".join(BASE_ARGS), len(plain), "%.2f" % statistics.median(
            times["plain"]), sum(1 for m in plain_errors if m.startswith(b"Bad File"))],
        ["`pagevet %s`" % " ".join(VERIFY_ARGS), len(verified), "%.2f" % statistics.median(
            times["verify"]), sum(1 for m in verify_errors if m.startswith(b"Bad File"))],
    ], ["command", "files passed", "median wall s (%d runs)" % TIMED_ROUNDS,
        "count of Bad File messages"])
    lines += ["", "With `/D`, `/V` reported %d files as `Header Not Btrieve`." % header_drops]
    if calls["plain"] is not None:
        lines += ["", "System calls of the two runs (`strace -c -f`, the whole run):", ""]
        lines += table([[name, calls["plain"].get(name, 0), calls["verify"].get(name, 0)]
                        for name in sorted(set(calls["plain"]) | set(calls["verify"]))],
                       ["call", "count without /V", "count with /V"])

    lines += ["", "What passed without `/V`, by directory:", ""]
    by_directory = collections.Counter(directory_of(n) for n in plain)
    lines += table([["`%s`" % d, c] for d, c in by_directory.most_common(10)],
                   ["directory", "files"])
    if len(by_directory) > 10:
        lines += ["", "and %d files in %d more directories."
                  % (sum(c for _, c in by_directory.most_common()[10:]), len(by_directory) - 10)]
    if kinds:
        lines += ["", "By kind, as `file -b` describes them (up to its first comma):", ""]
        by_kind = collections.Counter(kinds.get(n, "?") for n in plain)
        lines += table([[k, c] for k, c in by_kind.most_common(10)], ["kind", "files"])
    lines += ["", "By the rule of `/V` that drops them (read by the benchmark from each "
              "file's first 16 bytes and length):", ""]
    by_rule = collections.Counter(why_dropped(n) for n in plain)
    lines += table([[r, c] for r, c in by_rule.most_common(10)], ["first rule broken", "files"])

    lines += ["", "Examples, up to %d of each kind, with their first 16 bytes:" % args.examples,
              ""]
    examples = []
    seen = collections.Counter()
    for name in plain:
        kind = kinds.get(name, "")
        if seen[kind] < args.examples:
            seen[kind] += 1
            examples.append(["`%s`" % name.decode(errors="replace"),
                             os.stat(name).st_size if os.path.exists(name) else "gone",
                             kind, "`%s`" % first_bytes(name).hex(" ")])
    lines += table(examples, ["file", "length", "kind", "first 16 bytes"])
    if verified:
        lines += ["", "Passed with `/V`:", ""]
        lines += ["- `%s`" % n.decode(errors="replace") for n in verified]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the pagevet to measure")
    parser.add_argument("--quick", action="store_true",
                        help="only the fixtures and the system calls (CI)")
    parser.add_argument("--roots", nargs="+", default=ROOTS,
                        help="the directories to list (default: %s)" % " ".join(ROOTS))
    parser.add_argument("--examples", type=int, default=3,
                        help="examples shown per kind of file (default 3)")
    parser.add_argument("--markdown", help="also write the report to this file")
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        print("FAIL: no program at %s" % args.program, file=sys.stderr)
        return 1
    try:
        return quick_run(args) if args.quick else full_run(args)
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    except run_bench.Failure as failure:
        print("FAIL: %s" % failure)
        return 1


if __name__ == "__main__":
    sys.exit(main())
