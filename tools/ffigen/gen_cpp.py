"""The C++ glue: record, enum and error types with their boundary codecs (ffi_types.h/.cc), and
the exported entry points with their argument lifting and result lowering (entry points .cc)."""

from __future__ import annotations

import textwrap

from . import gen_c, metadata, model, signature
from .text import wrap_list

CPP_PRIMITIVES = {
    "u8": "uint8_t", "i8": "int8_t", "u16": "uint16_t", "i16": "int16_t",
    "u32": "uint32_t", "i32": "int32_t", "u64": "uint64_t", "i64": "int64_t",
    "f32": "float", "f64": "double", "bool": "bool",
}
NS = "vuqra::ffi"


def tag(iface: model.Interface, t: model.Type) -> str:
    """The Codec/Lower tag of an interface type."""
    if t.kind in CPP_PRIMITIVES:
        return CPP_PRIMITIVES[t.kind]
    if t.kind == "string":
        return "String"
    if t.kind == "bytes":
        return "ByteString"
    if t.kind == "optional":
        return f"Optional<{tag(iface, t.inner)}>"
    if t.kind == "sequence":
        return f"Sequence<{tag(iface, t.inner)}>"
    if t.kind == "map":
        return f"StringMap<{tag(iface, t.inner)}>"
    if model.type_category(iface, t) == "object":
        return f"Object<{t.name}>"
    return t.name


PRIMITIVE_BYTES = {
    "u8": 1, "i8": 1, "u16": 2, "i16": 2, "u32": 4, "i32": 4, "u64": 8, "i64": 8,
    "f32": 4, "f64": 8, "bool": 1,
}
LENGTH_BYTES = 4  # the i32 length or count of a string, byte run, sequence or map


def min_encoded_bytes(iface: model.Interface, t: model.Type, visiting=frozenset()) -> int:
    """The fewest bytes any value of the type takes in the boundary encoding (a lower bound for a
    type that contains itself)."""
    if t.kind in PRIMITIVE_BYTES:
        return PRIMITIVE_BYTES[t.kind]
    if t.kind in ("string", "bytes", "sequence", "map"):
        return LENGTH_BYTES
    if t.kind == "optional":
        return 1
    if t.name in visiting:
        return 0
    decl = iface.lookup(t.name)
    inner = visiting | {t.name}

    def fields_bytes(fields) -> int:
        return sum(min_encoded_bytes(iface, f.type, inner) for f in fields)

    if isinstance(decl, model.Record):
        return fields_bytes(decl.fields)
    return LENGTH_BYTES + min(fields_bytes(v.fields) for v in decl.variants)


def max_flat_bytes(iface: model.Interface, t: model.Type):
    """The most bytes a value of the type takes when every value is a bounded run of numbers and
    flag bytes (numbers, booleans, optionals of them, records of at least one field and only
    those); None for any other type."""
    if t.kind in PRIMITIVE_BYTES:
        return PRIMITIVE_BYTES[t.kind]
    if t.kind == "optional":
        inner = max_flat_bytes(iface, t.inner)
        return None if inner is None else 1 + inner
    if t.kind != "named":
        return None
    decl = iface.lookup(t.name)
    if not isinstance(decl, model.Record) or not decl.fields:
        return None
    sizes = [max_flat_bytes(iface, f.type) for f in decl.fields]
    return None if None in sizes else sum(sizes)


def cpp_type(iface: model.Interface, t: model.Type) -> str:
    """The C++ type a value of the interface type has inside the library."""
    if t.kind in CPP_PRIMITIVES:
        return CPP_PRIMITIVES[t.kind]
    if t.kind in ("string", "bytes"):
        return "std::string"
    if t.kind == "optional":
        return f"std::optional<{cpp_type(iface, t.inner)}>"
    if t.kind == "sequence":
        return f"std::vector<{cpp_type(iface, t.inner)}>"
    if t.kind == "map":
        return f"FfiMap<{cpp_type(iface, t.inner)}>"
    return t.name


def c_string(text: str) -> str:
    """A C/C++ string literal holding `text` (UTF-8), split into pieces of bounded width."""
    pieces, cur = [], ""
    for b in text.encode("utf-8"):
        ch = chr(b)
        if ch in "\\\"":
            esc = "\\" + ch
        elif ch == "\n":
            esc = "\\n"
        elif 0x20 <= b < 0x7F and ch != "?":  # '?' avoids trigraph surprises
            esc = ch
        else:
            esc = f"\\{b:03o}"
        if len(cur) + len(esc) > 88:
            pieces.append(cur)
            cur = ""
        cur += esc
    pieces.append(cur)
    return "\n    ".join(f'"{p}"' for p in pieces)


