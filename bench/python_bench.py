#!/usr/bin/env python3
"""The Python wrapper as a new user meets it, beside Python's sqlite3 in the same run, once per
codec (the compiled one and the pure-Python one, each in its own process): three-column rows
(id, name, grp; grp indexed, 10 rows per value), in memory and on a compacted file (sqlite3 with
WAL and synchronous FULL). insert_many of 100k rows vs executemany in one transaction; get by key
vs execute().fetchone(), on the database and inside an open transaction (BEGIN on the peer),
before and after the transaction's first write; a 1,000-row key range (Table.select, and SQL
BETWEEN through sql()) vs fetchall(); count with a filter on name; a 10-row indexed equality select; a one-row upsert followed by ORDER BY grp
LIMIT 10, and by a count over an index range; and search_vector top 10 over 20k x 128
(clustered, and uniform random) beside the reference HNSW library's Python module at the same
recall. Prints rates and the ratio Vuqra / peer per codec, by CPU time of the process (steady
under load from other processes) and by wall time beside it.

Run against a Release build:
    PYTHONPATH=bindings/python VUQRA_LIB=build/ffi/libvuqra_ffi.so /usr/bin/python3 bench/python_bench.py
Options: --only TEXT measures only the cases whose name contains TEXT (the setup still runs);
--codec compiled|python runs one codec.
"""

import argparse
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
# The clustered vectors: this many centres, each component spread this far around its centre's.
CENTRES, SPREAD = 200, 1.7


def row_of(i: int) -> dict:
    return {"id": i, "name": f"name-{i:07d}", "grp": i % GROUPS}


ONLY = os.environ.get("VUQRA_BENCH_ONLY", "")


def wanted(name: str) -> bool:
    return ONLY in name


def rate(fn, seconds: float = 0.6) -> tuple:
    """Calls per second of fn(i) by CPU time and by wall time, each the best of three runs of
    about `seconds` of wall time in all."""
    best_cpu = best_wall = 0.0
    for _ in range(3):
        n, start, start_cpu = 0, time.perf_counter(), time.process_time()
        while True:
            fn(n)
            n += 1
            elapsed = time.perf_counter() - start
            if elapsed >= seconds / 3:
                break
        cpu = max(time.process_time() - start_cpu, 1e-9)
        best_cpu = max(best_cpu, n / cpu)
        best_wall = max(best_wall, n / elapsed)
    return best_cpu, best_wall


def once(fn) -> tuple:
    """The CPU time and the wall time of fn()."""
    start, start_cpu = time.perf_counter(), time.process_time()
    fn()
    return max(time.process_time() - start_cpu, 1e-9), time.perf_counter() - start


def per_second(count: int, times: tuple) -> tuple:
    return count / times[0], count / times[1]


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


def reads(vuqra, db, table, conn, n: int, where: str) -> dict:
    col = vuqra.col
    key = lambda i: (i * 7_919) % n + 1  # noqa: E731 - scattered keys
    lo, hi = "name-0010000", "name-0020000"
    cases = {
        f"get by key, {where}": (
            lambda i: table.get(key(i)),
            lambda i: conn.execute("SELECT * FROM t WHERE id = ?", (key(i),)).fetchone()),
        f"1,000-row key range, {where}": (
            lambda i: table.select(where=(col("id") >= key(i) % (n - RANGE) + 1) &
                                   (col("id") < key(i) % (n - RANGE) + 1 + RANGE)),
            lambda i: conn.execute("SELECT * FROM t WHERE id >= ? AND id < ?",
                                   (key(i) % (n - RANGE) + 1,
                                    key(i) % (n - RANGE) + 1 + RANGE)).fetchall()),
        f"1,000-row key range by SQL BETWEEN, {where}": (
            lambda i: db.sql("SELECT * FROM t WHERE id BETWEEN ? AND ?",
                             [key(i) % (n - RANGE) + 1, key(i) % (n - RANGE) + RANGE]).rows,
            lambda i: conn.execute("SELECT * FROM t WHERE id BETWEEN ? AND ?",
                                   (key(i) % (n - RANGE) + 1,
                                    key(i) % (n - RANGE) + RANGE)).fetchall()),
        f"count with a filter on name, {where}": (
            lambda i: table.count((col("name") >= lo) & (col("name") < hi)),
            lambda i: conn.execute("SELECT COUNT(*) FROM t WHERE name >= ? AND name < ?",
                                   (lo, hi)).fetchone()),
        f"10-row indexed equality select, {where}": (
            lambda i: table.select(where=col("grp") == key(i) % GROUPS),
            lambda i: conn.execute("SELECT * FROM t WHERE grp = ?",
                                   (key(i) % GROUPS,)).fetchall()),
    }
    out = {name: (rate(mine), rate(peer)) for name, (mine, peer) in cases.items()
           if wanted(name)}
    out.update(order_after_commit(db, table, conn, n, where))
    return out


