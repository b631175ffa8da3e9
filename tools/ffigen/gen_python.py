"""The Python host wrapper: ctypes declarations, the checks at import (contract version, every
checksum), records as dataclasses, errors as an exception hierarchy, codecs per type, and one
class per object whose methods clone the handle, pass the arguments and decode the result."""

from __future__ import annotations

import re
import textwrap

from . import model, signature
from .text import WIDTH, wrap_list

_HINTS = {"bool": "bool", "f32": "float", "f64": "float", "string": "str", "bytes": "bytes"}
_CTYPES = {
    "u8": "ctypes.c_uint8", "i8": "ctypes.c_int8", "u16": "ctypes.c_uint16",
    "i16": "ctypes.c_int16", "u32": "ctypes.c_uint32", "i32": "ctypes.c_int32",
    "u64": "ctypes.c_uint64", "i64": "ctypes.c_int64", "f32": "ctypes.c_float",
    "f64": "ctypes.c_double", "bool": "ctypes.c_int8",
}


def error_class_name(variant: str) -> str:
    return variant if variant.endswith("Error") else variant + "Error"


def _mangle(t: model.Type) -> str:
    return re.sub(r"[^A-Za-z0-9]+", "_", str(t)).strip("_")


class _Gen:
    def __init__(self, iface: model.Interface, base_module: str | None):
        self.iface = iface
        self.base_module = base_module
        self.compound = {}  # name -> definition, for readers/writers of compound types
        self.restypes = {}  # entry-point variable -> (symbol, argtypes, restype)
        self.tables = {}  # name -> tuple items, defined after the compound codecs
        self.calls = []  # "Object_method" of every constructor and method, in order
        self.py_calls = []  # their pure-Python bodies

    def owner(self, name: str) -> str:
        """The module prefix under which a named type's Python code lives."""
        own = name in self.iface.types or name in self.iface.objects
        return "" if own else "_base."

    def hint(self, t: model.Type) -> str:
        if t.kind in _HINTS:
            return _HINTS[t.kind]
        if t.kind in model.PRIMITIVES:
            return "int"
        if t.kind == "optional":
            return f"Optional[{self.hint(t.inner)}]"
        if t.kind == "sequence":
            return f"list[{self.hint(t.inner)}]"
        if t.kind == "map":
            return f"dict[str, {self.hint(t.inner)}]"
        decl = self.iface.lookup(t.name)
        if isinstance(decl, model.Enum) and decl.host_value:
            return "Any"
        return f'"{self.owner(t.name)}{t.name}"'

    def reader(self, t: model.Type) -> str:
        if t.kind == "bool":
            return "_rt.read_bool"
        if t.kind in model.PRIMITIVES:
            return self._compound(f"_r_{t.kind}", f'_rt.number_reader("{t.kind}")')
        if t.kind == "string":
            return "_rt.read_string"
        if t.kind == "bytes":
            return "_rt.read_bytes"
        if t.kind in ("optional", "sequence", "map"):
            inner = self.reader(t.inner)
            return self._compound(f"_r_{_mangle(t)}", f"_rt.{t.kind}_reader({inner})")
        decl = self.iface.lookup(t.name)
        if isinstance(decl, model.Enum) and decl.host_value:
            return "_rt.read_value"
        return f"{self.owner(t.name)}_r_{t.name}"

    def writer(self, t: model.Type) -> str:
        if t.kind == "bool":
            return "_rt.write_bool"
        if t.kind in model.PRIMITIVES:
            return self._compound(f"_w_{t.kind}", f'_rt.number_writer("{t.kind}")')
        if t.kind == "string":
            return "_rt.write_string"
        if t.kind == "bytes":
            return "_rt.write_bytes"
        if t.kind == "sequence" and t.inner.kind == "f32":
            # Float32 buffers go in one copy, as the compiled codec takes them.
            return self._compound(f"_w_{_mangle(t)}", "_rt.f32_sequence_writer()")
        if t.kind in ("optional", "sequence", "map"):
            inner = self.writer(t.inner)
            return self._compound(f"_w_{_mangle(t)}", f"_rt.{t.kind}_writer({inner})")
        decl = self.iface.lookup(t.name)
        if isinstance(decl, model.Enum) and decl.host_value:
            return "_rt.write_value"
        return f"{self.owner(t.name)}_w_{t.name}"

    def _compound(self, name: str, definition: str) -> str:
        self.compound.setdefault(name, definition)
        return name

    # -- declarations --

    def docstring(self, doc: str, indent: str) -> list:
        if not doc:
            return []
        if '"""' in doc or "\\" in doc:
            return [f"{indent}{_pystr(doc)}"]
        lines = textwrap.wrap(doc, WIDTH - len(indent) - 6)
        if len(lines) == 1:
            return [f'{indent}"""{lines[0]}"""']
        return [f'{indent}"""{lines[0]}'] + [f"{indent}{ln}" for ln in lines[1:]] + \
            [f'{indent}"""']

    def record(self, decl: model.Record) -> list:
        out = ["", "", "@dataclasses.dataclass", f"class {decl.name}:"]
        out += self.docstring(decl.doc, "    ") or [f'{"    "}"""{decl.name}."""']
        for f in decl.fields:
            default = f" = {_pyfielddefault(f.default)}" if f.has_default else ""
            out.append(f"    {model.py_name(f.name)}: {self.hint(f.type)}{default}")
        out += ["", "", f"def _r_{decl.name}(r):"]
        if decl.host_row:
            out += ["    if r.row_key is not None:", "        return _rt.read_row(r, r.row_key)"]
        out += wrap_list(f"    return {decl.name}(",
                         [f"{self.reader(f.type)}(r)" for f in decl.fields], ")")
        out += ["", "", f"def _w_{decl.name}(w, v):"]
        out.append(f"    if not isinstance(v, {decl.name}):")
        out.append(f'        raise TypeError(f"expected {decl.name}, got {{type(v).__name__}}")')
        for f in decl.fields:
            out.append(f"    {self.writer(f.type)}(w, v.{model.py_name(f.name)})")
        if not decl.fields:
            out.append("    return None")
        return out

    def error(self, decl: model.Enum) -> list:
        out = ["", "", f"class {decl.name}(_rt.VuqraError):"]
        out += self.docstring(decl.doc, "    ")
        out += ["", "    variant = \"\"", "    fields: tuple = ()"]
        # Copies and pickles rebuild an error from its fields (the default would pass the text).
        out += ["", "    def __reduce__(self):",
                "        return type(self), tuple(getattr(self, f) for f in self.fields)"]
        for v in decl.variants:
            cls = error_class_name(v.name)
            out += ["", "", f"class {cls}({decl.name}):"]
            out += self.docstring(v.doc or f"The {v.name} variant of {decl.name}.", "    ")
            out.append("")
            names = [f.name for f in v.fields]
            out.append(f'    variant = "{v.name}"')
            out.append(f"    fields = {tuple(names)!r}")
            out.append(f"    display = {_pystr(v.display)}")
            params = "".join(f", {f.name}: {self.hint(f.type)}" for f in v.fields)
            out += ["", f"    def __init__(self{params}):"]
            for n in names:
                out.append(f"        self.{n} = {n}")
            fmt_args = ", ".join(f"{n}={n}" for n in names)
            out.append(f"        super().__init__(self.display.format({fmt_args}))")
        out += ["", ""]
        out += wrap_list(f"_{decl.name}_BY_TAG = (",
                         [error_class_name(v.name) for v in decl.variants], ",)")
        out.append("")
        out += ["", f"def _r_{decl.name}(r):"]
        out.append("    tag = r.unpack(_rt._I32)")
        out.append(f"    if not 1 <= tag <= {len(decl.variants)}:")
        out.append(f'        raise _rt.DecodeError(f"Invalid {decl.name} enum value: {{tag}}")')
        out.append(f"    cls = _{decl.name}_BY_TAG[tag - 1]")
        readers = {v.name: [self.reader(f.type) for f in v.fields] for v in decl.variants}
        out.append(f"    readers = _{decl.name}_READERS[tag - 1]")
        out.append("    return cls(*[read(r) for read in readers])")
        self.tables[f"_{decl.name}_READERS"] = [
            "(" + "".join(f"{r}, " for r in readers[v.name]).rstrip() + ")"
            for v in decl.variants]
        return out

    def enum(self, decl: model.Enum) -> list:
        if decl.host_value:
            tags = [f"{v.name!r}: {i}" for i, v in enumerate(decl.variants, start=1)]
            return [""] + wrap_list("_rt.check_value_tags({", tags, "})")
        out = ["", "", f"class {decl.name}:"]
        out += self.docstring(decl.doc, "    ") or [f'    """{decl.name}."""']
        for v in decl.variants:
            out += ["", "", "@dataclasses.dataclass", f"class {decl.name}_{v.name}({decl.name}):"]
            out += self.docstring(v.doc, "    ") or [f'    """{decl.name}.{v.name}."""']
            for f in v.fields:
                out.append(f"    {model.py_name(f.name)}: {self.hint(f.type)}")
            out += ["", "", f"{decl.name}.{v.name} = {decl.name}_{v.name}"]
        out += ["", "", f"def _r_{decl.name}(r):", "    tag = r.unpack(_rt._I32)"]
        for i, v in enumerate(decl.variants, start=1):
            args = ", ".join(f"{self.reader(f.type)}(r)" for f in v.fields)
            out += [f"    if tag == {i}:", f"        return {decl.name}_{v.name}({args})"]
        out.append(f'    raise _rt.DecodeError(f"Invalid {decl.name} enum value: {{tag}}")')
        out += ["", "", f"def _w_{decl.name}(w, v):"]
        for i, v in enumerate(decl.variants, start=1):
            out += [f"    if isinstance(v, {decl.name}_{v.name}):",
                    f"        w.pack(_rt._I32, {i})"]
            for f in v.fields:
                out.append(f"        {self.writer(f.type)}(w, v.{model.py_name(f.name)})")
            out.append("        return")
        out.append(f'    raise TypeError(f"expected {decl.name}, got {{type(v).__name__}}")')
        return out

    # -- objects --

    def restype(self, t) -> str:
        if t is None:
            return "None"
        cat = model.type_category(self.iface, t)
        if cat == "primitive":
            return _CTYPES[t.kind]
        if cat == "object":
            return "ctypes.c_uint64"
        return "_rt.ByteBuffer"

    def callable(self, obj: model.Object, c: model.Callable) -> list:
        fn = f"_fn_{obj.name}_{c.name}"
        argtypes = (["ctypes.c_uint64"] if c.kind == "method" else []) + \
            [self.restype(a.type) for a in c.args]
        self.compound[fn] = (f'_lib.declare("{signature.fn_symbol(self.iface, c)}", '
                             f"[{', '.join(argtypes)}], {self.restype(c.returns)})")
        self.restypes[fn] = (signature.fn_symbol(self.iface, c), argtypes,
                             self.restype(c.returns))
        params = ["cls" if c.kind == "constructor" else "self"]
        for a in c.args:
            default = ""
            if a.has_default:
                default = " = " + _pyargdefault(a.type, a.default)
            params.append(f"{model.py_name(a.name)}: {self.hint(a.type)}{default}")
        ret_hint = self.hint(c.returns) if c.returns is not None else "None"
        if c.kind == "constructor":
            ret_hint = f'"{obj.name}"'
        out = [""]
        if c.kind == "constructor":
            out.append("    @classmethod")
        out += wrap_list(f"    def {c.name}(", params, f") -> {ret_hint}:")
        out += self.docstring(c.doc, "        ")
        first = "cls" if c.kind == "constructor" else "self"
        names = [first] + [model.py_name(a.name) for a in c.args]
        call = f"{obj.name}_{c.name}"
        out += wrap_list(f"        return _call_{call}(", names, ")")
        rows = model.reaches_host_row(self.iface, c.returns)
        if rows:
            with_key = params[:1] + ["row_key"] + params[1:]
            out += [""] + wrap_list(f"    def _{c.name}_rows(", with_key, "):")
            out.append(f'        """{c.name}, its rows decoded as dicts with the primary key under '
                       '`row_key`."""')
            out += wrap_list(f"        return _call_{call}(", names + ["row_key"], ")")
        self.calls.append(call)
        self.py_calls += self.py_call(call, c, names + (["row_key=None"] if rows else []))
        return out

    def py_call(self, call: str, c: model.Callable, names: list) -> list:
        """The pure-Python body of a call, used when the compiled codec is not."""
        fn = f"_fn_{call}"
        prepared = []
        for a in c.args:
            name = model.py_name(a.name)
            cat = model.type_category(self.iface, a.type)
            where = f'"{c.name}({a.name})"'
            if a.type.kind == "bool":
                prepared.append(f"_rt.check_arg_bool({name}, {where})")
            elif cat == "primitive" and a.type.kind in ("f32", "f64"):
                prepared.append(f"_rt.check_arg_float({name}, {where})")
            elif cat == "primitive":
                prepared.append(f'_rt.check_arg_int({name}, "{a.type.kind}", {where})')
            elif a.path:
                prepared.append(f"_rt.encode_path({name}, {where})")
            elif a.type.kind == "string":
                prepared.append(f"_rt.encode_text({name}, {where})")
            else:
                prepared.append(f"_rt.encode({self.writer(a.type)}, {name}, {where})")
        error_reader = f"{self.owner(c.throws)}_r_{c.throws}" if c.throws else "None"
        target = "None" if c.kind == "constructor" else "self"
        assign = "" if c.returns is None else "result = "
        out = ["", ""] + wrap_list(f"def _py_{call}(", names, "):")
        out += wrap_list(f"    {assign}_lib.invoke({target}, {fn}, {error_reader}, [",
                         prepared, "])")
        out += ["    " + line for line in self.lower_result(c)]
        return out

    def lower_result(self, c: model.Callable) -> list:
        t = c.returns
        if c.kind == "constructor":
            return ["return cls._from_handle(result)"]
        if t is None:
            return []
        cat = model.type_category(self.iface, t)
        if t.kind == "bool":
            return ["return result != 0"]
        if cat == "primitive":
            return ["return result"]
        if cat == "object":
            return [f"return {self.owner(t.name)}{t.name}._from_handle(result)"]
        if t.kind == "string":
            return ["return _lib.take_bytes(result).decode(\"utf-8\")"]
        row_key = ", row_key" if model.reaches_host_row(self.iface, t) else ""
        return [f"return _rt.decode({self.reader(t)}, _lib.take_bytes(result){row_key})"]

    def how_to_get(self, obj: model.Object) -> str:
        """What the class itself, called, tells its caller to call instead."""
        def call(owner: str, c: model.Callable) -> str:
            return f"{owner}.{c.name}({', '.join(a.name for a in c.args)})"

        ways = [call(obj.name, c) for c in obj.constructors]
        for other in self.iface.objects.values():
            ways += [call(other.name, m) for m in other.methods
                     if m.returns is not None and m.returns.name == obj.name]
        if not ways:
            return "it is handed out by the library"
        return "call " + " or ".join(ways)

    def object(self, obj: model.Object) -> list:
        base = "TransactionScope" if obj.transaction_scope else "Handle"
        out = ["", "", f"class {obj.name}(_rt.{base}):"]
        out += self.docstring(obj.doc, "    ")
        out += [
            "",
            "    _library = _lib",
            f'    _clone_fn = _lib.declare("{signature.clone_symbol(self.iface, obj)}", '
            "[ctypes.c_uint64], ctypes.c_uint64)",
            f'    _free_fn = _lib.declare("{signature.free_symbol(self.iface, obj)}", '
            "[ctypes.c_uint64], None)",
            f"    _how_to_get = {_pystr(self.how_to_get(obj))}",
        ]
        for c in obj.constructors + obj.methods:
            out += self.callable(obj, c)
        return out


