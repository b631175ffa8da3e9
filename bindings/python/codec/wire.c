/* The boundary encoding on the host side: see wire.h. */
#include "wire.h"

#include <stdarg.h>
#include <string.h>

#include "state.h"

/* PyMem_Realloc hands a large block to the C library's realloc, which moves it by remapping its
   pages rather than copying them into fresh ones. */
static uint8_t* heap_room(uint8_t* data, size_t len, size_t* cap, size_t need) {
  (void)len;
  /* A need of 0 is the release call: the block is freed and NULL comes back without an exception,
     so here NULL does not mean failure. */
  if (need == 0) {
    PyMem_Free(data);
    return NULL;
  }
  uint8_t* grown = PyMem_Realloc(data, need);
  /* A failed PyMem_Realloc leaves the old block allocated, so it is freed here to keep the VqRoom
     rule that failure releases the old room. */
  if (grown == NULL) {
    PyMem_Free(data);
    PyErr_NoMemory();
    return NULL;
  }
  *cap = need;
  return grown;
}

/* Read when a writer first outgrows its inline bytes. The writer then keeps that function in its
   own room field, so changing this variable affects only writers that have not yet left their
   inline bytes. */
VqRoom vq_writer_room = heap_room;

/* Must run before the first put. data points into the struct itself, so an inline writer must not
   be copied or moved by value: the copy would still write into the original's bytes. */
void vq_writer_init(VqWriter* w) {
  w->data = w->inline_buf;
  w->len = 0;
  w->cap = VQ_WRITER_INLINE;
  w->room = NULL;
}

/* Ends with a fresh inline writer, so the writer can be used again and a second release does
   nothing. */
void vq_writer_release(VqWriter* w) {
  if (w->room != NULL) w->room(w->data, w->len, &w->cap, 0);
  vq_writer_init(w);
}

/* Changes data and cap but never len; the caller writes the bytes and counts them. */
int vq_grow(VqWriter* w, size_t n) {
  /* Subtracting len from the limit instead of adding n to len keeps the test itself from wrapping
     around. */
  if (n > (SIZE_MAX >> 1) - w->len) {
    PyErr_NoMemory();
    return -1;
  }
  size_t need = w->len + n;
  /* Doubling keeps the number of moves small over many short puts. With cap 256, len 250 and n 10,
     need is 260 and becomes 512; with n 1000, need is 1250 and stays so. The first test keeps 2 *
     cap from overflowing. */
  if (w->cap <= (SIZE_MAX >> 2) && need < 2 * w->cap) need = 2 * w->cap;
  if (w->room == NULL) {
    /* Leaving the inline bytes: they are copied once into the first room. */
    size_t cap = 0;
    uint8_t* data = vq_writer_room(NULL, 0, &cap, need);
    /* Nothing has been stored in the writer yet, so after this failure its inline bytes and length
       are still as they were. */
    if (data == NULL) return -1;
    memcpy(data, w->inline_buf, w->len);
    w->data = data;
    w->cap = cap;
    /* From here on this function grows and releases the data, which must go back to the allocator
       it came from. */
    w->room = vq_writer_room;
    return 0;
  }
  uint8_t* data = w->room(w->data, w->len, &w->cap, need);
  if (data == NULL) {
    /* The room is gone with the failure; what is left is an empty inline writer. */
    vq_writer_init(w);
    return -1;
  }
  w->data = data;
  return 0;
}

int vq_put_length(VqWriter* w, size_t n) {
  /* Nothing is written when the length is refused. Both counts of elements and counts of bytes
     pass through here. */
  if (n > VQ_I32_MAX) {
    PyErr_Format(PyExc_ValueError, "%zu elements or bytes exceed the boundary's limit of %d", n,
                 VQ_I32_MAX);
    return -1;
  }
  return vq_put_u32(w, (uint32_t)n);
}

/* Returns NULL as a void pointer, so a reader can raise and return in one statement. If formatting
   the text fails, that error stands in place of the DecodeError. */
