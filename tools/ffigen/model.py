"""The interface model: what an interface description declares, and the loader that reads one.

An interface description is a Python file of declarations only. It is executed with the
declaration functions below as its globals (it imports nothing), and the result is validated:
every name unique, every type resolvable, every default of the right shape.
"""

from __future__ import annotations

import dataclasses
import keyword
import pathlib
import re
from typing import Any, Optional

PRIMITIVES = ("u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64", "f32", "f64", "bool")
_IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
# Names the generated code cannot use: C/C++ keywords, the Python constants None, True and False,
# and the parameters every entry point already has. Other Python keywords (`from`, `in`, ...) are
# allowed: the Python wrapper spells them with a trailing underscore (see py_name).
_RESERVED = {"None", "True", "False"} | {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char",
    "class", "const", "constexpr", "continue", "decltype", "default", "delete", "do", "double",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr",
    "operator", "or", "private", "protected", "public", "register", "requires", "return",
    "short", "signed", "sizeof", "static", "struct", "switch", "template", "this", "throw",
    "true", "try", "typedef", "typename", "union", "unsigned", "using", "virtual", "void",
    "volatile", "while", "handle", "status", "self", "cls",
}


class InterfaceError(Exception):
    """An interface description that is malformed or inconsistent."""


# ---- types ---------------------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Type:
    """One interface type. kind is a primitive name, "string", "bytes", "optional", "sequence",
    "map" (string keys), or "named" (a record, enum, error or object, resolved by name)."""

    kind: str
    inner: Optional["Type"] = None
    name: Optional[str] = None

    def __str__(self) -> str:
        if self.kind in ("optional", "sequence"):
            return f"{self.kind}<{self.inner}>"
        if self.kind == "map":
            return f"map<string, {self.inner}>"
        if self.kind == "named":
            return self.name
        return self.kind


_TOKEN = re.compile(r"\s*([A-Za-z_][A-Za-z0-9_]*|[<>,])")


def parse_type(text: str) -> Type:
    """Parses a type expression such as "optional<map<string, FfiPropValue>>"."""
    tokens = []
    pos = 0
    text = text.strip()
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if not m:
            raise InterfaceError(f"cannot parse type {text!r} at offset {pos}")
        tokens.append(m.group(1))
        pos = m.end()
    result, rest = _parse_tokens(tokens, text)
    if rest:
        raise InterfaceError(f"trailing text in type {text!r}")
    return result


def _expect(tokens: list, want: str, text: str) -> list:
    if not tokens or tokens[0] != want:
        raise InterfaceError(f"expected {want!r} in type {text!r}")
    return tokens[1:]


def _parse_tokens(tokens: list, text: str) -> tuple:
    if not tokens:
        raise InterfaceError(f"incomplete type {text!r}")
    head, rest = tokens[0], tokens[1:]
    if head in ("optional", "sequence"):
        rest = _expect(rest, "<", text)
        inner, rest = _parse_tokens(rest, text)
        return Type(head, inner), _expect(rest, ">", text)
    if head == "map":
        rest = _expect(rest, "<", text)
        rest = _expect(rest, "string", text)
        rest = _expect(rest, ",", text)
        inner, rest = _parse_tokens(rest, text)
        return Type("map", inner), _expect(rest, ">", text)
    if head in PRIMITIVES or head in ("string", "bytes"):
        return Type(head), rest
    if not _IDENT.match(head) or head in "<>,":
        raise InterfaceError(f"unexpected {head!r} in type {text!r}")
    return Type("named", name=head), rest


# ---- declarations --------------------------------------------------------------------------


@dataclasses.dataclass
class Field:
    name: str
    type: Type
    doc: str = ""
    has_default: bool = False
    default: Any = None


@dataclasses.dataclass
class Variant:
    name: str
    fields: list
    doc: str = ""
    display: Optional[str] = None


@dataclasses.dataclass
class Record:
    """A record. host_row marks a stored row (a key value, then a map of the other columns) that
    host wrappers can also decode straight into one mapping of column to value, the key under a
    column name the caller gives: a matter of the host side only (not in the signature or the
    description)."""

    name: str
    fields: list
    doc: str = ""
    kind: str = "record"
    host_row: bool = False


