#!/usr/bin/env python3
"""Tables through the Python wrapper beside Python's sqlite3 module (":memory:", same rows and
index): inserts one per write transaction and 100k in one call, get_row, an indexed select of 10
rows, and a count whose filter reads every row; then where one get_row call's time goes (handle
clone, argument encoding and buffers, the call, freeing the result, decoding).

Run against a Release build:  PYTHONPATH=bindings/python \\
    VUQRA_LIB=build-rel/ffi/libvuqra_ffi.so /usr/bin/python3 bench/ffi_tables_bench.py
"""

import sqlite3
import time
import timeit

import vuqra
from vuqra import _ffi, _runtime, col

ROWS = 100_000
GROUPS = ROWS // 10  # 10 rows per value of the indexed column
STRIDE = 7_919


def scattered(i: int) -> int:
    return (i * STRIDE) % ROWS + 1


def row_of(i: int) -> dict:
    return {"id": i, "name": f"name-{i}", "grp": i % GROUPS, "score": i / 3}


def best(fn, number: int, repeat: int = 3) -> float:
    """Best of `repeat` runs, seconds per call."""
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def vuqra_db(loaded: bool):
    db = vuqra.VuqraEngine.in_memory()
    db.create_table(vuqra.schema(
        "t", [vuqra.column("id", "Int", nullable=False), vuqra.column("name", "Str"),
              vuqra.column("grp", "Int"), vuqra.column("score", "Float")],
        "id", indexes=["grp"]))
    if loaded:
        db.insert_many("t", [row_of(i) for i in range(1, ROWS + 1)])
    return db


def sqlite_db(loaded: bool):
    conn = sqlite3.connect(":memory:", isolation_level=None)  # autocommit per statement
    conn.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, grp INTEGER, score REAL)")
    conn.execute("CREATE INDEX t_grp ON t (grp)")
    if loaded:
        conn.execute("BEGIN")
        conn.executemany("INSERT INTO t VALUES (:id, :name, :grp, :score)",
                         [row_of(i) for i in range(1, ROWS + 1)])
        conn.execute("COMMIT")
    return conn


def timed_once(setup, run) -> float:
    times = []
    for _ in range(3):
        target = setup()
        start = time.perf_counter()
        run(target)
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    per_row = 10_000
    results = []

    def insert_each_vuqra(db):
        for i in range(1, per_row + 1):
            db.insert("t", row_of(i))

    def insert_each_sqlite(conn):
        for i in range(1, per_row + 1):
            conn.execute("INSERT INTO t VALUES (:id, :name, :grp, :score)", row_of(i))

    results.append(("insert, 1 tx per row (per row)",
                    timed_once(lambda: vuqra_db(False), insert_each_vuqra) / per_row,
                    timed_once(lambda: sqlite_db(False), insert_each_sqlite) / per_row))

    def insert_many_vuqra(db):
        db.insert_many("t", [row_of(i) for i in range(1, ROWS + 1)])

    def insert_many_sqlite(conn):
        conn.execute("BEGIN")
        conn.executemany("INSERT INTO t VALUES (:id, :name, :grp, :score)",
                         [row_of(i) for i in range(1, ROWS + 1)])
        conn.execute("COMMIT")

    results.append(("100k rows in one call (total)",
                    timed_once(lambda: vuqra_db(False), insert_many_vuqra),
                    timed_once(lambda: sqlite_db(False), insert_many_sqlite)))

    db, conn = vuqra_db(True), sqlite_db(True)
    counter = iter(range(10**9))
    results.append((
        "get_row",
        best(lambda: db.get_row("t", scattered(next(counter))), 20_000),
        best(lambda: conn.execute("SELECT * FROM t WHERE id = ?",
                                  (scattered(next(counter)),)).fetchone(), 20_000)))
    results.append((
        "indexed select, 10 rows",
        best(lambda: db.select("t", vuqra.query(col("grp") == scattered(next(counter)) % GROUPS)),
             5_000),
        best(lambda: conn.execute("SELECT * FROM t WHERE grp = ?",
                                  (scattered(next(counter)) % GROUPS,)).fetchall(), 5_000)))
    results.append((
        "count, filter reads every row",
        best(lambda: db.count("t", vuqra.query(col("score") > 1e9)), 5),
        best(lambda: conn.execute("SELECT count(*) FROM t WHERE score > ?", (1e9,)).fetchone(),
             5)))

    print(f"{'operation':34} {'vuqra':>12} {'sqlite3':>12} {'ratio':>7}")
    for name, ours, peer in results:
        print(f"{name:34} {ours * 1e6:10.2f}us {peer * 1e6:10.2f}us {ours / peer:7.2f}")

    # Where one get_row call's time goes: the wrapper's steps, timed one by one.
    lib = _ffi._lib
    fn = _ffi._fn_VuqraEngine_get_row
    steps = {"clone handle": 0, "encode arguments": 0, "argument buffers": 0, "call": 0,
             "free result": 0, "decode result": 0}
    n = 20_000
    clock = time.perf_counter_ns
    for i in range(n):
        t0 = clock()
        handle = db._clone_handle()
        t1 = clock()
        args = [_runtime.encode_text("t", "get_row(table)"),
                _runtime.encode(_runtime.write_value, scattered(i), "get_row(pk)")]
        t2 = clock()
        buffers = [lib.to_buffer(a) for a in args]
        t3 = clock()
        result = lib.call(fn, _ffi._r_FfiVuqError, handle, *buffers)
        t4 = clock()
        data = lib.take_bytes(result)
        t5 = clock()
        _runtime.decode(_ffi._r_optional_FfiRow, data)
        t6 = clock()
        for key, a, b in (("clone handle", t0, t1), ("encode arguments", t1, t2),
                          ("argument buffers", t2, t3), ("call", t3, t4),
                          ("free result", t4, t5), ("decode result", t5, t6)):
            steps[key] += b - a
    total = sum(steps.values())
    print(f"\nget_row through the wrapper, {total / n / 1000:.2f}us per call:")
    for key, ns in steps.items():
        print(f"  {key:18} {ns / n / 1000:6.2f}us  {100 * ns / total:5.1f}%")
    db.release()


if __name__ == "__main__":
    main()