void* vq_decode_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PyObject* text = PyUnicode_FromFormatV(format, args);
  va_end(args);
  if (text == NULL) return NULL;
  PyErr_SetObject(vq_state.decode_error, text);
  Py_DECREF(text);
  return NULL;
}

int vq_short_read(VqReader* r, size_t n) {
  vq_decode_error("not enough bytes remaining in buffer (%zu < %zu)", r->len - r->pos, n);
  return -1;
}

int vq_get_length(VqReader* r, size_t* out) {
  uint32_t raw;
  if (vq_get_u32(r, &raw) < 0) return -1;
  /* The wire value is a signed 32-bit number, so a set top bit means a negative length: FF FF FF
     FF would be -1 and is refused. */
  if (raw > VQ_I32_MAX) {
    vq_decode_error("out of range integral type conversion attempted");
    return -1;
  }
  *out = raw;
  return 0;
}

int vq_finish(VqReader* r) {
  if (r->pos == r->len) return 0;
  vq_decode_error("junk data left in buffer after lifting (count: %zu)", r->len - r->pos);
  return -1;
}

PyObject* vq_type_name(PyObject* v) { return PyType_GetName(Py_TYPE(v)); }

void* vq_type_error(const char* prefix, PyObject* v) {
  PyObject* name = vq_type_name(v);
  if (name == NULL) return NULL;
  PyErr_Format(PyExc_TypeError, "%s%U", prefix, name);
  Py_DECREF(name);
  return NULL;
}

/* ---- numbers ---------------------------------------------------------------------------- */

static const char* const kIntNames[] = {"u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64"};
/* Both limit tables and the names are indexed by VqIntKind and must keep its order. The u64 upper
   limit here is only LLONG_MAX, because vq_check_int handles larger values separately. */
static const long long kIntLow[] = {0, -0x80, 0, -0x8000, 0, -0x80000000LL, 0, LLONG_MIN};
static const long long kIntHigh[] = {0xFF,       0x7F,       0xFFFF,    0x7FFF,
                                     0xFFFFFFFF, 0x7FFFFFFF, LLONG_MAX, LLONG_MAX};

/* Returns -1 on every path, so callers can return its result directly. If formatting the value
   fails, that error is the one raised. */
static int does_not_fit(PyObject* v, enum VqIntKind kind) {
  PyObject* shown = PyObject_Format(v, NULL);
  if (shown == NULL) return -1;
  PyErr_Format(PyExc_OverflowError, "%U does not fit %s", shown, kIntNames[kind]);
  Py_DECREF(shown);
  return -1;
}

int vq_check_int(PyObject* v, enum VqIntKind kind, uint64_t* bits) {
  /* bool is a subclass of int, so PyLong_Check alone would let True through as 1. */
  if (PyBool_Check(v) || !PyLong_Check(v)) {
    PyObject* name = vq_type_name(v);
    if (name == NULL) return -1;
    PyErr_Format(PyExc_TypeError, "expected an int for %s, got %U", kIntNames[kind], name);
    Py_DECREF(name);
    return -1;
  }
  int overflow = 0;
  long long s = PyLong_AsLongLongAndOverflow(v, &overflow);
  /* -1 is also a valid value, so only a pending exception tells a failure from the number -1. */
  if (s == -1 && PyErr_Occurred()) return -1;
  if (overflow == 0) {
    /* The value fits a long long, and the tables narrow it to the kind: 300 as u8 is above 255 and
       is refused, as is -1 for any unsigned kind. */
    if (s < kIntLow[kind] || s > kIntHigh[kind]) return does_not_fit(v, kind);
    *bits = (uint64_t)s;
    return 0;
  }
  /* Only u64 can hold something above LLONG_MAX, namely 2^63 to 2^64 - 1. Negative overflow and
     every other kind fall through to the refusal at the end. */
  if (overflow > 0 && kind == VQ_U64) {
    unsigned long long u = PyLong_AsUnsignedLongLong(v);
    if (u == (unsigned long long)-1 && PyErr_Occurred()) {
      /* Python's own OverflowError is dropped so that the error carries the same text as for the
         other kinds. */
      PyErr_Clear();
      return does_not_fit(v, kind);
    }
    *bits = u;
    return 0;
  }
  return does_not_fit(v, kind);
}