@dataclasses.dataclass
class Enum:
    """An enum with data (also the error, whose kind is "error"). host_value marks the enum
    that host wrappers present as their language's own dynamic values."""

    name: str
    variants: list
    doc: str = ""
    kind: str = "enum"
    host_value: bool = False


@dataclasses.dataclass
class Arg:
    name: str
    type: Type
    doc: str = ""
    has_default: bool = False
    default: Any = None
    # A string that names a file: host wrappers also accept their language's path objects. A
    # matter of the host side only (not in the signature or the description).
    path: bool = False
    # The C++ codec tag (ffi/convert/core_lift.h) that lifts the argument straight into the core's
    # input type, from the encoding of `type`. A matter of the library side only (not in the signature
    # or the description): hosts pass the same bytes.
    lift_into: Optional[str] = None


@dataclasses.dataclass
class Callable:
    """A constructor (kind "constructor") or a method (kind "method") of an object."""

    kind: str
    object: str
    name: str
    args: list
    returns: Optional[Type]
    throws: Optional[str]
    doc: str = ""
    # The member function returns its result already written in the boundary encoding,
    # FfiResult<Encoded<T>> (ffi/runtime/encoded.h). A matter of the library side only.
    encoded: bool = False
    # The other object that has this method too (declared once, see shared_methods), and whether
    # both member functions are generated as forwards to one implementation taking the object.
    # Matters of the library side only.
    twin: Optional[str] = None
    forwarded: bool = False


@dataclasses.dataclass
class Object:
    name: str
    cpp_header: str
    doc: str = ""
    # A with-block over the object commits when it succeeds and rolls back when it raises (the
    # object has methods commit and rollback without arguments).
    transaction_scope: bool = False
    # Its member functions are const (a matter of the library side only).
    cpp_const: bool = False
    constructors: list = dataclasses.field(default_factory=list)
    methods: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Interface:
    namespace: str
    contract_version: int
    doc: str
    path: pathlib.Path
    types: dict  # name -> Record | Enum, in declaration order
    objects: dict  # name -> Object, in declaration order
    base: Optional["Interface"] = None  # the interface whose types this one uses

    @property
    def own_types(self) -> list:
        return list(self.types.values())

    def lookup(self, name: str):
        """The record, enum, error or object of that name, here or in the base interface."""
        if name in self.types:
            return self.types[name]
        if name in self.objects:
            return self.objects[name]
        if self.base is not None:
            return self.base.lookup(name)
        return None

    def callables(self) -> list:
        out = []
        for obj in self.objects.values():
            out.extend(obj.constructors)
            out.extend(obj.methods)
        return out


# ---- the declaration functions an interface description calls -------------------------------


def _check_lift(name: str, t: Type, lift_into) -> None:
    if not isinstance(lift_into, str) or not _IDENT.match(lift_into):
        raise InterfaceError(f"arg {name}: lift_into {lift_into!r} is not an identifier")
    if t.kind in PRIMITIVES or t.kind == "string":
        raise InterfaceError(f"arg {name}: only a buffer argument can be lifted into")


