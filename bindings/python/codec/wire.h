/* The boundary encoding on the host side, in C: a growing writer, a bounds-checked reader, and
   the codecs of numbers, bools, strings and bytes. Every function raises exactly the exception
   the pure-Python codec (vuqra/_runtime.py) raises for the same input, with the same text.

   Thread-safety: called with the GIL held; a writer or reader belongs to one call. */
#ifndef VUQRA_CODEC_WIRE_H_
#define VUQRA_CODEC_WIRE_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* Small arguments are encoded without touching the heap. */
#define VQ_WRITER_INLINE 256
#define VQ_I32_MAX 0x7FFFFFFF

/* A writer's room beyond its inline bytes: grows `data` (NULL at first, `len` bytes of it in
   use, `*cap` allocated) to at least `need` bytes and returns it, or releases it when `need` is
   0. On failure NULL with an exception, the old room released. */
typedef uint8_t* (*VqRoom)(uint8_t* data, size_t len, size_t* cap, size_t need);

typedef struct VqWriter {
  uint8_t* data; /* inline_buf, or room from `room` */
  size_t len;
  size_t cap;
  VqRoom room; /* what owns data; NULL while it is inline_buf */
  uint8_t inline_buf[VQ_WRITER_INLINE];
} VqWriter;

typedef struct VqReader {
  const uint8_t* data;
  size_t len;
  size_t pos;
  /* Borrowed; NULL, or the column name under which every host row of the result decodes as one
     dict (see vq_r_row). */
  PyObject* row_key;
} VqReader;

typedef int (*VqWrite)(VqWriter* w, PyObject* v);
typedef PyObject* (*VqRead)(VqReader* r);

/* Where writers take room from once they outgrow their inline bytes: the interpreter's heap,
   until the library is bound and hands out its own buffers (see call.h). */
extern VqRoom vq_writer_room;

void vq_writer_init(VqWriter* w);
void vq_writer_release(VqWriter* w);
/* Room for `n` more bytes: called by the puts below only when they do not fit. */
int vq_grow(VqWriter* w, size_t n);

/* The puts are inline: a bulk argument makes several per value. */
static inline int vq_put(VqWriter* w, const void* bytes, size_t n) {
  if (w->cap - w->len < n && vq_grow(w, n) < 0) return -1;
  if (n != 0) memcpy(w->data + w->len, bytes, n);
  w->len += n;
  return 0;
}

/* Room for `n` more bytes, counted as written: the caller fills them. NULL with an exception
   when the writer cannot grow. Lets a value with a tag and a payload check for room once. */
static inline uint8_t* vq_claim(VqWriter* w, size_t n) {
  if (w->cap - w->len < n && vq_grow(w, n) < 0) return NULL;
  uint8_t* at = w->data + w->len;
  w->len += n;
  return at;
}

static inline void vq_store_u32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

static inline void vq_store_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = (uint8_t)(v >> (56 - 8 * i));
}

static inline uint32_t vq_load_u32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static inline uint64_t vq_load_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

static inline int vq_put_u8(VqWriter* w, uint8_t v) { return vq_put(w, &v, 1); }

static inline int vq_put_u32(VqWriter* w, uint32_t v) {
  uint8_t* at = vq_claim(w, 4);
  if (at == NULL) return -1;
  vq_store_u32(at, v);
  return 0;
}

static inline int vq_put_u64(VqWriter* w, uint64_t v) {
  uint8_t* at = vq_claim(w, 8);
  if (at == NULL) return -1;
  vq_store_u64(at, v);
  return 0;
}

/* An i32 length; ValueError beyond the boundary's limit. */
int vq_put_length(VqWriter* w, size_t n);

/* Raises the runtime's DecodeError with a formatted text. */
void* vq_decode_error(const char* format, ...);
/* DecodeError for a read of `n` bytes past the end. */
int vq_short_read(VqReader* r, size_t n);

/* The gets are inline, as the puts are: a result of many rows makes several per value. */
static inline int vq_need(VqReader* r, size_t n) {
  return r->len - r->pos >= n ? 0 : vq_short_read(r, n);
}

static inline int vq_get_u8(VqReader* r, uint8_t* out) {
  if (vq_need(r, 1) < 0) return -1;
  *out = r->data[r->pos++];
  return 0;
}

static inline int vq_get_u32(VqReader* r, uint32_t* out) {
  if (vq_need(r, 4) < 0) return -1;
  *out = vq_load_u32(r->data + r->pos);
  r->pos += 4;
  return 0;
}

