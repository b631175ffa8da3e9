"""Graph queries through the Python wrapper: nodes, properties and aggregates with positional and
named parameters, a query inside a transaction seeing its own nodes, and the errors of a bad query
and a closed database."""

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


if __name__ == "__main__":
    unittest.main()
