"""The table methods from Python: the 17 of the database, the 12 of the transaction, and the
filter, schema and row helpers of vuqra.tables."""

import threading
import unittest

import vuqra
from vuqra import col


def people_schema(name="people"):
    return vuqra.schema(
        name,
        [vuqra.column("id", "Int", nullable=False), vuqra.column("name", "Str"),
         vuqra.column("age", "Int"), vuqra.column("tags", "List")],
        "id", indexes=["age"])


ROWS = [
    {"id": 1, "name": "Ann", "age": 31, "tags": ["a"]},
    {"id": 2, "name": "Bob", "age": 25},
    {"id": 3, "name": "cyd", "age": 44, "tags": ["a", "b"]},
    {"id": 4, "name": None, "age": 38},
]


class EngineTableMethodsTest(unittest.TestCase):
    def setUp(self):
        self.db = vuqra.VuqraEngine.in_memory()
        self.assertTrue(self.db.create_table(people_schema()))
        self.people = vuqra.Table(self.db, "people")
        self.assertEqual(self.people.insert_many(ROWS), [1, 2, 3, 4])

    def tearDown(self):
        self.db.release()

    def ids(self, where, **kw):
        return [r["id"] for r in self.people.select(where=where, **kw)]

    def test_catalog_methods(self):
        self.assertFalse(self.db.create_table(people_schema()))
        self.db.ensure_table(people_schema())
        self.assertEqual([s.name for s in self.db.list_tables()], ["people"])
        stored = self.db.table_schema("people")
        self.assertEqual(stored, people_schema())
        self.assertIsInstance(stored.columns[1].kind, vuqra.FfiColumnKind.Str)
        self.assertIsNone(self.db.table_schema("nobody"))
        self.db.create_index("people", "name")
        self.assertEqual(self.db.table_schema("people").indexed_columns, ["age", "name"])
        self.db.drop_index("people", "name")
        self.assertEqual(self.db.table_schema("people").indexed_columns, ["age"])
        with self.assertRaises(vuqra.TableNotFoundError):
            self.db.create_index("nobody", "age")
        self.assertTrue(self.db.drop_table("people"))
        self.assertFalse(self.db.drop_table("people"))
        self.assertEqual(self.db.list_tables(), [])

    def test_drop_index_of_a_unique_column_drops_the_constraint(self):
        unique = people_schema("uniq")
        unique.columns[1] = vuqra.column("name", "Str", unique=True)
        self.db.create_table(unique)
        self.db.insert("uniq", {"id": 1, "name": "x"})
        with self.assertRaises(vuqra.ConstraintViolationError):
            self.db.insert("uniq", {"id": 2, "name": "x"})
        self.db.drop_index("uniq", "name")
        self.assertFalse(self.db.table_schema("uniq").columns[1].unique)
        self.db.insert("uniq", {"id": 2, "name": "x"})

    def test_row_writes(self):
        self.assertEqual(self.db.insert("people", {"id": 5, "name": "Eve"}), 5)
        with self.assertRaises(vuqra.DuplicateKeyError) as caught:
            self.db.insert("people", {"id": 5})
        self.assertEqual((caught.exception.table, caught.exception.key), ("people", "5"))
        self.assertEqual(self.db.upsert("people", {"id": 5, "name": "Eva"}), 5)
        self.assertEqual(self.people.get(5), {"id": 5, "name": "Eva"})
        self.assertEqual(self.db.upsert_many("people", [{"id": 5}, {"id": 6}]), [5, 6])
        with self.assertRaises(vuqra.DuplicateKeyError):
            self.db.insert_many("people", [{"id": 7}, {"id": 7}])
        self.assertIsNone(self.people.get(7))  # all or nothing
        self.assertEqual(self.db.insert_many("people", []), [])

    def test_reads(self):
        row = self.db.get_row("people", 3)
        self.assertEqual(row.pk, 3)
        self.assertEqual(list(row.values), ["age", "name", "tags"])  # ascending names
        self.assertIsNone(self.db.get_row("people", 99))
        self.assertEqual(self.people.get(1), ROWS[0])
        self.assertEqual(self.people.select(order_by="id"),
                         [ROWS[0], ROWS[1], ROWS[2], ROWS[3]])
        self.assertEqual(self.db.count("people", vuqra.query()), 4)
        self.assertEqual(len(self.db.select("people", vuqra.query(limit=2))), 2)
        page = self.people.select(order_by=col("age").desc(), offset=1, limit=2, columns=["age"])
        self.assertEqual(page, [{"id": 4, "age": 38}, {"id": 1, "age": 31}])

    def test_filters(self):
        cases = [
            (col("age") > 30, [1, 3, 4]),
            (col("age") >= 38, [3, 4]),
            (col("age") < 31, [2]),
            (col("age") <= 31, [1, 2]),
            (col("name") == "Bob", [2]),
            (col("name") != "Bob", [1, 3]),
            ((col("age") > 30) & (col("age") < 40), [1, 4]),
            ((col("age") < 30) | (col("age") > 40), [2, 3]),
            (~(col("age") > 30), [2]),
            (col("name").is_null(), [4]),
            (col("name").is_not_null(), [1, 2, 3]),
            (col("name").like("%b"), [2]),
            (col("name").ilike("C%"), [3]),
            (col("name").starts_with("A"), [1]),
            (col("tags").contains("b"), [3]),
            (col("id").in_([2, 4, 9]), [2, 4]),
            (col("id").in_([]), []),
            ((col("age") > 20) & (col("age") > 30) & ~col("name").is_null(), [1, 3]),
        ]
        for where, expected in cases:
            with self.subTest(where=repr(where)):
                self.assertEqual(self.ids(where, order_by="id"), expected)
                self.assertEqual(self.people.count(where), len(expected))

    def test_a_filter_has_no_truth_value(self):
        with self.assertRaises(TypeError):
            bool(col("age") > 1)
        with self.assertRaises(TypeError):
            self.people.select(where="age > 1")

    def test_filter_nodes_are_post_order(self):
        nodes = ((col("a") == 1) & ~col("b").is_null()).nodes()
        self.assertEqual([type(n.op).__name__ for n in nodes],
                         ["FfiExprOp_Eq", "FfiExprOp_IsNull", "FfiExprOp_Not", "FfiExprOp_And"])
        self.assertEqual([n.children for n in nodes], [[], [], [1], [0, 2]])

    def test_malformed_filters_are_invalid_arguments(self):
        bad = vuqra.FfiQuery(filter=[vuqra.FfiExprNode(vuqra.FfiExprOp.Not(), children=[0])])
        with self.assertRaises(vuqra.InvalidArgumentError) as caught:
            self.db.count("people", bad)
        self.assertEqual(caught.exception.message,
                         "filter node 0 refers to child 0, which is not an earlier node")
        deep = col("age").is_null()
        for _ in range(200):
            deep = ~deep
        with self.assertRaises(vuqra.InvalidArgumentError) as caught:
            self.people.count(deep)
        self.assertEqual(caught.exception.message, "filter nests deeper than 128 levels")

    def test_update_delete_aggregate(self):
        self.assertEqual(self.people.update({"name": "old"}, where=col("age") > 35), 2)
        self.assertEqual(self.ids(col("name") == "old", order_by="id"), [3, 4])
        self.assertEqual(
            self.db.update_rows("people", vuqra.query(col("id") == 1), {"age": 32}), 1)
        self.assertEqual(self.people.aggregate(vuqra.agg("count"), vuqra.agg("max", "age"),
                                               vuqra.agg("avg", "age")), [(4, 44, 34.75)])
        grouped = self.db.aggregate("people", vuqra.query(), ["name"], [vuqra.agg("count")])
        self.assertEqual([(r.group, r.values) for r in grouped],
                         [(["Ann"], [1]), (["Bob"], [1]), (["old"], [2])])
        with self.assertRaises(vuqra.InvalidArgumentError) as caught:
            self.people.aggregate(vuqra.agg("sum"))
        self.assertEqual(caught.exception.message, "aggregate Sum needs a column")
        self.assertEqual(self.db.delete_rows("people", vuqra.query(col("age") < 30)), 1)
        self.assertEqual(self.people.delete(), 3)
        self.assertEqual(self.people.count(), 0)

    def test_errors_follow_the_order_conversion_flag_closed(self):
        bad = vuqra.query(col("id").is_null())
        bad.filter[0].column = None
        tx = self.db.begin_transaction()
        with self.assertRaises(vuqra.InvalidArgumentError):
            self.db.delete_rows("people", bad)
        with self.assertRaises(vuqra.TransactionInProgressError):
            self.people.delete()
        self.assertEqual(self.people.count(), 4)  # reads go on
        tx.rollback()
        self.db.close()
        with self.assertRaises(vuqra.InvalidArgumentError):
            self.db.count("people", bad)
        with self.assertRaises(vuqra.DatabaseClosedError):
            self.people.count()

    def test_the_wrapper_refuses_what_cannot_be_encoded(self):
        with self.assertRaises(OverflowError):  # a child index is a u32
            self.db.count("people", vuqra.FfiQuery(filter=[vuqra.FfiExprNode(
                vuqra.FfiExprOp.Eq(), "id", [1], [-1])]))
        with self.assertRaises(TypeError):
            self.db.insert("people", [("id", 1)])
        self.assertEqual(self.people.count(), 4)

    def test_schema_from_a_mapping(self):
        self.db.create_table(vuqra.schema("kv", {"k": "Str", "v": "Bytes"}, "k"))
        kv = vuqra.Table(self.db, "kv")
        kv.insert({"k": "a", "v": b"\x00"})
        self.assertEqual(kv.get("a"), {"k": "a", "v": b"\x00"})
        with self.assertRaises(ValueError):
            vuqra.column("x", "Integer")
        with self.assertRaises(vuqra.TableNotFoundError):
            vuqra.Table(self.db, "nobody")


