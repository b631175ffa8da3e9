"""The Python the generator writes for declarations the shipped interfaces do not use yet, run
here without a library: it must import and behave as the interface says."""

import os
import pathlib
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(os.environ.get("VUQRA_SOURCE_DIR", pathlib.Path(__file__).parents[3]))
sys.path.insert(0, str(SOURCE / "tools"))

from ffigen import gen_c, gen_cpp, gen_python, metadata, model, signature  # noqa: E402

from vuqra import _runtime  # noqa: E402

DESCRIPTION = """
namespace("gen_test", contract_version=1)
record(
    "Spec",
    field("name", "string"),
    field("values", "sequence<u32>", default=[]),
    field("labels", "map<string, string>", default={}),
    field("limit", "optional<u64>", default=None),
    field("strict", "bool", default=True),
)
"""


def load_interface(description: str) -> model.Interface:
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "iface.py"
        path.write_text(description, encoding="utf-8")
        return model.load(path)


def load_records(description: str) -> dict:
    """The generated record classes and codecs of `description`, executed in one namespace."""
    iface = load_interface(description)
    gen = gen_python._Gen(iface, None)
    lines = ["from __future__ import annotations", "import dataclasses",
             "from typing import Any, Optional"]
    for decl in iface.own_types:
        lines += gen.record(decl)
    lines += [f"{name} = {definition}" for name, definition in gen.compound.items()]
    namespace = {"_rt": _runtime}
    exec(compile("\n".join(lines), "<generated>", "exec"), namespace)  # noqa: S102 - our output
    return namespace


KEYWORD_NAMES = """
namespace("gen_test", contract_version=1)
record("Link", field("from", "u64"), field("to", "u64"), field("in", "optional<string>"))
"""


class RecordDefaultsTest(unittest.TestCase):
    def test_defaults_of_every_kind(self):
        ns = load_records(DESCRIPTION)
        spec = ns["Spec"]("a")
        self.assertEqual((spec.values, spec.labels, spec.limit, spec.strict), ([], {}, None, True))

    def test_collection_defaults_are_not_shared(self):
        ns = load_records(DESCRIPTION)
        first, second = ns["Spec"]("a"), ns["Spec"]("b")
        first.values.append(1)
        first.labels["k"] = "v"
        self.assertEqual((second.values, second.labels), ([], {}))

    def test_defaulted_records_round_trip(self):
        ns = load_records(DESCRIPTION)
        spec = ns["Spec"]("a", [1, 2], {"k": "v"})
        data = _runtime.encode(ns["_w_Spec"], spec)
        self.assertEqual(_runtime.decode(ns["_r_Spec"], data), spec)


class KeywordNamesTest(unittest.TestCase):
    def test_python_keywords_get_a_trailing_underscore(self):
        ns = load_records(KEYWORD_NAMES)
        link = ns["Link"](1, 2, "x")
        self.assertEqual((link.from_, link.to, link.in_), (1, 2, "x"))
        data = _runtime.encode(ns["_w_Link"], link)
        self.assertEqual(data[:16], bytes([0] * 7 + [1] + [0] * 7 + [2]))
        self.assertEqual(_runtime.decode(ns["_r_Link"], data), link)

    def test_names_python_cannot_spell_are_refused(self):
        for name in ("None", "class", "status"):
            with self.subTest(name=name), self.assertRaises(model.InterfaceError):
                load_records(f'namespace("gen_test", contract_version=1)\n'
                             f'record("R", field("{name}", "u64"))\n')


LIFTED = """
namespace("gen_test", contract_version=1)
object("Store", cpp_header="store.h")
method("Store", "put", arg("rows", "{type}"{option}), returns="u64")
"""


