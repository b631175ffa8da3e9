"""ORDER BY pages through a nullable column's index, on both engines: a page that stopped on the
greatest possible key does not make the next one return rows twice, and a table dropped and
created again with another key kind is answered with its own rows, never the old table's."""

import datetime
import os
import tempfile
import unittest

import vuqra

GREATEST = 2**63 - 1
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


def engines():
    """Yields an in-memory database, then one on a file."""
    with vuqra.VuqraEngine.in_memory() as db:
        yield "in memory", db
    with tempfile.TemporaryDirectory() as folder:
        with vuqra.open(os.path.join(folder, "t.vuq")) as db:
            yield "on a file", db


class PagesTest(unittest.TestCase):
    def test_rows_without_a_value_come_once_after_the_greatest_key(self):
        for name, db in engines():
            with self.subTest(name):
                db.sql("CREATE TABLE t (id INT PRIMARY KEY, a INT)")
                db.sql("CREATE INDEX ON t (a)")
                db.sql("INSERT INTO t (id, a) VALUES (1, NULL), (?, NULL), (5, 7)", [GREATEST])
                cases = [
                    ("ORDER BY a LIMIT 2", [[1], [GREATEST]]),
                    ("ORDER BY a LIMIT 10", [[1], [GREATEST], [5]]),
                    ("ORDER BY a DESC LIMIT 10", [[5], [1], [GREATEST]]),
                    ("ORDER BY a LIMIT 1 OFFSET 2", [[5]]),
                    ("ORDER BY a DESC LIMIT 1 OFFSET 2", [[GREATEST]]),
                ]
                for tail, rows in cases:
                    self.assertEqual(db.sql("SELECT id FROM t " + tail).rows, rows, tail)

    def test_a_table_created_again_answers_with_its_own_rows(self):
        keys = {
            "TIMESTAMP": lambda k: EPOCH + datetime.timedelta(microseconds=k),
            "TEXT": lambda k: "k%02d" % k,
            "INT": lambda k: k,
        }
        for name, db in engines():
            for kind in ("INT", "TIMESTAMP", "TEXT", "INT"):
                with self.subTest(name, kind=kind):
                    key = keys[kind]
                    db.sql("DROP TABLE IF EXISTS t")
                    db.sql("CREATE TABLE t (id %s PRIMARY KEY, g INT)" % kind)
                    db.sql("CREATE INDEX ON t (g)")
                    rows = [(key(k), None if k % 3 == 0 else k) for k in range(1, 11)]
                    db.sql("INSERT INTO t (id, g) VALUES " + ", ".join(["(?, ?)"] * len(rows)),
                           [v for row in rows for v in row])
                    unvalued = [[key(k), None] for k in (3, 6, 9)]
                    self.assertEqual(db.sql("SELECT id, g FROM t ORDER BY g LIMIT 4").rows,
                                     unvalued + [[key(1), 1]])
                    self.assertEqual(db.sql("SELECT id, g FROM t ORDER BY g DESC LIMIT 4").rows,
                                     [[key(10), 10], [key(8), 8], [key(7), 7], [key(5), 5]])
                    self.assertEqual(
                        db.sql("SELECT id, g FROM t ORDER BY g DESC LIMIT 3 OFFSET 7").rows,
                        unvalued)
                    self.assertEqual(db.sql("SELECT id, g FROM t WHERE g IS NULL").rows, unvalued)


if __name__ == "__main__":
    unittest.main()