def _fmt_text(display: str) -> str:
    """A display text with {field} placeholders as a fmt format string."""
    out, i = [], 0
    while i < len(display):
        ch = display[i]
        if ch == "{":
            end = display.index("}", i)
            out.append("{}")
            i = end + 1
            continue
        out.append("}}" if ch == "}" else ch)
        i += 1
    return "".join(out)


def _strong_deps(iface: model.Interface, decl) -> set:
    """Types a declaration holds by value (and so must be complete before it)."""
    out = set()

    def walk(t: model.Type, by_value: bool):
        if t.kind == "optional":
            walk(t.inner, by_value)
        elif t.kind in ("sequence", "map"):
            walk(t.inner, False)
        elif t.kind == "named" and by_value and t.name in iface.types:
            out.add(t.name)

    fields = decl.fields if isinstance(decl, model.Record) else \
        [f for v in decl.variants for f in v.fields]
    for f in fields:
        walk(f.type, True)
    out.discard(decl.name)
    return out


def _ordered_types(iface: model.Interface) -> list:
    done, order = set(), []

    def visit(name, stack):
        if name in done:
            return
        if name in stack:
            raise model.InterfaceError(f"{name} contains itself by value")
        decl = iface.types[name]
        for dep in sorted(_strong_deps(iface, decl)):
            visit(dep, stack | {name})
        done.add(name)
        order.append(decl)

    for name in iface.types:
        visit(name, set())
    return order


def _doc_lines(doc: str, indent: str = "") -> list:
    return [f"{indent}// {ln}" for ln in textwrap.wrap(doc, 96 - len(indent))] if doc else []


# ---- ffi_types.h / ffi_types.cc ---------------------------------------------------------------


def types_header(iface: model.Interface, source_name: str) -> str:
    out = [
        f"// Generated by tools/gen_ffi.py from {source_name}; do not edit.",
        f"// The records, enums and errors of {iface.namespace} with their boundary codecs.",
        "// Thread-safety: value types; the codecs are stateless.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "#include <optional>",
        "#include <string>",
        "#include <variant>",
        "#include <vector>",
        "",
        '#include "ffi/runtime/codec.h"',
        "",
        f"namespace {NS} {{",
        "",
    ]
    for decl in iface.own_types:
        out.append(f"struct {decl.name};")
    out.append("")
    for decl in _ordered_types(iface):
        out += _doc_lines(decl.doc)
        out.append(f"struct {decl.name} {{")
        if isinstance(decl, model.Record):
            for f in decl.fields:
                out += _doc_lines(f.doc, "  ")
                init = "{}" if f.type.kind in CPP_PRIMITIVES else ""
                out.append(f"  {cpp_type(iface, f.type)} {f.name}{init};")
        else:
            for v in decl.variants:
                out += _doc_lines(v.doc, "  ")
                out.append(f"  struct {v.name} {{")
                # No default member initialisers here: they would keep the enclosing variant
                # from being default-constructible while the enum is incomplete. Readers
                # value-initialise instead.
                for f in v.fields:
                    out += _doc_lines(f.doc, "    ")
                    out.append(f"    {cpp_type(iface, f.type)} {f.name};")
                out += wrap_list("    friend bool operator==(",
                                 [f"const {v.name}&", f"const {v.name}&"], ") = default;")
                out.append("  };")
            out += wrap_list("  using Variant = std::variant<", [v.name for v in decl.variants],
                             ">;")
            out.append("  // The variant's tag at the boundary is its index + 1.")
            out.append("  Variant variant;")
        both = [f"const {decl.name}&"] * 2
        out += wrap_list("  friend bool operator==(", both, ") = default;")
        out.append("};")
        out.append("")
    for decl in iface.own_types:
        out += [
            "template <>",
            f"struct Codec<{decl.name}> {{",
            f"  using Cpp = {decl.name};",
            f"  static constexpr size_t kMinBytes = "
            f"{min_encoded_bytes(iface, model.Type('named', name=decl.name))};",
            f"  static LiftResult<{decl.name}> read(BoundaryReader& r);",
            *([f"  static Expected<void, LiftError> read_into(BoundaryReader& r,",
               f"                                             {decl.name}& out);"]
              if isinstance(decl, model.Record) else []),
            f"  static void write(BoundaryWriter& w, const {decl.name}& v);",
            "};",
            "",
        ]
    for decl in _ordered_types(iface):
        max_bytes = max_flat_bytes(iface, model.Type("named", name=decl.name))
        if max_bytes is None:
            continue
        out += [
            f"// {decl.name} holds only numbers and flag bytes: a sequence of it is read without a",
            "// check per field (FlatCodec, ffi/runtime/codec.h).",
            "template <>",
            f"struct FlatCodec<{decl.name}> {{",
            f"  static constexpr size_t kMaxBytes = {max_bytes};",
            f"  static void read(FlatCursor& c, {decl.name}& out) {{",
            *[f"    FlatCodec<{tag(iface, f.type)}>::read(c, out.{f.name});" for f in decl.fields],
            "  }",
            "};",
            "",
        ]
    for decl in iface.own_types:
        if decl.kind == "error":
            out.append(f"// The display text of a {decl.name}.")
            out.append(f"std::string display(const {decl.name}& error);")
            out.append("")
    out.append(f"}}  // namespace {NS}")
    out.append("")
    return "\n".join(out)