static int put_int(VqWriter* w, PyObject* v, enum VqIntKind kind, int width) {
  uint64_t bits;
  if (vq_check_int(v, kind, &bits) < 0) return -1;
  uint8_t b[8];
  /* Takes the low width bytes, highest first. For i16, -2 has the bits FFFFFFFFFFFFFFFE and is
     written as FF FE. */
  for (int i = 0; i < width; ++i) b[i] = (uint8_t)(bits >> (8 * (width - 1 - i)));
  return vq_put(w, b, (size_t)width);
}

int vq_w_u8(VqWriter* w, PyObject* v) { return put_int(w, v, VQ_U8, 1); }
int vq_w_i8(VqWriter* w, PyObject* v) { return put_int(w, v, VQ_I8, 1); }
int vq_w_u16(VqWriter* w, PyObject* v) { return put_int(w, v, VQ_U16, 2); }
int vq_w_i16(VqWriter* w, PyObject* v) { return put_int(w, v, VQ_I16, 2); }
int vq_w_u32(VqWriter* w, PyObject* v) { return put_int(w, v, VQ_U32, 4); }
int vq_w_i32(VqWriter* w, PyObject* v) { return put_int(w, v, VQ_I32, 4); }
int vq_w_u64(VqWriter* w, PyObject* v) { return put_int(w, v, VQ_U64, 8); }
int vq_w_i64(VqWriter* w, PyObject* v) { return put_int(w, v, VQ_I64, 8); }

/* float(v), as the Python codec converts before packing. */
static int as_double(PyObject* v, double* out) {
  /* Only exact floats are read directly. Ints, float subclasses and objects with __float__ go
     through PyNumber_Float, which may run Python code and raise. */
  if (PyFloat_CheckExact(v)) {
    *out = PyFloat_AS_DOUBLE(v);
    return 0;
  }
  PyObject* f = PyNumber_Float(v);
  if (f == NULL) return -1;
  *out = PyFloat_AS_DOUBLE(f);
  Py_DECREF(f);
  return 0;
}

int vq_w_f32(VqWriter* w, PyObject* v) {
  double d;
  uint8_t b[4];
  /* The last argument 0 selects big-endian. A finite double too large for a float32 makes
     PyFloat_Pack4 raise OverflowError, and nothing is written. */
  if (as_double(v, &d) < 0 || PyFloat_Pack4(d, (char*)b, 0) < 0) return -1;
  return vq_put(w, b, sizeof b);
}

int vq_w_f64(VqWriter* w, PyObject* v) {
  double d;
  uint8_t b[8];
  if (as_double(v, &d) < 0 || PyFloat_Pack8(d, (char*)b, 0) < 0) return -1;
  return vq_put(w, b, sizeof b);
}

static PyObject* get_bits(VqReader* r, int width, int is_signed) {
  if (vq_need(r, (size_t)width) < 0) return NULL;
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | r->data[r->pos + (size_t)i];
  r->pos += (size_t)width;
  if (!is_signed) return PyLong_FromUnsignedLongLong(v);
  /* Moves the value's sign bit to the top of 64 bits, then shifts back so that it fills the upper
     bits. For i8, FE with a shift of 56 becomes FE00000000000000 and comes back as -2. */
  int shift = 64 - 8 * width;
  return PyLong_FromLongLong((long long)(v << shift) >> shift);
}

