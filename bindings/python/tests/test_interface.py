"""The built libraries against their interface descriptions: the description symbols read back
give the whole interface, nm shows nothing but entry points and those symbols, and the wrapper
refuses a library whose contract version or checksums differ."""

import ctypes
import json
import os
import pathlib
import subprocess
import sys
import unittest

SOURCE = pathlib.Path(os.environ.get("VUQRA_SOURCE_DIR", pathlib.Path(__file__).parents[3]))
sys.path.insert(0, str(SOURCE / "tools"))

from ffigen import metadata, model, signature  # noqa: E402

import vuqra  # noqa: E402
from vuqra import _ffi, _runtime  # noqa: E402

LIBRARIES = [
    (os.environ.get("VUQRA_LIB"), SOURCE / "ffi/interface/vuqra_ffi.py"),
    (os.environ.get("VUQRA_PROBE_LIB"), SOURCE / "tests/ffi/probe/probe_interface.py"),
]


def read_text_symbol(lib: ctypes.CDLL, name: str) -> str:
    address = ctypes.addressof(ctypes.c_char.in_dll(lib, name))
    return ctypes.cast(address, ctypes.c_char_p).value.decode("ascii")


def exported_symbols(path: str) -> set:
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True,
                         text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


class DescriptionTest(unittest.TestCase):
    def test_symbols_hold_the_whole_interface(self):
        for path, source in LIBRARIES:
            with self.subTest(library=path):
                iface = model.load(source, SOURCE)
                lib = ctypes.CDLL(path)
                namespace = json.loads(read_text_symbol(lib, f"{iface.namespace}_meta_namespace"))
                found = {f"{iface.namespace}_meta_namespace": namespace}
                for item in namespace["items"]:
                    found[item["symbol"]] = json.loads(read_text_symbol(lib, item["symbol"]))
                self.assertEqual(found, metadata.describe_all(iface))

    def test_the_product_library_describes_every_item_kind(self):
        lib = ctypes.CDLL(LIBRARIES[0][0])
        namespace = json.loads(read_text_symbol(lib, "vuqra_ffi_meta_namespace"))
        kinds = {item["kind"] for item in namespace["items"]}
        self.assertEqual(kinds, {"object", "constructor", "method", "record", "enum", "error"})
        self.assertEqual(namespace["contract_version"], 30)

    def test_only_entry_points_and_description_symbols_are_exported(self):
        for path, source in LIBRARIES:
            with self.subTest(library=path):
                iface = model.load(source, SOURCE)
                ns = iface.namespace
                expected = {s for s, _ in metadata.all_symbols(iface)}
                expected |= {f"ffi_{ns}_buffer_{op}"
                             for op in ("alloc", "from_bytes", "free", "reserve")}
                expected.add(f"ffi_{ns}_contract_version")
                for obj in iface.objects.values():
                    expected |= {signature.clone_symbol(iface, obj),
                                 signature.free_symbol(iface, obj)}
                for c in iface.callables():
                    expected |= {signature.fn_symbol(iface, c),
                                 signature.checksum_symbol(iface, c)}
                self.assertEqual(exported_symbols(path), expected)

    def test_checksums_follow_the_signature(self):
        iface = model.load(SOURCE / "ffi/interface/vuqra_ffi.py", SOURCE)
        is_closed = next(c for c in iface.callables() if c.name == "is_closed")
        self.assertEqual(signature.signature(iface, is_closed),
                         "vuqra_ffi.method VuqraEngine.is_closed()->bool")
        lib = ctypes.CDLL(LIBRARIES[0][0])
        fn = lib.vuqra_ffi_checksum_method_vuqraengine_is_closed
        fn.restype = ctypes.c_uint16
        self.assertEqual(fn(), signature.checksum(iface, is_closed))


