#!/usr/bin/env python3
"""The Python wrapper as a new user meets it, beside Python's sqlite3 in the same run, once per
codec (the compiled one and the pure-Python one, each in its own process): three-column rows
(id, name, grp; grp indexed, 10 rows per value), in memory and on a compacted file (sqlite3 with
WAL and synchronous FULL). insert_many of 100k rows vs executemany in one transaction; get by key
vs execute().fetchone(); a 1,000-row key range vs fetchall(); count with a filter on name; a
10-row indexed equality select; and search_vector top 10 over 20k x 128 beside the reference HNSW
library's Python module at the same recall. Prints rates and the ratio Vuqra / peer per codec.

Run against a Release build:
    PYTHONPATH=bindings/python VUQRA_LIB=build/ffi/libvuqra_ffi.so /usr/bin/python3 bench/python_bench.py
"""

import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

ROWS = 100_000
FILE_ROWS = 300_000
GROUPS = ROWS // 10
RANGE = 1_000
VECTORS, DIM, TOP = 20_000, 128, 10
RECALL_QUERIES = 100


def row_of(i: int) -> dict:
    return {"id": i, "name": f"name-{i:07d}", "grp": i % GROUPS}


def rate(fn, seconds: float = 0.6) -> float:
    """Calls per second of fn(i), best of three runs of about `seconds` each."""
    best = 0.0
    for _ in range(3):
        n, start = 0, time.perf_counter()
        while True:
            fn(n)
            n += 1
            elapsed = time.perf_counter() - start
            if elapsed >= seconds / 3:
                break
        best = max(best, n / elapsed)
    return best


def once(fn) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def sqlite_open(path):
    conn = sqlite3.connect(path, isolation_level=None)
    if path != ":memory:":
        conn.execute("PRAGMA journal_mode=WAL")
        conn.execute("PRAGMA synchronous=FULL")
    conn.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, grp INTEGER)")
    conn.execute("CREATE INDEX t_grp ON t (grp)")
    return conn


def sqlite_insert(conn, rows):
    conn.execute("BEGIN")
    conn.executemany("INSERT INTO t VALUES (:id, :name, :grp)", rows)
    conn.execute("COMMIT")


def vuqra_open(vuqra, path):
    db = vuqra.VuqraEngine.in_memory() if path is None else vuqra.open(path)
    db.create_table(vuqra.schema(
        "t", [vuqra.column("id", "Int", nullable=False), vuqra.column("name", "Str"),
              vuqra.column("grp", "Int")], "id", indexes=["grp"]))
    return db, vuqra.Table(db, "t", "id")


def reads(vuqra, table, conn, n: int, where: str) -> dict:
    col = vuqra.col
    key = lambda i: (i * 7_919) % n + 1  # noqa: E731 - scattered keys
    lo, hi = "name-0010000", "name-0020000"
    out = {
        f"get by key, {where}": (
            rate(lambda i: table.get(key(i))),
            rate(lambda i: conn.execute("SELECT * FROM t WHERE id = ?", (key(i),)).fetchone())),
        f"1,000-row key range, {where}": (
            rate(lambda i: table.select(where=(col("id") >= key(i) % (n - RANGE) + 1) &
                                        (col("id") < key(i) % (n - RANGE) + 1 + RANGE))),
            rate(lambda i: conn.execute("SELECT * FROM t WHERE id >= ? AND id < ?",
                                        (key(i) % (n - RANGE) + 1,
                                         key(i) % (n - RANGE) + 1 + RANGE)).fetchall())),
        f"count with a filter on name, {where}": (
            rate(lambda i: table.count((col("name") >= lo) & (col("name") < hi))),
            rate(lambda i: conn.execute("SELECT COUNT(*) FROM t WHERE name >= ? AND name < ?",
                                        (lo, hi)).fetchone())),
        f"10-row indexed equality select, {where}": (
            rate(lambda i: table.select(where=col("grp") == key(i) % GROUPS)),
            rate(lambda i: conn.execute("SELECT * FROM t WHERE grp = ?",
                                        (key(i) % GROUPS,)).fetchall())),
    }
    return out