PyObject* vq_r_u8(VqReader* r) { return get_bits(r, 1, 0); }
PyObject* vq_r_i8(VqReader* r) { return get_bits(r, 1, 1); }
PyObject* vq_r_u16(VqReader* r) { return get_bits(r, 2, 0); }
PyObject* vq_r_i16(VqReader* r) { return get_bits(r, 2, 1); }
PyObject* vq_r_u32(VqReader* r) { return get_bits(r, 4, 0); }
PyObject* vq_r_i32(VqReader* r) { return get_bits(r, 4, 1); }
PyObject* vq_r_u64(VqReader* r) { return get_bits(r, 8, 0); }
PyObject* vq_r_i64(VqReader* r) { return get_bits(r, 8, 1); }

/* A finite number's bits are its value on every IEEE platform, read here without a call; NaN
   and the infinities (all exponent bits set) go through PyFloat_Unpack, whose handling of NaN
   bits differs between Python versions. */
PyObject* vq_r_f32(VqReader* r) {
  if (vq_need(r, 4) < 0) return NULL;
  const uint8_t* p = r->data + r->pos;
  const uint32_t bits = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
  double d;
  if ((bits & 0x7F800000u) != 0x7F800000u) {
    float f;
    /* memcpy reinterprets the bits without breaking the aliasing rules; 3FC00000 becomes 1.5. */
    memcpy(&f, &bits, sizeof f);
    d = (double)f;
  } else {
    d = PyFloat_Unpack4((const char*)p, 0);
  }
  r->pos += 4;
  return PyFloat_FromDouble(d);
}

/* Checks no bounds and moves no position; vq_r_f64 does both around it. */
PyObject* vq_f64_at(const uint8_t* p) {
  const uint64_t bits = vq_load_u64(p);
  double d;
  if ((bits & 0x7FF0000000000000ull) != 0x7FF0000000000000ull) {
    memcpy(&d, &bits, sizeof d);
  } else {
    d = PyFloat_Unpack8((const char*)p, 0);
  }
  return PyFloat_FromDouble(d);
}

PyObject* vq_r_f64(VqReader* r) {
  if (vq_need(r, 8) < 0) return NULL;
  PyObject* out = vq_f64_at(r->data + r->pos);
  r->pos += 8;
  return out;
}

/* ---- bool, string, bytes ------------------------------------------------------------------ */

int vq_w_bool(VqWriter* w, PyObject* v) {
  /* There is no truth test: 0, 1 and None are refused like any other non-bool. */
  if (!PyBool_Check(v)) {
    vq_type_error("expected a bool, got ", v);
    return -1;
  }
  return vq_put_u8(w, v == Py_True ? 1 : 0);
}

PyObject* vq_r_bool(VqReader* r) {
  uint8_t b;
  if (vq_get_u8(r, &b) < 0) return NULL;
  if (b > 1) return vq_decode_error("unexpected byte for Boolean");
  return PyBool_FromLong(b);
}

int vq_w_string(VqWriter* w, PyObject* v) {
  if (!PyUnicode_Check(v)) {
    vq_type_error("expected a str, got ", v);
    return -1;
  }
  Py_ssize_t n;
  const char* utf8 = PyUnicode_AsUTF8AndSize(v, &n);
  /* A str with a lone surrogate has no UTF-8 form, so it fails here before anything is written.
     The buffer belongs to the str and is not freed. */
  if (utf8 == NULL) return -1;
  /* Called only for its ValueError; with this n it always returns -1. */
  if ((size_t)n > VQ_I32_MAX) return vq_put_length(w, (size_t)n);
  /* The length and the bytes in one room check: rows repeat their column names. */
  uint8_t* at = vq_claim(w, 4 + (size_t)n);
  if (at == NULL) return -1;
  /* The length counts UTF-8 bytes, not characters: "é" is written as length 2 followed by C3 A9. */
  vq_store_u32(at, (uint32_t)n);
  memcpy(at + 4, utf8, (size_t)n);
  return 0;
}

PyObject* vq_r_string(VqReader* r) {
  size_t n;
  if (vq_get_length(r, &n) < 0 || vq_need(r, n) < 0) return NULL;
  /* Invalid UTF-8 raises UnicodeDecodeError, and the position then stays just after the length. */
  PyObject* out = PyUnicode_DecodeUTF8((const char*)r->data + r->pos, (Py_ssize_t)n, "strict");
  if (out != NULL) r->pos += n;
  return out;
}

