#!/usr/bin/env python3
"""The Windows test executable under Wine, its output passed through.

Usage: wine_tests_exe.py BUILD_WIN [GTEST ARGUMENTS...]

A test that failed because Wine could not start a process it asked for
(wine_helpers.py says how that looks) runs once more, alone with the others
of its kind, said so in the log; so does the executable when Wine could not
start it at all. A test that failed for any other reason is never run again,
and fails the phase. Wine must be set up by the caller.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_helpers import WINE, WINE_NO_ROOM, retried, wine_never_ran, wine_start_failure  # noqa: E402

build_win, gtest_args = sys.argv[1], sys.argv[2:]


def run(args):
    proc = subprocess.Popen([WINE, "reelwright_tests.exe", *args], cwd=build_win, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    out = b""
    for line in proc.stdout:
        sys.stdout.buffer.write(line)
        sys.stdout.buffer.flush()
        out += line
    return proc.wait(), out


def failed_tests(out):
    """Each failed test: (its name, Wine's code when what it printed shows Wine
    failed to start a process, else None)."""
    found, name, body = [], None, b""
    for line in out.splitlines():
        start = re.match(rb"\[ RUN      \] (\S+)", line)
        if start:
            name, body = start.group(1).decode(), b""
            continue
        body += line + b"\n"
        if name and re.match(rb"\[  FAILED  \] %s \(" % re.escape(name.encode()), line):
            no_room = WINE_NO_ROOM.search(body)
            found.append((name, wine_start_failure(body.decode(errors="replace")) or
                          (no_room and "0x" + no_room.group(1).decode())))
            name = None
    return found


status, out = run(gtest_args)
if status != 0 and not re.search(rb"\[ RUN      \]", out) and wine_never_ran(status, b"", out):
    retried(wine_never_ran(status, b"", out), "reelwright_tests.exe")
    status, out = run(gtest_args)
if status == 0:
    sys.exit(0)
failed = failed_tests(out)
if not failed or not all(code for _, code in failed):
    sys.exit(status)
for name, code in failed:
    retried(code, name)
status, _ = run([*gtest_args, "--gtest_filter=" + ":".join(name for name, _ in failed)])
sys.exit(status)
