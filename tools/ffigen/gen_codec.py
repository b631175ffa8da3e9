"""The compiled codec of the Python host wrapper: a CPython extension module in C that encodes
every argument, calls the entry point itself and decodes every result, giving the results and
exceptions of the pure-Python code the wrapper falls back to. The hand-written runtime under it
is bindings/python/codec/ (wire.h, value.h, call.h)."""

from __future__ import annotations

import re

from . import model, signature
from .gen_c import C_PRIMITIVES, abi_type
from .gen_python import error_class_name
from .text import wrap_list

_INT_KINDS = {"u8": "VQ_U8", "i8": "VQ_I8", "u16": "VQ_U16", "i16": "VQ_I16", "u32": "VQ_U32",
              "i32": "VQ_I32", "u64": "VQ_U64", "i64": "VQ_I64"}


def _bulk_rows(iface: model.Interface, c: model.Callable) -> int:
    """The position of the rows argument of a call that answers with one value per row (a bulk
    insert: its keys), or -1: the codec may hand back a row's own key object."""
    def host_value(t):
        decl = iface.lookup(t.name) if t is not None and t.kind == "named" else None
        return isinstance(decl, model.Enum) and decl.host_value

    r = c.returns
    if r is None or r.kind != "sequence" or not host_value(r.inner):
        return -1
    for i, a in enumerate(c.args):
        t = a.type
        if t.kind == "sequence" and t.inner.kind == "map" and host_value(t.inner.inner):
            return i
    return -1


def _mangle(t: model.Type) -> str:
    return re.sub(r"[^A-Za-z0-9]+", "_", str(t)).strip("_")


