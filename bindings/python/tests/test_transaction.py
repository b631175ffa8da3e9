"""The explicit transaction and the maintenance methods through the Python wrapper: the state
table, with blocks, releases, the worker thread and the in-memory maintenance answers."""

import ctypes
import gc
import os
import threading
import time
import unittest

import vuqra
from vuqra import _ffi, _runtime

WORKER_NAME = "vuqra-transacti"  # "vuqra-transaction" cut to the 15 bytes Linux keeps


def threads_named(name):
    count = 0
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm", encoding="utf-8") as comm:
                count += comm.read().rstrip("\n") == name
        except FileNotFoundError:  # the thread ended while we looked
            pass
    return count


def threads_named_settled(name, attempts=10000):
    """The count once joined threads have left /proc, which lags a join by a moment."""
    count = threads_named(name)
    while count and attempts:
        time.sleep(0.001)
        attempts -= 1
        count = threads_named(name)
    return count


def raw_begin(db):
    """begin_transaction through the bare entry point: (code, error bytes, handle)."""
    status = _runtime.CallStatus()
    handle = _ffi._fn_VuqraEngine_begin_transaction(db._clone_handle(), ctypes.byref(status))
    error = _ffi._lib.take_bytes(status.error_buf) if status.code else b""
    return status.code, error, handle


class TransactionStateTest(unittest.TestCase):
    def setUp(self):
        self.db = vuqra.VuqraEngine.in_memory()

    def tearDown(self):
        self.db.release()

    def test_open_then_committed(self):
        tx = self.db.begin_transaction()
        self.assertTrue(tx.is_active())
        with self.assertRaises(vuqra.TransactionInProgressError):
            self.db.begin_transaction()
        code, error, handle = raw_begin(self.db)
        self.assertEqual((code, error, handle), (1, b"\x00\x00\x00\x0d", 0))
        with self.assertRaises(vuqra.TransactionInProgressError):
            self.db.compact()
        with self.assertRaises(vuqra.TransactionInProgressError):
            self.db.close()
        self.assertFalse(self.db.is_closed())
        self.db.verify_integrity()  # reads run beside the transaction
        self.db.stats()

        tx.commit()
        self.assertFalse(tx.is_active())
        with self.assertRaises(vuqra.TransactionClosedError):
            tx.commit()
        tx.rollback()
        tx.rollback()
        self.assertFalse(tx.is_active())
        tx.release()

        self.db.compact()
        self.db.begin_transaction().release()
        self.db.close()

    def test_error_texts(self):
        tx = self.db.begin_transaction()
        with self.assertRaises(vuqra.TransactionInProgressError) as caught:
            self.db.compact()
        self.assertEqual(
            str(caught.exception),
            "A transaction is open on this database; use it, or commit/roll it back first")
        tx.rollback()
        with self.assertRaises(vuqra.TransactionClosedError) as caught:
            tx.commit()
        self.assertEqual(str(caught.exception),
                         "The transaction has already been committed or rolled back")
        tx.release()

    def test_begin_on_a_closed_database_leaves_the_flag_clear(self):
        self.db.close()
        with self.assertRaises(vuqra.DatabaseClosedError):
            self.db.begin_transaction()
        with self.assertRaises(vuqra.DatabaseClosedError):  # not TransactionInProgress
            self.db.compact()

    def test_releasing_an_open_transaction_rolls_it_back(self):
        tx = self.db.begin_transaction()
        tx.release()
        self.assertEqual(threads_named_settled(WORKER_NAME), 0)
        self.db.compact()  # the flag is clear at once
        self.db.begin_transaction().release()

    def test_garbage_collection_of_an_open_transaction_rolls_it_back(self):
        tx = self.db.begin_transaction()
        del tx
        gc.collect()
        self.db.compact()

    def test_releasing_the_database_leaves_the_transaction_working(self):
        tx = self.db.begin_transaction()
        self.db.release()
        self.assertTrue(tx.is_active())
        tx.commit()
        tx.release()

    def test_one_named_worker_thread_while_open(self):
        self.assertEqual(threads_named_settled(WORKER_NAME), 0)
        tx = self.db.begin_transaction()
        self.assertEqual(threads_named(WORKER_NAME), 1)
        tx.commit()
        self.assertEqual(threads_named_settled(WORKER_NAME), 0)
        tx.release()

    def test_threads_race_to_begin(self):
        wins, errors = [], []

        def work():
            try:
                for _ in range(50):
                    try:
                        with self.db.begin_transaction():
                            wins.append(1)
                    except vuqra.TransactionInProgressError:
                        pass
            except Exception as e:  # noqa: BLE001 - collected and reported below
                errors.append(e)

        threads = [threading.Thread(target=work) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertGreater(len(wins), 0)
        self.db.compact()


class TransactionScopeTest(unittest.TestCase):
    def setUp(self):
        self.db = vuqra.VuqraEngine.in_memory()

    def tearDown(self):
        self.db.release()

    def test_with_block_commits_and_is_active_stays_callable(self):
        with self.db.begin_transaction() as tx:
            self.assertTrue(tx.is_active())
        self.assertFalse(tx.is_active())
        self.db.compact()  # committed: no transaction open
        tx.release()

    def test_with_block_rolls_back_on_an_exception_and_lets_it_through(self):
        class Boom(Exception):
            pass

        with self.assertRaises(Boom):
            with self.db.begin_transaction() as tx:
                raise Boom()
        self.assertFalse(tx.is_active())
        self.db.compact()
        tx.release()

    def test_with_block_whose_body_ended_the_transaction_exits_quietly(self):
        for end in ("commit", "rollback"):
            with self.subTest(end=end):
                with self.db.begin_transaction() as tx:
                    getattr(tx, end)()
                self.assertFalse(tx.is_active())
                self.db.compact()

    def test_with_block_whose_body_released_the_transaction_exits_quietly(self):
        with self.db.begin_transaction() as tx:
            tx.release()
        self.db.compact()


class MaintenanceTest(unittest.TestCase):
    def setUp(self):
        self.db = vuqra.VuqraEngine.in_memory()

    def tearDown(self):
        self.db.release()

    def test_in_memory_answers(self):
        self.assertEqual(self.db.stats(), vuqra.FfiDbStats(0, 0, [], None))
        self.assertEqual(self.db.verify_integrity(), vuqra.FfiIntegrityReport(0, 0, 0, 0, 0))
        with self.assertRaises(vuqra.InvalidArgumentError) as caught:
            self.db.backup("/tmp/never-written.vuqra")
        self.assertEqual(caught.exception.message,
                         "backup needs an on-disk database; this one is in memory")
        self.assertFalse(os.path.exists("/tmp/never-written.vuqra"))
        self.db.compact()

    def test_closed_database(self):
        self.db.close()
        for call in (self.db.stats, self.db.verify_integrity, self.db.compact,
                     lambda: self.db.backup("/tmp/never-written.vuqra")):
            with self.subTest(call=call):
                with self.assertRaises(vuqra.DatabaseClosedError):
                    call()


if __name__ == "__main__":
    unittest.main()
