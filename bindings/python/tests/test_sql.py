"""SQL through the Python wrapper: positional and named parameters, a SELECT on the last commit
beside an open transaction, a statement inside a transaction seeing its pending writes, the
bound on a result's memory (charged as a sort keeps its rows, alike on the database and in a
transaction), and ORDER BY and COUNT through an index read after commits."""

import datetime
import json
import os
import random
import subprocess
import sys
import tempfile
import textwrap
import unittest

import vuqra


class SqlTest(unittest.TestCase):
    def setUp(self):
        self.db = vuqra.VuqraEngine.in_memory()
        self.db.sql("CREATE TABLE people (id INT PRIMARY KEY, name TEXT, seen TIMESTAMP)")

    def tearDown(self):
        self.db.close()

    def names(self):
        return self.db.sql("SELECT name FROM people ORDER BY id").rows

    def test_positional_and_named_parameters(self):
        seen = datetime.datetime(2026, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc)
        inserted = self.db.sql(
            "INSERT INTO people (id, name, seen) VALUES (?, ?, ?), (:id, :name, NULL)",
            [1, "ann", seen],
            {"id": 2, "name": "bo"},
        )
        self.assertEqual(inserted.affected, 2)
        result = self.db.sql(
            "SELECT id, name, seen FROM people WHERE name = :name", named={"name": "ann"}
        )
        self.assertEqual(result.columns, ["id", "name", "seen"])
        self.assertEqual(result.rows, [[1, "ann", seen]])
        self.assertEqual(result.affected, 0)
        self.assertEqual(self.db.sql("SELECT name FROM people WHERE id > ?", [1]).rows, [["bo"]])

    def test_unbound_parameter_is_an_invalid_query(self):
        with self.assertRaises(vuqra.InvalidQueryError):
            self.db.sql("SELECT name FROM people WHERE id = ?")
        with self.assertRaises(vuqra.InvalidQueryError):
            self.db.sql("SELECT name FROM people WHERE id = :id", [1])

    def test_transaction_sees_its_writes_and_handle_writes_wait(self):
        with self.db.begin_transaction() as tx:
            tx.sql("INSERT INTO people (id, name) VALUES (?, :name)", [1], {"name": "ann"})
            self.assertEqual(tx.sql("SELECT name FROM people").rows, [["ann"]])
            self.assertEqual(self.names(), [])  # the handle reads the last commit
            with self.assertRaises(vuqra.TransactionInProgressError):
                self.db.sql("DELETE FROM people")
            with self.assertRaises(vuqra.InvalidQueryError):  # parse errors come first
                self.db.sql("DELETE people")
        self.assertEqual(self.names(), [["ann"]])

    def test_failed_statement_rolls_back_the_handle_write(self):
        self.db.sql("INSERT INTO people (id, name) VALUES (1, 'ann')")
        with self.assertRaises(vuqra.VuqraError):
            self.db.sql("INSERT INTO people (id, name) VALUES (2, 'bo'), (1, 'again')")
        self.assertEqual(self.names(), [["ann"]])


class SqlOnAFileTest(unittest.TestCase):
    """A SELECT on a compacted file, whose rows are written out straight from the stored
    records: the values in the order the statement lists them, absent ones as None, and rows
    holding a list (which are decoded instead) alike."""

    def test_select_lists_the_values_in_statement_order(self):
        rows = [{"id": 1, "name": "ann", "n": 10}, {"id": 2, "name": "bo"},
                {"id": 3, "n": 30, "tags": ["x", 1]}, {"id": 4, "name": "\u00e9t\u00e9", "n": -4},
                {"id": 5, "name": None, "n": 50}]
        with tempfile.TemporaryDirectory() as folder:
            with vuqra.open(os.path.join(folder, "db.vuq")) as db:
                db.create_table(vuqra.schema(
                    "t", {"name": "Str", "id": "Int", "tags": "List", "n": "Int"}, "id"))
                vuqra.Table(db, "t").insert_many(rows)
                db.compact()
                full = [[r["id"], r.get("name"), r.get("tags"), r.get("n")] for r in rows]
                cases = [
                    ("SELECT * FROM t WHERE id BETWEEN ? AND ?", [2, 4],
                     ["id", "name", "tags", "n"], full[1:4]),
                    ("SELECT n, id, name AS who, n FROM t WHERE id >= ? AND id <> 3", [2],
                     ["n", "id", "who", "n"], [[None, 2, "bo", None],
                                               [-4, 4, "\u00e9t\u00e9", -4], [50, 5, None, 50]]),
                    ("SELECT name, id FROM t WHERE id < 4 ORDER BY id DESC LIMIT 2", [],
                     ["name", "id"], [[None, 3], ["bo", 2]]),
                    ("SELECT tags, id FROM t WHERE id > 1 LIMIT 2 OFFSET 1", [],
                     ["tags", "id"], [[["x", 1], 3], [None, 4]]),
                ]
                for query, args, columns, expected in cases:
                    with self.subTest(query=query):
                        result = db.sql(query, args)
                        self.assertEqual(result.columns, columns)
                        self.assertEqual(result.rows, expected)
                        self.assertEqual(result.affected, 0)