/* Direct-mapped: a key that misses replaces the one in its slot. Strings are immutable, so
   sharing them changes nothing but their identity. */
#define VQ_KEY_SLOTS 512
/* Counted in bytes. Longer keys are decoded afresh each time, without being hashed or stored. */
#define VQ_KEY_MAX 64
/* Each filled slot owns one reference, so its string stays alive until another key takes the slot. */
static PyObject* key_cache[VQ_KEY_SLOTS];

PyObject* vq_r_key(VqReader* r) {
  size_t n;
  if (vq_get_length(r, &n) < 0 || vq_need(r, n) < 0) return NULL;
  const uint8_t* bytes = r->data + r->pos;
  if (n > VQ_KEY_MAX) {
    PyObject* out = PyUnicode_DecodeUTF8((const char*)bytes, (Py_ssize_t)n, "strict");
    if (out != NULL) r->pos += n;
    return out;
  }
  /* The FNV-1a hash: each byte is mixed in by xor, then multiplied, with unsigned wraparound. */
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
  /* Folds the upper half of the hash into the lower and keeps the low 9 bits. The mask works as a
     modulo only while VQ_KEY_SLOTS is a power of two. */
  PyObject** slot = &key_cache[(h ^ (h >> 16)) & (VQ_KEY_SLOTS - 1)];
  PyObject* cached = *slot;
  /* The full comparison is needed because different keys can share a slot. Comparing the character
     count with n and reading one-byte data is valid only because cached strings are all ASCII. */
  if (cached != NULL && (size_t)PyUnicode_GET_LENGTH(cached) == n &&
      memcmp(PyUnicode_1BYTE_DATA(cached), bytes, n) == 0) {
    r->pos += n;
    return Py_NewRef(cached);
  }
  PyObject* out = PyUnicode_DecodeUTF8((const char*)bytes, (Py_ssize_t)n, "strict");
  if (out == NULL) return NULL;
  r->pos += n;
  /* A non-ASCII key has fewer characters than bytes, so it could not be matched by the comparison
     above and is left out. The slot takes its own reference, apart from the one returned, and
     drops the one it held. */
  if (PyUnicode_IS_ASCII(out)) Py_XSETREF(*slot, Py_NewRef(out));
  return out;
}

int vq_w_bytes(VqWriter* w, PyObject* v) {
  if (!PyBytes_Check(v) && !PyByteArray_Check(v) && !PyMemoryView_Check(v)) {
    vq_type_error("expected bytes, got ", v);
    return -1;
  }
  /* Gives one contiguous block even for a memoryview with strides, and a copy of a bytearray whose
     size can no longer change between writing the length and the bytes. */
  PyObject* data = PyBytes_FromObject(v);
  if (data == NULL) return -1;
  size_t n = (size_t)PyBytes_GET_SIZE(data);
  int rc = vq_put_length(w, n);
  if (rc == 0) rc = vq_put(w, PyBytes_AS_STRING(data), n);
  Py_DECREF(data);
  return rc;
}

PyObject* vq_r_bytes(VqReader* r) {
  size_t n;
  if (vq_get_length(r, &n) < 0 || vq_need(r, n) < 0) return NULL;
  PyObject* out = PyBytes_FromStringAndSize((const char*)r->data + r->pos, (Py_ssize_t)n);
  if (out != NULL) r->pos += n;
  return out;
}

/* ---- containers ----------------------------------------------------------------------------- */

int vq_w_optional(VqWriter* w, PyObject* v, VqWrite inner) {
  /* The tag byte is 0 for None and 1 for a value, with the inner encoding following only after 1.
     None therefore never reaches inner. */
  if (v == Py_None) return vq_put_u8(w, 0);
  if (vq_put_u8(w, 1) < 0) return -1;
  return inner(w, v);
}

