"""The search methods of the database from Python: the 8 generated methods, their records, the
search helpers of vuqra.search (metrics by name, vectors from lists or float32 buffers) and
Table.search_text / Table.search_vector with hits as (score, row dict); raw entry-point calls
for the argument refusals the wrapper never produces."""

import ctypes
import os
import struct
import tempfile
import unittest
from array import array

import vuqra
from vuqra import _ffi, _runtime, col

try:
    import numpy
except ImportError:  # NumPy is optional: its cases are skipped without it
    numpy = None

COSINE, DOT, EUCLIDEAN = (_ffi.FfiVectorMetric.Cosine(), _ffi.FfiVectorMetric.Dot(),
                          _ffi.FfiVectorMetric.Euclidean())

DOCS = [
    {"id": 1, "body": "red apple pie", "year": 2001, "emb": [1.0, 0.0]},
    {"id": 2, "body": "green apple", "year": 2010, "emb": [0.0, 1.0]},
    {"id": 3, "body": "blue sky", "year": 2020, "emb": [1.0, 1.0]},
]


def make_docs(db, name="docs"):
    db.create_table(vuqra.schema(name, {"id": "Int", "body": "Str", "year": "Int",
                                        "emb": "List"}, "id"))
    table = vuqra.Table(db, name)
    table.insert_many(DOCS)
    return table


def malformed():
    """A filter whose first node names a later one as its child."""
    return [_ffi.FfiExprNode(_ffi.FfiExprOp.Not(), None, [], [1]),
            _ffi.FfiExprNode(_ffi.FfiExprOp.IsNull(), "year", [], [])]


