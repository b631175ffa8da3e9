"""The compiled codec against the pure-Python one: seeded random values of every kind through every
record, enum and error of the interface, and random arguments through real calls, must give the
same encodings, the same results and the same exceptions (type and text) both ways."""

import array
import collections
import datetime
import gc
import math
import os
import pathlib
import random
import struct
import sys
import threading
import unittest
import uuid
import zlib

SOURCE = pathlib.Path(os.environ.get("VUQRA_SOURCE_DIR", pathlib.Path(__file__).parents[3]))
sys.path.insert(0, str(SOURCE / "tools"))

from ffigen import model  # noqa: E402

import vuqra  # noqa: E402
from vuqra import _ffi, _runtime  # noqa: E402

ITERATIONS = 400
INTERFACE = model.load(SOURCE / "ffi/interface/vuqra_ffi.py", SOURCE)


def compiled_codec():
    """The compiled codec, also when this run's wrapper uses the Python one (binding it twice to
    the same library and classes changes nothing)."""
    if _ffi._codec is not None:
        return _ffi._codec
    module = _runtime._import_extension("vuqra._codec", _ffi._lib.path)
    module.bind(_ffi._lib.cdll._handle, vars(_ffi))
    return module


INT_EDGES = [0, 1, -1, 0x7F, 0x80, 0xFF, 0x100, -0x81, 0x7FFF, 0xFFFF, 0x10000, 0x7FFFFFFF,
             0x80000000, 0xFFFFFFFF, 0x100000000, -0x80000001, 2**63 - 1, 2**63, 2**64 - 1, 2**64,
             -(2**63), -(2**63) - 1, 10**30]
FLOATS = [0.0, -0.0, 1.5, math.nan, math.inf, -math.inf, 1e300, -1e-310, 3.4028235e38,
          3.5e38, 5e-324]
TEXTS = ["", "abc", "é", "日本", "\U0001F600", "\ud800", "a\udfffb", "nul\x00"]
# Bits of float32 edges: signalling and quiet NaNs of both signs, infinities, zeros, the least
# subnormal, the greatest finite.
F32_EDGE_BITS = [0x7F800001, 0xFFA00000, 0x7FC00000, 0xFFC00001, 0x7F800000, 0xFF800000, 0,
                 0x80000000, 1, 0x7F7FFFFF]

try:
    import numpy
except ImportError:  # the buffers are then array and memoryview ones only
    numpy = None


