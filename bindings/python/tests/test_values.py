"""Natural value conversion, argument defaults and errors, through the test probe library (its
methods echo their arguments through the real lifting and lowering)."""

import copy
import datetime
import math
import pickle
import unittest
import uuid

import vuqra
import vuqra_probe

UTC = datetime.timezone.utc


class ValuesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.probe = vuqra_probe.Probe.create()

    @classmethod
    def tearDownClass(cls):
        cls.probe.release()

    def echo(self, value):
        result = self.probe.echo_values("q", [value])
        return result.rows[0][0]

    def test_natural_values_round_trip(self):
        cases = [
            None, True, False, 0, -1, 2**63 - 1, -(2**63), 1.5, -0.0, "", "héllo ✓", b"",
            b"\x00\xff", uuid.UUID("00010203-0405-0607-0809-0a0b0c0d0e0f"),
            datetime.datetime(2024, 2, 29, 12, 30, 1, 123456, tzinfo=UTC),
            [], [1, "a", None], {}, {"b": 1, "a": [True, {"x": b"y"}]},
        ]
        for value in cases:
            with self.subTest(value=value):
                got = self.echo(value)
                self.assertEqual(got, value)
                self.assertIs(type(got), type(value))

    def test_tuples_become_lists(self):
        self.assertEqual(self.echo((1, 2)), [1, 2])

    def test_floats_keep_their_bits(self):
        self.assertTrue(math.isnan(self.echo(float("nan"))))
        self.assertEqual(self.echo(float("-inf")), float("-inf"))
        self.assertEqual(math.copysign(1, self.echo(-0.0)), -1)

    def test_aware_datetimes_convert_to_utc(self):
        plus_two = datetime.timezone(datetime.timedelta(hours=2))
        got = self.echo(datetime.datetime(2024, 1, 1, 2, 0, tzinfo=plus_two))
        self.assertEqual(got, datetime.datetime(2024, 1, 1, tzinfo=UTC))
        self.assertEqual(got.tzinfo, UTC)

    def test_naive_datetimes_are_refused(self):
        with self.assertRaises(ValueError):
            self.echo(datetime.datetime(2024, 1, 1))

    def test_explicit_wrappers(self):
        self.assertIs(type(self.echo(vuqra.Int(True))), int)
        self.assertEqual(self.echo(vuqra.Int(True)), 1)
        self.assertEqual(self.echo(vuqra.Timestamp(0)), datetime.datetime(1970, 1, 1, tzinfo=UTC))
        far = vuqra.Timestamp(2**62)  # beyond what datetime holds: stays a Timestamp
        self.assertEqual(self.echo(far), far)
        self.assertEqual(vuqra.Timestamp.from_datetime(
            datetime.datetime(1970, 1, 1, 0, 0, 1, tzinfo=UTC)).micros, 1_000_000)

    def test_values_python_cannot_send(self):
        for bad in [2**63, object(), {1: "x"}, {1.5}]:
            with self.subTest(bad=bad), self.assertRaises((TypeError, OverflowError)):
                self.echo(bad)

    def test_over_deep_values_are_refused_before_sending(self):
        value = None
        for _ in range(128):
            value = [value]
        with self.assertRaises(ValueError):
            self.echo(value)
        self.assertEqual(self.echo(value[0]), value[0])

    def test_defaults_positional_empty_named_absent(self):
        result = self.probe.echo_values("q")
        self.assertEqual(result.columns, ["q"])
        self.assertEqual(result.rows, [[], []])
        self.assertEqual(result.affected, 0)

    def test_named_absent_and_empty_give_the_same_params(self):
        absent = self.probe.echo_values("q", named=None)
        empty = self.probe.echo_values("q", named={})
        self.assertEqual(absent.rows, empty.rows)
        self.assertEqual(absent.columns, empty.columns)

    def test_named_map_keys_come_back_in_byte_order(self):
        result = self.probe.echo_values("q", [1], {"b": 2, "a": 1})
        self.assertEqual(result.columns, ["q", "a", "b"])
        self.assertEqual(result.rows, [[1], [1, 2]])
        self.assertEqual(result.affected, 1)

    def test_a_thousand_rows_of_values(self):
        values = [{"id": i, "name": f"row {i}", "tags": ["x", i]} for i in range(1000)]
        self.assertEqual(self.probe.echo_values("q", values).rows[0], values)

    def test_top_level_text_round_trips(self):
        for text in ["", "abc", "ünïcödé ✓ 𝄞"]:
            self.assertEqual(self.probe.echo_text(text), text)

    def test_bool_arguments(self):
        self.assertFalse(self.probe.echo_flag(True))
        with self.assertRaises(TypeError):
            self.probe.echo_flag(1)

    def test_record_defaults(self):
        options = vuqra.FfiLsmOptions(memtable_flush_bytes=1, compaction_trigger_files=0)
        self.assertIsNone(options.block_size_bytes)
        self.assertIsNone(options.compression)
        used = self.probe.echo_options(options)
        self.assertEqual(used, vuqra.FfiLsmOptions(1, 2, 4096, True))
        self.assertEqual(self.probe.echo_options(vuqra.FfiLsmOptions(0, 1, 10, False)),
                         vuqra.FfiLsmOptions(0, 2, 64, False))


class ErrorsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.probe = vuqra_probe.Probe.create()

    @classmethod
    def tearDownClass(cls):
        cls.probe.release()

    def test_every_variant_maps_to_its_class_with_fields_and_text(self):
        cases = [
            (1, vuqra.BackendError, {"message": "a"}, "Storage backend error: a"),
            (2, vuqra.TableNotFoundError, {"table": "a"}, "Table not found: a"),
            (3, vuqra.NotFoundError, {}, "Entity or key not found"),
            (4, vuqra.EncodingError, {"message": "a"}, "Encoding/decoding error: a"),
            (5, vuqra.ReservedTableNameError, {"table": "a"}, "Reserved table name 'a'"),
            (6, vuqra.DatabaseLockedError, {"path": "a"},
             "Database 'a' is already open by another handle or process"),
            (7, vuqra.DuplicateKeyError, {"table": "a", "key": "b"},
             "Duplicate primary key b in table 'a'"),
            (8, vuqra.SchemaMismatchError, {"table": "a", "message": "b"},
             "Schema mismatch in table 'a': b"),
            (9, vuqra.ConstraintViolationError, {"table": "a", "message": "b"},
             "Constraint violation in table 'a': b"),
            (10, vuqra.CorruptionError, {"message": "a"}, "Data corruption detected: a"),
            (11, vuqra.InvalidQueryError, {"message": "a"}, "Invalid query: a"),
            (12, vuqra.DatabaseClosedError, {}, "The database has been closed"),
            (13, vuqra.TransactionInProgressError, {},
             "A transaction is open on this database; use it, or commit/roll it back first"),
            (14, vuqra.TransactionClosedError, {},
             "The transaction has already been committed or rolled back"),
            (15, vuqra.TransactionAbortedError, {"message": "a"},
             "An earlier operation in this transaction failed; roll it back: a"),
            (16, vuqra.InvalidArgumentError, {"message": "a"}, "Invalid argument: a"),
        ]
        for tag, cls, fields, text in cases:
            with self.subTest(cls=cls.__name__):
                with self.assertRaises(cls) as caught:
                    self.probe.fail(tag, "a", "b")
                self.assertIsInstance(caught.exception, vuqra.FfiVuqError)
                self.assertIsInstance(caught.exception, vuqra.VuqraError)
                self.assertEqual({f: getattr(caught.exception, f) for f in cls.fields}, fields)
                self.assertEqual(str(caught.exception), text)
                for again in (copy.copy(caught.exception),
                              pickle.loads(pickle.dumps(caught.exception))):
                    self.assertIs(type(again), cls)
                    self.assertEqual({f: getattr(again, f) for f in cls.fields}, fields)
                    self.assertEqual(str(again), text)

    def test_database_closed_from_the_engine_skeleton(self):
        with self.assertRaises(vuqra.DatabaseClosedError):
            self.probe.closed_engine_read()

    def test_unexpected_failures(self):
        with self.assertRaisesRegex(vuqra.InternalError, "^boom$"):
            self.probe.panic("boom")
        with self.assertRaisesRegex(vuqra.InternalError, r"^Unknown panic!$"):
            self.probe.panic("")
        self.assertEqual(self.probe.echo_text("still usable"), "still usable")


if __name__ == "__main__":
    unittest.main()
