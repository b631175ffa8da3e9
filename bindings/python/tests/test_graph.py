"""The graph methods from Python: the 27 generated methods of the database, the 13 of the
transaction, their records, and the Direction enum and Graph helper of vuqra.graph (sync_batch from
plain lists and dicts included)."""

import math
import os
import pathlib
import tempfile
import unittest

import vuqra
from vuqra import Direction, FfiDirection, _ffi, _runtime

OUT, IN, BOTH = FfiDirection.Out(), FfiDirection.In(), FfiDirection.Both()


class EngineGraphMethodsTest(unittest.TestCase):
    def setUp(self):
        self.db = vuqra.VuqraEngine.in_memory()

    def tearDown(self):
        self.db.release()

    def chain(self):
        """1 -next-> 2 -next-> 3, labels A, B, A; edges 1 and 2."""
        nodes = self.db.create_nodes_bulk([vuqra.FfiNodeInput("A", {"n": 1}),
                                           vuqra.FfiNodeInput("B", {}),
                                           vuqra.FfiNodeInput("A", {"n": 3})])
        self.assertEqual(nodes, [1, 2, 3])
        edges = self.db.create_edges_bulk([vuqra.FfiEdgeInput(1, "next", 2, {"w": 2.5}),
                                           vuqra.FfiEdgeInput(2, "next", 3, {})])
        self.assertEqual(edges, [1, 2])

    def test_creates_and_lookups(self):
        a = self.db.create_node("Person", {"name": "Ann", "tags": ["x"], "n": None})
        b = self.db.create_node("Person", {})
        e = self.db.create_edge(a, "knows", b, {"since": 2020})
        self.assertEqual((a, b, e), (1, 2, 1))
        node = self.db.get_node(a)
        self.assertIsInstance(node, vuqra.FfiNodeRecord)
        self.assertEqual((node.id, node.label), (a, "Person"))
        self.assertEqual(node.properties, {"name": "Ann", "tags": ["x"], "n": None})
        self.assertEqual(self.db.get_edge(e),
                         vuqra.FfiEdgeRecord(e, a, b, "knows", {"since": 2020}))
        self.assertEqual(self.db.get_edge(e).from_, a)
        self.assertIsNone(self.db.get_node(0))
        self.assertIsNone(self.db.get_edge(99))
        with self.assertRaises(vuqra.NotFoundError):
            self.db.create_edge(a, "knows", 99, {})
        self.assertEqual(self.db.create_edge(b, "knows", a, {}), 2)  # the refused id again

    def test_bulk_all_or_nothing(self):
        self.assertEqual(self.db.create_nodes_bulk([]), [])
        self.assertEqual(self.db.create_edges_bulk([]), [])
        self.chain()
        with self.assertRaises(vuqra.NotFoundError):
            self.db.create_edges_bulk([vuqra.FfiEdgeInput(1, "t", 3, {}),
                                       vuqra.FfiEdgeInput(1, "t", 42, {})])
        self.assertIsNone(self.db.get_edge(3))
        self.assertEqual(self.db.create_node("C", {}), 4)

    def test_updates_and_deletes(self):
        self.chain()
        self.db.update_node_properties(1, {"n": 10, "m": "x"}, ["n", "gone"])
        self.assertEqual(self.db.get_node(1).properties, {"n": 10, "m": "x"})
        self.db.update_edge_properties(1, {}, ["w"])
        self.assertEqual(self.db.get_edge(1).properties, {})
        with self.assertRaises(vuqra.NotFoundError):
            self.db.update_node_properties(99, {}, [])
        with self.assertRaises(vuqra.NotFoundError):
            self.db.update_edge_properties(99, {}, [])
        self.assertTrue(self.db.delete_edge(2))
        self.assertFalse(self.db.delete_edge(2))
        self.db.delete_node(3)
        self.db.delete_node(3)
        self.assertIsNone(self.db.get_node(3))
        self.assertEqual(self.db.cascade_delete(1, "next"), [1, 2])
        with self.assertRaises(vuqra.NotFoundError):
            self.db.cascade_delete(1, "next")

    def test_node_indexes_and_label_lookups(self):
        self.chain()
        self.assertTrue(self.db.create_node_index("A", "n"))
        self.assertFalse(self.db.create_node_index("A", "n"))
        self.assertEqual(self.db.list_node_indexes(), [vuqra.FfiPropertyIndex("A", "n")])
        self.assertEqual(self.db.find_nodes("A", "n", 3), [3])
        self.assertEqual(self.db.find_nodes("A", "n", 3.0), [])
        self.db.rebuild_graph_indexes()
        self.assertTrue(self.db.drop_node_index("A", "n"))
        self.assertFalse(self.db.drop_node_index("A", "n"))
        self.assertEqual(self.db.nodes_by_label("A"), [1, 3])
        self.assertEqual(self.db.count_nodes("A"), 2)
        self.assertEqual(self.db.count_nodes("nobody"), 0)

    def test_neighbours_and_degree(self):
        self.chain()
        loop = self.db.create_edge(2, "self", 2, {})
        self.assertEqual(self.db.neighbors(2, BOTH, None),
                         [vuqra.FfiTypedNeighbor(3, 2, "next"),
                          vuqra.FfiTypedNeighbor(2, loop, "self"),
                          vuqra.FfiTypedNeighbor(1, 1, "next"),
                          vuqra.FfiTypedNeighbor(2, loop, "self")])
        self.assertEqual(self.db.neighbors_out(2, "next"), [vuqra.FfiNeighbor(3, 2)])
        self.assertEqual(self.db.neighbors_in(2, "next"), [vuqra.FfiNeighbor(1, 1)])
        self.assertEqual(self.db.degree(2, BOTH, None), 4)
        self.assertEqual(self.db.degree(2, BOTH, "self"), 2)
        self.assertEqual(self.db.degree(2, OUT, "self"), 1)
        self.assertEqual(self.db.neighbors(77, BOTH, None), [])
        self.assertEqual(self.db.degree(77, IN, None), 0)

    def test_walks(self):
        self.chain()
        hits = self.db.traverse(1, OUT, 1, None, None)
        self.assertEqual(hits, [vuqra.FfiTraversalHit(1, 0, None, None),
                                vuqra.FfiTraversalHit(2, 1, 1, 1)])
        self.assertEqual(len(self.db.traverse(1, OUT, 5, ["next"], None)), 3)
        self.assertEqual(len(self.db.traverse(1, OUT, 5, [], None)), 1)
        self.assertEqual(len(self.db.traverse(1, OUT, 5, None, "A")), 1)

        path = self.db.find_shortest_path(1, 3, OUT, None)
        self.assertEqual(path.node_ids, [1, 2, 3])
        self.assertEqual(path.edge_ids, [1, 2])
        self.assertEqual(path.steps[0], vuqra.FfiPathStep(1, None, None))
        self.assertEqual(path.steps[1], vuqra.FfiPathStep(2, 1, "next"))
        self.assertIsNone(self.db.find_shortest_path(3, 1, OUT, None))

        weighted = self.db.find_weighted_path(1, 3, OUT, None, "w", 1.0)
        self.assertEqual((weighted.path.node_ids, weighted.cost), ([1, 2, 3], 3.5))
        self.assertIsNone(self.db.find_weighted_path(1, 99, OUT, None, "w", 1.0))
        for bad, shown in ((-1.0, "-1"), (math.nan, "NaN"), (math.inf, "inf")):
            with self.subTest(weight=bad):
                with self.assertRaises(vuqra.EncodingError) as caught:
                    self.db.find_weighted_path(1, 3, OUT, None, "w", bad)
                self.assertEqual(caught.exception.message,
                                 f"default edge weight must be finite and >= 0, got {shown}")

        # Node 3's degree only equals the lowest held (node 1's): it does not enter.
        self.assertEqual(self.db.top_hubs(2, BOTH, None),
                         [vuqra.FfiHubRecord(1, 1), vuqra.FfiHubRecord(2, 2)])
        self.assertEqual(self.db.top_hubs(5, OUT, "A"),
                         [vuqra.FfiHubRecord(3, 0), vuqra.FfiHubRecord(1, 1)])
        self.assertEqual(self.db.top_hubs(0, OUT, None), [])

    def test_a_bad_direction_is_refused_before_the_call(self):
        with self.assertRaises(TypeError):
            self.db.neighbors(1, "out", None)

    def test_transaction_and_close(self):
        self.chain()
        with self.db.begin_transaction():
            with self.assertRaises(vuqra.TransactionInProgressError):
                self.db.create_node("A", {})
            with self.assertRaises(vuqra.TransactionInProgressError):
                self.db.create_nodes_bulk([])
            self.assertEqual(self.db.count_nodes("A"), 2)
        self.db.close()
        for call in (lambda: self.db.create_node("A", {}), lambda: self.db.get_node(1),
                     lambda: self.db.degree(1, BOTH, None), lambda: self.db.count_nodes("A"),
                     lambda: self.db.traverse(1, OUT, 1, None, None),
                     lambda: self.db.top_hubs(1, OUT, None)):
            with self.assertRaises(vuqra.DatabaseClosedError):
                call()