class Random:
    """Values of a type, right and wrong, from one seeded generator."""

    def __init__(self, seed: int):
        self.r = random.Random(seed)

    def pick(self, items):
        return items[self.r.randrange(len(items))]

    def wrong(self):
        return self.pick([None, 1, 1.5, "x", b"x", [], {}, object(), {1, 2}, 2j, True])

    def int_(self):
        return self.pick(INT_EDGES + [self.r.randrange(-2**64, 2**64), vuqra.Int(3), True])

    def float_(self):
        return self.pick(FLOATS + [self.r.uniform(-1e6, 1e6), 7, "2.5", "nope", None])

    def text(self):
        return self.pick(TEXTS + ["".join(chr(self.r.randrange(1, 0x3000)) for _ in range(5))])

    def raw(self):
        data = bytes(self.r.randrange(256) for _ in range(self.r.randrange(6)))
        return self.pick([data, bytearray(data), memoryview(data), data.decode("latin-1")])

    def value(self, depth=0):
        """A dynamic value: every kind the wrapper converts, nested, and some it refuses."""
        choice = self.r.randrange(14 if depth < 3 else 11)
        if choice == 0:
            return None
        if choice == 1:
            return self.r.random() < 0.5
        if choice == 2:
            return self.int_()
        if choice == 3:
            return self.pick(FLOATS)
        if choice == 4:
            return self.text()
        if choice == 5:
            return self.raw()
        if choice == 6:
            return self.pick([
                datetime.datetime(2024, 2, 29, 12, 0, 1, 5, tzinfo=datetime.timezone.utc),
                datetime.datetime(1, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=3))),
                datetime.datetime(2024, 1, 1),  # naive: refused
                vuqra.Timestamp(self.r.randrange(-2**63, 2**63))])
        if choice == 7:
            return uuid.UUID(int=self.r.randrange(2**128))
        if choice in (8, 9):
            return self.wrong()
        if choice == 10:
            return self.pick([[[[[[]]]]], {"k": {"k": []}}])
        if choice == 11:
            items = [self.value(depth + 1) for _ in range(self.r.randrange(4))]
            return tuple(items) if self.r.random() < 0.3 else items
        keys = [self.pick(["a", "b", "\ud800", 1, ""]) for _ in range(self.r.randrange(4))]
        return {k: self.value(depth + 1) for k in keys}

    def of(self, t: model.Type, depth=0):
        if self.r.random() < 0.05:
            return self.wrong()
        kind = t.kind
        if kind in ("f32", "f64"):
            return self.float_()
        if kind == "bool":
            return self.pick([True, False, 0, 1, None])
        if kind in model.PRIMITIVES:
            return self.int_()
        if kind == "string":
            return self.text()
        if kind == "bytes":
            return self.raw()
        if kind == "optional":
            return None if self.r.random() < 0.3 else self.of(t.inner, depth)
        if kind == "sequence":
            return self.sequence(t.inner, depth)
        if kind == "map":
            if depth > 2:
                return {}
            items = {self.pick(["a", "b", "\udc00", 7]): self.of(t.inner, depth + 1)
                     for _ in range(self.r.randrange(3))}
            return self.pick([items, list(items.items()), items])
        return self.named(INTERFACE.lookup(t.name), depth)

    def sequence(self, inner: model.Type, depth):
        if depth > 2:
            return []
        if inner.kind == "f32" and self.r.random() < 0.5:
            return self.f32_buffer()
        items = [self.of(inner, depth + 1) for _ in range(self.r.randrange(4))]
        return self.pick([items, tuple(items), collections.deque(items), "ab", items])

    def f32_buffer(self):
        """A float32 buffer of random and edge bits (quiet and signalling NaNs, infinities,
        subnormals), short or long, in one of the forms a caller may pass, right and wrong:
        contiguous or strided, in this machine's order or the other, one dimension or two."""
        n = self.pick([0, 1, 4, 70, 300])
        bits = [self.pick(F32_EDGE_BITS) if self.r.random() < 0.2 else self.r.randrange(2**32)
                for _ in range(n)]
        if n and self.r.random() < 0.5:  # no NaN at all: the one-copy path of both codecs
            bits = [b if b & 0x7F800000 != 0x7F800000 else b & 0xFF800000 for b in bits]
        floats = array.array("f", struct.pack(f"{n}I", *bits))
        spread = array.array("f", struct.pack(f"{2 * n}I", *[b for b in bits for _ in (0, 1)]))
        forms = [floats, memoryview(floats), memoryview(spread)[::2], array.array("d", [1.0]),
                 memoryview(floats.tobytes()), memoryview(floats).cast("B")]
        if n % 2 == 0:
            forms.append(memoryview(floats).cast("B").cast("f", (2, n // 2)) if n else floats)
        if numpy is not None:
            forms += [numpy.frombuffer(floats.tobytes(), dtype=numpy.float32),
                      numpy.frombuffer(floats.tobytes(), dtype=numpy.float32).byteswap()
                      .view(numpy.dtype(numpy.float32).newbyteorder()),
                      numpy.frombuffer(spread.tobytes(), dtype=numpy.float32)[::2],
                      numpy.frombuffer(floats.tobytes(), dtype=numpy.float64
                                       if n % 2 == 0 else numpy.float32)]
        return self.pick(forms)

    def named(self, decl, depth):
        if isinstance(decl, model.Enum) and decl.host_value:
            return self.value(depth)
        if isinstance(decl, model.Record):
            cls = getattr(_ffi, decl.name)
            return cls(*[self.of(f.type, depth + 1) for f in decl.fields])
        v = self.pick(decl.variants)
        cls = getattr(_ffi, f"{decl.name}_{v.name}")
        return cls(*[self.of(f.type, depth + 1) for f in v.fields])


def outcome(fn, *args):
    """What a call gives: its result (NaN-safe, by repr) or its exception's type and text."""
    try:
        result = fn(*args)
    except Exception as e:  # noqa: BLE001 - every exception is compared
        return ("raised", type(e), str(e))
    return ("returned", type(result), result if isinstance(result, bytes) else repr(result))


def named_types():
    return [d for d in INTERFACE.own_types if d.kind != "error"]


def python_writer(name):
    return _runtime.write_value if name == "FfiPropValue" else getattr(_ffi, f"_w_{name}")


def python_reader(name):
    return _runtime.read_value if name == "FfiPropValue" else getattr(_ffi, f"_r_{name}")


def mutations(rnd: Random, data: bytes) -> list:
    """The encoding itself, then broken copies: cut short, a byte changed, junk appended."""
    out = [data, data + b"\x00"]
    if data:
        cut = rnd.r.randrange(len(data))
        flipped = bytearray(data)
        flipped[cut] = rnd.r.randrange(256)
        out += [data[:cut], bytes(flipped)]
    out.append(bytes(rnd.r.randrange(256) for _ in range(rnd.r.randrange(12))))
    return out


ROW_KEYS = [(), (None,), ("id",), ("",), (7,), ([],)]


class CodecDifferentialTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.compiled = compiled_codec()

    def check(self, what, expected, got):
        self.assertEqual(expected, got, what)

    def test_every_type_encodes_and_decodes_alike(self):
        for decl in named_types():
            rnd = Random(zlib.crc32(decl.name.encode()))
            write, read = python_writer(decl.name), python_reader(decl.name)
            for i in range(ITERATIONS):
                value = rnd.named(decl, 0)
                expected = outcome(_runtime.encode, write, value)
                got = outcome(self.compiled.encode, decl.name, value)
                self.check(f"encode {decl.name} #{i}: {value!r}", expected, got)
                if expected[0] != "returned":
                    continue
                for data in mutations(rnd, expected[2]):
                    # A row key decodes every row inside as a dict (any other value ignores it;
                    # an unhashable key fails alike).
                    for key in ROW_KEYS:
                        self.check(f"decode {decl.name} #{i} key {key!r}: {data.hex()}",
                                   outcome(_runtime.decode, read, data, *key),
                                   outcome(self.compiled.decode, decl.name, data, *key))

    def test_float32_vectors_encode_and_decode_alike(self):
        # The query vector of a search, as a buffer (taken in one copy where both codecs can),
        # a list or tuple of numbers, or a wrong value.
        rnd = Random(32)
        write = _ffi._w_sequence_f32
        read = _runtime.sequence_reader(_runtime.number_reader("f32"))
        one_copy = 0
        for i in range(ITERATIONS):
            value = rnd.pick([rnd.f32_buffer, rnd.f32_buffer,
                              lambda: [rnd.float_() for _ in range(rnd.r.randrange(4))],
                              lambda: tuple(rnd.int_() for _ in range(rnd.r.randrange(3))),
                              rnd.wrong])()
            expected = outcome(_runtime.encode, write, value)
            got = outcome(self.compiled.encode, "sequence<f32>", value)
            self.check(f"encode #{i}: {value!r}", expected, got)
            if expected[0] != "returned":
                continue
            if isinstance(value, memoryview) and value.format == "f" and value.ndim == 1:
                one_copy += 1
            for data in mutations(rnd, expected[2]):
                self.check(f"decode #{i}: {data.hex()}", outcome(_runtime.decode, read, data),
                           outcome(self.compiled.decode, "sequence<f32>", data))
        self.assertGreater(one_copy, ITERATIONS // 20)

    def test_the_error_decodes_alike(self):
        rnd = Random(7)
        error = INTERFACE.lookup("FfiVuqError")
        read = python_reader("FfiVuqError")
        for i in range(ITERATIONS):
            tag = rnd.r.randrange(-1, len(error.variants) + 2)
            data = struct.pack(">i", tag)
            for _ in range(rnd.r.randrange(3)):
                text = rnd.pick([b"t", "é".encode(), b"\xff\xfe", b""])
                data += struct.pack(">i", len(text)) + text
            for case in mutations(rnd, data):
                expected = outcome(_runtime.decode, read, case)
                got = outcome(self.compiled.decode, "FfiVuqError", case)
                self.check(f"error #{i}: {case.hex()}", expected, got)
                if expected[0] == "returned":
                    self.assertTrue(issubclass(expected[1], vuqra.VuqraError))

    def test_values_nest_to_the_same_bound(self):
        for depth in (127, 128, 129):
            value = 1
            for _ in range(depth - 1):
                value = [value]
            self.check(f"depth {depth}", outcome(_runtime.encode, _runtime.write_value, value),
                       outcome(self.compiled.encode, "FfiPropValue", value))
        nested = b"\x00\x00\x00\x09\x00\x00\x00\x01" * 130 + b"\x00\x00\x00\x01"
        self.check("decode depth", outcome(_runtime.decode, _runtime.read_value, nested),
                   outcome(self.compiled.decode, "FfiPropValue", nested))

    def test_numbers_encode_and_decode_alike_at_their_edges(self):
        # Plain ints, floats and strs against subclasses of them, at the limits of i64; then
        # numbers cut short by a byte either side of their 12 bytes, and at the depth bound.
        class SubInt(int):
            pass

        class SubFloat(float):
            pass

        class SubStr(str):
            pass

        values = [n for e in INT_EDGES for n in (e, SubInt(e))]
        values += [f for e in FLOATS for f in (e, SubFloat(e))]
        values += [t for e in TEXTS for t in (e, SubStr(e))]
        for value in values + [values, {"k": values}]:
            self.check(f"encode {value!r}", outcome(_runtime.encode, _runtime.write_value, value),
                       outcome(self.compiled.encode, "FfiPropValue", value))
        numbers = [struct.pack(">iq", 3, -(2**63)), struct.pack(">id", 4, math.nan),
                   struct.pack(">iQ", 4, 0x7FF0000000000001), struct.pack(">id", 4, -0.0)]
        cases = []
        for number in numbers:
            cases += [number[:11], number, number + b"\x00"]
            listed = struct.pack(">ii", 9, 2) + number * 2
            cases += [listed[:-1], listed, listed + b"\x00"]
            for depth in (127, 128, 129):
                cases.append(b"\x00\x00\x00\x09\x00\x00\x00\x01" * (depth - 1) + number)
        for data in cases:
            self.check(f"decode {data.hex()}", outcome(_runtime.decode, _runtime.read_value, data),
                       outcome(self.compiled.decode, "FfiPropValue", data))

    def test_calls_give_the_same_results_and_exceptions(self):
        with vuqra.VuqraEngine.in_memory() as db:
            db.create_table(vuqra.schema("t", {"id": "Int", "name": "Str", "score": "Float"},
                                         "id"))
            vuqra.Table(db, "t").insert_many(
                [{"id": i, "name": f"n{i}", "score": i / 4} for i in range(50)])
            rnd = Random(11)
            calls = [m for m in ("get_row", "select", "count", "aggregate", "search_text",
                                 "table_schema", "sql")]
            engine = INTERFACE.objects["VuqraEngine"]
            methods = {m.name: m for m in engine.methods}
            for i in range(ITERATIONS):
                method = methods[rnd.pick(calls)]
                args = [rnd.pick(["t", "t", "missing", 5]) if a.name == "table"
                        else rnd.of(a.type) for a in method.args]
                if method.name in ("get_row", "select", "search_text"):
                    args += list(rnd.pick(ROW_KEYS))
                name = f"VuqraEngine_{method.name}"
                self.check(f"{method.name} #{i}: {args!r}",
                           outcome(getattr(_ffi, f"_py_{name}"), db, *args),
                           outcome(getattr(self.compiled, name), db, *args))

    def test_arguments_beyond_the_inline_room_encode_alike(self):
        # Lengths on both sides of a writer's inline room and of several regrowths, as one value
        # and as elements of a sequence, through encode and through a call's argument.
        for n in (0, 1, 239, 240, 241, 255, 256, 257, 4095, 4096, 65_537, 1_000_003):
            for value in (b"\x01" * n, "é" * (n // 2), list(range(n // 64)),
                          {f"k{i}": i for i in range(n // 256)}):
                self.check(f"encode {type(value).__name__} of {n}",
                           outcome(_runtime.encode, _runtime.write_value, value),
                           outcome(self.compiled.encode, "FfiPropValue", value))
        vectors = [array.array("f", [0.5] * n) for n in (63, 64, 65, 70_000)]
        for v in vectors:
            self.check(f"encode vector of {len(v)}",
                       outcome(_runtime.encode, _ffi._w_sequence_f32, memoryview(v)),
                       outcome(self.compiled.encode, "sequence<f32>", memoryview(v)))

    def test_bulk_inserts_give_the_same_keys_and_exceptions(self):
        # A refused row first, in the middle, last or nowhere, in batches small and large: the
        # argument fails while it is being written (after regrowing, for the large ones) or
        # reaches the library, and both codecs must end alike and leave the same rows behind.
        bad = {"id": -1, "name": object()}
        calls = (_ffi._py_VuqraEngine_insert_many, self.compiled.VuqraEngine_insert_many)
        dbs = [vuqra.VuqraEngine.in_memory() for _ in calls]
        for size in (1, 3, 200, 20_000):
            rows = [{"id": i, "name": f"name-{i:07d}", "score": i * 0.5} for i in range(size)]
            for at in (None, 0, size // 2, size - 1, "duplicate"):
                batch = list(rows)
                if at == "duplicate":
                    batch.append(dict(batch[0]))
                elif at is not None:
                    batch[at] = bad
                table = f"t_{size}_{at}"
                got = []
                for db, call in zip(dbs, calls):
                    db.create_table(vuqra.schema(
                        table, {"id": "Int", "name": "Str", "score": "Float"}, "id"))
                    got.append((outcome(call, db, table, batch), vuqra.Table(db, table).count()))
                self.check(f"insert_many of {size}, refused at {at}", got[0], got[1])
        for db in dbs:
            db.release()

    def test_a_bulk_insert_in_flight_shows_the_collector_no_unfilled_list(self):
        # The keys' list is made before the call and its slots of rows that hold no int are
        # filled after it, and the call lets go of the interpreter lock: a thread walking the
        # collector's objects meanwhile must not meet it.
        stop = threading.Event()
        walked = []

        def walk():
            while not stop.is_set():
                # Youngest first, so the list is met while the call still runs.
                for o in reversed(gc.get_objects()):
                    if type(o) is list and len(o) == 50_000:
                        list(o)
                walked.append(1)

        walker = threading.Thread(target=walk)
        with vuqra.VuqraEngine.in_memory() as db:
            walker.start()
            try:
                for round_ in range(4):
                    table = f"t{round_}"
                    db.create_table(vuqra.schema(table, {"id": "Str", "name": "Str"}, "id"))
                    rows = [{"id": f"k{i}", "name": f"n{i}"} for i in range(50_000)]
                    keys = self.compiled.VuqraEngine_insert_many(db, table, rows)
                    self.assertEqual(keys, [row["id"] for row in rows])
            finally:
                stop.set()
                walker.join()
        self.assertTrue(walked)

    def test_bulk_keys_come_back_alike_whatever_the_rows_hold(self):
        # The keys answer row by row; rows whose first int is not their key, keys the table
        # generates or holds as text, other sequences and mappings, and upserts over stored rows.
        class Row(dict):
            pass

        cases = [
            ("id", "Int", False, [{"id": i, "n": i + 7} for i in range(50)]),
            ("id", "Int", False, [{"n": -i, "id": i} for i in range(50)]),
            ("id", "Int", False, [{"n": i, "id": 2 * i} for i in range(50)]),
            ("id", "Int", True, [{"n": i % 3} for i in range(50)]),
            ("id", "Int", True, [{"n": 1}, {"id": 5, "n": 5}, {"n": 2**63 - 1}, {"n": 6}]),
            ("id", "Str", False, [{"n": i, "id": f"k{i}"} for i in range(50)]),
            ("id", "Int", False, tuple({"id": i, "n": i} for i in range(50))),
            ("id", "Int", False, [Row(id=i, n=i) for i in range(50)]),
        ]
        for number, (pk, kind, auto, rows) in enumerate(cases):
            for name, rows_of in (("list", lambda rows=rows: rows),
                                  ("iterator", lambda rows=rows: iter(list(rows)))):
                got = []
                for codec in ("python", "compiled"):
                    with vuqra.VuqraEngine.in_memory() as db:
                        db.create_table(vuqra.schema(f"t{number}", {pk: kind, "n": "Int"}, pk,
                                                     auto_increment=auto))
                        insert = (_ffi._py_VuqraEngine_insert_many if codec == "python"
                                  else self.compiled.VuqraEngine_insert_many)
                        upsert = (_ffi._py_VuqraEngine_upsert_many if codec == "python"
                                  else self.compiled.VuqraEngine_upsert_many)
                        first = outcome(insert, db, f"t{number}", rows_of())
                        again = outcome(upsert, db, f"t{number}", rows_of())
                        got.append((first, again))
                self.check(f"case {number} as {name}", got[0], got[1])

    def test_the_codec_in_use_is_the_one_asked_for(self):
        wanted = os.environ.get("VUQRA_CODEC")
        if wanted:
            self.assertEqual(wanted, vuqra.codec)
        self.assertIn(vuqra.codec, ("compiled", "python"))


if __name__ == "__main__":
    unittest.main()
