"""SQL through the Python wrapper: positional and named parameters, a SELECT on the last commit
beside an open transaction, a statement inside a transaction seeing its pending writes."""

import datetime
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


if __name__ == "__main__":
    unittest.main()
