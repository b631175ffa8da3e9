#!/usr/bin/env python3
"""Graph: a typed graph, its table rows and their text index, written in one call.

It ingests authors, papers and a topic as graph nodes, the edges between them and one table row
per paper (whose abstract is full-text indexed) in a single sync_batch: the graph, the table and
the index change together or not at all. Then it walks the graph, finds a path and searches the
text, and shows a failing batch leaving nothing behind.

Run it with the package installed (`pip install ./bindings/python`, see the README), or from
the checkout after `bash tools/quickstart.sh`:
    PYTHONPATH=bindings/python /usr/bin/python3 examples/graph.py
"""

import vuqra
from vuqra import Direction

AUTHORS = ["Ann", "Bob"]
PAPERS = [
    (1, "Walking graphs", "Breadth-first traversal of large property graphs on disk."),
    (2, "Ranking text", "BM25 ranking for full-text search in an embedded store."),
    (3, "Graphs meet text", "Joining graph traversal with full-text search in one query."),
]


def main() -> None:
    with vuqra.VuqraEngine.in_memory() as db:
        db.create_table(vuqra.schema(
            "papers", {"id": "Int", "title": "Str", "abstract": "Str"}, "id"))
        db.create_fulltext_index("papers", "abstract")
        g = vuqra.Graph(db)

        # Node positions in the batch: authors first, then papers, then the topic.
        nodes = [("Author", {"name": name}) for name in AUTHORS]
        nodes += [("Paper", {"paper_id": pid, "title": title}) for pid, title, _ in PAPERS]
        nodes.append(("Topic", {"name": "search"}))
        ann, bob, p1, p2, p3, topic = range(len(nodes))
        result = g.sync_batch(
            nodes=nodes,
            linked_edges=[(ann, "wrote", p1), (bob, "wrote", p2), (ann, "wrote", p3),
                          (bob, "wrote", p3), (p3, "cites", p1, {"weight": 2.0}),
                          (p3, "cites", p2, {"weight": 1.0}), (p2, "about", topic),
                          (p3, "about", topic)],
            rows={"papers": [{"id": pid, "title": title, "abstract": text}
                             for pid, title, text in PAPERS]})
        ids = result.node_ids
        print(f"nodes {ids}, edges {result.edge_ids}, paper rows {result.row_pks[0]}")

        # Walk: everything Bob reaches in two hops.
        name = {ids[i]: label for i, label in enumerate(AUTHORS)}
        name.update({ids[p1 + k]: title for k, (_, title, _) in enumerate(PAPERS)})
        name[ids[topic]] = "topic 'search'"
        for hit in g.traverse(ids[bob], Direction.OUT, max_depth=2):
            print(f"  depth {hit.depth}: {name[hit.node_id]}")

        # A path from Ann to the topic, edges followed either way.
        path = g.shortest_path(ids[ann], ids[topic], Direction.BOTH)
        print("path Ann -> topic:", " -> ".join(name[n] for n in path))

        # Text search over the rows, back to the graph: who wrote each paper found.
        for score, row in vuqra.Table(db, "papers").search_text("abstract", "graph* text", 3):
            (paper,) = db.find_nodes("Paper", "paper_id", row["id"])
            authors = [name[n.node_id] for n in g.neighbors(paper, Direction.IN, "wrote")]
            print(f"  {score:6.3f}  {row['title']} by {', '.join(authors)}")

        # A failing batch: its node, its rows and their index entries are all discarded.
        try:
            g.sync_batch(nodes=[("Paper", {"paper_id": 4})],
                         linked_edges=[(0, "cites", 5)],
                         rows={"papers": [{"id": 4, "title": "Lost",
                                           "abstract": "vanished words"}]})
        except vuqra.EncodingError as error:
            print(f"refused: {error}")
        print(f"papers {db.count_nodes('Paper')} nodes, "
              f"{vuqra.Table(db, 'papers').count()} rows, "
              f"{len(vuqra.Table(db, 'papers').search_text('abstract', 'vanished', 1))} text hits")


if __name__ == "__main__":
    main()
