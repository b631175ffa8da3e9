"""The interface-description data: one JSON document per namespace, object, constructor, method,
record, enum and error, each exported from the library as a NUL-terminated text symbol.

The namespace document lists every other document's symbol, so a reader that finds the namespace
symbol finds the whole interface (see `describe_all` for what a reader should get back).
"""

from __future__ import annotations

import json

from . import model, signature


def _field(f) -> dict:
    out = {"name": f.name, "type": str(f.type), "doc": f.doc}
    if f.has_default:
        out["default"] = f.default
    return out


def _variant(v: model.Variant) -> dict:
    out = {"name": v.name, "doc": v.doc, "fields": [_field(f) for f in v.fields]}
    if v.display is not None:
        out["display"] = v.display
    return out


def _callable(iface: model.Interface, c: model.Callable) -> dict:
    return {
        "kind": c.kind,
        "object": c.object,
        "name": c.name,
        "doc": c.doc,
        "args": [_field(a) for a in c.args],
        "returns": str(c.returns) if c.returns is not None else None,
        "throws": c.throws,
        "symbol": signature.fn_symbol(iface, c),
        "checksum_symbol": signature.checksum_symbol(iface, c),
        "checksum": signature.checksum(iface, c),
    }


def items(iface: model.Interface) -> list:
    """(symbol, document) for every item but the namespace, in declaration order."""
    out = []
    for decl in iface.own_types:
        doc = {"kind": decl.kind, "name": decl.name, "doc": decl.doc}
        if isinstance(decl, model.Record):
            doc["fields"] = [_field(f) for f in decl.fields]
        else:
            doc["variants"] = [_variant(v) for v in decl.variants]
            if decl.host_value:
                doc["host_value"] = True
        out.append((signature.meta_symbol(iface, decl.kind, decl.name), doc))
    for obj in iface.objects.values():
        doc = {
            "kind": "object",
            "name": obj.name,
            "doc": obj.doc,
            "constructors": [c.name for c in obj.constructors],
            "methods": [m.name for m in obj.methods],
            "clone_symbol": signature.clone_symbol(iface, obj),
            "free_symbol": signature.free_symbol(iface, obj),
        }
        out.append((signature.meta_symbol(iface, "object", obj.name), doc))
        for c in obj.constructors + obj.methods:
            out.append((signature.meta_symbol(iface, c.kind, obj.name, c.name),
                        _callable(iface, c)))
    return out


def namespace_symbol(iface: model.Interface) -> str:
    return signature.meta_symbol(iface, "namespace")


def namespace_doc(iface: model.Interface) -> dict:
    return {
        "kind": "namespace",
        "name": iface.namespace,
        "doc": iface.doc,
        "contract_version": iface.contract_version,
        "contract_symbol": signature.contract_symbol(iface),
        "types_from": iface.base.namespace if iface.base else None,
        "items": [{"kind": d["kind"], "name": _item_name(d), "symbol": s}
                  for s, d in items(iface)],
    }


def _item_name(doc: dict) -> str:
    if doc["kind"] in ("constructor", "method"):
        return f"{doc['object']}.{doc['name']}"
    return doc["name"]


def all_symbols(iface: model.Interface) -> list:
    """(symbol, document) for the namespace and every item."""
    return [(namespace_symbol(iface), namespace_doc(iface))] + items(iface)


def encode(doc: dict) -> str:
    """The exported text of a document: compact JSON, ASCII only."""
    return json.dumps(doc, ensure_ascii=True, separators=(",", ":"))


def describe_all(iface: model.Interface) -> dict:
    """What reading every symbol back must give: symbol -> document."""
    return dict(all_symbols(iface))
