"""The database handle through the Python wrapper: lifecycle, handles, with blocks."""

import copy
import gc
import os
import pathlib
import pickle
import subprocess
import sys
import threading
import unittest

import vuqra
import vuqra_probe
from vuqra import _ffi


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


class RefusedHandleTest(unittest.TestCase):
    """A handle that names no live object of the right type is refused with code 2 (an
    InternalError naming the expected type), never followed."""

    NO_ENGINE = "names no live VuqraEngine: it was released, or never handed out"

    def raw_handle(self, obj):
        """A copy of the wrapper's own handle value, as a host could keep one too long."""
        return obj._handle

    def test_made_up_handles(self):
        for handle in (12345, 2**64 - 1, 1 << 32):
            with self.subTest(handle=handle):
                db = vuqra.VuqraEngine._from_handle(handle)
                for call in (db.stats, db.is_closed, db.release):
                    with self.assertRaises(vuqra.InternalError) as caught:
                        call()
                    self.assertEqual(str(caught.exception), f"handle {handle} {self.NO_ENGINE}")

    def test_a_stale_handle_after_its_place_was_reused(self):
        db = vuqra.VuqraEngine.in_memory()
        stale = self.raw_handle(db)
        db.release()
        with vuqra.VuqraEngine.in_memory() as fresh:
            ghost = vuqra.VuqraEngine._from_handle(stale)
            with self.assertRaisesRegex(vuqra.InternalError, self.NO_ENGINE):
                ghost.is_closed()
            self.assertFalse(fresh.is_closed())

    def test_a_double_free(self):
        db = vuqra.VuqraEngine.in_memory()
        ghost = vuqra.VuqraEngine._from_handle(self.raw_handle(db))
        db.release()
        with self.assertRaisesRegex(vuqra.InternalError, self.NO_ENGINE):
            ghost.release()

    def test_the_wrong_type(self):
        with vuqra.VuqraEngine.in_memory() as db:
            tx = db.begin_transaction()
            as_engine = vuqra.VuqraEngine._from_handle(self.raw_handle(tx))
            with self.assertRaisesRegex(vuqra.InternalError,
                                        "names a VuqraTransaction, not a VuqraEngine"):
                as_engine.stats()
            as_tx = _ffi.VuqraTransaction._from_handle(self.raw_handle(db))
            with self.assertRaisesRegex(vuqra.InternalError,
                                        "names a VuqraEngine, not a VuqraTransaction"):
                as_tx.commit()
            self.assertTrue(tx.is_active())  # nothing was taken from either
            tx.commit()
            self.assertFalse(db.is_closed())
            tx.release()

    def test_the_class_is_not_called_with_a_handle(self):
        for args in ((), (12345,)):
            with self.subTest(args=args), self.assertRaises(TypeError) as caught:
                vuqra.VuqraEngine(*args)
            self.assertEqual(str(caught.exception),
                             "VuqraEngine() cannot be called directly: "
                             "call VuqraEngine.in_memory() or VuqraEngine.open(path) or "
                             "VuqraEngine.open_with_options(path, options) or "
                             "VuqraEngine.open_configured(path, options)")
        with self.assertRaisesRegex(TypeError, r"call VuqraEngine\.begin_transaction\(\)"):
            vuqra.VuqraTransaction()


class ArgumentTest(unittest.TestCase):
    def test_paths_accept_str_and_path_like(self):
        with vuqra.VuqraEngine.in_memory() as db:
            for path in ("/tmp/never-written.vuqra", pathlib.Path("/tmp/never-written.vuqra")):
                with self.subTest(path=path), self.assertRaises(vuqra.InvalidArgumentError):
                    db.backup(path)  # reaches the library, which refuses it in memory

    def test_a_wrong_type_names_the_argument(self):
        with vuqra.VuqraEngine.in_memory() as db:
            for value, name in ((7, "int"), (b"/tmp/x", "bytes"), (None, "NoneType")):
                with self.subTest(value=value), self.assertRaises(TypeError) as caught:
                    db.backup(value)
                self.assertEqual(str(caught.exception),
                                 f"backup(dest): expected str or os.PathLike, got {name}")
            self.assertFalse(db.is_closed())  # no reference was lost on the way

    def test_a_value_that_cannot_be_encoded_names_the_argument(self):
        with vuqra_probe.Probe.create() as probe:
            cases = (([object()], TypeError, "cannot convert object to a database value"),
                     (["\ud800"], ValueError, "'utf-8' codec can't encode"),
                     ([2**64], OverflowError, "does not fit i64"))
            for positional, kind, text in cases:
                with self.subTest(positional=positional), self.assertRaises(kind) as caught:
                    probe.echo_values("q", positional)
                self.assertTrue(str(caught.exception).startswith("echo_values(positional): "))
                self.assertIn(text, str(caught.exception))


class LoadingTest(unittest.TestCase):
    def test_a_missing_library_is_a_load_error(self):
        env = dict(os.environ, VUQRA_LIB="/nonexistent/libvuqra_ffi.so")
        code = ("try:\n"
                "    import vuqra\n"
                "except ImportError as e:\n"
                "    print(type(e).__name__, e, sep='|')\n")
        run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                             text=True, check=False)
        kind, _, text = run.stdout.strip().partition("|")
        self.assertEqual(kind, "LibraryLoadError", run.stdout + run.stderr)
        self.assertTrue(text.startswith("cannot load /nonexistent/libvuqra_ffi.so "
                                        "(VUQRA_LIB=/nonexistent/libvuqra_ffi.so"), text)


if __name__ == "__main__":
    unittest.main()