class _Builder:
    def __init__(self, path: pathlib.Path):
        self.path = path
        self.namespace = None
        self.contract_version = None
        self.doc = ""
        self.types = {}
        self.objects = {}
        self.base_path = None

    def _name(self, name: str, what: str) -> str:
        if not isinstance(name, str) or not _IDENT.match(name):
            raise InterfaceError(f"{what} name {name!r} is not an identifier")
        if name in _RESERVED:
            raise InterfaceError(f"{what} name {name!r} is reserved in the generated code")
        return name

    def namespace_(self, name, *, contract_version, doc="", types_from=None):
        if self.namespace is not None:
            raise InterfaceError("namespace() declared twice")
        self.namespace = self._name(name, "namespace")
        self.contract_version = int(contract_version)
        self.doc = doc
        self.base_path = types_from

    def field_(self, name, type_text, *, doc="", **kw):
        has_default = "default" in kw
        unknown = set(kw) - {"default"}
        if unknown:
            raise InterfaceError(f"field {name}: unknown options {sorted(unknown)}")
        return Field(self._name(name, "field"), parse_type(type_text), doc, has_default,
                     kw.get("default"))

    def arg_(self, name, type_text, *, doc="", path=False, lift_into=None, **kw):
        f = self.field_(name, type_text, doc=doc, **kw)
        if path and f.type.kind != "string":
            raise InterfaceError(f"arg {name}: only a string can be a path")
        if lift_into is not None:
            _check_lift(name, f.type, lift_into)
        return Arg(f.name, f.type, f.doc, f.has_default, f.default, bool(path), lift_into)

    def variant_(self, name, *fields, doc="", display=None):
        return Variant(self._name(name, "variant"), list(fields), doc, display)

    def _add_type(self, decl):
        if decl.name in self.types or decl.name in self.objects:
            raise InterfaceError(f"{decl.name} declared twice")
        self.types[decl.name] = decl

    def record_(self, name, *fields, doc="", host_row=False):
        self._add_type(Record(self._name(name, "record"), list(fields), doc, "record",
                              bool(host_row)))

    def enum_(self, name, *variants, doc="", host_value=False):
        self._add_type(Enum(self._name(name, "enum"), list(variants), doc, "enum", host_value))

    def error_(self, name, *variants, doc=""):
        self._add_type(Enum(self._name(name, "error"), list(variants), doc, "error"))

    def object_(self, name, *, cpp_header, doc="", transaction_scope=False, cpp_const=False):
        if name in self.types or name in self.objects:
            raise InterfaceError(f"{name} declared twice")
        self.objects[name] = Object(self._name(name, "object"), cpp_header, doc,
                                    transaction_scope, bool(cpp_const))

    def _object(self, obj, what):
        if obj not in self.objects:
            raise InterfaceError(f"{what}: object {obj} is not declared (yet)")
        return self.objects[obj]

    def _add_callable(self, target: Object, c: Callable):
        taken = {k.name for k in target.constructors + target.methods}
        if c.name in taken:
            raise InterfaceError(f"{target.name}.{c.name} declared twice")
        (target.constructors if c.kind == "constructor" else target.methods).append(c)

    def _callable(self, kind, obj, name, args, returns, throws, doc, encoded=False):
        target = self._object(obj, f"{kind} {name}")
        self._add_callable(target, Callable(kind, obj, self._name(name, kind), list(args),
                                            parse_type(returns) if returns else None, throws,
                                            doc, bool(encoded)))

    def constructor_(self, obj, name, *args, throws=None, doc=""):
        self._callable("constructor", obj, name, args, obj, throws, doc)

    def method_(self, obj, name, *args, returns=None, throws=None, doc="", encoded=False):
        self._callable("method", obj, name, args, returns, throws, doc, encoded)

    def shared_methods_(self, obj, source, *names, doc=None, lift_into=None, forwarded=True):
        """Gives `obj` the methods `names` already declared on `source`, next in its method list:
        the same arguments, result and error. `doc` is obj's own text (None: source's); lift_into
        maps an argument name to the codec tag obj's member function lifts it into instead."""
        target = self._object(obj, f"shared methods {names}")
        origin = self._object(source, f"shared methods {names}")
        if target is origin:
            raise InterfaceError(f"{obj}: shares methods with itself")
        if not names:
            raise InterfaceError(f"{obj}: shared_methods from {source} names no method")
        for name in names:
            found = [m for m in origin.methods if m.name == name]
            if not found:
                raise InterfaceError(f"{obj}.{name}: {source} has no method {name}")
            m = found[0]
            if m.twin is not None:
                raise InterfaceError(f"{source}.{name} is already shared with {m.twin}")
            args = [dataclasses.replace(a) for a in m.args]
            for arg_name, tag in (lift_into or {}).items():
                hits = [a for a in args if a.name == arg_name]
                if not hits:
                    raise InterfaceError(f"{obj}.{name}: lift_into names no argument {arg_name}")
                _check_lift(arg_name, hits[0].type, tag)
                hits[0].lift_into = tag
            m.twin, m.forwarded = obj, bool(forwarded)
            self._add_callable(target, Callable(
                "method", obj, name, args, m.returns, m.throws, m.doc if doc is None else doc,
                m.encoded, source, bool(forwarded)))

    def globals(self) -> dict:
        return {
            "namespace": self.namespace_,
            "field": self.field_,
            "arg": self.arg_,
            "variant": self.variant_,
            "record": self.record_,
            "enum": self.enum_,
            "error": self.error_,
            "object": self.object_,
            "constructor": self.constructor_,
            "method": self.method_,
            "shared_methods": self.shared_methods_,
        }


