"""The database handle through the Python wrapper: lifecycle, handles, with blocks."""

import copy
import gc
import pickle
import threading
import unittest

import vuqra
import vuqra_probe


class EngineTest(unittest.TestCase):
    def test_in_memory_starts_open(self):
        with vuqra.VuqraEngine.in_memory() as db:
            self.assertFalse(db.is_closed())

    def test_close_twice_then_closed(self):
        db = vuqra.VuqraEngine.in_memory()
        db.close()
        db.close()
        self.assertTrue(db.is_closed())
        db.release()

    def test_every_call_clones_so_the_object_survives_many_calls(self):
        db = vuqra.VuqraEngine.in_memory()
        for _ in range(1000):
            self.assertFalse(db.is_closed())
        db.release()

    def test_with_block_releases_the_handle(self):
        with vuqra.VuqraEngine.in_memory() as db:
            pass
        with self.assertRaises(vuqra.ReleasedError):
            db.is_closed()

    def test_release_twice_is_harmless(self):
        db = vuqra.VuqraEngine.in_memory()
        db.release()
        db.release()

    def test_garbage_collection_frees_the_handle(self):
        db = vuqra.VuqraEngine.in_memory()
        del db
        gc.collect()

    def test_a_copy_holds_its_own_reference(self):
        probe = vuqra_probe.Probe.create()
        live = probe.live_probes()
        other = copy.copy(probe)
        probe.release()
        self.assertEqual(other.live_probes(), live)  # still alive: the copy cloned the handle
        other.release()
        with vuqra_probe.Probe.create() as witness:
            self.assertEqual(witness.live_probes(), live)  # the copied object is gone now

    def test_deep_copies_and_pickles_are_refused(self):
        with vuqra.VuqraEngine.in_memory() as db:
            for attempt in (copy.deepcopy, pickle.dumps):
                with self.subTest(attempt=attempt.__name__), self.assertRaises(TypeError):
                    attempt(db)
            self.assertFalse(db.is_closed())

    def test_threads_share_one_engine(self):
        db = vuqra.VuqraEngine.in_memory()
        errors = []

        def work():
            try:
                for _ in range(200):
                    db.is_closed()
            except Exception as e:  # noqa: BLE001 - collected and reported below
                errors.append(e)

        threads = [threading.Thread(target=work) for _ in range(8)]
        for t in threads:
            t.start()
        db.close()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertTrue(db.is_closed())
        db.release()


if __name__ == "__main__":
    unittest.main()