def _read_fields(iface, fields, target: str, indent: str) -> list:
    """Each field read in its place (decode_into), so no field is built and then moved."""
    return [f"{indent}VUQ_TRY(decode_into<{tag(iface, f.type)}>(r, {target}.{f.name}));"
            for f in fields]


def types_source(iface: model.Interface, source_name: str, header_path: str) -> str:
    out = [
        f"// Generated by tools/gen_ffi.py from {source_name}; do not edit.",
        f'#include "{header_path}"',
        "",
        "#include <fmt/format.h>",
        "",
        '#include "core/result.h"',
        "",
        f"namespace {NS} {{",
        "",
    ]
    for decl in iface.own_types:
        n = decl.name
        guard = []
        if model.is_recursive(iface, n):
            guard = [f'  NestingGuard nesting(r, "{n}");',
                     "  if (!nesting.status().ok()) return nesting.status().error();"]
        if isinstance(decl, model.Record):
            out.append(f"Expected<void, LiftError> Codec<{n}>::read_into(")
            out.append(f"    BoundaryReader& r, {n}& out) {{")
            out += guard
            if not decl.fields:
                out.append("  (void)r;")
                out.append("  (void)out;")
            out += _read_fields(iface, decl.fields, "out", "  ")
            out.append("  return {};")
            out.append("}")
            out.append("")
        out.append(f"LiftResult<{n}> Codec<{n}>::read(BoundaryReader& r) {{")
        if isinstance(decl, model.Record):
            out.append(f"  {n} out;")
            out.append("  VUQ_TRY(read_into(r, out));")
            out.append("  return out;")
        else:
            out += guard
            out.append("  VUQ_ASSIGN_OR_RETURN(const int32_t tag, r.integer<int32_t>());")
            out.append("  switch (tag) {")
            for i, v in enumerate(decl.variants, start=1):
                out.append(f"    case {i}: {{")
                out.append(f"      {n}::{v.name} v{{}};")
                out += _read_fields(iface, v.fields, "v", "      ")
                out.append(f"      return {n}{{std::move(v)}};")
                out.append("    }")
            out.append("    default:")
            out += wrap_list("      return LiftError{fmt::format(",
                             [f'"Invalid {n} enum value: {{}}"', "tag"], ")};")
            out.append("  }")
        out.append("}")
        out.append("")
        unused = isinstance(decl, model.Enum) and not any(v.fields for v in decl.variants)
        out.append(f"void Codec<{n}>::write(BoundaryWriter& w, const {n}& v) {{")
        if isinstance(decl, model.Record):
            if not decl.fields:
                out.append("  (void)w;")
                out.append("  (void)v;")
            for f in decl.fields:
                out.append(f"  Codec<{tag(iface, f.type)}>::write(w, v.{f.name});")
        else:
            out.append("  w.put_int(static_cast<int32_t>(v.variant.index() + 1));")
            if not unused:
                out.append("  switch (v.variant.index()) {")
                for i, var in enumerate(decl.variants):
                    if not var.fields:
                        continue
                    out.append(f"    case {i}: {{")
                    out.append(f"      const auto& x = std::get<{i}>(v.variant);")
                    for f in var.fields:
                        out.append(f"      Codec<{tag(iface, f.type)}>::write(w, x.{f.name});")
                    out.append("      break;")
                    out.append("    }")
                out.append("    default:")
                out.append("      break;")
                out.append("  }")
        out.append("}")
        out.append("")
        if decl.kind == "error":
            out.append(f"std::string display(const {n}& error) {{")
            out.append("  switch (error.variant.index()) {")
            for i, var in enumerate(decl.variants):
                fields = model.display_placeholders(var.display)
                out.append(f"    case {i}: {{")
                if fields:
                    out.append(f"      const auto& x = std::get<{i}>(error.variant);")
                    out += wrap_list("      return fmt::format(",
                                     [c_string(_fmt_text(var.display))] +
                                     [f"x.{f}" for f in fields], ");")
                else:
                    out.append(f"      return {c_string(var.display)};")
                out.append("    }")
            out.append("    default:")
            out.append("      return {};")
            out.append("  }")
            out.append("}")
            out.append("")
    out.append(f"}}  // namespace {NS}")
    out.append("")
    return "\n".join(out)