class TransactionTableMethodsTest(unittest.TestCase):
    def setUp(self):
        self.db = vuqra.VuqraEngine.in_memory()
        self.db.create_table(people_schema())
        self.people = vuqra.Table(self.db, "people")

    def tearDown(self):
        self.db.release()

    def test_all_twelve_methods_and_isolation(self):
        with self.db.begin_transaction() as tx:
            self.assertTrue(tx.create_table(people_schema("pets")))
            tx.ensure_table(people_schema("pets"))
            self.assertFalse(tx.drop_table("nobody"))
            self.assertEqual(tx.insert("people", ROWS[0]), 1)
            self.assertEqual(tx.upsert("people", {"id": 1, "name": "Anne"}), 1)
            self.assertEqual(tx.insert_many("people", ROWS[1:3]), [2, 3])
            self.assertEqual(tx.upsert_many("people", [ROWS[3], {"id": 5}]), [4, 5])
            self.assertEqual(tx.get_row("people", 1).values, {"name": "Anne"})
            self.assertEqual(len(tx.select("people", vuqra.query(col("age") > 30))), 2)
            self.assertEqual(tx.count("people", vuqra.query()), 5)
            self.assertEqual(tx.update_rows("people", vuqra.query(col("id") == 5),
                                            {"age": 1}), 1)
            self.assertEqual(tx.delete_rows("people", vuqra.query(col("age") < 26)), 2)
            inside = self.people.within(tx)
            self.assertEqual(inside.count(), 3)
            self.assertEqual(self.people.count(), 0)  # the database sees the last commit
        self.assertEqual(self.people.count(), 3)
        self.assertEqual([s.name for s in self.db.list_tables()], ["people", "pets"])

    def test_rollback_discards_table_and_rows(self):
        tx = self.db.begin_transaction()
        tx.create_table(people_schema("pets"))
        tx.insert("pets", {"id": 1})
        tx.rollback()
        self.assertIsNone(self.db.table_schema("pets"))

    def test_failure_aborts_with_its_text(self):
        tx = self.db.begin_transaction()
        tx.insert("people", {"id": 1})
        with self.assertRaises(vuqra.DuplicateKeyError):
            tx.insert("people", {"id": 1})
        with self.assertRaises(vuqra.TransactionAbortedError) as caught:
            tx.get_row("people", 1)
        self.assertEqual(caught.exception.message,
                         "Duplicate primary key 1 in table 'people'")
        with self.assertRaises(vuqra.TransactionAbortedError):
            tx.commit()
        self.assertEqual(self.people.count(), 0)
        tx.release()

    def test_a_conversion_failure_after_the_end_aborts(self):
        tx = self.db.begin_transaction()
        tx.commit()
        with self.assertRaises(vuqra.TransactionClosedError):
            tx.count("people", vuqra.query())
        bad = vuqra.FfiQuery(filter=[vuqra.FfiExprNode(vuqra.FfiExprOp.Eq())])
        with self.assertRaises(vuqra.InvalidArgumentError):
            tx.count("people", bad)
        with self.assertRaises(vuqra.TransactionAbortedError) as caught:
            tx.count("people", vuqra.query())
        self.assertEqual(caught.exception.message,
                         "Invalid argument: filter node 0 (Eq) needs a column")
        tx.release()

    def test_table_in_a_transaction_needs_its_key_column(self):
        tx = self.db.begin_transaction()
        with self.assertRaises(TypeError):
            vuqra.Table(tx, "people")
        pets = vuqra.Table(tx, "people", primary_key="id")
        pets.insert({"id": 1})
        self.assertEqual(pets.get(1), {"id": 1})
        tx.rollback()

    def test_concurrent_inserts(self):
        tx = self.db.begin_transaction()
        inside = self.people.within(tx)

        def writer(base):
            for i in range(50):
                inside.insert({"id": base + i})

        threads = [threading.Thread(target=writer, args=(b,)) for b in (0, 1000)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        tx.commit()
        self.assertEqual(self.people.count(), 100)


if __name__ == "__main__":
    unittest.main()