def order_after_commit(db, table, conn, n: int, where: str) -> dict:
    """A commit of one row, then the first page of an ORDER BY over the nullable indexed grp
    (which holds a value in every row): what the commit wrote tells which rows lack a value."""
    name = f"one-row upsert, then ORDER BY nullable grp LIMIT 10, {where}"
    if not wanted(name):
        return {}
    key = lambda i: (i * 7_919) % n + 1  # noqa: E731
    query = "SELECT * FROM t ORDER BY grp LIMIT 10"

    def mine(i):
        table.upsert(row_of(key(i)))
        return db.sql(query).rows

    def peer(i):
        conn.execute("BEGIN")
        conn.execute("INSERT OR REPLACE INTO t VALUES (:id, :name, :grp)", row_of(key(i)))
        conn.execute("COMMIT")
        return conn.execute(query).fetchall()

    out = {name: (rate(mine), rate(peer))}
    # The same commit, then a count over an index range of a tenth of the rows: the entries
    # found live before the commit are known live after it from the rows it wrote.
    name = f"one-row upsert, then COUNT over an index range, {where}"
    if wanted(name):
        count = "SELECT COUNT(*) FROM t WHERE grp < ?"
        tenth = [GROUPS // 10]

        def mine_count(i):
            table.upsert(row_of(key(i)))
            return db.sql(count, tenth).rows

        def peer_count(i):
            conn.execute("BEGIN")
            conn.execute("INSERT OR REPLACE INTO t VALUES (:id, :name, :grp)", row_of(key(i)))
            conn.execute("COMMIT")
            return conn.execute(count, tenth).fetchall()

        out[name] = (rate(mine_count), rate(peer_count))
    return out


def reads_in_transaction(db, table, conn, n: int, where: str) -> dict:
    """The get by key inside an open transaction: each call is an exchange with the
    transaction's worker thread, set beside the same get on the database."""
    name = f"get by key inside a transaction, {where}"
    if not wanted(name):
        return {}
    key = lambda i: (i * 7_919) % n + 1  # noqa: E731 - the keys of the get above
    with db.begin_transaction() as tx:
        inside = table.within(tx)
        mine = rate(lambda i: inside.get(key(i)))
        # Once the transaction has written, its reads go to its worker thread.
        inside.upsert(row_of(key(0)))
        mine_written = rate(lambda i: inside.get(key(i)))
        tx.rollback()
    conn.execute("BEGIN")
    peer = rate(lambda i: conn.execute("SELECT * FROM t WHERE id = ?", (key(i),)).fetchone())
    conn.execute("COMMIT")
    return {name: (mine, peer),
            f"get by key inside a transaction that has written, {where}": (mine_written, peer)}


def tables(vuqra, folder: str) -> dict:
    out = {}
    rows = [row_of(i) for i in range(1, ROWS + 1)]
    # In memory.
    db, table = vuqra_open(vuqra, None)
    conn = sqlite_open(":memory:")
    mine = per_second(ROWS, once(lambda: table.insert_many(rows)))
    peer = per_second(ROWS, once(lambda: sqlite_insert(conn, rows)))
    if wanted("insert_many 100k rows, in memory"):
        out["insert_many 100k rows, in memory"] = (mine, peer)
    out.update(reads(vuqra, db, table, conn, ROWS, "in memory"))
    out.update(reads_in_transaction(db, table, conn, ROWS, "in memory"))
    db.release()
    conn.close()
    # On a file: the insert, then 300k rows compacted for the reads.
    db, table = vuqra_open(vuqra, os.path.join(folder, "t.vuq"))
    conn = sqlite_open(os.path.join(folder, "t.sqlite"))
    mine = per_second(ROWS, once(lambda: table.insert_many(rows)))
    peer = per_second(ROWS, once(lambda: sqlite_insert(conn, rows)))
    if wanted("insert_many 100k rows, on a file"):
        out["insert_many 100k rows, on a file"] = (mine, peer)
    more = [row_of(i) for i in range(ROWS + 1, FILE_ROWS + 1)]
    table.insert_many(more)
    sqlite_insert(conn, more)
    db.compact()
    conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    out.update(reads(vuqra, db, table, conn, FILE_ROWS, "compacted file"))
    db.release()
    conn.close()
    return out


def vector_data(numpy, clustered: bool) -> tuple:
    """Seeded rows and queries, the same for both sides. Uniform random vectors in 128
    dimensions are a worst case no user has (no ef reaches recall 0.95 on them); the clustered set
    draws each vector around one of CENTRES random centres, the spread chosen so that recall 0.95
    is reached at a middling ef."""
    rnd = numpy.random.default_rng(7)
    if not clustered:
        return (rnd.standard_normal((VECTORS, DIM), dtype=numpy.float32),
                rnd.standard_normal((RECALL_QUERIES, DIM), dtype=numpy.float32))
    centres = rnd.standard_normal((CENTRES, DIM), dtype=numpy.float32)

    def around(count):
        spread = SPREAD * rnd.standard_normal((count, DIM), dtype=numpy.float32)
        return centres[rnd.integers(0, CENTRES, count)] + spread

    return around(VECTORS), around(RECALL_QUERIES)


def vector_case(vuqra, numpy, hnswlib, name: str, clustered: bool) -> dict:
    data, queries = vector_data(numpy, clustered)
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
            out[name] = (mine_rate, peer_rate, note)
            break
    db.release()
    return out


def vectors(vuqra) -> dict:
    cases = {f"search_vector top 10, 20k x 128, {CENTRES} clusters": True,
             "search_vector top 10, 20k x 128, uniform random": False}
    cases = {name: clustered for name, clustered in cases.items() if wanted(name)}
    if not cases:
        return {}
    try:
        import hnswlib
        import numpy
    except ImportError:
        return {}
    out = {}
    for name, clustered in cases.items():
        out.update(vector_case(vuqra, numpy, hnswlib, name, clustered))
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
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--only", default="", help="measure only the cases whose name has this")
    parser.add_argument("--codec", choices=("compiled", "python"), action="append",
                        help="run this codec only (repeatable; both by default)")
    args = parser.parse_args()
    codecs = args.codec or ["compiled", "python"]
    runs = {}
    for codec in codecs:
        env = dict(os.environ, VUQRA_CODEC=codec, VUQRA_BENCH_CHILD="1",
                   VUQRA_BENCH_ONLY=args.only)
        done = subprocess.run([sys.executable, __file__], env=env, check=True,
                              capture_output=True, text=True)
        runs[codec] = json.loads(done.stdout)["results"]
    # Rates by CPU time first (what the ratios use), then by wall time.
    header = "| through the Python wrapper | peer, CPU / wall |"
    rule = "|---|---|"
    for codec in codecs:
        header += f" Vuqra {codec}, CPU / wall | ratio {codec}, CPU / wall |"
        rule += "---|---|"
    print(header)
    print(rule)
    for what, (_, peer, *note) in runs[codecs[0]].items():
        line = f"| {what}{''.join(note)} | {peer[0]:,.0f} / {peer[1]:,.0f} /s |"
        for codec in codecs:
            found = runs[codec].get(what)
            if found is None:
                line += " - | - |"
                continue
            # Each codec's ratio is against the peer measured in its own process.
            mine, beside = found[0], found[1]
            line += (f" {mine[0]:,.0f} / {mine[1]:,.0f} /s | "
                     f"{mine[0] / beside[0]:.2f} / {mine[1] / beside[1]:.2f} |")
        print(line)


if __name__ == "__main__":
    main()
