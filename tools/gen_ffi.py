#!/usr/bin/env python3
"""Generates every binding artefact from the interface descriptions: the C header, the C++ types,
codecs and entry points, and the Python wrapper. With --check, regenerates in memory and fails
when a committed file differs (CI runs this through tools/check_generated.sh).

Usage: tools/gen_ffi.py [--check]
"""

from __future__ import annotations

import argparse
import hashlib
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))

from ffigen import gen_c, gen_codec, gen_cpp, gen_python, model  # noqa: E402

# One entry per interface description. The probe is a test library built from the same runtime
# (tests/ffi), exposing every argument decoder through real entry points.
TARGETS = [
    {
        "interface": "ffi/interface/vuqra_ffi.py",
        "c_header": "ffi/generated/vuqra_ffi.h",
        "types": "ffi/generated/ffi_types",
        "entry_points": "ffi/generated/entry_points.cc",
        # The member functions of the methods both objects have, and the headers holding the one
        # implementation each forwards to.
        "shared_methods": ("ffi/generated/shared_methods.cc",
                           ["ffi/objects/graph_methods.h", "ffi/objects/table_methods.h"]),
        "python": "bindings/python/vuqra/_ffi.py",
        # The compiled codec of the Python wrapper: the C source and the module's import name.
        "codec": ("bindings/python/codec/vuqra_codec.c", "vuqra._codec"),
        "runtime_import": "from . import _runtime as _rt",
        "base_import": None,
        "env_var": "VUQRA_LIB",
        "library_file": "libvuqra_ffi.so",
    },
    {
        "interface": "tests/ffi/probe/probe_interface.py",
        "c_header": "tests/ffi/probe/generated/vuqra_probe.h",
        "types": None,
        "entry_points": "tests/ffi/probe/generated/probe_entry_points.cc",
        "shared_methods": None,
        "python": "tests/ffi/probe/vuqra_probe.py",
        "codec": None,
        "runtime_import": "from vuqra import _runtime as _rt",
        "base_import": "from vuqra import _ffi as _base",
        "env_var": "VUQRA_PROBE_LIB",
        "library_file": "libvuqra_probe.so",
    },
]


def _types_header_of(target: dict, iface: model.Interface) -> str:
    if target["types"]:
        return target["types"] + ".h"
    base = next(t for t in TARGETS if (ROOT / t["interface"]) == iface.base.path)
    return base["types"] + ".h"


def outputs(target: dict) -> dict:
    """path (relative to the root) -> generated text."""
    source = target["interface"]
    iface = model.load(ROOT / source, ROOT)
    header_name = pathlib.Path(target["c_header"]).name
    guard = header_name.upper().replace(".", "_") + "_"
    out = {target["c_header"]: gen_c.generate(iface, source, guard)}
    types_header = _types_header_of(target, iface)
    if target["types"]:
        out[target["types"] + ".h"] = gen_cpp.types_header(iface, source)
        out[target["types"] + ".cc"] = gen_cpp.types_source(iface, source, types_header)
    out[target["entry_points"]] = gen_cpp.entry_source(iface, source, target["c_header"],
                                                     types_header)
    if target["shared_methods"]:
        path, implementations = target["shared_methods"]
        out[path] = gen_cpp.shared_methods_source(iface, source, implementations)
    elif gen_cpp.forwarded_methods(iface):
        raise model.InterfaceError(f"{source}: forwarded shared methods, but no file for them")
    codec = target["codec"]
    # Names the interface the compiled codec was generated from, so that a wrapper never runs a
    # codec built from another one.
    digest = hashlib.sha256((ROOT / source).read_bytes()).hexdigest()[:16]
    out[target["python"]] = gen_python.generate(
        iface, source, runtime_import=target["runtime_import"],
        base_import=target["base_import"], env_var=target["env_var"],
        library_file=target["library_file"], codec_module=codec[1] if codec else None,
        digest=digest)
    if codec:
        out[codec[0]] = gen_codec.generate(iface, source, module=codec[1].rsplit(".", 1)[1],
                                           digest=digest)
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="fail when a committed generated file is out of date")
    args = parser.parse_args()
    stale = []
    for target in TARGETS:
        for rel, text in outputs(target).items():
            path = ROOT / rel
            current = path.read_text(encoding="utf-8") if path.exists() else None
            if current == text:
                continue
            if args.check:
                stale.append(rel)
            else:
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, encoding="utf-8")
                print(f"gen_ffi: wrote {rel}")
    if stale:
        print("gen_ffi: out of date (run tools/gen_ffi.py): " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
