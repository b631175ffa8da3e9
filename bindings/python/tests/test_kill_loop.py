"""Crash safety through the wrapper: a child process (kill_loop_child.py) commits batches through
the exported entry points, with transactions, compactions and backups in the mix, and is killed
with SIGKILL at a random instant, round after round on one file. After each kill the file must
open, pass the integrity check and hold exactly the batches up to the last acknowledged one, or
one more (committed, but killed before it said so): never a part of a batch, never a rolled-back
row. Every backup file present (the acknowledged ones must be) opens, verifies and holds exactly
the batches before it.

VUQRA_FFI_KILL_ROUNDS sets the number of rounds (8 by default), VUQRA_FFI_KILL_SEED the seed.
"""

import os
import pathlib
import random
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import kill_loop_child as child
import vuqra

DEFAULT_ROUNDS = 8
# The parent waits for up to this many acknowledgements, then up to this long, before the kill.
# The delay spans a few commits of a disk that syncs slowly, so kills land anywhere in a batch,
# not only at its start.
MAX_ACKS_BEFORE_KILL = 12
MAX_KILL_DELAY_SECONDS = 0.1
CHILD = pathlib.Path(__file__).with_name("kill_loop_child.py")


def _env_int(name, default):
    text = os.environ.get(name)
    return int(text) if text else default


class KillLoopTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self._dir.name)
        self.store = self.dir / "store.vuq"
        self.backups = self.dir / "backups"
        self.child_errors = self.dir / "child-stderr.txt"

    def tearDown(self):
        self._dir.cleanup()

    def run_child(self, first_batch, acks_before_kill, kill_delay):
        """One child from `first_batch` on, killed after the given acknowledgements and delay;
        returns its acknowledgement lines."""
        with open(self.child_errors, "w", encoding="utf-8") as errors:
            proc = subprocess.Popen(
                [sys.executable, str(CHILD), str(self.store), str(self.backups),
                 str(first_batch)],
                stdout=subprocess.PIPE, stderr=errors, text=True)
        lines = []
        for _ in range(acks_before_kill):
            line = proc.stdout.readline()
            if not line:
                break
            lines.append(line)
        time.sleep(kill_delay)
        proc.send_signal(signal.SIGKILL)
        lines += proc.stdout.readlines()
        proc.stdout.close()
        returncode = proc.wait()
        self.assertEqual(returncode, -signal.SIGKILL,
                         "the child stopped on its own:\n" + self.child_errors.read_text())
        return [line.split() for line in lines]

    def rows_of(self, db):
        """The table's rows by id, or None when the table does not exist."""
        if db.table_schema(child.TABLE) is None:
            return None
        return {row["id"]: row for row in vuqra.Table(db, child.TABLE).select()}

    def check_store(self, last_acked):
        """Opens the store after a kill and checks it; returns the last batch it holds."""
        with vuqra.open(self.store, **child.OPTIONS) as db:
            db.verify_integrity()
            rows = self.rows_of(db)
            db.close()
        if rows is None:
            self.assertEqual(last_acked, -1, "the table is gone")
            return -1
        for found in (last_acked, last_acked + 1):
            if found >= 0 and child.expected_rows(found) == rows:
                return found
        self.fail(f"the rows are not those after batch {last_acked} or the one after it: "
                  f"{sorted(rows)}")

    def check_backup(self, path, last_batch):
        with vuqra.open(path) as copy:
            report = copy.verify_integrity()
            self.assertLessEqual(report.sstables_checked, 1)
            self.assertEqual(report.wal_records, 0)
            self.assertEqual(self.rows_of(copy), child.expected_rows(last_batch))

    def test_every_acknowledged_batch_survives_and_none_is_torn(self):
        seed = _env_int("VUQRA_FFI_KILL_SEED", random.randrange(2**32))
        rounds = _env_int("VUQRA_FFI_KILL_ROUNDS", DEFAULT_ROUNDS)
        rng = random.Random(seed)
        durable = -1  # the last batch found on reopen; -1: not even the table
        acknowledged_backups = set()
        checked_backups = set()
        kills_in_compaction = 0
        for round_number in range(rounds):
            try:
                acks = self.run_child(durable + 1, rng.randint(0, MAX_ACKS_BEFORE_KILL),
                                      rng.uniform(0, MAX_KILL_DELAY_SECONDS))
                acknowledged_backups |= {int(b) for kind, b in acks if kind == "backup"}
                kills_in_compaction += os.path.exists(f"{self.store}.compact.tmp")
                durable = self.check_store(
                    max([durable] + [int(b) for kind, b in acks if kind == "commit"]))
                published = {int(p.stem) for p in self.backups.glob("*.vuq")}
                self.assertLessEqual(acknowledged_backups, published)
                for b in sorted(published - checked_backups):
                    self.check_backup(child.backup_path(self.backups, b), b)
                    checked_backups.add(b)
            except AssertionError as failure:
                # Later rounds would only repeat the damage: the first fault is the finding.
                self.fail(f"round {round_number} (seed {seed}): {failure}")
        print(f"kill loop through the wrapper: {rounds} rounds (seed {seed}), {durable} batches "
              f"durable, {len(checked_backups)} backups checked "
              f"({len(acknowledged_backups)} acknowledged), "
              f"{kills_in_compaction} kills inside a compaction", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