# A SELECT list of 10,000 columns over 10,000 rows: without the result bound its rows alone would
# take over 5 GB. Run in a child process whose address space is capped at 3 GiB, the query must
# fail with the bound's InvalidQuery, not run out of memory, and leave the database answering.
WIDE_SELECT_CHILD = textwrap.dedent("""
    import json, resource, sys
    import vuqra
    limit = int(sys.argv[1])
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    out = {}
    with vuqra.VuqraEngine.in_memory() as db:
        db.sql("CREATE TABLE p (id INT PRIMARY KEY)")
        vuqra.Table(db, "p").insert_many([{"id": i} for i in range(10_000)])
        wide = "SELECT " + ", ".join(["id"] * 10_000) + " FROM p"
        try:
            db.sql(wide)
            out["wide"] = ["answered"]
        except vuqra.VuqraError as e:
            out["wide"] = [type(e).__name__, str(e)]
        out["count"] = db.sql("SELECT COUNT(*) FROM p").rows
        out["page"] = len(db.sql(wide + " LIMIT 20").rows)
    print(json.dumps(out))
""")


# 10,000 rows of 64 KiB on a file, 640 MiB in all, sorted by a column without an index: the sort
# stops with the bound once the rows it keeps pass it, so the process grows by little more than
# the bound; a SELECT of a few columns sorts only those. Prints the peak growth in bytes.
SORT_PAST_THE_BOUND_CHILD = textwrap.dedent("""
    import json, os, sys
    import vuqra

    def status_bytes(field):
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
        raise RuntimeError("no " + field)

    rows, batch = 10_000, 500
    big = "x" * (64 << 10)
    out = {}
    with vuqra.open(os.path.join(sys.argv[1], "t.vuq")) as db:
        db.sql("CREATE TABLE t (id INT PRIMARY KEY, n INT, s TEXT)")
        table = vuqra.Table(db, "t")
        for start in range(0, rows, batch):
            table.insert_many([{"id": i, "n": (i * 7919) % rows, "s": big}
                               for i in range(start, start + batch)])
        del big
        db.sql("SELECT id FROM t LIMIT 1")
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")  # the peak starts again from what is resident now
        before = status_bytes("VmRSS")
        try:
            db.sql("SELECT * FROM t ORDER BY n")
            out["sorted"] = ["answered", ""]
        except vuqra.VuqraError as e:
            out["sorted"] = [type(e).__name__, str(e)]
        out["growth"] = status_bytes("VmHWM") - before
        narrow = db.sql("SELECT id, n FROM t ORDER BY n").rows
        out["narrow"] = [len(narrow), narrow[0], narrow[-1]]
    print(json.dumps(out))
""")

# The same wide SELECT, 3,000 copies of the key over 6,000 rows, on the database and in a
# transaction, in key order and sorted: prints the outcomes and whether the rows agree.
WIDE_ON_BOTH_ROUTES_CHILD = textwrap.dedent("""
    import json
    import vuqra

    def outcome(run):
        try:
            rows = run().rows
            return ["answered", len(rows), rows[-1][:2] if rows else []]
        except vuqra.VuqraError as e:
            return [type(e).__name__, str(e)]

    out = {}
    with vuqra.VuqraEngine.in_memory() as db:
        db.sql("CREATE TABLE p (id INT PRIMARY KEY)")
        vuqra.Table(db, "p").insert_many([{"id": i} for i in range(6_000)])
        wide = "SELECT " + ", ".join(["id"] * 3_000) + " FROM p"
        for name, text in (("plain", wide), ("sorted", wide + " ORDER BY id DESC")):
            out[name + " database"] = outcome(lambda: db.sql(text))
            tx = db.begin_transaction()
            try:
                out[name + " transaction"] = outcome(lambda: tx.sql(text))
            finally:
                tx.rollback()
    print(json.dumps(out))
""")

# The heavy children run once: the codec plays no part in a result that is refused or compared by
# its size, and under a sanitizer the process's memory is not the library's.
HEAVY_SKIPPED = ("asan" in os.environ.get("LD_PRELOAD", "")
                 or os.environ.get("VUQRA_CODEC") == "python")


