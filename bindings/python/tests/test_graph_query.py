"""Graph queries through the Python wrapper: nodes, properties and aggregates with positional and
named parameters, a query inside a transaction seeing its own nodes, the errors of a bad query
and a closed database, and answers that depend neither on the plan nor on comments."""

import unittest

import vuqra

COUNT_PEOPLE = "MATCH (p:Person) RETURN count(*) AS people"


class GraphQueryTest(unittest.TestCase):
    def setUp(self):
        self.db = vuqra.VuqraEngine.in_memory()
        self.ann = self.db.create_node("Person", {"name": "ann", "age": 31})
        bo = self.db.create_node("Person", {"name": "bo", "age": 25})
        oslo = self.db.create_node("City", {"name": "oslo"})
        self.db.create_edge(self.ann, "LIVES_IN", oslo, {})
        self.db.create_edge(bo, "LIVES_IN", oslo, {})

    def tearDown(self):
        self.db.release()

    def test_nodes_properties_aggregates_and_parameters(self):
        result = self.db.graph_query("MATCH (p:Person) WHERE p.name = $name RETURN p",
                                     named={"name": "ann"})
        self.assertIsInstance(result, vuqra.FfiQueryResult)
        self.assertEqual(result.columns, ["p"])
        self.assertEqual(result.rows, [[{"id": self.ann, "label": "Person",
                                         "properties": {"name": "ann", "age": 31}}]])
        self.assertEqual(result.affected, 0)
        grouped = self.db.graph_query(
            "MATCH (p:Person)-[:LIVES_IN]->(c) WHERE p.age > ? RETURN c.name, count(*) AS n", [20])
        self.assertEqual((grouped.columns, grouped.rows), (["c.name", "n"], [["oslo", 2]]))

    def test_bad_text_and_closed_database(self):
        with self.assertRaises(vuqra.InvalidQueryError) as caught:
            self.db.graph_query("MATCH n RETURN n")
        self.assertEqual(caught.exception.message, "expected '(' (at line 1, column 7)")
        self.db.close()
        with self.assertRaises(vuqra.DatabaseClosedError):
            self.db.graph_query("MATCH n RETURN n")

    def test_transaction_sees_its_own_nodes_and_a_failure_aborts_it(self):
        with self.db.begin_transaction() as tx:
            tx.create_node("Person", {"name": "cy"})
            self.assertEqual(tx.graph_query(COUNT_PEOPLE).rows, [[3]])
            self.assertEqual(self.db.graph_query(COUNT_PEOPLE).rows, [[2]])
        self.assertEqual(self.db.graph_query(COUNT_PEOPLE).rows, [[3]])

        tx = self.db.begin_transaction()
        with self.assertRaises(vuqra.InvalidQueryError):
            tx.graph_query("MATCH (p) WHERE p.name = $who RETURN p")
        with self.assertRaises(vuqra.TransactionAbortedError):
            tx.graph_query(COUNT_PEOPLE)
        tx.rollback()


class PlanIndependenceTest(unittest.TestCase):
    """One query has one answer whichever end the search starts from, whether a property index
    answers the lookup, and whatever comments it holds."""

    def setUp(self):
        self.db = vuqra.VuqraEngine.in_memory()

    def tearDown(self):
        self.db.release()

    def test_a_hop_range_lists_its_edges_left_to_right_from_either_end(self):
        one, two, three = (self.db.create_node("N", {}) for _ in range(3))
        first = self.db.create_edge(one, "t", two, {})
        second = self.db.create_edge(two, "t", three, {})
        for where in (f"id(x) = {one}", f"id(y) = {three}"):
            rows = self.db.graph_query(f"MATCH (x)-[r*2]->(y) WHERE {where} RETURN r").rows
            self.assertEqual([[edge["id"] for edge in rows[0][0]]], [[first, second]], where)

    def test_an_index_finds_the_equal_number_of_the_other_kind(self):
        a = self.db.create_node("Q", {})
        int_one = self.db.create_node("P", {"x": 1})
        float_one = self.db.create_node("P", {"x": 1.0})
        for p in (int_one, float_one):
            self.db.create_edge(a, "k", p, {})
        queries = ["MATCH (a)-[:k]->(p:P {x: 1}) RETURN id(p)",
                   f"MATCH (a)-[:k]->(p:P {{x: 1}}) WHERE id(a) = {a} RETURN id(p)"]
        for indexed in (False, True):
            if indexed:
                self.db.create_node_index("P", "x")
            for query in queries:
                for _ in range(2):  # the second read of a state answers from its flat form
                    self.assertEqual(self.db.graph_query(query).rows, [[int_one], [float_one]],
                                     (query, indexed))

    def test_comments_stay_out_of_names_and_order_keys(self):
        for x in (2, 1):
            self.db.create_node("N", {"x": x})
        ordered = self.db.graph_query("MATCH (n) RETURN n.x AS i ORDER BY i // note")
        self.assertEqual((ordered.columns, ordered.rows), (["i"], [[1], [2]]))
        named = self.db.graph_query("MATCH (n) RETURN n.x /* a */ ORDER BY n.x /* b */ DESC")
        self.assertEqual((named.columns, named.rows), (["n.x"], [[2], [1]]))


if __name__ == "__main__":
    unittest.main()
