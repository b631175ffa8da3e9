#!/usr/bin/env python3
"""The two searches through the Python wrapper, on the data of bench/ffi_search_bench.cc's shape:
search_text on the WordNet glosses (one row per synset) with one- and two-term queries drawn from
the glosses, and search_vector on clustered 128-dimensional vectors (100k rows by default) through
the HNSW index at the smallest ef_search whose recall@10 against the exact scan reaches 0.95, and
by exact scan. Query vectors go in as array('f'). Each call is timed alone; p50 and p99 per call
by wall time, p50 by CPU time of the process (steady under load from other processes) and the
calls per CPU second over all calls, to be read beside the C ABI and core figures of
bench/ffi_search_bench.cc.

Run against a Release build:  PYTHONPATH=bindings/python \\
    VUQRA_LIB=build-rel/ffi/libvuqra_ffi.so /usr/bin/python3 bench/ffi_search_bench.py [rows]
"""

import random
import re
import sys
import time
from array import array

import vuqra

LIMIT = 10
BULK = 1000
DIM = 128
CLUSTERS = 64
QUERIES = 500
RECALL_QUERIES = 50
EFS = (16, 32, 64, 128, 256, 512)
TARGET_RECALL = 0.95
SEED = 23
WORDNET = "/usr/share/wordnet"
PARTS = ("noun", "verb", "adj", "adv")


def percentiles(n: int, call) -> tuple:
    """Of `call(i)` for i in range(n), each call timed alone: the wall-time p50 and p99 and the
    CPU-time p50 in microseconds, and the calls per CPU second over all calls."""
    wall, cpu = [], []
    clock, cpu_clock = time.perf_counter, time.process_time
    for i in range(n):
        start, start_cpu = clock(), cpu_clock()
        call(i)
        cpu.append((cpu_clock() - start_cpu) * 1e6)
        wall.append((clock() - start) * 1e6)
    rate = n / max(sum(cpu) / 1e6, 1e-9)
    wall.sort()
    cpu.sort()
    return wall[int(0.50 * (n - 1))], wall[int(0.99 * (n - 1))], cpu[int(0.50 * (n - 1))], rate


def report(name: str, n: int, call) -> None:
    p50, p99, cpu_p50, rate = percentiles(n, call)
    print(f"{name:34} {p50:11.1f} {p99:11.1f} {cpu_p50:11.1f} {rate:11.0f}", flush=True)


def glosses() -> list:
    out = []
    for part in PARTS:
        with open(f"{WORDNET}/data.{part}", encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("  ") or " | " not in line:
                    continue
                out.append(line.split(" | ", 1)[1].rstrip("\n"))
    return out


def bench_text(db) -> None:
    docs = glosses()
    db.create_table(vuqra.schema("glosses", {"id": "Int", "gloss": "Str"}, "id"))
    table = vuqra.Table(db, "glosses")
    start = time.perf_counter()
    for at in range(0, len(docs), BULK):
        table.insert_many({"id": i + 1, "gloss": docs[i]}
                          for i in range(at, min(len(docs), at + BULK)))
    db.create_fulltext_index("glosses", "gloss")
    print(f"search_text: {len(docs)} glosses, loaded and indexed in "
          f"{time.perf_counter() - start:.1f}s")
    rng = random.Random(SEED)
    words = [re.findall(r"[a-z]+", g.lower()) for g in docs]
    for terms in (1, 2):
        queries = []
        while len(queries) < QUERIES:
            picked = [rng.choice(w) for w in (rng.choice(words) for _ in range(terms)) if w]
            if picked:
                queries.append(" ".join(picked))
        report(f"search_text ({terms} term{'s' if terms > 1 else ''}, limit {LIMIT})", QUERIES,
               lambda i, q=queries: table.search_text("gloss", q[i], LIMIT))


def clustered(count: int, rng: random.Random, centres: list) -> list:
    return [array("f", [c + rng.gauss(0, 1) for c in rng.choice(centres)]) for _ in range(count)]


def bench_vector(db, rows: int) -> None:
    rng = random.Random(SEED)
    centres = [[rng.gauss(0, 1) for _ in range(DIM)] for _ in range(CLUSTERS)]
    db.create_table(vuqra.schema("vectors", {"id": "Int", "vec": "List"}, "id"))
    table = vuqra.Table(db, "vectors")
    start = time.perf_counter()
    for at in range(0, rows, BULK):
        chunk = clustered(min(BULK, rows - at), rng, centres)
        table.insert_many({"id": at + i + 1, "vec": v.tolist()} for i, v in enumerate(chunk))
    db.create_vector_index("vectors", "vec", vuqra.metric("cosine"))
    print(f"search_vector: {rows} x {DIM} vectors, loaded and indexed in "
          f"{time.perf_counter() - start:.1f}s", flush=True)
    queries = clustered(QUERIES, rng, centres)

    def ids(hits):
        return [row["id"] for _, row in hits]

    truth = [set(ids(table.search_vector("vec", q, LIMIT, "cosine", exact=True)))
             for q in queries[:RECALL_QUERIES]]
    ef = EFS[-1]
    for candidate in EFS:
        found = sum(len(want & set(ids(table.search_vector("vec", q, LIMIT, "cosine",
                                                           ef_search=candidate))))
                    for q, want in zip(queries, truth))
        recall = found / (RECALL_QUERIES * LIMIT)
        print(f"  ef_search {candidate:>3}: recall@{LIMIT} {recall:.3f}")
        if recall >= TARGET_RECALL:
            ef = candidate
            break
    # The index decodes the graph nodes a search reaches on first use and keeps them: one
    # untimed pass, as the C++ benchmark makes, so that the figures compare.
    for q in queries:
        table.search_vector("vec", q, LIMIT, "cosine", ef_search=ef)
    report(f"search_vector (ef {ef}, limit {LIMIT})", QUERIES,
           lambda i: table.search_vector("vec", queries[i], LIMIT, "cosine", ef_search=ef))
    report(f"search_vector (exact, limit {LIMIT})", max(QUERIES // 10, 10),
           lambda i: table.search_vector("vec", queries[i], LIMIT, "cosine", exact=True))


def main() -> None:
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    print(f"{'us per call':34} {'Python p50':>11} {'Python p99':>11} {'CPU p50':>11} "
          f"{'calls/CPU s':>11}")
    with vuqra.VuqraEngine.in_memory() as db:
        bench_text(db)
        bench_vector(db, rows)


if __name__ == "__main__":
    main()