class EngineSearchMethodsTest(unittest.TestCase):
    def setUp(self):
        self.db = vuqra.VuqraEngine.in_memory()
        self.docs = make_docs(self.db)

    def tearDown(self):
        self.db.release()

    def ids(self, hits):
        return [row["id"] for _, row in hits]

    def test_fulltext_index_lifecycle(self):
        self.assertTrue(self.db.create_fulltext_index("docs", "body"))
        self.assertFalse(self.db.create_fulltext_index("docs", "body"))
        self.assertEqual(self.db.list_fulltext_indexes("docs"), ["body"])
        self.assertEqual(self.db.list_fulltext_indexes("nothing"), [])
        self.assertTrue(self.db.drop_fulltext_index("docs", "body"))
        self.assertFalse(self.db.drop_fulltext_index("docs", "body"))
        self.assertEqual(self.db.list_fulltext_indexes("docs"), [])

    def test_vector_index_lifecycle_with_the_wrapper_defaults(self):
        make_docs(self.db, "empty").delete()
        self.assertTrue(self.db.create_vector_index("empty", "emb", DOT))
        self.assertEqual(self.db.list_vector_indexes("empty"),
                         [vuqra.FfiVectorIndexInfo("emb", DOT, 16, 200, None, 0)])
        self.assertTrue(self.db.create_vector_index("docs", "emb", vuqra.metric("euclidean"),
                                                    m=8, ef_construction=50))
        self.assertFalse(self.db.create_vector_index("docs", "emb", COSINE))
        [info] = self.db.list_vector_indexes("docs")
        self.assertEqual((info.column, info.metric, info.m, info.ef_construction,
                          info.dimensions, info.vectors), ("emb", EUCLIDEAN, 8, 50, 2, 3))
        self.assertTrue(self.db.drop_vector_index("docs", "emb"))
        self.assertFalse(self.db.drop_vector_index("docs", "emb"))
        self.assertEqual(self.db.list_vector_indexes("nothing"), [])

    def test_search_text_hits_are_scores_and_row_dicts(self):
        self.db.create_fulltext_index("docs", "body")
        hits = self.docs.search_text("body", "apple", 10)
        self.assertEqual(len(hits), 2)
        score, row = hits[0]
        self.assertIsInstance(score, float)
        self.assertGreaterEqual(score, hits[1][0])
        self.assertEqual(row, next(d for d in DOCS if d["id"] == row["id"]))
        self.assertEqual(self.ids(self.docs.search_text("body", "apple", 10,
                                                        where=col("year") > 2005)), [2])
        self.assertEqual(self.ids(self.docs.search_text("body", "apple pie", 10,
                                                        match_all=True)), [1])
        self.assertEqual(sorted(self.ids(self.docs.search_text("body", "app*", 10))), [1, 2])
        raw = self.db.search_text("docs", "body", "sky", 10)
        self.assertEqual([(h.row.pk, h.row.values["year"]) for h in raw], [(3, 2020)])

    def test_search_vector_from_lists_and_float32_buffers(self):
        self.db.create_vector_index("docs", "emb", COSINE)
        queries = [[1, 0], (1.0, 0.0), array("f", [1, 0]), memoryview(array("f", [1, 0])),
                   range(1, -1, -1)]
        if numpy is not None:
            queries += [numpy.array([1, 0], dtype=numpy.float32),
                        numpy.array([1, 0, 0, 0], dtype=numpy.float32)[::2],  # strided
                        numpy.array([1, 0], dtype=">f4")]
        for query in queries:
            with self.subTest(query=repr(query)):
                for exact in (False, True):
                    self.assertEqual(self.ids(self.docs.search_vector("emb", query, 2, "cosine",
                                                                      exact=exact)), [1, 3])
        self.assertEqual(self.ids(self.docs.search_vector("emb", [1, 0], 2, COSINE,
                                                          where=col("year") > 2005)), [3, 2])
        self.assertEqual(self.ids(self.docs.search_vector(
            "emb", [0, 1], 1, _ffi.FfiVectorMetric.Cosine, ef_search=64)), [2])
        score, _ = self.docs.search_vector("emb", [0, 1], 1, "euclidean")[0]
        self.assertEqual(score, 0.0)

    def test_vector_and_metric_refusals(self):
        for bad in (array("d", [1, 0]), b"\0\0\x80?\0\0\0\0", "10", memoryview(b"abcd")):
            with self.subTest(vector=repr(bad)), self.assertRaises(TypeError):
                vuqra.vector(bad)
        with self.assertRaises(ValueError):
            vuqra.metric("manhattan")
        with self.assertRaises(TypeError):
            vuqra.metric(1)
        self.assertEqual(vuqra.vector(array("f", [0.5, -2])), [0.5, -2.0])

    def test_tables_resolve_before_searching(self):
        with self.assertRaises(vuqra.TableNotFoundError):
            self.db.search_text("nope", "body", "apple", 10)
        with self.assertRaises(vuqra.ReservedTableNameError):
            self.db.search_vector("nodes", "emb", [1, 0], 1, COSINE, exact=True)

    def test_a_refused_filter_is_reported_also_on_a_closed_database(self):
        for closed in (False, True):
            with self.subTest(closed=closed):
                if closed:
                    self.db.close()
                with self.assertRaises(vuqra.InvalidArgumentError):
                    self.db.search_text("docs", "body", "apple", 10, filter=malformed())
                with self.assertRaises(vuqra.InvalidArgumentError):
                    self.db.search_vector("docs", "emb", [1, 0], 1, COSINE, filter=malformed())
        calls = [
            lambda: self.db.create_fulltext_index("docs", "body"),
            lambda: self.db.drop_fulltext_index("docs", "body"),
            lambda: self.db.list_fulltext_indexes("docs"),
            lambda: self.db.create_vector_index("docs", "emb", COSINE),
            lambda: self.db.drop_vector_index("docs", "emb"),
            lambda: self.db.list_vector_indexes("docs"),
            lambda: self.db.search_text("docs", "body", "apple", 10),
            lambda: self.db.search_vector("docs", "emb", [1, 0], 1, COSINE),
        ]
        for i, call in enumerate(calls):
            with self.subTest(method=i), self.assertRaises(vuqra.DatabaseClosedError):
                call()

    def test_index_writes_refused_and_searches_beside_a_transaction(self):
        self.db.create_fulltext_index("docs", "body")
        self.db.create_vector_index("docs", "emb", COSINE)
        with self.db.begin_transaction() as tx:
            self.docs.within(tx).insert({"id": 4, "body": "apple tart", "year": 2022,
                                         "emb": [1.0, 0.0]})
            writes = [
                lambda: self.db.create_fulltext_index("docs", "year"),
                lambda: self.db.drop_fulltext_index("docs", "body"),
                lambda: self.db.create_vector_index("docs", "emb", DOT),
                lambda: self.db.drop_vector_index("docs", "emb"),
            ]
            for i, write in enumerate(writes):
                with self.subTest(write=i), self.assertRaises(vuqra.TransactionInProgressError):
                    write()
            self.assertEqual(self.db.list_fulltext_indexes("docs"), ["body"])
            self.assertEqual(len(self.db.list_vector_indexes("docs")), 1)
            self.assertEqual(self.docs.search_text("body", "tart", 10), [])
            self.assertEqual(self.ids(self.docs.search_vector("emb", [1, 0], 2, "cosine")),
                             [1, 3])
            with self.assertRaises(AttributeError):  # no search inside a transaction
                self.docs.within(tx).search_text("body", "apple", 10)
        self.assertEqual(self.ids(self.docs.search_text("body", "tart", 10)), [4])