def _pystr(text: str) -> str:
    return repr(text)


def _pyfielddefault(value) -> str:
    # Dataclasses refuse a mutable default (and every instance would share it).
    if isinstance(value, (list, dict)):
        return f"dataclasses.field(default_factory={type(value).__name__})"
    return repr(value)


def _pyargdefault(t: model.Type, value) -> str:
    if t.kind == "sequence":
        return "()"
    if t.kind == "map":
        return "_rt.EMPTY_MAP"
    return repr(value)


def generate(iface: model.Interface, source_name: str, *, runtime_import: str,
             base_import: str | None, env_var: str, library_file: str,
             codec_module: str | None = None, digest: str = "") -> str:
    """The wrapper module; with `codec_module`, it runs the compiled codec of that name (built
    from the same interface, `digest` naming it) when that imports, else its own Python code."""
    g = _Gen(iface, base_import)
    body = []
    for decl in iface.own_types:
        if isinstance(decl, model.Record):
            body += g.record(decl)
        elif decl.kind == "error":
            body += g.error(decl)
        else:
            body += g.enum(decl)
    for obj in iface.objects.values():
        body += g.object(obj)

    checksums = {signature.checksum_symbol(iface, c): signature.checksum(iface, c)
                 for c in iface.callables()}
    head = [
        f'"""Generated by tools/gen_ffi.py from {source_name}; do not edit.',
        "",
        f"{iface.doc}",
        '"""',
        "",
        "# ruff: noqa",
        "from __future__ import annotations",
        "",
        "import ctypes",
        "import dataclasses",
        "from typing import Any, Optional",
        "",
        runtime_import,
    ]
    if base_import:
        head.append(base_import)
    head += [
        "",
        f'_lib = _rt.Library("{env_var}", "{library_file}", "{iface.namespace}")',
        f"_lib.check_contract({iface.contract_version})",
        "_lib.check_checksums({",
    ]
    head += [f'    "{k}": {v},' for k, v in checksums.items()]
    head.append("})")
    tail = ["", "", "# Codecs and entry points of compound types, bound once at import."]
    for name, definition in g.compound.items():
        if name in g.restypes:
            symbol, argtypes, restype = g.restypes[name]
            tail += wrap_list(f"{name} = _lib.declare(",
                              [f'"{symbol}"', f"[{', '.join(argtypes)}]", restype], ")")
        else:
            tail.append(f"{name} = {definition}")
    exported = [d.name for d in iface.own_types if not getattr(d, "host_value", False)]
    for decl in iface.own_types:
        if decl.kind == "error":
            exported += [error_class_name(v.name) for v in decl.variants]
    exported += list(iface.objects)
    for name, items in g.tables.items():
        tail += wrap_list(f"{name} = (", items, ",)")
    tail += g.py_calls
    tail += ["", "", "# Every call runs through the compiled codec when it imports, else through the "
             "Python above."]
    if codec_module:
        tail.append(f'_codec = _rt.select_codec("{codec_module}", _lib, "{digest}", globals())')
    else:
        tail.append("_codec = None")
    tail.append('codec = "compiled" if _codec is not None else "python"')
    tail += wrap_list("_CALLS = (", [repr(c) for c in g.calls], ",)")
    tail += ["for _name in _CALLS:",
             "    globals()[\"_call_\" + _name] = (getattr(_codec, _name) if _codec is not None",
             "                                   else globals()[\"_py_\" + _name])"]
    tail += [""] + wrap_list("__all__ = [", [repr(e) for e in exported], "]") + [""]
    return "\n".join(head + body + tail)
