#!/usr/bin/env python3
"""Runs the benchmarks that have a SQLite twin and prints Vuqra beside SQLite with the ratio.

Usage: bench/compare.py [BUILD_DIR] [--filter REGEX] [--repetitions N]

Each benchmark binary runs once (one process per binary, so its peak RSS is its own); a pair is
two benchmarks whose names differ only in "Vuqra"/"Sqlite". With N repetitions each benchmark
shows its fastest run, which is what the code costs when the shared machine lets it run.
Build the tree as Release first.
"""
import argparse
import json
import os
import re
import subprocess
import sys

BINARIES = ["query_bench", "tables_bench"]


def run(binary, regex, repetitions):
    args = [binary, "--benchmark_format=json"]
    if repetitions > 1:
        args.append(f"--benchmark_repetitions={repetitions}")
    if regex:
        args.append(f"--benchmark_filter={regex}")
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{binary} failed with {proc.returncode}")
    if not out.strip():  # the filter matched nothing in this binary
        return None, 0
    return json.loads(out), usage.ru_maxrss


def per_op_ns(entry):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale


def show(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} us"
    return f"{ns:.0f} ns"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--filter", default="")
    parser.add_argument("--repetitions", type=int, default=1)
    opts = parser.parse_args()
    rows = []
    for name in BINARIES:
        binary = os.path.join(opts.build, "bench", name)
        if not os.path.exists(binary):
            print(f"skipping {binary}: not built", file=sys.stderr)
            continue
        report, peak_kib = run(binary, opts.filter, opts.repetitions)
        if report is None:
            continue
        times = {}
        for b in report["benchmarks"]:
            if b.get("run_type", "iteration") != "iteration":
                continue
            bench = b.get("run_name", b["name"])
            times[bench] = min(times.get(bench, float("inf")), per_op_ns(b))
        for bench, ns in times.items():
            if "Vuqra" not in bench:
                continue
            twin = bench.replace("Vuqra", "Sqlite")
            workload = re.sub(r"^BM_Vuqra_?", "", bench)
            peer = times.get(twin)
            rows.append((name, workload, ns, peer))
        rows.append((name, None, peak_kib, None))
    print(f"{'workload':<36} {'Vuqra':>12} {'SQLite':>12} {'ratio':>7}")
    for binary, workload, ns, peer in rows:
        if workload is None:
            print(f"  ({binary}: peak RSS of the process {ns / 1024:.0f} MiB)")
            continue
        ratio = f"{ns / peer:.2f}x" if peer else "-"
        print(f"{workload:<36} {show(ns):>12} {show(peer) if peer else '-':>12} {ratio:>7}")


if __name__ == "__main__":
    main()
