"""Entry-point names, canonical signatures and their 16-bit checksums.

A checksum covers everything that decides the bytes crossing the boundary: the argument names and
types, the result type and the error, with every record, enum and error they reach expanded field
by field. Documentation and host-side defaults are left out: changing them breaks no caller.
"""

from __future__ import annotations

from . import model

_FNV_OFFSET = 0xCBF29CE484222325
_FNV_PRIME = 0x100000001B3
_MASK64 = (1 << 64) - 1


def fnv1a64(data: bytes) -> int:
    h = _FNV_OFFSET
    for b in data:
        h = ((h ^ b) * _FNV_PRIME) & _MASK64
    return h


def checksum16(text: str) -> int:
    """A stable 16-bit hash: FNV-1a 64 folded by xor."""
    h = fnv1a64(text.encode("utf-8"))
    return (h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48)) & 0xFFFF


def _type_sig(iface: model.Interface, t: model.Type, expanding: set) -> str:
    if t.kind in ("optional", "sequence"):
        return f"{t.kind}<{_type_sig(iface, t.inner, expanding)}>"
    if t.kind == "map":
        return f"map<string,{_type_sig(iface, t.inner, expanding)}>"
    if t.kind != "named":
        return t.kind
    decl = iface.lookup(t.name)
    if isinstance(decl, model.Object) or t.name in expanding:
        return t.name
    return _decl_sig(iface, decl, expanding | {t.name})


def _fields_sig(iface, fields, expanding) -> str:
    return ",".join(f"{f.name}:{_type_sig(iface, f.type, expanding)}" for f in fields)


def _decl_sig(iface, decl, expanding) -> str:
    if isinstance(decl, model.Record):
        return f"record {decl.name}{{{_fields_sig(iface, decl.fields, expanding)}}}"
    variants = "|".join(f"{v.name}({_fields_sig(iface, v.fields, expanding)})"
                        for v in decl.variants)
    return f"{decl.kind} {decl.name}[{variants}]"


def signature(iface: model.Interface, c: model.Callable) -> str:
    """The canonical signature text of a constructor or method."""
    args = _fields_sig(iface, c.args, set())
    ret = _type_sig(iface, c.returns, set()) if c.returns is not None else "void"
    throws = ""
    if c.throws:
        throws = " throws " + _decl_sig(iface, iface.lookup(c.throws), {c.throws})
    return f"{iface.namespace}.{c.kind} {c.object}.{c.name}({args})->{ret}{throws}"


def checksum(iface: model.Interface, c: model.Callable) -> int:
    return checksum16(signature(iface, c))


# ---- names -------------------------------------------------------------------------------


def lower(name: str) -> str:
    return name.lower()


def fn_symbol(iface: model.Interface, c: model.Callable) -> str:
    return f"{iface.namespace}_fn_{c.kind}_{lower(c.object)}_{c.name}"


def checksum_symbol(iface: model.Interface, c: model.Callable) -> str:
    return f"{iface.namespace}_checksum_{c.kind}_{lower(c.object)}_{c.name}"


def clone_symbol(iface: model.Interface, obj: model.Object) -> str:
    return f"{iface.namespace}_fn_clone_{lower(obj.name)}"


def free_symbol(iface: model.Interface, obj: model.Object) -> str:
    return f"{iface.namespace}_fn_free_{lower(obj.name)}"


def buffer_symbol(iface: model.Interface, op: str) -> str:
    return f"ffi_{iface.namespace}_buffer_{op}"


def contract_symbol(iface: model.Interface) -> str:
    return f"ffi_{iface.namespace}_contract_version"


def meta_symbol(iface: model.Interface, kind: str, *parts: str) -> str:
    return "_".join([iface.namespace, "meta", kind] + [lower(p) for p in parts])
