"""The C header: ABI structs, every entry point, the variant tags and the description symbols."""

from __future__ import annotations

import textwrap

from . import metadata, model, signature
from .text import wrap_list

C_PRIMITIVES = {
    "u8": "uint8_t", "i8": "int8_t", "u16": "uint16_t", "i16": "int16_t",
    "u32": "uint32_t", "i32": "int32_t", "u64": "uint64_t", "i64": "int64_t",
    "f32": "float", "f64": "double", "bool": "int8_t",
}

ABI_TYPES = """\
#ifndef VUQRA_FFI_ABI_TYPES_
#define VUQRA_FFI_ABI_TYPES_
#if defined(__GNUC__)
#define VUQRA_FFI_EXPORT __attribute__((visibility("default")))
#else
#define VUQRA_FFI_EXPORT
#endif

/* An owned run of bytes crossing the boundary. Every buffer the library hands out comes back to
   it exactly once: as an argument (which takes it over) or through the buffer_free entry point.
   Its contents are one encoded value (big-endian, i32 lengths, enum tags from 1), a top-level
   string's bare UTF-8 bytes, or the UTF-8 text of a status of code 2. */
typedef struct ByteBuffer {
  uint64_t capacity; /* bytes allocated at data */
  uint64_t len;      /* bytes in use, never more than capacity */
  uint8_t* data;     /* null only when capacity and len are 0 */
} ByteBuffer;

/* Bytes borrowed from the host, for buffer_from_bytes. */
typedef struct ByteView {
  int32_t len;
  const uint8_t* data; /* may be null when len is 0 */
} ByteView;

/* The last argument of every entry point that can fail. The host sets code 0 and an empty
   error_buf before the call; a successful call leaves it untouched. */
typedef struct CallStatus {
  int8_t code;          /* 0 success, 1 declared error, 2 unexpected failure */
  ByteBuffer error_buf; /* code 1: the encoded error; code 2: UTF-8 text; owned by the host */
} CallStatus;

#define VUQRA_CALL_SUCCESS 0
#define VUQRA_CALL_ERROR 1
#define VUQRA_CALL_UNEXPECTED 2
#endif /* VUQRA_FFI_ABI_TYPES_ */
"""


HANDLE_PARAMS = ["uint64_t handle", "CallStatus* status"]
BUFFER_OPS = [
    ("ByteBuffer", "alloc", ["uint64_t size", "CallStatus* status"]),
    ("ByteBuffer", "from_bytes", ["ByteView bytes", "CallStatus* status"]),
    ("void", "free", ["ByteBuffer buf", "CallStatus* status"]),
    ("ByteBuffer", "reserve", ["ByteBuffer buf", "uint64_t additional", "CallStatus* status"]),
]


def abi_type(iface: model.Interface, t) -> str:
    if t is None:
        return "void"
    cat = model.type_category(iface, t)
    if cat == "primitive":
        return C_PRIMITIVES[t.kind]
    if cat == "object":
        return "uint64_t"
    return "ByteBuffer"


def param_list(iface: model.Interface, c: model.Callable) -> list:
    out = []
    if c.kind == "method":
        out.append("uint64_t handle")
    out += [f"{abi_type(iface, a.type)} {a.name}" for a in c.args]
    out.append("CallStatus* status")
    return out


def declaration(ret: str, name: str, params: list, tail: str = ";", prefix: str = "") -> list:
    """A function declaration (or a definition's first lines), wrapped."""
    return wrap_list(f"{prefix}{ret} {name}(", params, ")" + tail)


def _comment(text: str, indent: str = "") -> list:
    if not text:
        return []
    lines = textwrap.wrap(text, 96 - len(indent))
    if len(lines) == 1:
        return [f"{indent}/* {lines[0]} */"]
    return [f"{indent}/* {lines[0]}"] + [f"{indent}   {ln}" for ln in lines[1:-1]] + \
        [f"{indent}   {lines[-1]} */"]


def _error_names(iface: model.Interface) -> list:
    names = [d.name for d in iface.own_types if d.kind == "error"]
    if not names and iface.base is not None:
        return _error_names(iface.base)
    return names