def raw_call(fn, db, *args):
    """Calls an engine entry point with raw arguments (bytes travel in a new library buffer):
    (status code, status text or result bytes)."""
    lib = _ffi._lib
    status = _runtime.CallStatus()
    converted = [lib.to_buffer(a) if isinstance(a, bytes) else a for a in args]
    result = fn(db._clone_handle(), *converted, ctypes.byref(status))
    if status.code == 0:
        return 0, lib.take_bytes(result) if not isinstance(result, int) else result
    return status.code, lib.take_bytes(status.error_buf).decode()


def be_vector(*xs):
    return struct.pack(">i", len(xs)) + b"".join(struct.pack(">f", x) for x in xs)


NO_FILTER = b"\0\0\0\0"
NO_EF = b"\0"
TAG_COSINE = b"\0\0\0\1"


def uniform_floats(seed):
    """Components in [0, 1) from the xorshift generator the vector search tests in C++ draw from:
    the same rows on both sides."""
    state = seed
    while True:
        state = (state ^ (state << 13)) & 0xFFFFFFFF
        state ^= state >> 17
        state = (state ^ (state << 5)) & 0xFFFFFFFF
        yield (state >> 8) / 16777216


class VectorSearchReachTest(unittest.TestCase):
    """Updates that give half of 40 rows one shared vector leave copies that no walk through the
    cosine index reaches (the same rows the C++ tests check the walk on). Searches still find
    every row, as the exact scan does: whichever way the rows were updated, in memory and in a
    file, also after reopening and compacting it."""
    ROWS, DIM = 40, 4

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        draw = uniform_floats(1)
        def vector():
            return [next(draw) for _ in range(self.DIM)]
        self.rows = [{"id": i, "grp": i % 2, "emb": vector()} for i in range(self.ROWS)]
        self.shared, self.query = vector(), vector()

    def tearDown(self):
        self._dir.cleanup()

    def expect_every_row_found(self, table):
        for ef_search in (None, 10000):
            for limit, where in ((self.ROWS, None), (5, col("grp") == 0)):
                with self.subTest(ef_search=ef_search, limit=limit):
                    exact = table.search_vector("emb", self.query, limit, "cosine", where=where,
                                                exact=True)
                    self.assertEqual(len(exact), limit)
                    self.assertEqual(table.search_vector("emb", self.query, limit, "cosine",
                                                         where=where, ef_search=ef_search), exact)

    def test_rows_updated_to_one_vector_are_all_found(self):
        def one_by_one(db, table):
            for i in range(1, self.ROWS, 2):
                table.update({"emb": self.shared}, where=col("id") == i)

        def in_bulk(db, table):
            table.update({"emb": self.shared}, where=col("grp") == 1)

        def by_sql(db, table):
            db.sql("UPDATE pts SET emb = ? WHERE grp = 1", [self.shared])

        for update in (one_by_one, in_bulk, by_sql):
            for on_file in (False, True):
                with self.subTest(update=update.__name__, on_file=on_file):
                    path = os.path.join(self._dir.name, f"{update.__name__}.vuq")
                    db = vuqra.open(path) if on_file else vuqra.VuqraEngine.in_memory()
                    with db:
                        db.create_table(vuqra.schema(
                            "pts", {"id": "Int", "grp": "Int", "emb": "List"}, "id"))
                        table = vuqra.Table(db, "pts")
                        table.insert_many(self.rows)
                        db.create_vector_index("pts", "emb", vuqra.metric("cosine"))
                        update(db, table)
                        self.assertEqual(db.list_vector_indexes("pts")[0].vectors, self.ROWS)
                        self.expect_every_row_found(table)
                    if on_file:
                        with vuqra.open(path) as db:
                            db.compact()
                            self.expect_every_row_found(vuqra.Table(db, "pts"))