class _Gen:
    def __init__(self, iface: model.Interface):
        self.iface = iface
        self.classes = {}  # C variable -> Python name in the wrapper's namespace
        self.strings = {}  # C variable -> attribute name
        self.compound = []  # definitions of container codecs
        self.defined = set()
        self.prototypes = []

    def cls(self, py_name: str) -> str:
        var = f"cls_{py_name}"
        self.classes[var] = py_name
        return var

    def attr(self, name: str) -> str:
        var = f"s_{name}"
        self.strings[var] = name
        return var

    # -- codecs by type --

    def writer(self, t: model.Type) -> str:
        if t.kind in model.PRIMITIVES:
            return f"vq_w_{t.kind}"
        if t.kind in ("string", "bytes"):
            return f"vq_w_{t.kind}"
        if t.kind == "sequence" and t.inner.kind == "f32":
            return "vq_w_sequence_f32"
        if t.kind in ("optional", "sequence", "map"):
            name = f"w_{_mangle(t)}"
            inner = self.writer(t.inner)
            if name not in self.defined:
                self.defined.add(name)
                self.prototypes.append(f"static int {name}(VqWriter* w, PyObject* v);")
                self.compound += ["", f"static int {name}(VqWriter* w, PyObject* v) {{",
                                  f"  return vq_w_{t.kind}(w, v, {inner});", "}"]
            return name
        decl = self.iface.lookup(t.name)
        if isinstance(decl, model.Enum) and decl.host_value:
            return "vq_w_value"
        return f"w_{t.name}"

    def reader(self, t: model.Type) -> str:
        if t.kind in model.PRIMITIVES or t.kind in ("string", "bytes"):
            return f"vq_r_{t.kind}"
        if t.kind in ("optional", "sequence", "map"):
            name = f"r_{_mangle(t)}"
            inner = self.reader(t.inner)
            if name not in self.defined:
                self.defined.add(name)
                self.prototypes.append(f"static PyObject* {name}(VqReader* r);")
                self.compound += ["", f"static PyObject* {name}(VqReader* r) {{",
                                  f"  return vq_r_{t.kind}(r, {inner});", "}"]
            return name
        decl = self.iface.lookup(t.name)
        if isinstance(decl, model.Enum) and decl.host_value:
            return "vq_r_value"
        return f"r_{t.name}"

    # -- records, enums and errors --

    def construct(self, name: str, cls_var: str, fields: list, host_row: bool = False) -> list:
        """A reader that reads `fields` in order and calls the class with them (a host row: or
        decodes it as a dict, when the result is read with a row key)."""
        self.prototypes.append(f"static PyObject* {name}(VqReader* r);")
        out = ["", f"static PyObject* {name}(VqReader* r) {{"]
        if host_row:
            out.append("  if (r->row_key != NULL) return vq_r_row(r);")
        if not fields:
            return out + ["  (void)r;", f"  return vq_construct({cls_var}, NULL, 0);", "}"]
        n = len(fields)
        out.append(f"  PyObject* f[{n}] = {{NULL}};")
        for i, f in enumerate(fields):
            out.append(f"  if ((f[{i}] = {self.reader(f.type)}(r)) == NULL) goto fail;")
        out += [f"  return vq_construct({cls_var}, f, {n});", "fail:",
                f"  for (size_t i = 0; i < {n}; ++i) Py_XDECREF(f[i]);", "  return NULL;", "}"]
        return out

    def write_fields(self, fields: list, indent: str) -> list:
        return [f"{indent}if (vq_w_attr(w, v, {self.attr(model.py_name(f.name))}, "
                f"{self.writer(f.type)}) < 0) return -1;" for f in fields]

    def record(self, decl: model.Record) -> list:
        cls_var = self.cls(decl.name)
        self.prototypes.append(f"static int w_{decl.name}(VqWriter* w, PyObject* v);")
        out = ["", f"static int w_{decl.name}(VqWriter* w, PyObject* v) {{",
               f'  if (vq_expect_instance(v, {cls_var}, "{decl.name}") < 0) return -1;']
        out += self.write_fields(decl.fields, "  ")
        out += ["  return 0;", "}"]
        return out + self.construct(f"r_{decl.name}", cls_var, decl.fields, decl.host_row)

    def enum(self, decl: model.Enum) -> list:
        out = []
        variant_cls = []
        for v in decl.variants:
            py = error_class_name(v.name) if decl.kind == "error" else f"{decl.name}_{v.name}"
            variant_cls.append(self.cls(py))
            out += self.construct(f"r_{decl.name}_{v.name}", variant_cls[-1], v.fields)
        self.prototypes.append(f"static PyObject* r_{decl.name}(VqReader* r);")
        out += ["", f"static PyObject* r_{decl.name}(VqReader* r) {{", "  uint32_t tag;",
                "  if (vq_get_u32(r, &tag) < 0) return NULL;", "  switch ((int32_t)tag) {"]
        for i, v in enumerate(decl.variants, start=1):
            out += [f"    case {i}:", f"      return r_{decl.name}_{v.name}(r);"]
        out += ["    default:",
                f'      return vq_decode_error("Invalid {decl.name} enum value: %d", '
                "(int)(int32_t)tag);", "  }", "}"]
        if decl.kind == "error":
            return out
        self.prototypes.append(f"static int w_{decl.name}(VqWriter* w, PyObject* v);")
        out += ["", f"static int w_{decl.name}(VqWriter* w, PyObject* v) {{", "  int is;"]
        for i, (v, cls_var) in enumerate(zip(decl.variants, variant_cls), start=1):
            out += [f"  if ((is = PyObject_IsInstance(v, {cls_var})) != 0) {{",
                    f"    if (is < 0 || vq_put_u32(w, {i}) < 0) return -1;"]
            out += self.write_fields(v.fields, "    ")
            out += ["    return 0;", "  }"]
        out += [f'  vq_type_error("expected {decl.name}, got ", v);', "  return -1;", "}"]
        return out

    # -- entry points --

    def callable(self, obj: model.Object, c: model.Callable) -> list:
        iface = self.iface
        name = f"{obj.name}_{c.name}"
        symbol = signature.fn_symbol(iface, c)
        fn = f"fn_{name}"
        nbuf = sum(1 for a in c.args if model.type_category(iface, a.type) not in ("primitive",))
        out = ["", f"static PyObject* c_{name}(PyObject* module, PyObject* const* args, "
               "Py_ssize_t nargs) {", "  (void)module;"]
        if model.reaches_host_row(iface, c.returns):
            # A trailing row key, when given, decodes the result's rows as dicts.
            out += ["  int failed;",
                    f'  PyObject* row_key = vq_row_key("{name}", args, nargs, {len(c.args) + 1}, '
                    "&failed);", "  if (failed) return NULL;"]
        else:
            out.append(f'  if (vq_check_nargs("{name}", nargs, {len(c.args) + 1}) < 0) '
                       "return NULL;")
        out.append("  PyObject* out = NULL;")
        rows_at = _bulk_rows(iface, c)
        if rows_at >= 0:
            out += ["  VqKeyNotes notes;", "  vq_key_notes_init(&notes);"]
        if nbuf:
            out += [f"  VqWriter w[{nbuf}];", f"  ByteBuffer b[{nbuf}];",
                    f"  for (size_t i = 0; i < {nbuf}; ++i) vq_writer_init(&w[i]);"]
        call_args = ["h"] if c.kind == "method" else []
        k = 0
        for i, a in enumerate(c.args, start=1):
            where = f'"{c.name}({a.name})"'
            cat = model.type_category(iface, a.type)
            if a.type.kind == "bool":
                out += [f"  int8_t a{i};",
                        f"  if (vq_arg_bool(args[{i}], {where}, &a{i}) < 0) goto done;"]
                call_args.append(f"a{i}")
            elif cat == "primitive" and a.type.kind in ("f32", "f64"):
                out += [f"  double a{i};",
                        f"  if (vq_arg_float(args[{i}], {where}, &a{i}) < 0) goto done;"]
                call_args.append(f"({C_PRIMITIVES[a.type.kind]})a{i}")
            elif cat == "primitive":
                out += [f"  uint64_t a{i};",
                        f"  if (vq_arg_int(args[{i}], {_INT_KINDS[a.type.kind]}, {where}, "
                        f"&a{i}) < 0) goto done;"]
                call_args.append(f"({C_PRIMITIVES[a.type.kind]})a{i}")
            else:
                if i - 1 == rows_at:
                    prep = (f"vq_arg_rows(&w[{k}], {self.writer(a.type.inner)}, "
                            f"{self.writer(a.type.inner.inner)}, &notes, args[{i}], {where})")
                elif a.path:
                    prep = f"vq_arg_path(&w[{k}], args[{i}], {where})"
                elif a.type.kind == "string":
                    prep = f"vq_arg_text(&w[{k}], args[{i}], {where})"
                else:
                    prep = f"vq_arg_encode(&w[{k}], {self.writer(a.type)}, args[{i}], {where})"
                out.append(f"  if ({prep} < 0) goto done;")
                call_args.append(f"b[{k}]")
                k += 1
        if nbuf:
            out.append(f"  if (vq_to_buffers(w, {nbuf}, b) < 0) goto done;")
        if c.kind == "method":
            out.append("  uint64_t h;")
            clone = f"if (vq_clone(args[0], clone_{obj.name}, &h) < 0)"
            out.append(f"  {clone} {{" if nbuf else f"  {clone} goto done;")
            if nbuf:
                out += [f"    vq_free_buffers(b, {nbuf});", "    goto done;", "  }"]
        out.append("  CallStatus status = {0};")
        ret_c = abi_type(iface, c.returns) if c.returns is not None else None
        call = wrap_list(f"{fn}(", call_args + ["&status"], ");", indent="      ")
        if ret_c is None:
            out += ["  Py_BEGIN_ALLOW_THREADS"] + ["  " + ln for ln in call] + \
                ["  Py_END_ALLOW_THREADS"]
        else:
            out += [f"  {ret_c} result;", "  Py_BEGIN_ALLOW_THREADS"]
            call[0] = "result = " + call[0]
            out += ["  " + ln for ln in call] + ["  Py_END_ALLOW_THREADS"]
        error_reader = f"r_{c.throws}" if c.throws else "NULL"
        out += ["  if (status.code != VUQRA_CALL_SUCCESS) {",
                f"    vq_raise_status(&status, {error_reader});", "    goto done;", "  }"]
        result = "vq_take_keys(result, &notes)" if rows_at >= 0 else self.lower_result(obj, c)
        out.append(f"  out = {result};")
        out.append("done:")
        if nbuf:
            out.append(f"  vq_release_writers(w, {nbuf});")
        if rows_at >= 0:
            out.append("  vq_key_notes_release(&notes);")
        out += ["  return out;", "}"]
        self.symbols.append((fn, symbol))
        return out

    def lower_result(self, obj: model.Object, c: model.Callable) -> str:
        t = c.returns
        if c.kind == "constructor":
            return "vq_from_handle(args[0], result)"
        if t is None:
            return "Py_NewRef(Py_None)"
        cat = model.type_category(self.iface, t)
        if t.kind == "bool":
            return "PyBool_FromLong(result != 0)"
        if t.kind in ("f32", "f64"):
            return "PyFloat_FromDouble(result)"
        if cat == "primitive":
            signed = t.kind.startswith("i")
            return f"PyLong_From{'LongLong' if signed else 'UnsignedLongLong'}(result)"
        if cat == "object":
            return f"vq_from_handle({self.cls(t.name)}, result)"
        if t.kind == "string":
            return "vq_take_text(result)"
        if model.reaches_host_row(self.iface, t):
            return f"vq_take_rows(result, {self.reader(t)}, row_key)"
        return f"vq_take_result(result, {self.reader(t)})"