/* These types can all be iterated, so without this check a str would be written as its characters,
   bytes as ints and a dict as its keys. */
static int refuse_sequence(PyObject* v) {
  if (PyUnicode_Check(v) || PyBytes_Check(v) || PyDict_Check(v)) {
    vq_type_error("expected a sequence, got ", v);
    return -1;
  }
  return 0;
}

/* items must be a list or a tuple, as the PySequence_Fast macros do not check. When an element
   fails, the count and the earlier elements stay in the writer. */
static int write_items(VqWriter* w, PyObject* items, VqWrite inner) {
  Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
  if (vq_put_length(w, (size_t)n) < 0) return -1;
  PyObject** item = PySequence_Fast_ITEMS(items);
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (inner(w, item[i]) < 0) return -1;
  }
  return 0;
}

int vq_w_sequence(VqWriter* w, PyObject* v, VqWrite inner) {
  if (refuse_sequence(v) < 0) return -1;
  if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) return write_items(w, v, inner);
  /* The count comes before the elements, so any other iterable, such as a generator or a set, is
     first collected into a list. */
  PyObject* items = PySequence_List(v);
  if (items == NULL) return -1;
  int rc = write_items(w, items, inner);
  Py_DECREF(items);
  return rc;
}

/* Each element's bits are those float32 -> double -> float32 gives, as reading it into a Python
   float and packing it again does: the same bits, except that a signalling NaN comes back quiet
   (its payload kept). The quieting is done on the bits, since a compiler may fold the two
   conversions away. The room for all elements is made once, each stored big-endian in place. */
static int write_f32_buffer(VqWriter* w, const Py_buffer* view) {
  /* The view must be one-dimensional with 4-byte items and its shape and strides filled in, which
     vq_w_sequence_f32 checks or requests. */
  size_t n = (size_t)view->shape[0];
  if (vq_put_length(w, n) < 0) return -1;
  /* Keeps 4 * n and its sum with len from overflowing where size_t is 32 bits wide. */
  if (n > (SIZE_MAX - w->len) / 4) {
    PyErr_NoMemory();
    return -1;
  }
  if (w->cap - w->len < 4 * n && vq_grow(w, 4 * n) < 0) return -1;
  /* Taken only after growing, since vq_grow may move the data. */
  uint8_t* out = w->data + w->len;
  const char* in = (const char*)view->buf;
  const Py_ssize_t stride = view->strides[0];
  /* Stepping by the stride also covers slices: every second float has a stride of 8, a reversed
     array a stride of -4. */
  for (size_t i = 0; i < n; ++i, in += stride) {
    uint32_t bits;
    memcpy(&bits, in, sizeof bits);
    /* All exponent bits set with a nonzero fraction is a NaN, and the bit set here marks it quiet:
       7F800001 becomes 7FC00001. Infinity has a zero fraction and stays unchanged. */
    if ((bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0) bits |= 0x00400000u;
    out[4 * i] = (uint8_t)(bits >> 24);
    out[4 * i + 1] = (uint8_t)(bits >> 16);
    out[4 * i + 2] = (uint8_t)(bits >> 8);
    out[4 * i + 3] = (uint8_t)bits;
  }
  w->len += 4 * n;
  return 0;
}

int vq_w_sequence_f32(VqWriter* w, PyObject* v) {
  if (refuse_sequence(v) < 0) return -1;
  if (!PyList_CheckExact(v) && !PyTuple_CheckExact(v) && PyObject_CheckBuffer(v)) {
    Py_buffer view;
    if (PyObject_GetBuffer(v, &view, PyBUF_FORMAT | PyBUF_STRIDES) == 0) {
      /* Only the exact format "f" is copied directly. Others, such as doubles or floats with an
         explicit byte order, are read element by element through the general path. */
      int native = view.ndim == 1 && view.itemsize == 4 && view.format != NULL &&
                   strcmp(view.format, "f") == 0;
      int rc = native ? write_f32_buffer(w, &view) : 0;
      PyBuffer_Release(&view);
      if (native) return rc;
    } else {
      /* An object that refuses this kind of buffer may still be iterable, so the error is dropped
         and the general path decides. */
      PyErr_Clear();
    }
  }
  return vq_w_sequence(w, v, vq_w_f32);
}

int vq_unpack_pair(PyObject* pair, PyObject** key, PyObject** value) {
  /* The usual case, as dict items give exact 2-tuples. Both outputs are new references, as in the
     general path below. */
  if (PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2) {
    *key = Py_NewRef(PyTuple_GET_ITEM(pair, 0));
    *value = Py_NewRef(PyTuple_GET_ITEM(pair, 1));
    return 0;
  }
  PyObject* it = PyObject_GetIter(pair);
  if (it == NULL) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return -1;
    PyErr_Clear();
    PyObject* name = vq_type_name(pair);
    if (name == NULL) return -1;
    PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %U object", name);
    Py_DECREF(name);
    return -1;
  }
  PyObject* got[3] = {NULL, NULL, NULL};
  int count = 0;
  /* Asks for a third item only to learn that there are too many; a longer or endless iterator is
     not read further. */
  for (; count < 3; ++count) {
    got[count] = PyIter_Next(it);
    if (got[count] == NULL) break;
  }
  Py_DECREF(it);
  /* PyIter_Next returns NULL both at the end and on an error. With -1 neither message below is
     set, and the iterator's own exception stands. */
  if (PyErr_Occurred()) count = -1;
  if (count == 2) {
    *key = got[0];
    *value = got[1];
    return 0;
  }
  for (int i = 0; i < 3; ++i) Py_XDECREF(got[i]);
  if (count == 3) {
    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
  } else if (count >= 0) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", count);
  }
  return -1;
}

