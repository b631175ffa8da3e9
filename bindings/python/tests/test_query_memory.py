"""Queries that run out of memory: in a child process whose address space leaves too little room
for their results (yet far less than any result bound), a SQL SELECT, a graph query, a table
select and a text search each fail with InvalidQueryError saying so, never with InternalError, and
the database answers the next query, in a transaction too."""

import json
import os
import subprocess
import sys
import textwrap
import unittest

# 8 rows and nodes of 4 MiB each, and an address space leaving 12 MiB beyond what the process
# holds once they are stored: a table select or a text search needs at least the rows' 32 MiB,
# the SQL and graph queries four copies of them.
CHILD = textwrap.dedent("""
    import json, resource
    import vuqra

    def vm_bytes():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
        raise RuntimeError("no VmSize")

    big = "x" * (4 << 20)
    copies = ", ".join(["s"] * 4)
    out = {}
    with vuqra.VuqraEngine.in_memory() as db:
        db.sql("CREATE TABLE t (id INT PRIMARY KEY, tag TEXT, s TEXT)")
        table = vuqra.Table(db, "t")
        for i in range(8):
            db.sql("INSERT INTO t (id, tag, s) VALUES (?, 'word', ?)", [i, big])
        db.create_fulltext_index("t", "tag")
        vuqra.Graph(db).create_nodes([("N", {"s": big}) for _ in range(8)])
        del big
        queries = (
            ("sql", lambda: db.sql(f"SELECT {copies} FROM t")),
            ("graph", lambda: db.graph_query(f"MATCH (n:N) RETURN {copies.replace('s', 'n.s')}")),
            ("select", lambda: table.select(order_by="tag")),
            ("search", lambda: table.search_text("tag", "word", 1000)),
        )
        # Every road warmed once on a small result, and the transaction's thread started, so
        # that what the capped runs lack is room for their results alone.
        db.sql("SELECT id FROM t LIMIT 1")
        db.graph_query("MATCH (n:N) RETURN id(n) LIMIT 1")
        table.select(order_by="tag", limit=1)
        table.search_text("tag", "word", 1)
        tx = db.begin_transaction()
        tx.sql("SELECT id FROM t LIMIT 1")
        resource.setrlimit(resource.RLIMIT_AS, (vm_bytes() + (12 << 20), resource.RLIM_INFINITY))
        for name, run in queries:
            try:
                run()
                out[name] = ["answered", ""]
            except vuqra.VuqraError as e:
                out[name] = [type(e).__name__, str(e)]
            out[name].append(db.sql("SELECT COUNT(*) FROM t").rows[0][0])
        try:
            with tx:
                tx.sql(f"SELECT {copies} FROM t")
            out["transaction"] = ["answered", ""]
        except vuqra.VuqraError as e:
            out["transaction"] = [type(e).__name__, str(e)]
        out["transaction"].append(db.graph_query("MATCH (n:N) RETURN count(*)").rows[0][0])
    print(json.dumps(out))
""")


@unittest.skipIf("asan" in os.environ.get("LD_PRELOAD", ""),
                 "the sanitizer's shadow memory does not fit a capped address space")
@unittest.skipUnless(sys.platform.startswith("linux"), "needs RLIMIT_AS and /proc")
class QueryMemoryTest(unittest.TestCase):
    def test_a_query_out_of_memory_is_an_invalid_query_and_the_database_goes_on(self):
        run = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True,
                             check=False, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        out = json.loads(run.stdout)
        for name in ("sql", "graph", "select", "search", "transaction"):
            with self.subTest(query=name):
                kind, text, after = out[name]
                self.assertEqual(kind, "InvalidQueryError", text)
                self.assertIn("not enough memory for the query's result", text)
                self.assertEqual(after, 8)


if __name__ == "__main__":
    unittest.main()