class TransactionGraphMethodsTest(unittest.TestCase):
    """The transaction's graph methods, on a database in memory and on one in a file."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)

    def databases(self):
        """A new database in memory and one in a file, released after the test."""
        dbs = [vuqra.VuqraEngine.in_memory(), vuqra.open(pathlib.Path(self._dir.name) / "g.vuq")]
        for db in dbs:
            self.addCleanup(db.release)
        return dbs

    def test_own_writes_inside_none_outside_until_commit(self):
        for db in self.databases():
            with db.begin_transaction() as tx:
                a = tx.create_node("P", {"n": 1})
                b, c = tx.create_nodes_bulk([vuqra.FfiNodeInput("P", {"n": 2}),
                                             vuqra.FfiNodeInput("Q", {})])
                e = tx.create_edge(a, "t", b, {})
                (f,) = tx.create_edges_bulk([vuqra.FfiEdgeInput(b, "u", c, {})])
                tx.update_node_properties(c, {"x": "y"}, [])
                tx.update_edge_properties(e, {"w": 2.5}, [])
                self.assertEqual(tx.get_node(c), vuqra.FfiNodeRecord(c, "Q", {"x": "y"}))
                self.assertEqual(tx.get_edge(e), vuqra.FfiEdgeRecord(e, a, b, "t", {"w": 2.5}))
                self.assertEqual(tx.nodes_by_label("P"), [a, b])
                self.assertEqual(tx.find_nodes("P", "n", 2), [b])
                self.assertEqual(tx.neighbors(b, BOTH, None),
                                 [vuqra.FfiTypedNeighbor(c, f, "u"),
                                  vuqra.FfiTypedNeighbor(a, e, "t")])
                self.assertIsNone(db.get_node(a))
                self.assertEqual(db.nodes_by_label("P"), [])
                self.assertTrue(tx.delete_edge(f))
                self.assertFalse(tx.delete_edge(f))
                tx.delete_node(c)
                self.assertIsNone(tx.get_node(c))
            self.assertEqual(db.nodes_by_label("P"), [a, b])
            self.assertEqual(db.neighbors(b, BOTH, None), [vuqra.FfiTypedNeighbor(a, e, "t")])
            self.assertIsNone(db.get_node(c))

    def test_a_failed_read_or_write_aborts(self):
        for db in self.databases():
            db.create_node("A", {})
            for fail, error in ((lambda tx: tx.create_edge(1, "t", 99, {}), vuqra.NotFoundError),
                                (lambda tx: tx.nodes_by_label("x" * 65536), vuqra.EncodingError)):
                tx = db.begin_transaction()
                self.assertEqual(tx.create_node("B", {}), 2)
                with self.assertRaises(error) as failed:
                    fail(tx)
                for _ in range(2):  # a refusal keeps the failure's text
                    with self.assertRaises(vuqra.TransactionAbortedError) as refused:
                        tx.get_node(1)
                    self.assertEqual(refused.exception.message, str(failed.exception))
                with self.assertRaises(vuqra.TransactionAbortedError):
                    tx.commit()
                tx.rollback()
                tx.release()
                self.assertEqual(db.nodes_by_label("B"), [])
            self.assertEqual(db.create_node("B", {}), 2)  # the ids come back

    def test_closed_after_the_end(self):
        for db in self.databases():
            for end in ("commit", "rollback"):
                tx = db.begin_transaction()
                getattr(tx, end)()
                for call in (lambda: tx.create_node("A", {}), lambda: tx.get_node(1),
                             lambda: tx.neighbors(1, OUT, None),
                             lambda: tx.create_nodes_bulk([])):
                    with self.assertRaises(vuqra.TransactionClosedError):
                        call()
                tx.release()

    def test_ids_of_a_rolled_back_transaction_come_back(self):
        for db in self.databases():
            tx = db.begin_transaction()
            self.assertEqual(tx.create_nodes_bulk([vuqra.FfiNodeInput("A", {})] * 2), [1, 2])
            self.assertEqual(tx.create_edge(1, "t", 2, {}), 1)
            tx.rollback()
            tx.release()
            self.assertEqual(db.create_nodes_bulk([vuqra.FfiNodeInput("A", {})] * 2), [1, 2])
            self.assertEqual(db.create_edge(2, "t", 1, {}), 1)

    def test_a_failed_lift_leaves_the_transaction_usable(self):
        for db in self.databases():
            with db.begin_transaction() as tx:
                # A properties buffer too short for its count: refused before the method runs.
                with self.assertRaises(_runtime.InternalError) as caught:
                    _ffi._lib.invoke(tx, _ffi._fn_VuqraTransaction_create_node,
                                     _ffi._r_FfiVuqError, [b"A", b"\x00"])
                self.assertEqual(str(caught.exception),
                                 "Failed to convert arg 'properties':\n"
                                 "not enough bytes remaining in buffer (1 < 4)")
                self.assertEqual(tx.create_node("A", {}), 1)
            self.assertEqual(db.nodes_by_label("A"), [1])

    def test_graph_helper_inside_a_transaction(self):
        for db in self.databases():
            with db.begin_transaction() as tx:
                g = vuqra.Graph(tx)
                ann, bob = g.create_nodes([("Person", {"name": "Ann"}), ("Person",)])
                g.create_edge(ann, "knows", bob)
                self.assertEqual([n.node_id for n in g.neighbors(ann, "out")], [bob])
                self.assertEqual(g.node(bob).label, "Person")
            self.assertEqual(vuqra.Graph(db).degree(ann, Direction.OUT), 1)


class GraphHelperTest(unittest.TestCase):
    def setUp(self):
        self.db = vuqra.VuqraEngine.in_memory()
        self.g = vuqra.Graph(self.db)

    def tearDown(self):
        self.db.release()

    def test_tuples_in_lists_out(self):
        ann, bob, cy = self.g.create_nodes([("Person", {"name": "Ann"}), ("Person",),
                                            vuqra.FfiNodeInput("Robot", {})])
        self.assertEqual(self.g.create_edges([(ann, "knows", bob, {"w": 4}), (bob, "knows", cy)]),
                         [1, 2])
        self.assertEqual(self.g.create_node("Person"), 4)
        self.assertEqual(self.g.create_edge(ann, "knows", cy, {"w": 1}), 3)
        self.g.update_node(ann, {"age": 3}, ["name"])
        self.assertEqual(self.g.node(ann).properties, {"age": 3})
        self.g.update_edge(1, unset=["w"])
        self.assertEqual(self.g.edge(1).properties, {})

        self.assertEqual([n.node_id for n in self.g.neighbors(bob)], [cy, ann])
        self.assertEqual(self.g.degree(bob, Direction.IN), 1)
        self.assertEqual(self.g.degree(bob, "out"), 1)
        self.assertEqual(self.g.shortest_path(ann, cy), [ann, cy])
        self.assertEqual(self.g.shortest_path(ann, cy, edge_types=["none"]), None)
        self.assertEqual(self.g.weighted_path(ann, cy, "w", 5.0), ([ann, cy], 1.0))
        self.assertEqual([h.node_id for h in self.g.traverse(ann, max_depth=2)], [ann, bob, cy])
        self.assertEqual(self.g.top_hubs(1), [(ann, 2)])  # an equal degree never displaces
        self.assertEqual(self.g.top_hubs(2, Direction.IN, label="Robot"), [(cy, 2)])

    def test_directions(self):
        self.assertEqual([d.name for d in Direction], ["OUT", "IN", "BOTH"])
        with self.assertRaises(ValueError):
            self.g.degree(1, "sideways")
        with self.assertRaises(TypeError):
            self.g.degree(1, 3)
        self.assertEqual(self.g.degree(1, vuqra.FfiDirection.Both()), 0)


class GraphSyncBatchTest(unittest.TestCase):
    """Graph.sync_batch from plain structures, in memory and in a database file."""

    def on_each_database(self, check):
        """Runs check(db, graph) on a new in-memory database and a new database file, each with
        the tables people (id, name NOT NULL, email UNIQUE) and notes (generated id, text)."""
        with tempfile.TemporaryDirectory() as tmp:
            for name, open_db in (("memory", vuqra.VuqraEngine.in_memory),
                                  ("disk", lambda: vuqra.open(os.path.join(tmp, "g.vuq")))):
                with self.subTest(engine=name), open_db() as db:
                    db.create_table(vuqra.schema(
                        "people", [vuqra.column("id", "Int", nullable=False),
                                   vuqra.column("name", "Str", nullable=False),
                                   vuqra.column("email", "Str", unique=True)], "id"))
                    db.create_table(vuqra.schema("notes", {"id": "Int", "text": "Str"}, "id",
                                                 auto_increment=True))
                    check(db, vuqra.Graph(db))

    def test_plain_structures_in_one_write(self):
        def check(db, g):
            ann = g.create_node("Person")
            result = g.sync_batch(
                nodes=[("Doc", {"title": "a"}), ("Doc",)],
                edges=[(ann, "likes", ann)],
                linked_edges=[(0, "cites", 1, {"w": 2}), (g.existing(ann), "wrote", 0)],
                rows=[("people", [{"id": 1, "name": "Ann"}]), ("notes", [{"text": "x"}]),
                      ("people", [])])
            self.assertEqual(result, vuqra.FfiSyncResult([2, 3], [1, 2, 3], [[1], [1], []]))
            self.assertEqual(g.edge(2), vuqra.FfiEdgeRecord(2, 2, 3, "cites", {"w": 2}))
            self.assertEqual(g.edge(3).from_, ann)
            self.assertEqual(vuqra.Table(db, "people").select(), [{"id": 1, "name": "Ann"}])
            # A dict of rows, a repeated key replaced in place; nodes always new.
            again = g.sync_batch(nodes=[("Doc",)],
                                 rows={"people": [{"id": 1, "name": "Ann B"}], "notes": []})
            self.assertEqual(again, vuqra.FfiSyncResult([4], [], [[1], []]))
            self.assertEqual(vuqra.Table(db, "people").count(), 1)
            self.assertEqual(g.sync_batch(), vuqra.FfiSyncResult([], [], []))

        self.on_each_database(check)

    def test_a_failing_batch_leaves_nothing(self):
        def check(db, g):
            g.sync_batch(rows={"people": [{"id": 1, "name": "Ann", "email": "a@x"}]})
            batch = dict(nodes=[("Doc",), ("Doc",)], linked_edges=[(0, "cites", 1)],
                         rows={"notes": [{"text": "x"}]})
            failures = [
                (vuqra.EncodingError, dict(linked_edges=[(0, "cites", 2)])),
                (vuqra.NotFoundError, dict(edges=[(1, "t", 99)])),
                (vuqra.TableNotFoundError, dict(rows={"nowhere": []})),
                (vuqra.ConstraintViolationError, dict(rows={"people": [{"id": 2}]})),
                (vuqra.ConstraintViolationError,
                 dict(rows={"notes": [{"text": "y"}],
                            "people": [{"id": 2, "name": "B", "email": "a@x"}]})),
            ]
            for error, change in failures:
                with self.subTest(change=change), self.assertRaises(error) as caught:
                    g.sync_batch(**{**batch, **change})
                if error is vuqra.EncodingError:
                    self.assertEqual(caught.exception.message,
                                     "linked edge refers to new node 2, but the batch creates 2")
                self.assertEqual((db.stats().nodes, db.stats().edges), (0, 0))
                self.assertEqual(vuqra.Table(db, "notes").count(), 0)
            self.assertEqual(g.sync_batch(**batch), vuqra.FfiSyncResult([1, 2], [1], [[1]]))

        self.on_each_database(check)

    def test_endpoints_are_positions_or_existing(self):
        with vuqra.VuqraEngine.in_memory() as db:
            g = vuqra.Graph(db)
            with self.assertRaises(TypeError):
                g.sync_batch(nodes=[("A",)], linked_edges=[(True, "t", 0)])
            with self.assertRaises(TypeError):
                g.sync_batch(nodes=[("A",)], linked_edges=[("0", "t", 0)])
            ref = vuqra.FfiNodeRef.New(0)
            edge = vuqra.FfiLinkedEdgeInput(ref, "t", g.existing(1))
            self.assertEqual(g.sync_batch(nodes=[("A",)], linked_edges=[edge]),
                             vuqra.FfiSyncResult([1], [1], []))
            self.assertEqual(db.stats().nodes, 1)


if __name__ == "__main__":
    unittest.main()


class GraphTupleShapesTest(unittest.TestCase):
    """Every tuple the Graph helper accepts is refused, naming its position, when its length is
    not one the helper reads (an extra part would otherwise vanish) or when it is a bare str."""

    def test_wrong_shapes_name_their_position(self):
        with vuqra.VuqraEngine.in_memory() as db:
            g = vuqra.Graph(db)
            a, b = g.create_nodes([("A",), ("B", {})])
            cases = [
                (lambda: g.create_nodes([("A",), ("Person", {"n": 1}, "extra")]), "node", 1),
                (lambda: g.create_nodes(["Person"]), "node", 0),
                (lambda: g.create_nodes([()]), "node", 0),
                (lambda: g.create_edges([(a, "knows")]), "edge", 0),
                (lambda: g.create_edges([(a, "k", b), (a, "k", b, {}, 1)]), "edge", 1),
                (lambda: g.sync_batch(nodes=[("A", {}, None)]), "node", 0),
                (lambda: g.sync_batch(edges=["ab"]), "edge", 0),
                (lambda: g.sync_batch(nodes=[("A",)], linked_edges=[(0, "k")]),
                 "linked edge", 0),
                (lambda: g.sync_batch(rows=[("t", [], "x")]), "rows entry", 0),
            ]
            for call, what, position in cases:
                with self.subTest(what=what, position=position):
                    with self.assertRaises(TypeError) as caught:
                        call()
                    self.assertIn(f"{what} at position {position}", str(caught.exception))
            self.assertEqual(db.stats().nodes, 2)
