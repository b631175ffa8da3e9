#!/usr/bin/env python3
"""The graph methods through the Python wrapper, on a power-law graph of the C++ benchmark's
shape (100k nodes, 1M edges, targets drawn as floor(n * u^2.5), built 1k records per call): single
create_node against create_nodes_bulk of 1k nodes, get_node, neighbors of a hub and of a leaf,
degree, traverse at depths 1 to 4, both path searches and top_hubs with k = 10. Each call is
timed alone; p50 and p99 per call, to be read beside bench/ffi_graph_bench.cc's C ABI figures.
With `--file DIR` the database is a store opened under DIR (compacted after the load), every
write a durable commit, as beside `ffi_graph_bench --file DIR`.

Run against a Release build:  PYTHONPATH=bindings/python \\
    VUQRA_LIB=build-rel/ffi/libvuqra_ffi.so /usr/bin/python3 bench/ffi_graph_bench.py [--file DIR]
"""

import argparse
import os
import random
import shutil
import tempfile
import time

import vuqra
from vuqra import FfiDirection, FfiEdgeInput, FfiNodeInput

NODES = 100_000
EDGES = 1_000_000
BULK = 1000
SKEW = 2.5
SEED = 17
STRIDE = 7_919
LABELS = ("Noun", "Verb", "Adj")
TYPES = ("hypernym", "hyponym", "antonym", "similar")
OUT, BOTH = FfiDirection.Out(), FfiDirection.Both()


def scattered(i: int) -> int:
    return (i * STRIDE) % NODES + 1


def load(db) -> None:
    rng = random.Random(SEED)
    for at in range(0, NODES, BULK):
        db.create_nodes_bulk([FfiNodeInput(LABELS[i % 3], {"name": f"n{i}", "rank": i % 1000})
                              for i in range(at, at + BULK)])
    for at in range(0, EDGES, BULK):
        db.create_edges_bulk([
            FfiEdgeInput(1 + rng.randrange(NODES), TYPES[i % 4],
                         1 + int(NODES * rng.random() ** SKEW) % NODES, {"w": i % 7})
            for i in range(at, at + BULK)])


def percentiles(n: int, call) -> tuple:
    """p50 and p99 in microseconds of `call(i)` for i in range(n), each call timed alone."""
    times = []
    clock = time.perf_counter
    for i in range(n):
        start = clock()
        call(i)
        times.append((clock() - start) * 1e6)
    times.sort()
    return times[int(0.50 * (n - 1))], times[int(0.99 * (n - 1))]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--file", metavar="DIR", help="run on a store under DIR")
    args = parser.parse_args()
    scratch = None
    if args.file:
        os.makedirs(args.file, exist_ok=True)
        scratch = tempfile.mkdtemp(prefix="ffi-graph-py-", dir=args.file)
        db = vuqra.VuqraEngine.open(os.path.join(scratch, "store.vuqra"))
    else:
        db = vuqra.VuqraEngine.in_memory()
    try:
        run(db)
    finally:
        db.release()
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)


def run(db) -> None:
    start = time.perf_counter()
    load(db)
    db.compact()  # nothing to do in memory
    print(f"loaded in {time.perf_counter() - start:.1f}s")
    hub, leaf = 1, NODES
    extra = iter(range(10**9))

    def target(i: int) -> int:
        return scattered(i * 31) % 1000 + 1

    cases = [
        ("create_node", 2000, lambda i: db.create_node("Extra", {"rank": i})),
        ("create_nodes_bulk (1k)", 50,
         lambda i: db.create_nodes_bulk([FfiNodeInput("Extra", {"rank": next(extra)})
                                         for _ in range(BULK)])),
        ("get_node", 20000, lambda i: db.get_node(scattered(i))),
        ("neighbors (hub, Both)", 50, lambda i: db.neighbors(hub, BOTH, None)),
        ("neighbors (leaf, Both)", 20000, lambda i: db.neighbors(leaf, BOTH, None)),
        ("degree (hub, Both)", 50, lambda i: db.degree(hub, BOTH, None)),
    ]
    for depth in range(1, 5):
        cases.append((f"traverse (Out, depth {depth})", 200 if depth <= 2 else 20,
                      lambda i, d=depth: db.traverse(scattered(i), OUT, d, None, None)))
    cases += [
        ("find_shortest_path (Out)", 200,
         lambda i: db.find_shortest_path(scattered(i), target(i), OUT, None)),
        ("find_weighted_path (Out)", 20,
         lambda i: db.find_weighted_path(scattered(i), target(i), OUT, None, "w", 1.0)),
        ("top_hubs (k 10, Both)", 5, lambda i: db.top_hubs(10, BOTH, None)),
    ]
    print(f"{'us per call':28} {'Python p50':>11} {'Python p99':>11}")
    for name, n, call in cases:
        p50, p99 = percentiles(n, call)
        print(f"{name:28} {p50:11.1f} {p99:11.1f}")


if __name__ == "__main__":
    main()
