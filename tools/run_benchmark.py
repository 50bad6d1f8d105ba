#!/usr/bin/python3
"""Runs one Google Benchmark program for CTest and judges its benchmarks.

    run_benchmark.py PROGRAM [ARGUMENT]...

The program's own output passes through. A benchmark that reports an error
(State::SkipWithError) fails the run, named in the last lines, unless its
message begins with "not here: ": such a benchmark cannot run on this
computer (no root, a tool not installed) and is listed as not run. The last
line counts the benchmarks that ran, failed and were not run here.
"""

import json
import os
import subprocess
import sys
import tempfile

NOT_HERE = "not here: "


def main():
    if len(sys.argv) < 2:
        print("usage: run_benchmark.py PROGRAM [ARGUMENT]...", file=sys.stderr)
        return 2
    program = sys.argv[1]
    name = os.path.basename(program)
    with tempfile.TemporaryDirectory(prefix="pelorin-bench-out-") as folder:
        report = os.path.join(folder, "report.json")
        argv = sys.argv[1:] + ["--benchmark_out=" + report, "--benchmark_out_format=json"]
        sys.stdout.flush()
        status = subprocess.call(argv)
        try:
            with open(report, encoding="utf-8") as stream:
                benchmarks = json.load(stream).get("benchmarks", [])
        except (OSError, ValueError) as error:
            print(f"{name}: no report of its benchmarks ({error})")
            return status or 1
    ran, failed, not_here = 0, [], []
    for benchmark in benchmarks:
        if benchmark.get("run_type") == "aggregate":
            continue
        message = benchmark.get("error_message", "")
        if not benchmark.get("error_occurred", False):
            ran += 1
        elif message.startswith(NOT_HERE):
            not_here.append((benchmark["name"], message[len(NOT_HERE):]))
        else:
            failed.append((benchmark["name"], message))
    for benchmark, why in not_here:
        print(f"NOT RUN HERE: {benchmark}: {why}")
    for benchmark, why in failed:
        print(f"FAILED: {benchmark}: {why}")
    print(f"{name}: {ran} benchmarks ran, {len(failed)} failed, {len(not_here)} not run here")
    if status != 0:
        print(f"{name}: ended with status {status}")
        return status
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
