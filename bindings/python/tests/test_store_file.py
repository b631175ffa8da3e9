"""A database file through the Python wrapper: its statistics and integrity report, one log frame
per commit, damage that the checks and reads report, backups beside an open transaction, and the
file lock across handles and processes."""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

import store_layout
import vuqra

FRESH_STORE_BYTES = 152
# One sorted table per commit, never compacted, blocks stored as written.
FLUSH_EACH = {"memtable_flush_bytes": 0, "compaction_trigger_files": 1000, "compression": False}


def _items(schema_owner):
    schema_owner.create_table(vuqra.schema("items", {"id": "Int", "name": "Str"}, "id"))
    return vuqra.Table(schema_owner, "items")


class _ScratchStore(unittest.TestCase):
    """A scratch directory per test and the store path in it."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self._dir.name)
        self.path = self.dir / "store.vuq"

    def tearDown(self):
        self._dir.cleanup()


class StoreFileTest(_ScratchStore):
    def bytes_of(self, path=None):
        return (path or self.path).read_bytes()

    def test_a_fresh_store_is_header_and_manifest_only(self):
        with vuqra.open(self.path) as db:
            self.assertEqual(db.stats(), vuqra.FfiDbStats(
                0, 0, [], vuqra.FfiStorageStats(FRESH_STORE_BYTES, 0, 0, 0, 0, 0, 0, 0, 0)))
            self.assertEqual(db.verify_integrity(), vuqra.FfiIntegrityReport(0, 0, 0, 0, 0))
            self.assertEqual(os.path.getsize(self.path), FRESH_STORE_BYTES)

    def test_each_commit_with_writes_appends_one_frame_and_reads_append_nothing(self):
        with vuqra.open(self.path) as db:
            before = db.stats().storage
            items = _items(db)
            writes = [lambda: None,  # the table was created above
                      lambda: items.insert({"id": 1, "name": "a"}),
                      lambda: items.insert_many([{"id": 2, "name": "b"}, {"id": 3, "name": "c"}]),
                      lambda: items.delete(vuqra.col("id") == 2)]
            for frames, write in enumerate(writes, start=1):
                with self.subTest(frame=frames):
                    write()
                    after = db.stats().storage
                    grown = after.file_bytes - before.file_bytes
                    payload = store_layout.frame_payload_len(self.bytes_of(), before.file_bytes)
                    self.assertEqual(grown, store_layout.FRAME_HEADER_BYTES + payload)
                    self.assertEqual(after.wal_bytes - before.wal_bytes, grown)
                    self.assertEqual(os.path.getsize(self.path), after.file_bytes)
                    self.assertEqual(db.verify_integrity().wal_records, frames)
                    before = after

            def read_only_transaction():
                with db.begin_transaction() as tx:
                    items.within(tx).get(1)

            def failed_insert():
                with self.assertRaises(vuqra.DuplicateKeyError):
                    items.insert({"id": 1, "name": "again"})

            reads = {"get": lambda: items.get(1), "select": items.select, "count": items.count,
                     "stats": db.stats, "verify_integrity": db.verify_integrity,
                     "read-only transaction": read_only_transaction,
                     "failed insert": failed_insert}
            for name, read in reads.items():
                with self.subTest(read=name):
                    read()
                    self.assertEqual(db.stats().storage.file_bytes, before.file_bytes)
            self.assertEqual(db.verify_integrity().wal_records, len(writes))

    def _table_and_row_in_generations_1_and_2(self):
        with vuqra.open(self.path, **FLUSH_EACH) as db:
            _items(db).insert({"id": 1, "name": "a"})
            self.assertEqual(db.stats().storage.sstable_count, 2)
            db.close()
        return store_layout.table(self.bytes_of(), 2)

    def test_a_damaged_block_is_reported_by_checks_and_reads_but_the_store_opens(self):
        generation_2 = self._table_and_row_in_generations_1_and_2()
        store_layout.flip_byte(self.path, generation_2.offset + 10)
        expected = "sstable generation 2 block 0: checksum mismatch"
        with vuqra.open(self.path, **FLUSH_EACH) as db:
            with self.assertRaises(vuqra.CorruptionError) as check:
                db.verify_integrity()
            self.assertEqual(check.exception.message, expected)
            with self.assertRaises(vuqra.CorruptionError) as read:
                db.get_row("items", 1)
            self.assertEqual(read.exception.message, expected)

    def test_a_damaged_bloom_or_index_record_fails_the_open(self):
        generation_2 = self._table_and_row_in_generations_1_and_2()
        store_layout.flip_byte(self.path, store_layout.bloom_offset(self.bytes_of(), generation_2))
        with self.assertRaises(vuqra.CorruptionError) as opened:
            vuqra.open(self.path, **FLUSH_EACH)
        self.assertEqual(opened.exception.message,
                         "sstable generation 2: bloom/index checksum mismatch")

    def test_bytes_appended_by_another_writer_are_trailing_log_bytes(self):
        with vuqra.open(self.path) as db:
            _items(db).insert({"id": 1, "name": "a"})
            with open(self.path, "ab") as other:
                other.write(b"\x07" * 11)
            with self.assertRaises(vuqra.CorruptionError) as check:
                db.verify_integrity()
            self.assertEqual(check.exception.message,
                             "write-ahead log has 11 trailing bytes that are not a valid frame")

    def test_a_backup_beside_an_open_transaction_holds_the_committed_rows_in_one_table(self):
        backup = self.dir / "copies" / "backup.vuq"  # its directory is created
        with vuqra.open(self.path) as db:
            items = _items(db)
            items.insert_many([{"id": i, "name": f"n{i}"} for i in (1, 2, 3)])
            items.delete(vuqra.col("id") == 3)  # a tombstone the backup leaves out
            with db.begin_transaction() as tx:
                pending = items.within(tx)
                pending.insert({"id": 4, "name": "pending"})
                pending.delete(vuqra.col("id") == 1)
                db.backup(backup)
            self.assertEqual(items.count(), 2)  # the transaction committed after the backup

        data = self.bytes_of(backup)
        head = store_layout.current_slot(data)
        self.assertEqual((head.index, head.seq), (0, 1))
        self.assertIsNone(store_layout.slot(data, 1))
        layout = store_layout.manifest(data)
        self.assertEqual(layout.next_sstable_id, 2)
        self.assertEqual([(t.generation, t.offset) for t in layout.tables],
                         [(1, store_layout.HEADER_BYTES)])
        self.assertEqual(layout.wal_region_start, len(data))

        with vuqra.open(backup) as copy:
            self.assertEqual(vuqra.Table(copy, "items").select(),
                             [{"id": 1, "name": "n1"}, {"id": 2, "name": "n2"}])
            report = copy.verify_integrity()
            self.assertEqual((report.sstables_checked, report.wal_records), (1, 0))
            storage = copy.stats().storage
            self.assertEqual((storage.sstable_count, storage.memtable_entries, storage.wal_bytes,
                              storage.reclaimable_bytes), (1, 0, 0, 0))

    def test_a_backup_never_replaces_an_existing_file(self):
        target = self.dir / "taken.vuq"
        target.write_bytes(b"someone else's")
        with vuqra.open(self.path) as db:
            with self.assertRaises(vuqra.BackendError) as refused:
                db.backup(target)
            self.assertEqual(refused.exception.message,
                             f"backup target '{target}' already exists")
        self.assertEqual(target.read_bytes(), b"someone else's")

    def test_a_second_open_in_this_process_or_another_is_locked_out(self):
        with vuqra.open(self.path) as db:
            with self.assertRaises(vuqra.DatabaseLockedError):
                vuqra.open(self.path)
            other = subprocess.run(
                [sys.executable, "-c",
                 "import sys, vuqra\n"
                 "try:\n"
                 "    vuqra.open(sys.argv[1])\n"
                 "except vuqra.VuqraError as e:\n"
                 "    print(type(e).__name__, e.path)\n",
                 str(self.path)],
                capture_output=True, text=True, timeout=60, check=True)
            self.assertEqual(other.stdout, f"DatabaseLockedError {self.path}\n")
            db.close()
        with vuqra.open(self.path):  # released by close
            pass


class RecoverTest(_ScratchStore):
    """A file whose log the open refuses, and the way past it: recover=True keeps the commits in
    front of the damage and copies the log from there into a side file before cutting it."""

    def side_files(self):
        return sorted(p.name for p in self.dir.iterdir() if ".cut-" in p.name)

    def _frames_of_four_commits(self):
        """The table and three rows, one commit each; the start of each commit's frame."""
        with vuqra.open(self.path) as db:
            items = _items(db)
            for i in (1, 2, 3):
                items.insert({"id": i, "name": f"n{i}"})
            db.close()
        data = self.path.read_bytes()
        starts = [FRESH_STORE_BYTES]
        while True:
            end = starts[-1] + store_layout.FRAME_HEADER_BYTES + store_layout.frame_payload_len(
                data, starts[-1])
            if end == len(data):
                return data, starts
            starts.append(end)

    def test_a_refused_open_names_recover_which_keeps_the_commits_before_the_damage(self):
        data, starts = self._frames_of_four_commits()
        # The second row's frame damaged, then a crash's torn tail behind the third's.
        damaged = bytearray(data + data[starts[3]:starts[3] + 20])
        damaged[starts[2] + store_layout.FRAME_HEADER_BYTES + 12] ^= 0x5A
        damaged = bytes(damaged)
        self.path.write_bytes(damaged)
        with self.assertRaises(vuqra.CorruptionError) as refused:
            vuqra.open(self.path)
        self.assertIn("vuqra.open(path, recover=True)", refused.exception.message)
        self.assertEqual(self.path.read_bytes(), damaged)
        self.assertEqual(self.side_files(), [])

        with vuqra.open(self.path, recover=True) as db:
            self.assertEqual(vuqra.Table(db, "items").select(), [{"id": 1, "name": "n1"}])
            db.close()
        self.assertEqual(self.path.read_bytes(), damaged[:starts[2]])
        self.assertEqual(self.side_files(), ["store.vuq.cut-1"])
        self.assertEqual((self.dir / "store.vuq.cut-1").read_bytes(), damaged[starts[2]:])

        # The same damage again: a new side file, the first one kept as it was.
        self.path.write_bytes(damaged)
        with vuqra.open(self.path, recover=True, compression=False) as db:
            self.assertEqual(vuqra.Table(db, "items").count(), 1)
            db.close()
        self.assertEqual(self.side_files(), ["store.vuq.cut-1", "store.vuq.cut-2"])
        self.assertEqual((self.dir / "store.vuq.cut-1").read_bytes(), damaged[starts[2]:])
        self.assertEqual((self.dir / "store.vuq.cut-2").read_bytes(), damaged[starts[2]:])

    def test_through_a_link_the_hint_names_the_side_file_beside_the_real_file(self):
        data, starts = self._frames_of_four_commits()
        damaged = bytearray(data)
        damaged[starts[2] + store_layout.FRAME_HEADER_BYTES + 12] ^= 0x5A
        self.path.write_bytes(damaged)
        links = self.dir / "links"
        links.mkdir()
        link = links / "link.vuq"
        link.symlink_to(self.path)
        real = os.path.realpath(self.path)
        with self.assertRaises(vuqra.CorruptionError) as refused:
            vuqra.open(link)
        self.assertTrue(refused.exception.message.endswith(
            f"in a new file beside the store file, '{real}.cut-<n>'"), refused.exception.message)

        with vuqra.open(link, recover=True) as db:
            db.close()
        self.assertTrue(os.path.exists(f"{real}.cut-1"))
        self.assertEqual(self.side_files(), ["store.vuq.cut-1"])
        self.assertEqual(sorted(p.name for p in links.iterdir()), ["link.vuq"])

    def test_recover_on_a_sound_file_changes_nothing(self):
        data, _ = self._frames_of_four_commits()
        for options in ({}, {"memtable_flush_bytes": 1 << 20}):
            with self.subTest(options=options):
                with vuqra.open(self.path, recover=True, **options) as db:
                    self.assertEqual(vuqra.Table(db, "items").count(), 3)
                    db.close()
                self.assertEqual(self.path.read_bytes(), data)
                self.assertEqual(self.side_files(), [])


if __name__ == "__main__":
    unittest.main()
