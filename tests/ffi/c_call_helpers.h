/* Shared helpers of the C host tests: a CHECK that counts failures, a fixed-size big-endian
   argument encoder, buffers made through the library's own allocator, result readers and status
   checks. Compiled as C; each test program includes it once. Single-threaded by design. */
#ifndef VUQRA_TESTS_FFI_C_CALL_HELPERS_H
#define VUQRA_TESTS_FFI_C_CALL_HELPERS_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vuqra_ffi.h"

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* ---- encoding arguments ---- */

enum { kEncCapacity = 1024 };

typedef struct Enc {
  uint8_t data[kEncCapacity];
  size_t len;
} Enc;

static inline void put_u8(Enc* e, uint8_t v) {
  if (e->len < kEncCapacity) e->data[e->len++] = v;
}
static inline void put_be(Enc* e, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) put_u8(e, (uint8_t)(v >> (8 * i)));
}
static inline void put_i32(Enc* e, int32_t v) { put_be(e, (uint32_t)v, 4); }
static inline void put_u64(Enc* e, uint64_t v) { put_be(e, v, 8); }
static inline void put_str(Enc* e, const char* s) {
  size_t n = strlen(s);
  put_i32(e, (int32_t)n);
  for (size_t i = 0; i < n; ++i) put_u8(e, (uint8_t)s[i]);
}

static inline CallStatus fresh_status(void) {
  CallStatus s;
  memset(&s, 0, sizeof s);
  return s;
}

static inline ByteBuffer bytes_buffer(const uint8_t* data, size_t len) {
  CallStatus s = fresh_status();
  ByteView view = {(int32_t)len, data};
  ByteBuffer b = ffi_vuqra_ffi_buffer_from_bytes(view, &s);
  CHECK(s.code == 0);
  return b;
}
static inline ByteBuffer enc_buffer(const Enc* e) { return bytes_buffer(e->data, e->len); }
/* A top-level string: its bytes alone. */
static inline ByteBuffer text(const char* s) { return bytes_buffer((const uint8_t*)s, strlen(s)); }

/* ---- reading results ---- */

static inline int32_t be_i32(const uint8_t* p) {
  return (int32_t)(((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]);
}
static inline uint64_t be_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
static inline void release(ByteBuffer b) {
  CallStatus s = fresh_status();
  ffi_vuqra_ffi_buffer_free(b, &s);
}
static inline int is_zero_buffer(ByteBuffer b) {
  return b.capacity == 0 && b.len == 0 && b.data == NULL;
}
/* The i32 count at the front of a sequence result; frees the buffer. */
static inline int32_t seq_count(ByteBuffer b) {
  int32_t n = b.len >= 4 ? be_i32(b.data) : -1;
  release(b);
  return n;
}

/* An absent optional argument. */
static inline ByteBuffer absent(void) {
  static const uint8_t kNone[] = {0};
  return bytes_buffer(kNone, 1);
}
/* An FfiPropValue Int (tag 3) argument. */
static inline ByteBuffer int_value(int64_t v) {
  Enc e = {{0}, 0};
  put_i32(&e, 3);
  put_u64(&e, (uint64_t)v);
  return enc_buffer(&e);
}
/* Whether a sequence-of-u64 result holds exactly `want[0..n)`; frees the buffer. */
static inline int ids_are(ByteBuffer b, const uint64_t* want, int32_t n) {
  int ok = b.len == 4 + 8 * (uint64_t)n && be_i32(b.data) == n;
  for (int32_t i = 0; ok && i < n; ++i) ok = be_u64(b.data + 4 + 8 * i) == want[i];
  release(b);
  return ok;
}
/* Whether a result is exactly the bytes `want`; frees the buffer. */
static inline int bytes_are(ByteBuffer b, const Enc* want) {
  int ok = b.len == want->len && memcmp(b.data, want->data, want->len) == 0;
  if (!ok) fprintf(stderr, "result of %lld bytes differs\n", (long long)b.len);
  release(b);
  return ok;
}
/* The presence byte of an optional result, or -1; frees the buffer. */
static inline int present(ByteBuffer b) {
  int p = b.len >= 1 ? b.data[0] : -1;
  release(b);
  return p;
}

/* Whether the status is code 2 with exactly `want`; frees its buffer and resets it. */
static inline int failed_with(CallStatus* s, const char* want) {
  size_t n = strlen(want);
  int ok = s->code == VUQRA_CALL_UNEXPECTED && s->error_buf.len == n &&
           memcmp(s->error_buf.data, want, n) == 0;
  if (!ok) {
    fprintf(stderr, "expected code 2 with \"%s\", got code %d \"%.*s\"\n", want, s->code,
            (int)s->error_buf.len, (const char*)s->error_buf.data);
  }
  release(s->error_buf);
  *s = fresh_status();
  return ok;
}
/* Whether the status is code 1 holding the error of variant tag `variant`; frees and resets. */
static inline int declared(CallStatus* s, int32_t variant) {
  int ok =
      s->code == VUQRA_CALL_ERROR && s->error_buf.len >= 4 && be_i32(s->error_buf.data) == variant;
  if (!ok) fprintf(stderr, "expected code 1 with variant %d, got code %d\n", variant, s->code);
  release(s->error_buf);
  *s = fresh_status();
  return ok;
}

static inline uint64_t E(uint64_t engine) {
  CallStatus s = fresh_status();
  return vuqra_ffi_fn_clone_vuqraengine(engine, &s);
}

#endif /* VUQRA_TESTS_FFI_C_CALL_HELPERS_H */