# ---- entry points ---------------------------------------------------------------------------


def _lift_args(iface: model.Interface, c: model.Callable) -> tuple:
    """(lines before the frame, lines inside it, the call's argument list)."""
    before, inside, call_args = [], [], []
    for a in c.args:
        cat = model.type_category(iface, a.type)
        if cat == "primitive" and a.type.kind != "bool":
            call_args.append(a.name)
            continue
        var = f"{a.name}_arg"
        if a.type.kind == "bool":
            inside.append(f"    auto {var} = lift_bool({a.name});")
        else:
            before.append(f"  OwnedBuffer {a.name}_buf = OwnedBuffer::adopt({a.name});")
            inside.append(f"    auto {var} = lift_buffer<{a.lift_into or tag(iface, a.type)}>"
                          f"({a.name}_buf);")
        inside.append(f"    if (!{var}.ok()) {{")
        inside.append(f'      return LiftFailure{{"{a.name}", std::move({var}).error().message}};')
        inside.append("    }")
        call_args.append(f"std::move(*{var})")
    return before, inside, call_args


def _entry(iface: model.Interface, c: model.Callable) -> list:
    abi = gen_c.abi_type(iface, c.returns)
    out = gen_c.declaration(abi, signature.fn_symbol(iface, c), gen_c.param_list(iface, c), " {")
    before, inside, call_args = _lift_args(iface, c)
    out += before
    if c.kind == "constructor":
        out += wrap_list(f"  return frame<{abi}>(", ["status", "kNoHandle",
                         f"[&]() -> CallOutcome<{abi}> {{"], "")
        callee = f"{c.object}::{c.name}"
    else:
        out += wrap_list(f"  return frame<{abi}, {c.object}>(", ["status", "handle",
                         f"[&]({c.object}& self) -> CallOutcome<{abi}> {{"], "")
        callee = f"self.{c.name}"
    out += inside
    ret_tag = tag(iface, c.returns) if c.returns is not None else None
    if c.throws:
        out += wrap_list(f"    auto result = {callee}(", call_args, ");", "    ")
        out.append("    if (!result.ok()) return std::move(result).error();")
        if ret_tag is None:
            out.append("    return Unit{};")
        else:
            out.append(f"    return lower_value<{ret_tag}>(std::move(*result));")
    elif ret_tag is None:
        out += wrap_list(f"    {callee}(", call_args, ");", "    ")
        out.append("    return Unit{};")
    else:
        out += wrap_list(f"    return lower_value<{ret_tag}>({callee}(", call_args,
                         "));", "    ")
    out.append("  });")
    out.append("}")
    out.append("")
    return out


def _lifted_into(iface: model.Interface) -> list:
    """(callable, arg) of every argument lifted straight into a core input."""
    out = []
    for c in iface.callables():
        for a in c.args:
            if a.lift_into is None:
                continue
            if model.type_category(iface, a.type) == "object":  # a handle, not a buffer
                raise model.InterfaceError(
                    f"{c.object}.{c.name} arg {a.name}: only a buffer argument can be lifted into")
            out.append((c, a))
    return out


def _wire_checks(iface: model.Interface, lifted: list) -> list:
    """A compile-time check that each codec lifted into reads the type its arguments declare."""
    out, seen = [], set()
    for _, a in lifted:
        key = (a.lift_into, tag(iface, a.type))
        if key in seen:
            continue
        seen.add(key)
        out += wrap_list("static_assert(",
                         [f"std::is_same_v<WireOf<{key[0]}>, {key[1]}>",
                          f'"{key[0]} does not read {a.type}"'], ");")
    return out + ([""] if out else [])