/* v must be a dict, since the PyDict macros do not check. Entries go out in insertion order, and a
   key that is not a str fails in vq_w_string. */
int vq_w_dict(VqWriter* w, PyObject* v, VqWrite inner, PyObject** first_int) {
  if (vq_put_length(w, (size_t)PyDict_GET_SIZE(v)) < 0) return -1;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(v, &pos, &key, &value)) {
    if (vq_w_string(w, key) < 0 || inner(w, value) < 0) return -1;
    /* CheckExact leaves out bools, which are a subclass of int. The new reference keeps the value
       alive after the loop. */
    if (*first_int == NULL && PyLong_CheckExact(value)) *first_int = Py_NewRef(value);
  }
  return 0;
}

int vq_w_map(VqWriter* w, PyObject* v, VqWrite inner) {
  /* Only exact dicts are walked directly; a subclass may override items(), so it takes the path
     below. */
  if (PyDict_CheckExact(v)) {
    PyObject* first_int = NULL;
    const int rc = vq_w_dict(w, v, inner, &first_int);
    Py_XDECREF(first_int);
    return rc;
  }
  PyObject* method = PyObject_GetAttr(v, vq_state.s_items);
  if (method == NULL) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    vq_type_error("expected a mapping, got ", v);
    return -1;
  }
  PyObject* view = PyObject_CallNoArgs(method);
  Py_DECREF(method);
  if (view == NULL) return -1;
  /* A list of the pairs fixes the count before it is written, even if the mapping changes while
     its values are encoded. */
  PyObject* pairs = PySequence_List(view);
  Py_DECREF(view);
  if (pairs == NULL) return -1;
  int rc = vq_put_length(w, (size_t)PyList_GET_SIZE(pairs));
  for (Py_ssize_t i = 0; rc == 0 && i < PyList_GET_SIZE(pairs); ++i) {
    PyObject *key, *value;
    rc = vq_unpack_pair(PyList_GET_ITEM(pairs, i), &key, &value);
    if (rc < 0) break;
    rc = vq_w_string(w, key);
    if (rc == 0) rc = inner(w, value);
    Py_DECREF(key);
    Py_DECREF(value);
  }
  Py_DECREF(pairs);
  return rc;
}

