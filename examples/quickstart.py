#!/usr/bin/env python3
"""Quickstart: a first Vuqra program from Python.

It opens a database file, creates a table with an index, inserts rows, selects with a filter and
an order, aggregates, updates and deletes inside a transaction, and rolls one back; then it
reopens the file and finds the committed rows again.

Run it with `bash tools/quickstart.sh`, which builds the library and points the wrapper at it.
"""

import pathlib
import tempfile

import vuqra
from vuqra import col


def main() -> None:
    with tempfile.TemporaryDirectory() as scratch:
        path = pathlib.Path(scratch) / "quickstart.vuq"
        first_run(path)
        reopen(path)


def first_run(path: pathlib.Path) -> None:
    # A database file, created when missing (vuqra.VuqraEngine.in_memory() keeps one in memory).
    # `with` releases the handle at the end of the block, which closes the file.
    with vuqra.open(path) as db:
        # A table: an Int primary key generated on insert, a UNIQUE email, an index on age.
        db.create_table(vuqra.schema(
            "users",
            [
                vuqra.column("id", "Int", nullable=False),
                vuqra.column("name", "Str", nullable=False),
                vuqra.column("email", "Str", unique=True),
                vuqra.column("age", "Int"),
            ],
            primary_key="id",
            auto_increment=True,
            indexes=["age"],
        ))
        users = vuqra.Table(db, "users")

        # Rows are dicts; the generated keys come back in row order.
        ids = users.insert_many([
            {"name": "Ann", "email": "ann@example.com", "age": 31},
            {"name": "Bob", "email": "bob@example.com", "age": 25},
            {"name": "Cyd", "email": None, "age": 44},
            {"name": "Dee", "email": "dee@example.com", "age": 38},
        ])
        print(f"inserted ids {ids}")

        # Filters are expressions over columns: comparisons, &, |, ~, is_null, like, in_.
        over_30 = users.select(where=(col("age") > 30) & ~col("email").is_null(),
                               order_by="-age")
        print("over 30 with an email, oldest first:")
        for row in over_30:
            print(f"  {row}")
        either = users.select(where=col("name").like("%e%") | (col("age") == 25))
        print(f"names like '%e%' or aged 25: {[r['name'] for r in either]}")

        # Aggregates: one row without group_by.
        count, oldest, mean = users.aggregate(vuqra.agg("count"), vuqra.agg("max", "age"),
                                              vuqra.agg("avg", "age"))[0]
        print(f"{count} users, oldest {oldest}, mean age {mean}")

        # A transaction: its writes are seen inside it and published together by commit.
        with db.begin_transaction() as tx:
            inside = users.within(tx)
            inside.update({"age": 32}, where=col("name") == "Ann")
            inside.delete(where=col("email").is_null())
            print(f"inside the transaction: {inside.count()} users; "
                  f"outside, until commit: {users.count()}")
        print(f"after commit: {users.count()} users, Ann is {users.get(ids[0])['age']}")

        # A rolled-back transaction leaves nothing behind.
        tx = db.begin_transaction()
        users.within(tx).delete()
        tx.rollback()
        print(f"after a rolled-back delete of everyone: {users.count()} users")

        # Errors are exceptions carrying their fields, one class per error variant.
        try:
            users.insert({"name": "Eve", "email": "ann@example.com"})
        except vuqra.VuqraError as e:
            print(f"errors look like this: {type(e).__name__}: {e}")


def reopen(path: pathlib.Path) -> None:
    # Every commit is on disk before it returns: reopening finds the rows.
    with vuqra.open(path) as db:
        users = vuqra.Table(db, "users")
        names = [row["name"] for row in users.select(order_by="name")]
        print(f"reopened {path.name}: {names}")
        if names != ["Ann", "Bob", "Dee"]:
            raise SystemExit(f"expected the committed rows after reopening, found {names}")


if __name__ == "__main__":
    main()