def load(path, root: Optional[pathlib.Path] = None) -> Interface:
    """Reads and validates the interface description at `path` (and the one it takes its types
    from, relative to `root`, the repository root)."""
    path = pathlib.Path(path)
    root = root or path.parent
    builder = _Builder(path)
    source = path.read_text(encoding="utf-8")
    exec(compile(source, str(path), "exec"), builder.globals())  # noqa: S102 - our own file
    if builder.namespace is None:
        raise InterfaceError(f"{path}: no namespace() declaration")
    base = load(root / builder.base_path, root) if builder.base_path else None
    iface = Interface(builder.namespace, builder.contract_version, builder.doc, path,
                      builder.types, builder.objects, base)
    _validate(iface)
    return iface


# ---- validation ----------------------------------------------------------------------------


def _check_type(iface: Interface, t: Type, where: str, *, allow_object: bool) -> None:
    if t.inner is not None:
        _check_type(iface, t.inner, where, allow_object=False)
    if t.kind != "named":
        return
    decl = iface.lookup(t.name)
    if decl is None:
        raise InterfaceError(f"{where}: unknown type {t.name}")
    if isinstance(decl, Object) and not allow_object:
        raise InterfaceError(f"{where}: object {t.name} can only be passed or returned directly")
    if isinstance(decl, Enum) and decl.kind == "error":
        raise InterfaceError(f"{where}: error {t.name} only travels in the call status")


def _check_default(t: Type, value: Any, where: str) -> None:
    ok = True
    if t.kind == "optional":
        ok = value is None
    elif t.kind == "sequence":
        ok = value == []
    elif t.kind == "map":
        ok = value == {}
    elif t.kind == "bool":
        ok = isinstance(value, bool)
    elif t.kind in ("f32", "f64"):
        ok = isinstance(value, (int, float)) and not isinstance(value, bool)
    elif t.kind in PRIMITIVES:
        ok = isinstance(value, int) and not isinstance(value, bool)
    elif t.kind == "string":
        ok = isinstance(value, str)
    else:
        ok = False
    if not ok:
        raise InterfaceError(f"{where}: default {value!r} does not fit type {t}")


def _check_fields(iface: Interface, fields: list, where: str) -> None:
    seen = set()
    for f in fields:
        if f.name in seen:
            raise InterfaceError(f"{where}: field {f.name} declared twice")
        seen.add(f.name)
        _check_type(iface, f.type, f"{where}.{f.name}", allow_object=False)
        if f.has_default:
            _check_default(f.type, f.default, f"{where}.{f.name}")