class LiftIntoTest(unittest.TestCase):
    """An argument lifted straight into a core type: the same bytes for hosts, another codec
    inside the library."""

    def lifted(self, type_text="sequence<map<string, u32>>", option=', lift_into="Rows"'):
        return load_interface(LIFTED.format(type=type_text, option=option))

    def test_checksum_and_description_stay_those_of_the_declared_type(self):
        plain, lifted = self.lifted(option=""), self.lifted()
        self.assertEqual(signature.checksum(plain, plain.callables()[0]),
                         signature.checksum(lifted, lifted.callables()[0]))
        self.assertEqual(metadata.all_symbols(plain), metadata.all_symbols(lifted))

    def test_the_entry_point_lifts_with_the_tag_checked_against_the_declared_type(self):
        source = gen_cpp.entry_source(self.lifted(), "iface.py", "store_ffi.h", "types.h")
        self.assertIn("lift_buffer<Rows>(rows_buf)", source)
        self.assertIn("std::is_same_v<WireOf<Rows>, Sequence<StringMap<uint32_t>>>", source)
        self.assertIn('#include "ffi/convert/core_lift.h"', source)

    def test_only_a_buffer_argument_can_be_lifted_into(self):
        for type_text in ("string", "u64", "bool"):
            with self.subTest(type=type_text), self.assertRaises(model.InterfaceError):
                self.lifted(type_text=type_text)

    def test_the_tag_must_be_an_identifier(self):
        with self.assertRaises(model.InterfaceError):
            self.lifted(option=', lift_into="std::vector<int>"')


HOST_ROW = """
namespace("gen_test", contract_version=1)
enum("Value", variant("Null"), variant("Int", field("v", "i64")), host_value=True)
record("Row", field("pk", "{pk}"), field("values", "map<string, Value>"){option})
record("Hit", field("row", "Row"), field("score", "f64"))
object("Store", cpp_header="store.h")
method("Store", "rows", returns="sequence<Row>")
method("Store", "hits", returns="optional<sequence<Hit>>")
method("Store", "count", returns="u64")
"""


class HostRowTest(unittest.TestCase):
    """A record hosts may read as one dict: a matter of the host side only."""

    def host_row(self, pk="Value", option=", host_row=True"):
        return load_interface(HOST_ROW.format(pk=pk, option=option))

    def test_the_library_side_stays_that_of_the_plain_record(self):
        plain, marked = self.host_row(option=""), self.host_row()
        self.assertEqual([signature.checksum(plain, c) for c in plain.callables()],
                         [signature.checksum(marked, c) for c in marked.callables()])
        self.assertEqual(metadata.all_symbols(plain), metadata.all_symbols(marked))

    def test_the_results_that_can_hold_one_take_a_row_key(self):
        iface = self.host_row()
        self.assertEqual({c.name: model.reaches_host_row(iface, c.returns)
                          for c in iface.callables()},
                         {"rows": True, "hits": True, "count": False})
        plain = self.host_row(option="")
        self.assertFalse(any(model.reaches_host_row(plain, c.returns)
                             for c in plain.callables()))

    def test_only_a_value_then_a_map_of_values_is_a_host_row(self):
        for pk in ("string", "u64", "map<string, Value>"):
            with self.subTest(pk=pk), self.assertRaises(model.InterfaceError):
                self.host_row(pk=pk)


FLAT = """
namespace("gen_test", contract_version=1)
record("Point", field("x", "i32"), field("y", "optional<f64>"))
record("Segment", field("a", "Point"), field("b", "optional<Point>"), field("closed", "bool"))
record("Named", field("at", "Point"), field("name", "string"))
record("Empty")
enum("Side", variant("Left"), variant("Right"))
record("Turn", field("side", "Side"), field("at", "u64"))
"""


class FlatRecordsTest(unittest.TestCase):
    """Records of numbers and flag bytes only get a reader without checks per field, with the
    most bytes a value can take."""

    def test_which_records_are_flat_and_their_largest_size(self):
        iface = load_interface(FLAT)
        expected = {"Point": 4 + 1 + 8, "Segment": 13 + 1 + 13 + 1, "Named": None,
                    "Empty": None, "Turn": None}
        for name, size in expected.items():
            with self.subTest(record=name):
                self.assertEqual(gen_cpp.max_flat_bytes(iface, model.Type("named", name=name)),
                                 size)

    def test_the_header_declares_a_flat_codec_for_flat_records_only(self):
        header = gen_cpp.types_header(load_interface(FLAT), "iface.py")
        self.assertIn("struct FlatCodec<Segment> {\n  static constexpr size_t kMaxBytes = 28;",
                      header)
        self.assertIn("FlatCodec<Optional<Point>>::read(c, out.b);", header)
        # A nested flat record's codec comes before the record that holds it.
        self.assertLess(header.index("struct FlatCodec<Point>"),
                        header.index("struct FlatCodec<Segment>"))
        for name in ("Named", "Empty", "Turn"):
            self.assertNotIn(f"FlatCodec<{name}>", header)