@unittest.skipIf(HEAVY_SKIPPED, "runs once, with the compiled codec and no sanitizer")
@unittest.skipUnless(sys.platform.startswith("linux"), "needs /proc/self/clear_refs")
class ResultBoundWhereHeldTest(unittest.TestCase):
    def test_a_sort_past_the_bound_stops_within_about_one_and_a_half_bounds(self):
        bound = 512 << 20
        with tempfile.TemporaryDirectory() as folder:
            run = subprocess.run([sys.executable, "-c", SORT_PAST_THE_BOUND_CHILD, folder],
                                 capture_output=True, text=True, check=False, timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        out = json.loads(run.stdout)
        kind, text = out["sorted"]
        self.assertEqual(kind, "InvalidQueryError", text)
        self.assertIn("query result is larger than 536870912 bytes", text)
        self.assertLess(out["growth"], bound * 3 // 2, out["growth"] / (1 << 20))
        self.assertEqual(out["narrow"], [10_000, [0, 0], [2_321, 9_999]])

    def test_a_wide_select_answers_alike_on_the_database_and_in_a_transaction(self):
        run = subprocess.run([sys.executable, "-c", WIDE_ON_BOTH_ROUTES_CHILD],
                             capture_output=True, text=True, check=False, timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        out = json.loads(run.stdout)
        for name in ("plain", "sorted"):
            with self.subTest(order=name):
                self.assertEqual(out[name + " transaction"], out[name + " database"])
        self.assertEqual(out["plain database"], ["answered", 6_000, [5_999, 5_999]])
        self.assertEqual(out["sorted database"], ["answered", 6_000, [0, 0]])


class AnswersAfterCommitsTest(unittest.TestCase):
    """ORDER BY and COUNT through an index over a nullable column, read after each of many small
    commits (which bring what the reads learnt before up to date from what the commits wrote)
    and after a large one, against a model of the table: on both engines."""

    def check(self, db):
        rng = random.Random(7)
        db.sql("CREATE TABLE t (k INT PRIMARY KEY, g INT, s TEXT)")
        db.sql("CREATE INDEX ON t (g)")
        model = {}

        def write(k, g):
            db.sql("INSERT OR REPLACE INTO t (k, g, s) VALUES (?, ?, 'x')", [k, g])
            model[k] = g

        for k in range(400):
            write(k, k * 7 % 501)  # a value in every row at first
        for step in range(120):
            if step == 60:  # one large commit: every row rewritten
                rows = [{"k": k, "g": None if k % 9 == 0 else k % 97, "s": "y"} for k in range(400)]
                db.sql("DELETE FROM t")
                db.sql("INSERT INTO t (k, g, s) VALUES " +
                       ", ".join("(?, ?, ?)" for _ in rows),
                       [v for r in rows for v in (r["k"], r["g"], r["s"])])
                model = {r["k"]: r["g"] for r in rows}
            roll = rng.random()
            k = rng.randrange(420)
            if roll < 0.25:
                db.sql("DELETE FROM t WHERE k = ?", [k])
                model.pop(k, None)
            elif roll < 0.5:
                write(k, None)
            else:
                write(k, rng.randrange(600))
            asc = sorted(model.items(), key=lambda kv: (kv[1] is not None, kv[1] or 0, kv[0]))
            desc = sorted(model.items(), key=lambda kv: (kv[1] is None, -(kv[1] or 0), kv[0]))
            offset = rng.randrange(5)
            with self.subTest(step=step):
                got = db.sql("SELECT k FROM t ORDER BY g LIMIT 6 OFFSET ?", [offset]).rows
                self.assertEqual([r[0] for r in got], [kv[0] for kv in asc[offset:offset + 6]])
                got = db.sql("SELECT k FROM t ORDER BY g DESC LIMIT 6").rows
                self.assertEqual([r[0] for r in got], [kv[0] for kv in desc[:6]])
                got = db.sql("SELECT COUNT(*) FROM t WHERE g < 100").rows
                self.assertEqual(got, [[sum(1 for g in model.values() if g is not None and g < 100)]])

    def test_in_memory(self):
        with vuqra.VuqraEngine.in_memory() as db:
            self.check(db)

    def test_on_a_file(self):
        with tempfile.TemporaryDirectory() as folder:
            with vuqra.open(os.path.join(folder, "t.vuq")) as db:
                self.check(db)


@unittest.skipIf("asan" in os.environ.get("LD_PRELOAD", ""),
                 "the sanitizer's shadow memory does not fit a capped address space")
@unittest.skipUnless(sys.platform.startswith("linux"), "needs RLIMIT_AS")
class ResultBoundTest(unittest.TestCase):
    def test_wide_select_fails_with_the_bound_under_a_capped_address_space(self):
        run = subprocess.run([sys.executable, "-c", WIDE_SELECT_CHILD, str(3 << 30)],
                             capture_output=True, text=True, check=False, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        out = json.loads(run.stdout)
        kind, text = out["wide"]
        self.assertEqual(kind, "InvalidQueryError")
        self.assertIn("query result is larger than 536870912 bytes", text)
        self.assertEqual(out["count"], [[10_000]])
        self.assertEqual(out["page"], 20)


if __name__ == "__main__":
    unittest.main()
