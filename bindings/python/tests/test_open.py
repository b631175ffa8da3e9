"""Database files through the Python wrapper: vuqra.open, its options, reopening, the file lock."""

import os
import pathlib
import tempfile
import unittest

import vuqra


def _people(db):
    db.create_table(vuqra.schema("people", {"id": "Int", "name": "Str"}, "id"))
    return vuqra.Table(db, "people")


class OpenTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self._dir.name)

    def tearDown(self):
        self._dir.cleanup()

    def test_str_and_pathlib_paths_reopen_and_find_rows(self):
        for path in (str(self.dir / "a" / "str.vuq"), self.dir / "b" / "path.vuq"):
            with self.subTest(path=type(path).__name__):
                with vuqra.open(path) as db:
                    _people(db).insert({"id": 1, "name": "Ann"})
                    db.close()
                self.assertTrue(os.path.exists(path))
                with vuqra.open(path) as db:
                    self.assertEqual(vuqra.Table(db, "people").get(1)["name"], "Ann")

    def test_options_are_accepted_and_raised_to_their_minimums(self):
        path = self.dir / "tuned.vuq"
        with vuqra.open(path, memtable_flush_bytes=0, compaction_trigger_files=0,
                        block_size_bytes=10, compression=False) as db:
            people = _people(db)
            for i in range(20):
                people.insert({"id": i, "name": f"n{i}"})
            db.compact()
            self.assertEqual(people.count(), 20)

    def test_an_unknown_option_is_refused(self):
        with self.assertRaises(TypeError):
            vuqra.open(self.dir / "x.vuq", flush=1)

    def test_a_second_open_is_locked_out_until_close(self):
        path = self.dir / "locked.vuq"
        with vuqra.open(path) as first:
            with self.assertRaises(vuqra.VuqraError) as caught:
                vuqra.open(path)
            self.assertIsInstance(caught.exception, vuqra.DatabaseLockedError)
            first.close()
            with vuqra.open(path):
                pass

    def test_a_link_leads_every_open_and_compaction_to_the_one_store_file(self):
        real = self.dir / "real.vuq"
        link = self.dir / "link.vuq"
        link.symlink_to("real.vuq")
        with vuqra.open(link) as db:
            people = _people(db)
            for i in range(3):
                people.insert({"id": i, "name": f"n{i}"})
                db.compact()
                for other in (real, link):
                    with self.subTest(compactions=i + 1, path=other.name):
                        with self.assertRaises(vuqra.DatabaseLockedError):
                            vuqra.open(other)
            db.close()
        self.assertTrue(link.is_symlink())
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["link.vuq", "real.vuq"])
        with vuqra.open(real) as db:
            self.assertEqual(vuqra.Table(db, "people").count(), 3)

    def test_a_store_file_with_a_second_hard_link_is_refused_unchanged(self):
        first = self.dir / "first.vuq"
        second = self.dir / "second.vuq"
        with vuqra.open(first) as db:
            _people(db).insert({"id": 1, "name": "Ann"})
            db.close()
        os.link(first, second)
        before = first.read_bytes()
        for name in (first, second):
            with self.subTest(path=name.name):
                with self.assertRaises(vuqra.BackendError) as caught:
                    vuqra.open(name)
                self.assertIn("has 2 hard links", str(caught.exception))
                self.assertEqual(first.read_bytes(), before)
        second.unlink()
        with vuqra.open(first) as db:
            self.assertEqual(vuqra.Table(db, "people").get(1)["name"], "Ann")

    def test_a_hard_link_made_while_open_fails_the_compaction_and_parts_nothing(self):
        first = self.dir / "first.vuq"
        second = self.dir / "second.vuq"
        with vuqra.open(first) as db:
            people = _people(db)
            people.insert({"id": 1, "name": "Ann"})
            os.link(first, second)
            with self.assertRaises(vuqra.BackendError) as compacting:
                db.compact()
            people.insert({"id": 2, "name": "Bo"})  # the log still takes commits
            self.assertEqual(people.count(), 2)
            db.close()
        self.assertTrue(first.samefile(second))
        with self.assertRaises(vuqra.BackendError) as opening:
            vuqra.open(first)
        self.assertEqual(str(compacting.exception), str(opening.exception))
        second.unlink()
        with vuqra.open(first) as db:
            self.assertEqual(vuqra.Table(db, "people").count(), 2)

    def test_a_path_that_is_not_a_path_is_refused(self):
        with self.assertRaises(TypeError):
            vuqra.open(42)

    def test_a_path_with_a_nul_byte_opens_nothing(self):
        with self.assertRaises(vuqra.InvalidArgumentError):
            vuqra.open(str(self.dir / "db") + "\0.vuq")
        self.assertEqual(list(self.dir.iterdir()), [])

    def test_an_unusable_path_raises(self):
        blocker = self.dir / "file"
        blocker.write_text("not a directory")
        with self.assertRaises(vuqra.VuqraError):
            vuqra.open(blocker / "db.vuq")


if __name__ == "__main__":
    unittest.main()
