"""The committing child of test_kill_loop: opens the database file through the wrapper and commits
numbered batches from a given one on, forever, with compactions, backups and rolled-back
transactions in between. After each commit (and each backup) it writes an acknowledgement line
to stdout and flushes it; the parent kills it with SIGKILL at a random instant.

Batch b's writes are a function of b alone (see batch_rows and DELETES_EVERY), so the parent can
compute the rows a store holds after batches 1..m. Batch 0 creates the table.

Usage: kill_loop_child.py STORE BACKUP_DIR FIRST_BATCH
"""

import pathlib
import sys

import vuqra

TABLE = "rows"
OPTIONS = {"memtable_flush_bytes": 2048, "compaction_trigger_files": 3, "block_size_bytes": 256}
ROWS_PER_BATCH_ID = 10
ROLLED_BACK_ROW = 9  # id b * 10 + 9: written by a transaction that rolls back, never committed
DELETES_EVERY = 4  # batch b with b % 4 == 0 also deletes the rows of batch b - 3
ROLLBACK_EVERY = 5
COMPACT_EVERY = 9
BACKUP_EVERY = 7
VALUE_BYTES = 60


def batch_rows(b):
    """The rows batch b inserts."""
    count = 1 if b % 4 == 3 else 2 + b % 3
    value = chr(ord("a") + b % 26) * VALUE_BYTES
    return [{"id": b * ROWS_PER_BATCH_ID + i, "batch": b, "val": value} for i in range(count)]


def expected_rows(last_batch):
    """The rows after batches 1..last_batch, by id."""
    rows = {}
    for b in range(1, last_batch + 1):
        for row in batch_rows(b):
            rows[row["id"]] = row
        if b % DELETES_EVERY == 0:
            for row in batch_rows(b - 3):
                rows.pop(row["id"], None)
    return rows


def backup_path(backup_dir, b):
    """Where the backup taken right after batch b goes."""
    return pathlib.Path(backup_dir) / f"{b}.vuq"


def commit_batch(db, table, b):
    """Batch b in one commit: a single insert, one insert_many, or a transaction of several
    statements (inserts one by one, and every fourth batch a delete)."""
    rows = batch_rows(b)
    if b % 4 == 3:
        table.insert(rows[0])
    elif b % 4 == 1:
        table.insert_many(rows)
    else:
        with db.begin_transaction() as tx:
            inside = table.within(tx)
            for row in rows:
                inside.insert(row)
            if b % DELETES_EVERY == 0:
                inside.delete(vuqra.col("batch") == b - 3)


def roll_back_one(db, table, b):
    tx = db.begin_transaction()
    table.within(tx).insert({"id": b * ROWS_PER_BATCH_ID + ROLLED_BACK_ROW, "batch": b,
                             "val": "never"})
    tx.rollback()
    tx.release()


def acknowledge(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main(store, backup_dir, first_batch):
    db = vuqra.open(store, **OPTIONS)
    b = first_batch
    if b == 0:
        db.create_table(vuqra.schema(TABLE, {"id": "Int", "batch": "Int", "val": "Str"}, "id"))
        acknowledge("commit 0")
        b = 1
    table = vuqra.Table(db, TABLE)
    while True:
        if b % ROLLBACK_EVERY == 0:
            roll_back_one(db, table, b)
        commit_batch(db, table, b)
        acknowledge(f"commit {b}")
        if b % COMPACT_EVERY == 0:
            db.compact()
        if b % BACKUP_EVERY == 0:
            db.backup(str(backup_path(backup_dir, b)))
            acknowledge(f"backup {b}")
        b += 1


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
