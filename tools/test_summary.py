#!/usr/bin/python3
"""Counts what one CTest run ran, from its log, in one line.

    test_summary.py TITLE BUILD_DIR

Reads BUILD_DIR/Testing/Temporary/LastTest.log (the outputs of the last
ctest run there) and prints

    TITLE: 412 CTest tests (410 passed, 2 failed); 5873 cases ran: 5860 passed, 0 failed, 13 skipped

A case is a GoogleTest test, a Qt Quick test function or a benchmark
(tools/run_benchmark.py; one not run here counts as skipped), counted from
the program's own closing lines; a CTest test whose output has none of them (a
script, a fuzz corpus) counts as one case, and each part of its checks that it
says it could not run here ("NOT RUN HERE: part: reason", as the package's
test in a chroot into a plain folder) as one skipped case more. Each CTest test with skipped cases follows
on a line of its own with the reasons it gave, so that a count that differs
between runs can be traced.
"""

import re
import sys

GTEST_RAN = re.compile(r"^\[==========\] (\d+) tests? from \d+ test suites? ran", re.M)
GTEST_PASSED = re.compile(r"^\[  PASSED  \] (\d+) tests?\.", re.M)
GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\d+) tests?", re.M)
GTEST_FAILED = re.compile(r"^\[  FAILED  \] (\d+) tests?, listed below", re.M)
GTEST_SKIP_REASON = re.compile(r"^[^\n]*: Skipped\n([^\n]*)", re.M)
QUICK_TOTALS = re.compile(r"^Totals: (\d+) passed, (\d+) failed, (\d+) skipped", re.M)
QUICK_SKIP_REASON = re.compile(r"^SKIP\s*: \S+ (.*)$", re.M)
QUICK_PASS = re.compile(r"^PASS\s*: (.*)$", re.M)
BENCHMARK_TOTALS = re.compile(
    r"^\S+: (\d+) benchmarks ran, (\d+) failed, (\d+) not run here$", re.M)
BENCHMARK_NOT_HERE = re.compile(r"^NOT RUN HERE: \S+: (.*)$", re.M)
BLOCK_START = re.compile(r"^\d+/\d+ Testing: ", re.M)
BLOCK_NAME = re.compile(r"^\d+/\d+ Test: (\S+)$", re.M)
BLOCK_OUTPUT = re.compile(r"^Output:\n-+\n(.*?)^<end of output>$", re.M | re.S)
# A test passed by its required output says why instead of "Test Passed.".
BLOCK_PASSED = re.compile(r"^Test Pass(ed\.| Reason:)$", re.M)
# CTest logs a test whose program was never built as passed, with no command.
BLOCK_NOT_RUN = re.compile(r'^Command: ""', re.M)


def blocks_of(log):
    """(name, output, passed) of each test in the log."""
    for text in BLOCK_START.split(log)[1:]:
        name = BLOCK_NAME.search(text)
        output = BLOCK_OUTPUT.search(text)
        tail = text[output.end():] if output else text
        yield (name.group(1) if name else text.split("\n", 1)[0], output.group(1) if output else "",
               BLOCK_PASSED.search(tail) is not None and not BLOCK_NOT_RUN.search(text))

def cases_of(output, passed):
    """(ran, passed, failed, skipped, reasons) of one test's output."""
    ran = GTEST_RAN.findall(output)
    if ran:
        # A program may print its closing lines more than once (a test that
        # runs itself again under Xvfb carries its child's): the last are its own.
        total = int(ran[-1])
        ok = GTEST_PASSED.findall(output)
        skipped = GTEST_SKIPPED.findall(output)
        failed = GTEST_FAILED.findall(output)
        ok = int(ok[-1]) if ok else 0
        skipped = int(skipped[-1]) if skipped else 0
        failed = int(failed[-1]) if failed else total - ok - skipped
        return total, ok, failed, skipped, GTEST_SKIP_REASON.findall(output)
    totals = QUICK_TOTALS.findall(output)
    if totals:
        ok, failed, skipped = (sum(int(t[i]) for t in totals) for i in range(3))
        # A benchmark function passes once for each round Qt Test chose to
        # run it, a number that differs between runs: it counts once.
        passes = QUICK_PASS.findall(output)
        ok -= len(passes) - len(set(passes))
        return ok + failed + skipped, ok, failed, skipped, QUICK_SKIP_REASON.findall(output)
    totals = BENCHMARK_TOTALS.findall(output)
    if totals:
        ok, failed, skipped = (int(figure) for figure in totals[-1])
        return ok + failed + skipped, ok, failed, skipped, BENCHMARK_NOT_HERE.findall(output)
    not_here = BENCHMARK_NOT_HERE.findall(output)
    return 1 + len(not_here), int(passed), int(not passed), len(not_here), not_here


def main():
    if len(sys.argv) != 3:
        print("usage: test_summary.py TITLE BUILD_DIR", file=sys.stderr)
        return 2
    title, build = sys.argv[1], sys.argv[2]
    try:
        with open(f"{build}/Testing/Temporary/LastTest.log", encoding="utf-8",
                  errors="replace") as stream:
            log = stream.read()
    except OSError as error:
        print(f"{title}: no test log ({error})")
        return 1
    tests = tests_passed = 0
    ran = ok = failed = skipped = 0
    with_skips = []
    for name, output, passed in blocks_of(log):
        tests += 1
        tests_passed += passed
        r, o, f, s, reasons = cases_of(output, passed)
        ran, ok, failed, skipped = ran + r, ok + o, failed + f, skipped + s
        if s:
            with_skips.append((name, s, sorted(set(reasons))))
    print(f"{title}: {tests} CTest tests ({tests_passed} passed, {tests - tests_passed} failed); "
          f"{ran} cases ran: {ok} passed, {failed} failed, {skipped} skipped")
    for name, count, reasons in sorted(with_skips):
        print(f"  skipped in {name}: {count}" + (f" ({'; '.join(reasons)})" if reasons else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