def _validate(iface: Interface) -> None:
    for decl in iface.types.values():
        if isinstance(decl, Record):
            _check_fields(iface, decl.fields, decl.name)
            defaulted = False
            for f in decl.fields:
                if f.has_default:
                    defaulted = True
                elif defaulted:
                    raise InterfaceError(f"{decl.name}.{f.name} has no default but follows one")
            if decl.host_row:
                _check_host_row(iface, decl)
            continue
        if not decl.variants:
            raise InterfaceError(f"{decl.name} has no variants")
        names = set()
        for v in decl.variants:
            if v.name in names:
                raise InterfaceError(f"{decl.name}: variant {v.name} declared twice")
            names.add(v.name)
            _check_fields(iface, v.fields, f"{decl.name}::{v.name}")
            if decl.kind == "error":
                if v.display is None:
                    raise InterfaceError(f"{decl.name}::{v.name} has no display text")
                literal = _PLACEHOLDER.sub("", v.display)
                if "{" in literal or "}" in literal:
                    raise InterfaceError(f"{decl.name}::{v.name}: stray brace in display text")
                for placeholder in display_placeholders(v.display):
                    if placeholder not in {f.name for f in v.fields}:
                        raise InterfaceError(
                            f"{decl.name}::{v.name}: display names unknown field {placeholder}")
            elif v.display is not None:
                raise InterfaceError(f"{decl.name}::{v.name}: only errors have display texts")
    for obj in iface.objects.values():
        if obj.transaction_scope:
            ends = {m.name for m in obj.methods if not m.args}
            if not {"commit", "rollback"} <= ends:
                raise InterfaceError(
                    f"{obj.name}: a transaction scope needs commit() and rollback()")
        for c in obj.constructors + obj.methods:
            where = f"{obj.name}.{c.name}"
            _check_fields(iface, c.args, where)
            if c.returns is not None:
                _check_type(iface, c.returns, where, allow_object=True)
            if c.throws is not None:
                decl = iface.lookup(c.throws)
                if not isinstance(decl, Enum) or decl.kind != "error":
                    raise InterfaceError(f"{where}: throws {c.throws}, which is not an error")
            defaulted = False
            for a in c.args:
                if a.has_default:
                    defaulted = True
                elif defaulted:
                    raise InterfaceError(f"{where}: {a.name} has no default but follows one")


def _is_host_value(iface: Interface, t: Type) -> bool:
    decl = iface.lookup(t.name) if t.kind == "named" else None
    return isinstance(decl, Enum) and decl.host_value


def _check_host_row(iface: Interface, decl: Record) -> None:
    kinds = [f.type for f in decl.fields]
    if not (len(kinds) == 2 and _is_host_value(iface, kinds[0]) and kinds[1].kind == "map"
            and _is_host_value(iface, kinds[1].inner)):
        raise InterfaceError(f"{decl.name}: a host row is a host value, then a map of them")


def reaches_host_row(iface: Interface, t: Optional[Type]) -> bool:
    """Whether a value of type `t` can hold a host row (so decoding it can take a row key)."""
    seen = set()
    stack = [t] if t is not None else []
    while stack:
        t = stack.pop()
        if t.inner is not None:
            stack.append(t.inner)
        if t.kind != "named" or t.name in seen:
            continue
        seen.add(t.name)
        decl = iface.lookup(t.name)
        if isinstance(decl, Record):
            if decl.host_row:
                return True
            stack.extend(f.type for f in decl.fields)
        elif isinstance(decl, Enum):
            stack.extend(f.type for v in decl.variants for f in v.fields)
    return False


_PLACEHOLDER = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")


def py_name(name: str) -> str:
    """The Python spelling of a field or argument name: a Python keyword gets a trailing
    underscore (`from` -> `from_`)."""
    return name + "_" if keyword.iskeyword(name) else name


def display_placeholders(text: str) -> list:
    """The field names a display text shows, in the order it shows them."""
    return _PLACEHOLDER.findall(text)


def is_recursive(iface: Interface, name: str) -> bool:
    """Whether the named type can contain itself (so its decoder must bound the nesting)."""
    target = iface.lookup(name)
    seen = set()

    def refs(t: Type):
        if t.inner is not None:
            yield from refs(t.inner)
        if t.kind == "named":
            yield t.name

    def fields_of(decl):
        if isinstance(decl, Record):
            return decl.fields
        if isinstance(decl, Enum):
            return [f for v in decl.variants for f in v.fields]
        return []

    stack = [r for f in fields_of(target) for r in refs(f.type)]
    while stack:
        n = stack.pop()
        if n == name:
            return True
        if n in seen:
            continue
        seen.add(n)
        stack.extend(r for f in fields_of(iface.lookup(n)) for r in refs(f.type))
    return False


def type_category(iface: Interface, t: Type) -> str:
    """"primitive", "string", "bytes", "optional", "sequence", "map", or the kind of the named
    declaration: "record", "enum", "error", "object"."""
    if t.kind in PRIMITIVES:
        return "primitive"
    if t.kind != "named":
        return t.kind
    decl = iface.lookup(t.name)
    if isinstance(decl, Object):
        return "object"
    return decl.kind