# The graph methods of the database handle and of the transaction, as a host counts them.
ENGINE_GRAPH_METHODS = (
    "cascade_delete", "count_nodes", "create_edge", "create_edges_bulk", "create_node",
    "create_node_index", "create_nodes_bulk", "degree", "delete_edge", "delete_node",
    "drop_node_index", "find_nodes", "find_shortest_path", "find_weighted_path", "get_edge",
    "get_node", "list_node_indexes", "neighbors", "neighbors_in", "neighbors_out",
    "nodes_by_label", "rebuild_graph_indexes", "sync_batch", "top_hubs", "traverse",
    "update_edge_properties", "update_node_properties")
TRANSACTION_GRAPH_METHODS = (
    "create_edge", "create_edges_bulk", "create_node", "create_nodes_bulk", "delete_edge",
    "delete_node", "find_nodes", "get_edge", "get_node", "neighbors", "nodes_by_label",
    "update_edge_properties", "update_node_properties")


class GraphEntryPointsTest(unittest.TestCase):
    def test_nm_shows_every_graph_entry_point_and_checksum(self):
        iface = model.load(LIBRARIES[0][1], SOURCE)
        declared = {(c.object, c.name) for c in iface.callables() if c.kind == "method"}
        exported = exported_symbols(LIBRARIES[0][0])
        counted = 0
        for obj, names in (("VuqraEngine", ENGINE_GRAPH_METHODS),
                           ("VuqraTransaction", TRANSACTION_GRAPH_METHODS)):
            for name in names:
                self.assertIn((obj, name), declared)
                for kind in ("fn", "checksum"):
                    counted += f"vuqra_ffi_{kind}_method_{obj.lower()}_{name}" in exported
        self.assertEqual(len(ENGINE_GRAPH_METHODS) + len(TRANSACTION_GRAPH_METHODS), 27 + 13)
        self.assertEqual(counted, 2 * (27 + 13))


class MismatchTest(unittest.TestCase):
    def test_a_different_checksum_is_refused_with_a_clear_error(self):
        library = _ffi._lib
        symbol = "vuqra_ffi_checksum_method_vuqraengine_close"
        actual = library.declare(symbol, [], ctypes.c_uint16, status=False)()
        with self.assertRaisesRegex(vuqra.InterfaceMismatch, symbol):
            library.check_checksums({symbol: (actual + 1) % 65536})

    def test_a_different_contract_version_is_refused(self):
        with self.assertRaisesRegex(vuqra.InterfaceMismatch, "contract version 30"):
            _ffi._lib.check_contract(31)

    def test_a_missing_entry_point_is_refused(self):
        with self.assertRaises(_runtime.InterfaceMismatch):
            _ffi._lib.declare("vuqra_ffi_fn_method_vuqraengine_no_such_method", [], None)


class PackageNamesTest(unittest.TestCase):
    """Every record and enum of the interface reaches Python code under a name without the
    generated Ffi prefix, the same class as the generated name, which stays exported too."""

    # Where the plain name is taken by a helper of the package.
    MET_AS = {"FfiColumn": "ColumnDef"}
    # Met as the package's own class, which also accepts the generated one.
    OWN_CLASS = {"FfiDirection": "Direction"}

    def test_every_record_and_enum_has_its_user_facing_name(self):
        iface = model.load(SOURCE / "ffi/interface/vuqra_ffi.py", SOURCE)
        for decl in iface.own_types:
            if decl.kind == "error" or getattr(decl, "host_value", False):
                continue
            with self.subTest(name=decl.name):
                self.assertIn(decl.name, vuqra.__all__)
                if decl.name in self.OWN_CLASS:
                    self.assertIn(self.OWN_CLASS[decl.name], vuqra.__all__)
                    continue
                user = self.MET_AS.get(decl.name, decl.name.removeprefix("Ffi"))
                self.assertIn(user, vuqra.__all__)
                self.assertIs(getattr(vuqra, user), getattr(vuqra, decl.name))


if __name__ == "__main__":
    unittest.main()