class SearchEntryPointTest(unittest.TestCase):
    """What the wrapper never sends: refused with the argument's name, in decoding order."""

    def setUp(self):
        self.db = vuqra.VuqraEngine.in_memory()
        make_docs(self.db)
        self.db.create_fulltext_index("docs", "body")

    def tearDown(self):
        self.db.release()

    def search_text(self, match_all, filter_bytes=NO_FILTER):
        return raw_call(_ffi._fn_VuqraEngine_search_text, self.db, b"docs", b"body", b"apple",
                        10, match_all, filter_bytes)

    def search_vector(self, vector=be_vector(1, 0), metric=TAG_COSINE, filter_bytes=NO_FILTER,
                      exact=0, ef_search=NO_EF):
        return raw_call(_ffi._fn_VuqraEngine_search_vector, self.db, b"docs", b"emb", vector, 2,
                        metric, filter_bytes, exact, ef_search)

    def test_refusals_name_the_argument(self):
        short = "not enough bytes remaining in buffer"
        cases = [
            (lambda: self.search_text(2, b"\0\0\0\1"), "match_all",
             "unexpected byte for Boolean"),
            (lambda: self.search_text(-1), "match_all", "unexpected byte for Boolean"),
            (lambda: self.search_text(0, b"\0\0\0\1"), "filter", f"{short} (0 < 4)"),
            (lambda: self.search_vector(vector=b"\xff\xff\xff\xff", metric=b"\0\0\0\0"),
             "vector", "out of range integral type conversion attempted"),
            (lambda: self.search_vector(vector=be_vector(1) + b"\0"), "vector",
             "junk data left in buffer after lifting (count: 1)"),
            (lambda: self.search_vector(metric=b"\0\0\0\0", exact=2), "metric",
             "Invalid FfiVectorMetric enum value: 0"),
            (lambda: self.search_vector(metric=b"\0\0\0\4\0"), "metric",
             "Invalid FfiVectorMetric enum value: 4"),
            (lambda: self.search_vector(metric=b"\0\0\0"), "metric", f"{short} (3 < 4)"),
            (lambda: self.search_vector(filter_bytes=b"\0\0\0\1", exact=2), "filter",
             f"{short} (0 < 4)"),
            (lambda: self.search_vector(exact=-1, ef_search=b"\2"), "exact",
             "unexpected byte for Boolean"),
            (lambda: self.search_vector(ef_search=b"\2"), "ef_search",
             "unexpected tag byte for Option"),
            (lambda: self.search_vector(ef_search=b"\1\0"), "ef_search", f"{short} (1 < 4)"),
            (lambda: raw_call(_ffi._fn_VuqraEngine_create_vector_index, self.db, b"docs", b"emb",
                              b"\0\0\0\5", 16, 200), "metric",
             "Invalid FfiVectorMetric enum value: 5"),
        ]
        for call, name, message in cases:
            with self.subTest(arg=name, message=message):
                self.assertEqual(call(), (2, f"Failed to convert arg '{name}':\n{message}"))
        self.assertEqual(self.db.list_vector_indexes("docs"), [])  # nothing was created

    def test_an_empty_filter_and_an_absent_ef_search_are_valid(self):
        code, result = self.search_vector()
        self.assertEqual((code, result[:4]), (0, b"\0\0\0\2"))
        code, result = self.search_text(1)
        self.assertEqual((code, result[:4]), (0, b"\0\0\0\2"))


if __name__ == "__main__":
    unittest.main()