def tables(vuqra, folder: str) -> dict:
    out = {}
    rows = [row_of(i) for i in range(1, ROWS + 1)]
    # In memory.
    db, table = vuqra_open(vuqra, None)
    conn = sqlite_open(":memory:")
    mine = ROWS / once(lambda: table.insert_many(rows))
    peer = ROWS / once(lambda: sqlite_insert(conn, rows))
    out["insert_many 100k rows, in memory"] = (mine, peer)
    out.update(reads(vuqra, table, conn, ROWS, "in memory"))
    db.release()
    conn.close()
    # On a file: the insert, then 300k rows compacted for the reads.
    db, table = vuqra_open(vuqra, os.path.join(folder, "t.vuq"))
    conn = sqlite_open(os.path.join(folder, "t.sqlite"))
    mine = ROWS / once(lambda: table.insert_many(rows))
    peer = ROWS / once(lambda: sqlite_insert(conn, rows))
    out["insert_many 100k rows, on a file"] = (mine, peer)
    more = [row_of(i) for i in range(ROWS + 1, FILE_ROWS + 1)]
    table.insert_many(more)
    sqlite_insert(conn, more)
    db.compact()
    conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    out.update(reads(vuqra, table, conn, FILE_ROWS, "compacted file"))
    db.release()
    conn.close()
    return out


def vectors(vuqra) -> dict:
    try:
        import hnswlib
        import numpy
    except ImportError:
        return {}
    rnd = numpy.random.default_rng(7)
    data = rnd.standard_normal((VECTORS, DIM), dtype=numpy.float32)
    queries = rnd.standard_normal((RECALL_QUERIES, DIM), dtype=numpy.float32)
    truth = numpy.argsort(-(data / numpy.linalg.norm(data, axis=1, keepdims=True)) @
                          queries.T, axis=0)[:TOP].T + 1
    db = vuqra.VuqraEngine.in_memory()
    db.create_table(vuqra.schema("v", {"id": "Int", "emb": "List"}, "id"))
    docs = vuqra.Table(db, "v", "id")
    docs.insert_many([{"id": i + 1, "emb": data[i].tolist()} for i in range(VECTORS)])
    db.create_vector_index("v", "emb", vuqra.metric("cosine"), 16, 200)
    peer = hnswlib.Index(space="cosine", dim=DIM)
    peer.init_index(max_elements=VECTORS, M=16, ef_construction=200)
    peer.add_items(data, numpy.arange(1, VECTORS + 1))

    def recall(search) -> float:
        found = sum(len(set(search(q)) & set(t)) for q, t in zip(queries, truth))
        return found / (RECALL_QUERIES * TOP)

    def mine(q, ef):
        return [row["id"] for _, row in docs.search_vector("emb", q, TOP, "cosine",
                                                           ef_search=ef)]

    def theirs(q):
        return peer.knn_query(q, k=TOP)[0][0].tolist()

    # The same recall: the smallest ef for each that reaches 0.95, or the best either reaches.
    out = {}
    for ef in (16, 32, 64, 128):
        peer.set_ef(ef)
        mine_recall = recall(lambda q: mine(q, ef))
        peer_recall = recall(theirs)
        if mine_recall >= 0.95 and peer_recall >= 0.95 or ef == 128:
            mine_rate = rate(lambda i: mine(queries[i % RECALL_QUERIES], ef))
            peer_rate = rate(lambda i: theirs(queries[i % RECALL_QUERIES]))
            note = f" (ef {ef}, recall {mine_recall:.3f} vs {peer_recall:.3f}; peer: the reference HNSW module)"
            out["search_vector top 10, 20k x 128"] = (mine_rate, peer_rate, note)
            break
    db.release()
    return out


def measure() -> dict:
    import vuqra
    with tempfile.TemporaryDirectory() as folder:
        out = tables(vuqra, folder)
    out.update(vectors(vuqra))
    return {"codec": vuqra.codec, "results": out}


def main() -> None:
    if os.environ.get("VUQRA_BENCH_CHILD"):
        print(json.dumps(measure()))
        return
    runs = {}
    for codec in ("compiled", "python"):
        env = dict(os.environ, VUQRA_CODEC=codec, VUQRA_BENCH_CHILD="1")
        done = subprocess.run([sys.executable, __file__], env=env, check=True,
                              capture_output=True, text=True)
        runs[codec] = json.loads(done.stdout)["results"]
    print("| through the Python wrapper | Vuqra compiled | Vuqra python | peer | "
          "ratio compiled | ratio python |")
    print("|---|---|---|---|---|---|")
    for what, (mine, peer, *note) in runs["compiled"].items():
        slow = runs["python"].get(what)
        slow_text = f"{slow[0]:,.0f}/s" if slow else "-"
        slow_ratio = f"{slow[0] / slow[1]:.2f}" if slow else "-"
        print(f"| {what}{''.join(note)} | {mine:,.0f}/s | {slow_text} | {peer:,.0f}/s | {mine / peer:.2f} | "
              f"{slow_ratio} |")


if __name__ == "__main__":
    main()