PyObject* vq_r_optional(VqReader* r, VqRead inner) {
  uint8_t tag;
  if (vq_get_u8(r, &tag) < 0) return NULL;
  if (tag > 1) return vq_decode_error("unexpected tag byte for Option");
  /* None is returned as a new reference, so the caller releases the result the same way in both
     cases. */
  return tag == 1 ? inner(r) : Py_NewRef(Py_None);
}

PyObject* vq_r_sequence(VqReader* r, VqRead inner) {
  size_t n;
  if (vq_get_length(r, &n) < 0) return NULL;
  if (n <= r->len - r->pos) {
    /* Sized up front when the bytes left could hold n elements of a byte or more (a count
       beyond them fails to decode below, or counts elements of no bytes). */
    PyObject* out = PyList_New((Py_ssize_t)n);
    for (size_t i = 0; out != NULL && i < n; ++i) {
      PyObject* item = inner(r);
      if (item == NULL) {
        /* Clearing the list releases the items read so far; its unfilled slots are still NULL,
           which the list's deallocation accepts. It also ends the loop. */
        Py_CLEAR(out);
      } else {
        PyList_SET_ITEM(out, (Py_ssize_t)i, item);
      }
    }
    return out;
  }
  /* A count of a million with ten bytes left does not reserve a million slots: the list grows only
     as items are actually read. */
  PyObject* out = PyList_New(0);
  for (size_t i = 0; out != NULL && i < n; ++i) {
    PyObject* item = inner(r);
    if (item == NULL || PyList_Append(out, item) < 0) Py_CLEAR(out);
    /* PyList_Append takes its own reference, unlike PyList_SET_ITEM above, so this one is released
       in either case. */
    Py_XDECREF(item);
  }
  return out;
}

PyObject* vq_r_map(VqReader* r, VqRead inner) {
  size_t n;
  if (vq_get_length(r, &n) < 0) return NULL;
  PyObject* out = PyDict_New();
  for (size_t i = 0; out != NULL && i < n; ++i) {
    PyObject* key = vq_r_key(r);
    PyObject* value = key != NULL ? inner(r) : NULL;
    /* A key that occurs twice keeps its last value, so the dict can hold fewer entries than the
       count. The dict takes its own references, hence the releases below. */
    if (value == NULL || PyDict_SetItem(out, key, value) < 0) Py_CLEAR(out);
    Py_XDECREF(key);
    Py_XDECREF(value);
  }
  return out;
}

/* ---- records and variants ----------------------------------------------------------------- */

int vq_expect_instance(PyObject* v, PyObject* cls, const char* name) {
  /* The exact type is the quick case. PyObject_IsInstance accepts subclasses too, but may run
     Python code and fail, giving -1. */
  int ok = Py_IS_TYPE(v, (PyTypeObject*)cls) ? 1 : PyObject_IsInstance(v, cls);
  if (ok < 0) return -1;
  if (ok) return 0;
  PyObject* got = vq_type_name(v);
  if (got == NULL) return -1;
  PyErr_Format(PyExc_TypeError, "expected %s, got %U", name, got);
  Py_DECREF(got);
  return -1;
}

PyObject* vq_construct(PyObject* cls, PyObject** args, size_t n) {
  PyObject* out = PyObject_Vectorcall(cls, args, n, NULL);
  /* The references are dropped whether or not the call succeeded, so the caller must not release
     them again. */
  for (size_t i = 0; i < n; ++i) Py_DECREF(args[i]);
  return out;
}

int vq_w_attr(VqWriter* w, PyObject* v, PyObject* name, VqWrite write) {
  PyObject* field = PyObject_GetAttr(v, name);
  if (field == NULL) return -1;
  /* The reference to the attribute is held until the write is done, as a property may return an
     object nothing else keeps alive. */
  int rc = write(w, field);
  Py_DECREF(field);
  return rc;
}
