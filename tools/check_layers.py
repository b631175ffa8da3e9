#!/usr/bin/env python3
"""Fails when a source file includes a header from a layer that may not be below it.

The base layer (files directly in core/, and core/testing/) includes only itself; each data model
(core/<model>/) includes the base and itself; the layers above list what they build on. Every
folder under core/ must be named in LAYERS, so a new model states its place when it lands.
Relational tables are layered inside too, one layer per folder of core/relational/, with no file
at its root: schema/ (column kinds, schemas, keys and key ranges, the stored table definitions,
the catalog's lookups) at the bottom; rows/ (the row codec and reader, expressions over a row,
sorted runs of rows and index entries) over it; the two index kinds, fulltext/ and ann/, over
both and never including each other; db/ (row reads and writes, which keep both index
kinds in step); query/; search/, the one face of text and vector search and of the indexes' life;
then ddl/ (creating, migrating and dropping tables) and txn/ (the per-transaction views), neither
including the other. A layer above relational may include any of its layers.
The in-memory engine builds on the base. The on-disk engine is layered by folder: env/ (files and
the operating system) on the base; table/ (sorted tables) and log/ (log frames, header slots,
manifests) on env/ and never including each other; db/ (the engine) on all three and on the
in-memory engine (its memtable is the in-memory engine's copy-on-write tree). A file directly in
storage-lsm/, or in a folder not named here, fails. The engine's test doubles (storage-lsm/testing/)
sit above it: only tests (`*_test.cc`) may include them, never the library; a test of any of the
engine's layers may include every layer of it (the engine's tests are one program over the whole
library).
The boundary library (ffi/) sits on top, layered by folder: runtime/ (the engine-independent ABI
runtime) on the base alone; convert/ (boundary records <-> core values) on runtime/ and every
layer of the core and of the engines; objects/ (the exported objects) on both. The generated
types and C header (generated/*.h) belong to runtime/; the generated entry points
(generated/*.cc) sit on objects/. Its test helpers (ffi/testing/) are for tests only, and its
tests, one program, may include every layer. A file directly in ffi/, or in a folder not named
here, fails. tests/ and bench/ are not checked.
Usage: check_layers.py [source-root]
"""
import pathlib
import re
import sys

# relational's layer: the layers of relational its files may include besides its own
# (schema/ and rows/ are the bottom every other layer of relational builds on)
RELATIONAL_BOTTOM = {"relational/schema", "relational/rows"}
RELATIONAL_LAYERS = {
    "relational/schema": set(),
    "relational/rows": {"relational/schema"},
    "relational/fulltext": RELATIONAL_BOTTOM,
    "relational/ann": RELATIONAL_BOTTOM,
    "relational/db": RELATIONAL_BOTTOM | {"relational/fulltext", "relational/ann"},
    "relational/query": RELATIONAL_BOTTOM | {"relational/db"},
    "relational/search": RELATIONAL_BOTTOM | {
        "relational/fulltext", "relational/ann", "relational/db", "relational/query"
    },
    "relational/ddl": RELATIONAL_BOTTOM | {
        "relational/fulltext", "relational/ann", "relational/db", "relational/query",
        "relational/search"
    },
    "relational/txn": RELATIONAL_BOTTOM | {
        "relational/fulltext", "relational/ann", "relational/db", "relational/query",
        "relational/search"
    },
}
RELATIONAL = set(RELATIONAL_LAYERS)

# the on-disk engine's layer (its folder): what it may include besides the base and its own
LSM_LAYERS = {
    "env": set(),
    "table": {"storage-lsm/env"},
    "log": {"storage-lsm/env"},
    "db": {"storage-mem", "storage-lsm/env", "storage-lsm/table", "storage-lsm/log"},
}
LSM = {f"storage-lsm/{layer}" for layer in LSM_LAYERS}

# layer: the layers its files may include besides its own
LAYERS = {
    "base": set(),
    **{layer: {"base"} | below for layer, below in RELATIONAL_LAYERS.items()},
    "graph": {"base"},
    "stats": {"base"} | RELATIONAL,
    "lang": {"base", "graph"} | RELATIONAL,
    "storage-mem": {"base"},
    **{f"storage-lsm/{layer}": {"base"} | below for layer, below in LSM_LAYERS.items()},
    "storage-lsm/testing": {"base", "storage-mem"} | LSM,
}
# every layer of the core and of the engines: what the boundary library's layers above the
# runtime may build on
BELOW_FFI = set(LAYERS) - {"storage-lsm/testing"}

# the boundary library's layer (its folder): what it may include besides its own
FFI_LAYERS = {
    "runtime": {"base"},
    "convert": BELOW_FFI | {"ffi/runtime"},
    "objects": BELOW_FFI | {"ffi/runtime", "ffi/convert"},
    "generated": BELOW_FFI | {"ffi/runtime", "ffi/convert", "ffi/objects"},
}
FFI = {f"ffi/{layer}" for layer in FFI_LAYERS}
LAYERS.update({f"ffi/{layer}": below for layer, below in FFI_LAYERS.items()})
LAYERS["ffi/testing"] = BELOW_FFI | FFI

# layer: what its tests (and only its tests) may include as well
TEST_HELPERS = {layer: LSM | {"storage-lsm/testing"} for layer in LSM}
TEST_HELPERS.update({layer: BELOW_FFI | FFI | {"ffi/testing"} for layer in FFI})
CHECKED_FOLDERS = ("core", "storage-mem", "storage-lsm", "ffi")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(path):
    """The layer of a repository-relative path, None when it is not checked."""
    parts = pathlib.PurePosixPath(path).parts
    if parts[0] == "storage-mem":
        return "storage-mem"
    if parts[0] == "storage-lsm":
        # a file directly in the folder is in no layer
        return f"storage-lsm/{parts[1]}" if len(parts) > 2 else "storage-lsm"
    if parts[0] == "ffi":
        if len(parts) == 2:
            return "ffi"  # directly in the folder: no layer
        if parts[1] == "generated" and parts[-1].endswith(".h"):
            return "ffi/runtime"  # the generated types include only the runtime's codec
        return f"ffi/{parts[1]}"
    if parts[0] != "core":
        return None
    if len(parts) == 2 or parts[1] == "testing":
        return "base"
    if parts[1] == "relational" and len(parts) > 3:
        return f"relational/{parts[2]}"
    return parts[1]


def faults_in(root):
    """Every include under `root` that points up or sideways, as printable lines."""
    root = pathlib.Path(root).resolve()
    faults = []
    for folder in CHECKED_FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cc"):
                continue
            rel = path.relative_to(root).as_posix()
            layer = layer_of(rel)
            if layer not in LAYERS:
                faults.append(f"{rel}: folder is not a known layer; add it to LAYERS")
                continue
            allowed = LAYERS[layer] | {layer}
            if path.name.endswith("_test.cc"):
                allowed = allowed | TEST_HELPERS.get(layer, set())
            for header in INCLUDE.findall(path.read_text(encoding="utf-8")):
                target = layer_of(header)
                if target is not None and target not in allowed:
                    faults.append(f"{rel}: includes {header} ({layer} may not depend on {target})")
    return faults


def main():
    faults = faults_in(sys.argv[1] if len(sys.argv) > 1 else ".")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
