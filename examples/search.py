#!/usr/bin/env python3
"""Search: full-text and vector search from Python.

It indexes the text column and the embedding column of a small table of notes, then runs a text
query (BM25) and a nearest-neighbour query, each once with a filter.

Run it with the package installed (`pip install ./bindings/python`, see the README), or from
the checkout after `bash tools/quickstart.sh`:
    PYTHONPATH=bindings/python /usr/bin/python3 examples/search.py
"""

from array import array

import vuqra
from vuqra import col

NOTES = [
    {"id": 1, "topic": "food", "text": "Fresh apple pie with cinnamon", "emb": [0.9, 0.1, 0.0]},
    {"id": 2, "topic": "food", "text": "Green apple and pear salad", "emb": [0.8, 0.3, 0.1]},
    {"id": 3, "topic": "sky", "text": "Clear blue sky over the hills", "emb": [0.0, 0.2, 0.9]},
    {"id": 4, "topic": "sky", "text": "Storm clouds and apple-sized hail", "emb": [0.3, 0.1, 0.8]},
]


def show(title: str, hits: list) -> None:
    print(title)
    for score, row in hits:
        print(f"  {score:7.3f}  #{row['id']} {row['text']}")


def main() -> None:
    with vuqra.VuqraEngine.in_memory() as db:
        db.create_table(vuqra.schema(
            "notes", {"id": "Int", "topic": "Str", "text": "Str", "emb": "List"}, "id"))
        notes = vuqra.Table(db, "notes")
        notes.insert_many(NOTES)

        # Both indexes fill themselves from the rows already stored and follow every later write.
        db.create_fulltext_index("notes", "text")
        db.create_vector_index("notes", "emb", vuqra.metric("cosine"))
        print(f"full-text indexes: {db.list_fulltext_indexes('notes')}")
        for info in db.list_vector_indexes("notes"):
            print(f"vector index on {info.column}: m={info.m}, "
                  f"ef_construction={info.ef_construction}, {info.dimensions} dimensions, "
                  f"{info.vectors} vectors")

        # Text: hits are (BM25 score, row), best first; `word*` matches a prefix.
        show("text 'apple':", notes.search_text("text", "apple", 3))
        show("text 'apple' about the sky:",
             notes.search_text("text", "apple", 3, where=col("topic") == "sky"))
        show("text 'cloud* hail', every word:",
             notes.search_text("text", "cloud* hail", 3, match_all=True))

        # Vectors: a list of numbers or any float32 buffer; hits are (similarity, row).
        query = array("f", [0.85, 0.2, 0.05])
        show("nearest to a fruity vector:", notes.search_vector("emb", query, 2, "cosine"))
        show("nearest among the sky notes, by exact scan:",
             notes.search_vector("emb", query, 1, "cosine", where=col("topic") == "sky",
                                 exact=True))


if __name__ == "__main__":
    main()