def entry_source(iface: model.Interface, source_name: str, c_header: str,
                 types_header_path: str) -> str:
    lifted = _lifted_into(iface)
    headers = sorted({o.cpp_header for o in iface.objects.values()} |
                     {"ffi/runtime/byte_buffer.h", "ffi/runtime/frame.h", types_header_path} |
                     ({"ffi/convert/core_lift.h"} if lifted else set()))
    out = [
        f"// Generated by tools/gen_ffi.py from {source_name}; do not edit.",
        f"// The exported entry points of {iface.namespace}: each lifts its arguments, calls the",
        "// object's member function and lowers the result inside the call frame "
        "(ffi/runtime/frame.h).",
        f'#include "{c_header}"',
        "",
        *(["#include <type_traits>"] if lifted else []),
        "#include <utility>",
        "",
    ]
    out += [f'#include "{h}"' for h in headers]
    out += [
        "",
        f"using namespace {NS};  // NOLINT: generated glue names the binding runtime throughout",
        "",
        *_wire_checks(iface, lifted),
        'extern "C" {',
        "",
    ]
    for ret, op, params in gen_c.BUFFER_OPS:
        names = [p.split()[-1] for p in params]
        out += gen_c.declaration(ret, signature.buffer_symbol(iface, op), params, " {")
        out.append(f"  {'return ' if ret != 'void' else ''}buffer_{op}({', '.join(names)});")
        out += ["}", ""]
    out += [
        f"uint32_t {signature.contract_symbol(iface)}(void) {{ return {iface.contract_version}; }}",
        "",
    ]
    for obj in iface.objects.values():
        for c in obj.constructors:
            out += _entry(iface, c)
        out += [
            *gen_c.declaration("uint64_t", signature.clone_symbol(iface, obj), gen_c.HANDLE_PARAMS,
                               " {"),
            f"  return clone_handle<{obj.name}>(handle, status);",
            "}",
            "",
            *gen_c.declaration("void", signature.free_symbol(iface, obj), gen_c.HANDLE_PARAMS,
                               " {"),
            f"  free_handle<{obj.name}>(handle, status);",
            "}",
            "",
        ]
        for m in obj.methods:
            out += _entry(iface, m)
    for c in iface.callables():
        out += gen_c.declaration("uint16_t", signature.checksum_symbol(iface, c), ["void"],
                                 f" {{ return {signature.checksum(iface, c)}; }}")
    out.append("")
    for symbol, doc in metadata.all_symbols(iface):
        out.append(f"const char {symbol}[] =")
        out.append(f"    {c_string(metadata.encode(doc))};")
    out += ["", '}  // extern "C"', ""]
    return "\n".join(out)


# ---- the member functions of shared methods ----------------------------------------------------


def _member_result(iface: model.Interface, c: model.Callable) -> str:
    """The C++ result type of the member function behind a method."""
    if c.returns is None:
        value = "void"
    elif c.encoded:
        value = f"Encoded<{tag(iface, c.returns)}>"
    else:
        value = cpp_type(iface, c.returns)
    return f"FfiResult<{value}>" if c.throws else value


def _member_param(iface: model.Interface, a: model.Arg) -> str:
    if a.lift_into:
        return f"Codec<{a.lift_into}>::Cpp {a.name}"
    return f"{cpp_type(iface, a.type)} {a.name}"


def forwarded_methods(iface: model.Interface) -> list:
    """Every method whose member function forwards to the one implementation it shares with the
    same method of another object, object by object in declaration order."""
    return [m for obj in iface.objects.values() for m in obj.methods if m.forwarded]


def shared_methods_source(iface: model.Interface, source_name: str,
                          implementation_headers: list) -> str:
    """The member functions of the methods two objects share: each forwards its arguments to
    methods::name(self, ...), written once over the object (the object's read, write and
    note_failure tell the two apart)."""
    headers = sorted({iface.objects[m.object].cpp_header for m in forwarded_methods(iface)} |
                     set(implementation_headers))
    out = [
        f"// Generated by tools/gen_ffi.py from {source_name}; do not edit.",
        "// The member functions of the methods the database and the transaction share: each",
        "// forwards to the one implementation, methods::<name>(object, arguments...).",
        "#include <utility>",
        "",
        *[f'#include "{h}"' for h in headers],
        "",
        f"namespace {NS} {{",
        "",
    ]
    for m in forwarded_methods(iface):
        obj = iface.objects[m.object]
        const = " const" if obj.cpp_const else ""
        out += wrap_list(f"{_member_result(iface, m)} {obj.name}::{m.name}(",
                         [_member_param(iface, a) for a in m.args], f"){const} {{")
        passed = ["*this"] + [a.name if a.type.kind in CPP_PRIMITIVES else f"std::move({a.name})"
                              for a in m.args]
        out += wrap_list(f"  return methods::{m.name}(", passed, ");")
        out += ["}", ""]
    out += [f"}}  // namespace {NS}", ""]
    return "\n".join(out)