def generate(iface: model.Interface, source_name: str, *, module: str, digest: str) -> str:
    g = _Gen(iface)
    g.symbols = []
    body = []
    for decl in iface.own_types:
        if isinstance(decl, model.Record):
            body += g.record(decl)
        elif not decl.host_value:
            body += g.enum(decl)
    calls = []
    for obj in iface.objects.values():
        g.cls(obj.name)
        for c in obj.constructors + obj.methods:
            calls.append(f"{obj.name}_{c.name}")
            body += g.callable(obj, c)

    # The float32 vectors the calls take, listed with the named types (under their type's text)
    # so that encode() and decode() reach the buffer path as the calls do.
    vectors = {}
    for obj in iface.objects.values():
        for c in obj.constructors + obj.methods:
            for a in c.args:
                if a.type.kind == "sequence" and a.type.inner.kind == "f32":
                    vectors["sequence<f32>"] = (g.writer(a.type), g.reader(a.type))

    ns = iface.namespace
    head = [
        f"/* Generated by tools/gen_ffi.py from {source_name}; do not edit. */",
        "/* The compiled codec of the Python wrapper of " + ns + ": every argument encoded, the entry",
        "   point called and every result decoded in C, with the pure-Python wrapper's results and",
        "   exceptions. bind() takes the library the wrapper loaded and the wrapper's classes. */",
        "#define PY_SSIZE_T_CLEAN",
        "#include <Python.h>",
        "#include <string.h>",
        "",
        '#include "call.h"',
        '#include "state.h"',
        '#include "value.h"',
        "",
        f'#define VQ_INTERFACE "{digest}"',
        "",
    ]
    head += [f"static PyObject* {var};" for var in sorted(g.classes)]
    head += [f"static PyObject* {var};" for var in sorted(g.strings)]
    head += [f"static VqClone clone_{obj};" for obj in iface.objects]
    for fn, symbol in g.symbols:
        head.append(f"static __typeof__(&{symbol}) {fn};")
    head.append("")
    head += g.prototypes
    tail = ["", "/* Every named type and the calls' vectors, for encode() and decode(). */",
            "static const struct { const char* name; VqWrite write; VqRead read; } kTypes[] = {"]
    for decl in iface.own_types:
        if isinstance(decl, model.Enum) and decl.host_value:
            tail.append(f'    {{"{decl.name}", vq_w_value, vq_r_value}},')
        elif decl.kind == "error":
            tail.append(f'    {{"{decl.name}", NULL, r_{decl.name}}},')
        else:
            tail.append(f'    {{"{decl.name}", w_{decl.name}, r_{decl.name}}},')
    for text, (write, read) in vectors.items():
        tail.append(f'    {{"{text}", {write}, {read}}},')
    tail += ["};", ""]
    tail += [
        "static int find_type(PyObject* name) {",
        "  const char* text = PyUnicode_AsUTF8(name);",
        "  if (text == NULL) return -1;",
        "  for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {",
        "    if (strcmp(kTypes[i].name, text) == 0) return (int)i;",
        "  }",
        '  PyErr_Format(PyExc_KeyError, "no type %s in the interface", text);',
        "  return -1;",
        "}",
        "",
        "static PyObject* m_encode(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {",
        "  (void)module;",
        '  if (vq_check_nargs("encode", nargs, 2) < 0) return NULL;',
        "  int t = find_type(args[0]);",
        "  if (t < 0) return NULL;",
        "  if (kTypes[t].write == NULL) {",
        '    PyErr_Format(PyExc_TypeError, "%s travels only outward", kTypes[t].name);',
        "    return NULL;",
        "  }",
        "  VqWriter w;",
        "  vq_writer_init(&w);",
        "  PyObject* out = NULL;",
        "  if (kTypes[t].write(&w, args[1]) == 0) {",
        "    out = PyBytes_FromStringAndSize((const char*)w.data, (Py_ssize_t)w.len);",
        "  }",
        "  vq_writer_release(&w);",
        "  return out;",
        "}",
        "",
        "static PyObject* m_decode(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {",
        "  (void)module;",
        "  int failed;",
        '  PyObject* row_key = vq_row_key("decode", args, nargs, 2, &failed);',
        "  if (failed) return NULL;",
        "  int t = find_type(args[0]);",
        "  if (t < 0) return NULL;",
        "  Py_buffer view;",
        "  if (PyObject_GetBuffer(args[1], &view, PyBUF_SIMPLE) < 0) return NULL;",
        "  VqReader r = {view.buf, (size_t)view.len, 0, row_key};",
        "  PyObject* out = kTypes[t].read(&r);",
        "  if (out != NULL && vq_finish(&r) < 0) Py_CLEAR(out);",
        "  PyBuffer_Release(&view);",
        "  return out;",
        "}",
        "",
        "static int bind_class(PyObject* ns, const char* name, PyObject** slot) {",
        "  PyObject* found = PyDict_GetItemString(ns, name);",
        "  if (found == NULL) {",
        '    PyErr_Format(PyExc_ImportError, "the wrapper has no class %s", name);',
        "    return -1;",
        "  }",
        "  Py_XSETREF(*slot, Py_NewRef(found));",
        "  return 0;",
        "}",
        "",
        "static PyObject* m_bind(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {",
        "  (void)module;",
        '  if (vq_check_nargs("bind", nargs, 2) < 0) return NULL;',
        "  void* dl = PyLong_AsVoidPtr(args[0]);",
        "  if (dl == NULL && PyErr_Occurred()) return NULL;",
        "  PyObject* ns = args[1];",
        "  if (!PyDict_Check(ns)) {",
        '    PyErr_SetString(PyExc_TypeError, "bind() takes the wrapper\'s namespace");',
        "    return NULL;",
        "  }",
        '  PyObject* runtime = PyDict_GetItemString(ns, "_rt");',
        "  if (runtime == NULL) {",
        '    PyErr_SetString(PyExc_ImportError, "the wrapper has no runtime module _rt");',
        "    return NULL;",
        "  }",
        "  if (vq_state_bind(runtime) < 0 ||",
        f'      vq_bind_library(dl, "{signature.buffer_symbol(iface, "from_bytes")}",',
        f'                      "{signature.buffer_symbol(iface, "free")}",',
        f'                      "{signature.buffer_symbol(iface, "reserve")}") < 0) {{',
        "    return NULL;",
        "  }",
    ]
    for var, py in sorted(g.classes.items()):
        tail.append(f'  if (bind_class(ns, "{py}", &{var}) < 0) return NULL;')
    for var, name in sorted(g.strings.items()):
        tail += [f"  if ({var} == NULL && ({var} = PyUnicode_InternFromString(\"{name}\")) == "
                 "NULL) {", "    return NULL;", "  }"]
    tail.append("  void* sym;")
    for obj in iface.objects.values():
        tail += [f'  if ((sym = vq_symbol("{signature.clone_symbol(iface, obj)}")) == NULL) '
                 "return NULL;", f"  *(void**)&clone_{obj.name} = sym;"]
    for fn, symbol in g.symbols:
        tail += [f'  if ((sym = vq_symbol("{symbol}")) == NULL) return NULL;',
                 f"  *(void**)&{fn} = sym;"]
    tail += ["  Py_RETURN_NONE;", "}", ""]
    tail.append("static PyMethodDef kMethods[] = {")
    for name, doc in (("bind", "Binds the library handle and the wrapper's namespace."),
                      ("encode", "encode(type name, value): the value's encoding."),
                      ("decode", "decode(type name, bytes[, row key]): the value they "
                                 "encode (with a row key, its rows as dicts).")):
        tail.append(f'    {{"{name}", (PyCFunction)(void (*)(void))m_{name}, METH_FASTCALL, '
                    f'"{doc}"}},')
    for name in calls:
        tail.append(f'    {{"{name}", (PyCFunction)(void (*)(void))c_{name}, METH_FASTCALL, '
                    "NULL},")
    tail += ["    {NULL, NULL, 0, NULL},", "};", ""]
    tail += [
        "static struct PyModuleDef kModule = {",
        f'    PyModuleDef_HEAD_INIT, "{module}", "The compiled codec of the {ns} wrapper.", -1,',
        "    kMethods, NULL, NULL, NULL, NULL,",
        "};",
        "",
        f"PyMODINIT_FUNC PyInit_{module}(void) {{",
        "  PyObject* m = PyModule_Create(&kModule);",
        '  if (m != NULL && PyModule_AddStringConstant(m, "interface", VQ_INTERFACE) < 0) {',
        "    Py_CLEAR(m);",
        "  }",
        "  return m;",
        "}",
        "",
    ]
    return "\n".join(head + g.compound + body + tail)