def usage(iface: model.Interface) -> list:
    """How a C host calls the library: handles, argument and result shapes, the status."""
    ns = iface.namespace
    names = _error_names(iface)
    errors = " / ".join(names) or "the error"
    tags = ", ".join(f"{ns.upper()}_{e.upper()}_*" for e in names) or "its tags"
    paragraphs = [
        "How to call this library.",
        "Handles. Every method call consumes one reference to its handle argument: to keep "
        "using the object after the call, clone the handle first and pass the clone. An object "
        "is named by a uint64_t handle. A constructor returns a handle holding one reference; "
        "clone adds one and returns the same value; free drops one, and the object is released "
        "with its last reference. Handle 0 names no object (a failed constructor returns it; "
        "freeing it does nothing). A handle that names no live object of the right type is "
        "refused with status code 2.",
        "Arguments and results. Numbers go by value, bool as int8_t 0 or 1, objects as handles. "
        "Every other value (string, bytes, record, enum, optional, sequence, map) travels in a "
        "ByteBuffer: one passed as an argument belongs to the library from the call on; one "
        "returned belongs to the caller, who passes it back as an argument or frees it with "
        f"ffi_{ns}_buffer_free. A top-level string argument or result is its bare UTF-8 bytes. "
        "Any other value is encoded big-endian: integers and floats at their width; bool one "
        "byte 0 or 1; a nested string or bytes as an i32 length then the bytes; optional a byte "
        "0 (absent) or 1 then the value; sequence an i32 count then the items; map an i32 count "
        "then key (as a string) and value per entry; record its fields in declaration order; "
        "enum an i32 variant tag counted from 1, then the variant's fields.",
        "Status. Pass a CallStatus set to {0, empty error_buf} as the last argument. Code 0: "
        "success, the status is left untouched. Code 1: a declared error; error_buf holds it "
        f"encoded as an enum ({errors}: an i32 variant tag, see {tags}, then the variant's "
        "fields). Code 2: an unexpected failure; error_buf holds UTF-8 text. On codes 1 and 2 "
        "the return value is zero (an empty buffer, handle 0, 0); error_buf is the caller's to "
        f"free with ffi_{ns}_buffer_free.",
    ]
    lines = []
    for i, paragraph in enumerate(paragraphs):
        if i:
            lines.append("")
        lines += textwrap.wrap(paragraph, 96, break_on_hyphens=False)
    out = [f"/* {lines[0]}"] + [f"   {ln}".rstrip() for ln in lines[1:]]
    out[-1] += " */"
    return out


def generate(iface: model.Interface, source_name: str, guard: str) -> str:
    ns = iface.namespace
    out = [
        f"/* Generated by tools/gen_ffi.py from {source_name}; do not edit. */",
        f"/* The C interface of {ns}. */",
        *usage(iface),
        "",
        f"#ifndef {guard}",
        f"#define {guard}",
        "",
        "#include <stdint.h>",
        "",
        "#ifdef __cplusplus",
        'extern "C" {',
        "#endif",
        "",
        ABI_TYPES,
        "/* Byte buffers (status last; failures are reported with code 2). */",
    ]
    for ret, op, params in BUFFER_OPS:
        out += declaration(ret, signature.buffer_symbol(iface, op), params,
                           prefix="VUQRA_FFI_EXPORT ")
    out += [
        "",
        f"#define {ns.upper()}_CONTRACT_VERSION {iface.contract_version}",
        f"VUQRA_FFI_EXPORT uint32_t {signature.contract_symbol(iface)}(void);",
        "",
    ]
    for obj in iface.objects.values():
        out += _comment(f"{obj.name}: {obj.doc}")
        for c in obj.constructors:
            out += _comment(c.doc)
            out += declaration("uint64_t", signature.fn_symbol(iface, c), param_list(iface, c),
                               prefix="VUQRA_FFI_EXPORT ")
        out += declaration("uint64_t", signature.clone_symbol(iface, obj), HANDLE_PARAMS,
                           prefix="VUQRA_FFI_EXPORT ")
        out += declaration("void", signature.free_symbol(iface, obj), HANDLE_PARAMS,
                           prefix="VUQRA_FFI_EXPORT ")
        for m in obj.methods:
            out += _comment(m.doc)
            out += declaration(abi_type(iface, m.returns), signature.fn_symbol(iface, m),
                               param_list(iface, m), prefix="VUQRA_FFI_EXPORT ")
        out.append("")
    out.append("/* Interface checksums: a stable hash of each signature. */")
    for c in iface.callables():
        out += declaration("uint16_t", signature.checksum_symbol(iface, c), ["void"],
                           prefix="VUQRA_FFI_EXPORT ")
    out.append("")
    enums = [d for d in iface.own_types if isinstance(d, model.Enum)]
    if enums:
        out.append("/* Variant tags of the encoded enums and errors. */")
        for decl in enums:
            for tag, v in enumerate(decl.variants, start=1):
                out.append(f"#define {ns.upper()}_{decl.name.upper()}_{v.name.upper()} {tag}")
        out.append("")
    out.append("/* Interface description: one NUL-terminated JSON document per item. */")
    for symbol, _ in metadata.all_symbols(iface):
        out.append(f"VUQRA_FFI_EXPORT extern const char {symbol}[];")
    out += ["", "#ifdef __cplusplus", "}", "#endif", "", f"#endif /* {guard} */", ""]
    return "\n".join(out)