TWICE = """
namespace("gen_test", contract_version=1)
error("Err", variant("Bad", display="bad"))
object("Db", cpp_header="db.h", cpp_const=True)
method("Db", "put", arg("key", "u64"), arg("rows", "sequence<map<string, u32>>"{db_lift}),
       returns="bool", throws="Err", doc="Puts.")
method("Db", "get", arg("key", "u64", doc="The key."), returns="optional<string>", throws="Err",
       encoded=True, doc="Gets.")
object("Tx", cpp_header="tx.h")
method("Tx", "commit", throws="Err")
{tx}
"""

TX_DECLARED = """
method("Tx", "get", arg("key", "u64", doc="The key."), returns="optional<string>", throws="Err",
       doc="")
method("Tx", "put", arg("key", "u64"),
       arg("rows", "sequence<map<string, u32>>", lift_into="TxRows"), returns="bool", throws="Err",
       doc="Puts.")
"""

TX_SHARED = """
shared_methods("Tx", "Db", "get", doc=""{forwarded})
shared_methods("Tx", "Db", "put", lift_into={{"rows": "TxRows"}})
"""


class SharedMethodsTest(unittest.TestCase):
    """A method two objects have, declared once: for hosts exactly the two declarations it
    replaces; inside the library both member functions forward to one implementation."""

    def pair(self, tx, db_lift="", forwarded=""):
        return load_interface(TWICE.format(db_lift=db_lift, tx=tx.format(forwarded=forwarded)))

    def test_hosts_see_the_two_declarations_it_replaces(self):
        twice, shared = self.pair(TX_DECLARED), self.pair(TX_SHARED)
        self.assertEqual(metadata.all_symbols(twice), metadata.all_symbols(shared))
        self.assertEqual(gen_c.generate(twice, "iface.py", "G_"),
                         gen_c.generate(shared, "iface.py", "G_"))
        self.assertEqual(gen_python.generate(twice, "iface.py", runtime_import="", base_import=None,
                                             env_var="X", library_file="x.so", codec_module=None,
                                             digest="0"),
                         gen_python.generate(shared, "iface.py", runtime_import="",
                                             base_import=None, env_var="X", library_file="x.so",
                                             codec_module=None, digest="0"))

    def test_the_lift_override_is_the_sharing_objects_alone(self):
        iface = self.pair(TX_SHARED, db_lift=', lift_into="DbRows"')
        source = gen_cpp.entry_source(iface, "iface.py", "g.h", "types.h")
        db_put, tx_put = source.split("gen_test_fn_method_db_put(")[1], \
            source.split("gen_test_fn_method_tx_put(")[1]
        self.assertIn("lift_buffer<DbRows>", db_put.split("\n}")[0])
        self.assertIn("lift_buffer<TxRows>", tx_put.split("\n}")[0])

    def test_both_member_functions_forward_to_one_implementation(self):
        source = gen_cpp.shared_methods_source(self.pair(TX_SHARED), "iface.py", ["impl.h"])
        for expected in (
            "FfiResult<Encoded<Optional<String>>> Db::get(uint64_t key) const {",
            "FfiResult<Encoded<Optional<String>>> Tx::get(uint64_t key) {",
            "  return methods::get(*this, key);",
            "FfiResult<bool> Tx::put(uint64_t key, Codec<TxRows>::Cpp rows) {",
            "  return methods::put(*this, key, std::move(rows));",
            '#include "impl.h"',
        ):
            self.assertIn(expected, source)
        self.assertNotIn("commit", source)
        unforwarded = gen_cpp.shared_methods_source(
            self.pair(TX_SHARED, forwarded=", forwarded=False"), "iface.py", [])
        self.assertNotIn("::get(", unforwarded)
        self.assertIn("Tx::put(", unforwarded)

    def test_mistakes_are_refused(self):
        head = TWICE.format(db_lift="", tx="")
        for line in (
            'shared_methods("Tx", "Db", "missing")',
            'shared_methods("Tx", "Db")',
            'shared_methods("Db", "Db", "get")',
            'shared_methods("Tx", "Db", "get")\nshared_methods("Tx", "Db", "get")',
            'shared_methods("Tx", "Db", "put", lift_into={"nope": "Rows"})',
            'shared_methods("Tx", "Db", "put", lift_into={"key": "Rows"})',
            'shared_methods("Nowhere", "Db", "put")',
        ):
            with self.subTest(line=line), self.assertRaises(model.InterfaceError):
                load_interface(head + line + "\n")


if __name__ == "__main__":
    unittest.main()