static inline int vq_get_u64(VqReader* r, uint64_t* out) {
  if (vq_need(r, 8) < 0) return -1;
  *out = vq_load_u64(r->data + r->pos);
  r->pos += 8;
  return 0;
}
/* An i32 length or count; negative ones fail to decode. */
int vq_get_length(VqReader* r, size_t* out);
/* Fails when bytes are left after the value. */
int vq_finish(VqReader* r);

/* type(v).__name__ as a new reference. */
PyObject* vq_type_name(PyObject* v);
/* TypeError "{prefix}{type(v).__name__}". */
void* vq_type_error(const char* prefix, PyObject* v);

enum VqIntKind { VQ_U8, VQ_I8, VQ_U16, VQ_I16, VQ_U32, VQ_I32, VQ_U64, VQ_I64 };
/* The int check of the Python codec: an int (not a bool) within the kind's range, as its two's
   complement bits. */
int vq_check_int(PyObject* v, enum VqIntKind kind, uint64_t* bits);

int vq_w_u8(VqWriter* w, PyObject* v);
int vq_w_i8(VqWriter* w, PyObject* v);
int vq_w_u16(VqWriter* w, PyObject* v);
int vq_w_i16(VqWriter* w, PyObject* v);
int vq_w_u32(VqWriter* w, PyObject* v);
int vq_w_i32(VqWriter* w, PyObject* v);
int vq_w_u64(VqWriter* w, PyObject* v);
int vq_w_i64(VqWriter* w, PyObject* v);
int vq_w_f32(VqWriter* w, PyObject* v);
int vq_w_f64(VqWriter* w, PyObject* v);
int vq_w_bool(VqWriter* w, PyObject* v);
int vq_w_string(VqWriter* w, PyObject* v);
int vq_w_bytes(VqWriter* w, PyObject* v);
PyObject* vq_r_u8(VqReader* r);
PyObject* vq_r_i8(VqReader* r);
PyObject* vq_r_u16(VqReader* r);
PyObject* vq_r_i16(VqReader* r);
PyObject* vq_r_u32(VqReader* r);
PyObject* vq_r_i32(VqReader* r);
PyObject* vq_r_u64(VqReader* r);
PyObject* vq_r_i64(VqReader* r);
PyObject* vq_r_f32(VqReader* r);
PyObject* vq_r_f64(VqReader* r);
/* The f64 stored big-endian at p (8 readable bytes), as vq_r_f64 reads it. */
PyObject* vq_f64_at(const uint8_t* p);
PyObject* vq_r_bool(VqReader* r);
PyObject* vq_r_string(VqReader* r);
/* A map key: a string as vq_r_string reads it, short ASCII ones shared from a cache, since the
   same column and property names come back in every row. */
PyObject* vq_r_key(VqReader* r);
PyObject* vq_r_bytes(VqReader* r);

/* Containers over an inner codec, as the Python codec's optional/sequence/map helpers. */
int vq_w_optional(VqWriter* w, PyObject* v, VqWrite inner);
int vq_w_sequence(VqWriter* w, PyObject* v, VqWrite inner);
/* A sequence of f32 that also takes a one-dimensional native float32 buffer in one copy. */
int vq_w_sequence_f32(VqWriter* w, PyObject* v);
int vq_w_map(VqWriter* w, PyObject* v, VqWrite inner);
/* vq_w_map of an exact dict, also setting *first_int (when still NULL) to a new reference to the
   first value that is an exact int, which the caller releases whether or not the write failed. */
int vq_w_dict(VqWriter* w, PyObject* v, VqWrite inner, PyObject** first_int);
PyObject* vq_r_optional(VqReader* r, VqRead inner);
PyObject* vq_r_sequence(VqReader* r, VqRead inner);
PyObject* vq_r_map(VqReader* r, VqRead inner);

/* `key, value = pair`, with the unpacking errors Python gives. */
int vq_unpack_pair(PyObject* pair, PyObject** key, PyObject** value);
/* isinstance(v, cls), else TypeError "expected {name}, got {type}"; -1 on either failure. */
int vq_expect_instance(PyObject* v, PyObject* cls, const char* name);
/* cls(*args) for the n new references in args, which are released. */
PyObject* vq_construct(PyObject* cls, PyObject** args, size_t n);
/* Writes v.<name> with `write`. */
int vq_w_attr(VqWriter* w, PyObject* v, PyObject* name, VqWrite write);

#endif /* VUQRA_CODEC_WIRE_H_ */
