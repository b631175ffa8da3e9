#!/usr/bin/env python3
"""Fails when a source file includes a header from a layer that may not be below it.

The base layer (files directly in core/, and core/testing/) includes only itself; each data model
(core/<model>/) includes the base and itself; the layers above list what they build on. Every
folder under core/ must be named in LAYERS, so a new model states its place when it lands.
The storage engines build on the base only. ffi/, tests/ and bench/ sit on top and are not checked.
Usage: check_layers.py [source-root]
"""
import pathlib
import re
import sys

# layer: the layers its files may include besides its own
LAYERS = {
    "base": set(),
    "relational": {"base"},
    "graph": {"base"},
    "stats": {"base", "relational"},
    "lang": {"base", "relational", "graph"},
    "storage": {"base"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(path):
    """The layer of a repository-relative path, None when it is not checked."""
    parts = pathlib.PurePosixPath(path).parts
    if parts[0] in ("storage-mem", "storage-lsm"):
        return "storage"
    if parts[0] != "core":
        return None
    if len(parts) == 2 or parts[1] == "testing":
        return "base"
    return parts[1]


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = []
    for folder in ("core", "storage-mem", "storage-lsm"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cc"):
                continue
            rel = path.relative_to(root).as_posix()
            layer = layer_of(rel)
            if layer not in LAYERS:
                faults.append(f"{rel}: folder is not a known layer; add it to LAYERS")
                continue
            allowed = LAYERS[layer] | {layer}
            for header in INCLUDE.findall(path.read_text(encoding="utf-8")):
                target = layer_of(header)
                if target is not None and target not in allowed:
                    faults.append(f"{rel}: includes {header} ({layer} may not depend on {target})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
