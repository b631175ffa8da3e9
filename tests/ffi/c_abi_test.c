/* The C host's view of the boundary: compiled as C against the generated headers alone. Covers
   libvuqra_ffi (contract version, buffer entry points, status protocol, the database handle's
   lifecycle) and, through the test library libvuqra_probe built from the same runtime, the worked
   encoding examples and every argument decoder's failure text. Exit status 0 when all hold. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vuqra_ffi.h"
#include "vuqra_probe.h"

/* Drives the exported C entry points with hand-written bytes and compares what comes back byte for
   byte. main runs the probe tests on one shared probe handle, then the engine tests, which make
   their own handles. A failed CHECK adds to this counter and lets the run go on, and main turns
   the total into the exit status. Two ownership rules shape the code: a method uses up the handle
   reference and the argument buffers it is given, and a buffer that comes back, as a result or
   inside a status, is the host's to free through the library that made it. */
static int failures = 0;

/* The do-while makes this one statement, so it can be the body of a for or an if without braces.
   The condition is evaluated once, so it may contain a call that uses up a handle. Nothing returns
   early: code after a failed check still runs, which is why some later steps test s.code first. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* memset clears the padding as well as the fields. test_engine_lifecycle compares whole statuses
   with memcmp, which looks at those bytes too. */
static CallStatus fresh_status(void) {
  CallStatus s;
  memset(&s, 0, sizeof s);
  return s;
}

/* Whether a status of code 2 carries exactly `text`; frees its buffer. */
static int unexpected_with(CallStatus* s, const char* text) {
  size_t n = strlen(text);
  /* The length is compared before the bytes, so memcmp reads no further than the buffer's own
     text, which is not treated as NUL-terminated. */
  int ok = s->code == VUQRA_CALL_UNEXPECTED && s->error_buf.len == n &&
           memcmp(s->error_buf.data, text, n) == 0;
  /* The free reports into a separate status, so the code in s is still there for the message
     below. Unlike unexpected_containing, this helper does not reset s: the caller must do so
     before using it again, since its buffer has been freed. */
  CallStatus ignored = fresh_status();
  ffi_vuqra_ffi_buffer_free(s->error_buf, &ignored);
  if (!ok) fprintf(stderr, "expected code 2 with \"%s\", got code %d\n", text, s->code);
  return ok;
}

/* Whether a status of code 2 carries a text holding `part`; frees its buffer. */
static int unexpected_containing(CallStatus* s, const char* part) {
  char text[256] = {0};
  /* At most 255 bytes are copied, so the zeroed array keeps a final NUL for strstr. A text of 300
     bytes is cut, and `part` has to occur within the first 255. */
  size_t n = s->error_buf.len < sizeof text - 1 ? (size_t)s->error_buf.len : sizeof text - 1;
  /* With no bytes the data pointer may be NULL, which memcpy must not be given even for a length
     of 0. */
  if (n) memcpy(text, s->error_buf.data, n);
  int ok = s->code == VUQRA_CALL_UNEXPECTED && strstr(text, part) != NULL;
  CallStatus ignored = fresh_status();
  ffi_vuqra_ffi_buffer_free(s->error_buf, &ignored);
  if (!ok) fprintf(stderr, "expected code 2 with \"%s\", got code %d: %s\n", part, s->code, text);
  *s = fresh_status();
  return ok;
}

/* This is what a refused call returns, so there is nothing to free after one. A successful alloc
   of 0 is held to less: test_buffers checks its capacity and len, not its pointer. */
static int is_zero_buffer(ByteBuffer b) { return b.capacity == 0 && b.len == 0 && b.data == NULL; }

static void test_contract_version(void) {
  /* The function answers for the loaded library and the macro for the header compiled in; checking
     both catches a header and a library that do not belong together. */
  CHECK(ffi_vuqra_ffi_contract_version() == 30);
  CHECK(VUQRA_FFI_CONTRACT_VERSION == 30);
}

/* reserve takes over the buffer it is given and returns the one to use from then on. So five, same
   and grown are successive names for one allocation, and only the last is freed. */
static void test_buffers(void) {
  CallStatus s = fresh_status();
  ByteBuffer empty = ffi_vuqra_ffi_buffer_alloc(0, &s);
  CHECK(s.code == 0 && empty.capacity == 0 && empty.len == 0);
  ffi_vuqra_ffi_buffer_free(empty, &s);
  CHECK(s.code == 0);

  ByteBuffer five = ffi_vuqra_ffi_buffer_alloc(5, &s);
  CHECK(s.code == 0 && five.capacity == 5 && five.len == 5 && five.data != NULL);
  for (int i = 0; i < 5; ++i) CHECK(five.data[i] == 0);

  /* Asking for no extra room must return the same storage, not a copy. */
  ByteBuffer same = ffi_vuqra_ffi_buffer_reserve(five, 0, &s);
  CHECK(s.code == 0 && same.data == five.data && same.capacity == 5 && same.len == 5);
  ByteBuffer grown = ffi_vuqra_ffi_buffer_reserve(same, 100, &s);
  /* The amount asked for is spare room beyond len, not total capacity: with 5 bytes held and 100
     asked for, the capacity must be at least 105. */
  CHECK(s.code == 0 && grown.len == 5 && grown.capacity - grown.len >= 100);
  ffi_vuqra_ffi_buffer_free(grown, &s);
  CHECK(s.code == 0);

  /* This size is 2 to the power 63, one more than a signed 64-bit integer can hold. The refusal
     must arrive as a status, with no storage handed out. */
  ByteBuffer big = ffi_vuqra_ffi_buffer_alloc(UINT64_C(9223372036854775808), &s);
  CHECK(is_zero_buffer(big));
  CHECK(unexpected_with(&s, "capacity overflow"));

  s = fresh_status();
  /* A NULL pointer is accepted when the length is 0; with length 4, further down, it is refused. */
  ByteView none = {0, NULL};
  ByteBuffer from_none = ffi_vuqra_ffi_buffer_from_bytes(none, &s);
  CHECK(s.code == 0 && from_none.capacity == 0 && from_none.len == 0);
  /* A buffer without contents can still grow, so reserve must not depend on there being earlier
     storage. */
  ByteBuffer reserved = ffi_vuqra_ffi_buffer_reserve(from_none, 10, &s);
  CHECK(s.code == 0 && reserved.len == 0 && reserved.capacity >= 10);
  ffi_vuqra_ffi_buffer_free(reserved, &s);
  CHECK(s.code == 0);

  const uint8_t abc[] = {0x61, 0x62, 0x63};
  ByteView view = {3, abc};
  /* copy stays alive until the end of this test, because the broken layout below borrows its
     storage. */
  ByteBuffer copy = ffi_vuqra_ffi_buffer_from_bytes(view, &s);
  CHECK(s.code == 0 && copy.len == 3 && copy.capacity == 3 && memcmp(copy.data, abc, 3) == 0);

  /* The view's length is signed, so -1 reaches the library as a negative number and must not be
     read as a huge size. */
  ByteView negative = {-1, abc};
  ByteBuffer refused = ffi_vuqra_ffi_buffer_from_bytes(negative, &s);
  CHECK(is_zero_buffer(refused));
  CHECK(unexpected_with(&s, "bytes length negative or overflowed"));

  s = fresh_status();
  ByteView null_data = {4, NULL};
  ffi_vuqra_ffi_buffer_from_bytes(null_data, &s);
  CHECK(s.code == VUQRA_CALL_UNEXPECTED);
  /* The buffer is passed by value, so the same status can take the outcome of the free. Success
     leaves the old code 2 in place, hence the reset before the next call. */
  ffi_vuqra_ffi_buffer_free(s.error_buf, &s);

  /* Broken layouts are refused, and the storage is left alone. */
  s = fresh_status();
  ByteBuffer null_with_len = {5, 5, NULL};
  ffi_vuqra_ffi_buffer_free(null_with_len, &s);
  CHECK(s.code == VUQRA_CALL_UNEXPECTED);
  ffi_vuqra_ffi_buffer_free(s.error_buf, &s);

  s = fresh_status();
  /* This is a second struct over the same storage, with len 4 against capacity 3. The refused
     reserve must neither free nor move that storage, since copy still owns it. */
  ByteBuffer len_above = copy;
  len_above.len = copy.capacity + 1;
  ffi_vuqra_ffi_buffer_reserve(len_above, 1, &s);
  CHECK(s.code == VUQRA_CALL_UNEXPECTED);
  ffi_vuqra_ffi_buffer_free(s.error_buf, &s);

  s = fresh_status();
  /* Freeing the original with its true layout succeeds only if the refused call above left it
     alone. */
  ffi_vuqra_ffi_buffer_free(copy, &s);
  CHECK(s.code == 0);
}

/* Buffers of every size report the capacity asked for, whatever storage holds them: alloc and
   from_bytes give capacity = len, reserve keeps the bytes, free takes each back. */
static void test_buffer_sizes(void) {
  const uint64_t mib = UINT64_C(1) << 20;
  /* The sizes lie just below, at and just above 1 MiB, with smaller and larger ones around them.
     The largest, 3 MiB + 7, fits both the 4 MiB pattern and the signed 32-bit length of a view. */
  const uint64_t sizes[] = {4096, mib - 1, mib, mib + 1, 2 * mib, 3 * mib + 7};
  /* Static, because 4 MiB could overflow the stack. */
  static uint8_t pattern[4 * (1 << 20)];
  /* The product alone repeats after 256 bytes. Adding i >> 12 shifts the values from one 4096-byte
     block to the next: byte 0 is 0 and byte 4096 is 1. A neighbouring block copied to the wrong
     place therefore shows up. */
  for (size_t i = 0; i < sizeof pattern; ++i) pattern[i] = (uint8_t)(i * 131 + (i >> 12));
  for (size_t k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
    const uint64_t n = sizes[k];
    CallStatus s = fresh_status();
    ByteBuffer zeros = ffi_vuqra_ffi_buffer_alloc(n, &s);
    CHECK(s.code == 0 && zeros.capacity == n && zeros.len == n);
    /* The bytes are read only after a successful alloc, since a refused one has a NULL pointer. */
    if (s.code == 0) CHECK(zeros.data[0] == 0 && zeros.data[n - 1] == 0);
    ffi_vuqra_ffi_buffer_free(zeros, &s);
    CHECK(s.code == 0);

    ByteView view = {(int32_t)n, pattern};
    ByteBuffer copy = ffi_vuqra_ffi_buffer_from_bytes(view, &s);
    CHECK(s.code == 0 && copy.capacity == n && copy.len == n);
    ByteBuffer same = ffi_vuqra_ffi_buffer_reserve(copy, 0, &s);
    CHECK(s.code == 0 && same.data == copy.data && same.capacity == n && same.len == n);
    /* The buffer is full at this point, so n spare bytes mean a capacity of at least 2n, and the
       contents must survive the growth. */
    ByteBuffer grown = ffi_vuqra_ffi_buffer_reserve(same, n, &s);
    CHECK(s.code == 0 && grown.len == n && grown.capacity - grown.len >= n);
    if (s.code == 0) {
      CHECK(memcmp(grown.data, pattern, (size_t)n) == 0);
      /* Writing the last byte of the reported capacity touches storage that ought to be there; a
         memory checker would notice if it were not. */
      grown.data[grown.capacity - 1] = 1;
    }
    ffi_vuqra_ffi_buffer_free(grown, &s);
    CHECK(s.code == 0);
  }
}

/* Method calls here are given a clone, because a call uses up one reference. The original handle
   is kept for the final call. */
static void test_engine_lifecycle(void) {
  CallStatus s = fresh_status();
  uint64_t engine = vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s);
  CHECK(s.code == 0 && engine != 0);

  /* A successful call leaves a pre-set status exactly as it was. */
  CallStatus before = fresh_status();
  s = before;
  uint64_t clone = vuqra_ffi_fn_clone_vuqraengine(engine, &s);
  /* Cloning adds a reference but no new name: both handles are the same number, and the library
     counts how many uses remain. */
  CHECK(clone == engine);
  /* The whole struct is compared, so a successful call that wrote even a zero code over different
     bytes would be noticed. */
  CHECK(memcmp(&s, &before, sizeof s) == 0);

  CHECK(vuqra_ffi_fn_method_vuqraengine_is_closed(clone, &s) == 0);
  CHECK(memcmp(&s, &before, sizeof s) == 0);

  /* The second round closes an engine that is already closed, which must succeed as well. */
  for (int round = 0; round < 2; ++round) {
    vuqra_ffi_fn_method_vuqraengine_close(vuqra_ffi_fn_clone_vuqraengine(engine, &s), &s);
    CHECK(s.code == 0);
  }
  /* Closing does not end the handle: the object still answers until its last reference is gone. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_is_closed(vuqra_ffi_fn_clone_vuqraengine(engine, &s), &s) ==
        1);
  CHECK(s.code == 0);

  /* A method called with the host's only reference works, then releases the engine (a leak
     checker sees the difference). */
  int8_t closed = vuqra_ffi_fn_method_vuqraengine_is_closed(engine, &s);
  CHECK(s.code == 0 && closed == 1);
}

static void test_free(void) {
  CallStatus s = fresh_status();
  uint64_t engine = vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s);
  /* second has the same value as engine, so the free below takes one of two references and not the
     object itself. */
  uint64_t second = vuqra_ffi_fn_clone_vuqraengine(engine, &s);
  vuqra_ffi_fn_free_vuqraengine(engine, &s);
  CHECK(s.code == 0);
  /* The other reference still names a live engine. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_is_closed(vuqra_ffi_fn_clone_vuqraengine(second, &s), &s) ==
        0);
  /* This drops the last reference and so releases the engine. */
  vuqra_ffi_fn_free_vuqraengine(second, &s);
  CHECK(s.code == 0);
}

/* The copy leaves out the terminating NUL, since the length travels with the buffer. The call that
   receives the result takes it over, so callers do not free it. */
static ByteBuffer text_buffer(const char* text) {
  CallStatus s = fresh_status();
  ByteView view = {(int32_t)strlen(text), (const uint8_t*)text};
  ByteBuffer buf = ffi_vuqra_ffi_buffer_from_bytes(view, &s);
  CHECK(s.code == 0);
  return buf;
}

/* A handle that names no live object of the entry point's type is refused with code 2 at every
   entry (method, clone, free), and nothing else changes: also after its slot and memory were
   reused by a new object, and with an argument buffer that the refused call still takes over. */
static void test_refused_handles(void) {
  const char* no_engine = "names no live VuqraEngine";
  CallStatus s = fresh_status();
  uint64_t stale = vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s);
  vuqra_ffi_fn_free_vuqraengine(stale, &s);
  CHECK(s.code == 0);
  uint64_t engine = vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s); /* takes the old place */
  /* Even in a reused place the new engine needs a different handle value, or the stale handle
     would reach it. */
  CHECK(s.code == 0 && engine != stale);

  /* 0 is also the answer for an open engine, so only the status tells a refusal from a real
     result. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_is_closed(stale, &s) == 0);
  CHECK(unexpected_containing(&s, no_engine));
  CHECK(vuqra_ffi_fn_clone_vuqraengine(stale, &s) == 0);
  CHECK(unexpected_containing(&s, no_engine));
  vuqra_ffi_fn_free_vuqraengine(stale, &s); /* a double free */
  CHECK(unexpected_containing(&s, no_engine));
  vuqra_ffi_fn_method_vuqraengine_backup(stale, text_buffer("/tmp/never-written"), &s);
  CHECK(unexpected_containing(&s, no_engine));

  /* The last two values are built from the live handle, one being the next number and the other
     differing in bit 40 alone. A lookup that ignored part of the handle could take them for the
     engine. */
  const uint64_t made_up[] = {12345, UINT64_MAX, (uint64_t)1 << 32, engine + 1,
                              engine ^ ((uint64_t)1 << 40)};
  for (size_t i = 0; i < sizeof made_up / sizeof made_up[0]; ++i) {
    CHECK(vuqra_ffi_fn_method_vuqraengine_is_closed(made_up[i], &s) == 0);
    CHECK(unexpected_containing(&s, no_engine));
    CHECK(vuqra_ffi_fn_clone_vuqraengine(made_up[i], &s) == 0);
    CHECK(unexpected_containing(&s, no_engine));
    vuqra_ffi_fn_free_vuqraengine(made_up[i], &s);
    CHECK(unexpected_containing(&s, no_engine));
  }

  /* Handle 0: freeing it does nothing; any other use is refused. */
  vuqra_ffi_fn_free_vuqraengine(0, &s);
  vuqra_ffi_fn_free_vuqratransaction(0, &s);
  /* One check covers both frees: a successful call leaves the status alone, so a failure of the
     first would still be visible. */
  CHECK(s.code == 0 && is_zero_buffer(s.error_buf));
  CHECK(vuqra_ffi_fn_clone_vuqraengine(0, &s) == 0);
  CHECK(unexpected_containing(&s, "handle 0 names no live VuqraEngine"));
  vuqra_ffi_fn_method_vuqratransaction_commit(0, &s);
  CHECK(unexpected_containing(&s, "handle 0 names no live VuqraTransaction"));

  /* The wrong type, both ways: refused, and the object keeps its reference. */
  uint64_t tx = vuqra_ffi_fn_method_vuqraengine_begin_transaction(
      vuqra_ffi_fn_clone_vuqraengine(engine, &s), &s);
  CHECK(s.code == 0 && tx != 0);
  /* No clone is needed for these calls, because a refused call uses up no reference of the object
     it was wrongly given. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_is_closed(tx, &s) == 0);
  CHECK(unexpected_containing(&s, "names a VuqraTransaction, not a VuqraEngine"));
  vuqra_ffi_fn_free_vuqraengine(tx, &s);
  CHECK(unexpected_containing(&s, "names a VuqraTransaction, not a VuqraEngine"));
  vuqra_ffi_fn_method_vuqratransaction_commit(engine, &s);
  CHECK(unexpected_containing(&s, "names a VuqraEngine, not a VuqraTransaction"));
  CHECK(vuqra_ffi_fn_clone_vuqratransaction(engine, &s) == 0);
  CHECK(unexpected_containing(&s, "names a VuqraEngine, not a VuqraTransaction"));

  /* An answer of 1 shows that the refused calls left the transaction alive and active. This call
     then uses up its only reference. The && makes sure s.code is read after the call. */
  CHECK(vuqra_ffi_fn_method_vuqratransaction_is_active(tx, &s) == 1 && s.code == 0);
  CHECK(vuqra_ffi_fn_method_vuqratransaction_is_active(tx, &s) == 0); /* consumed above */
  CHECK(unexpected_containing(&s, "names no live VuqraTransaction"));
  CHECK(vuqra_ffi_fn_method_vuqraengine_is_closed(engine, &s) == 0 && s.code == 0);
  /* is_closed has just used up the last reference to the engine, so this free meets a dead handle. */
  vuqra_ffi_fn_free_vuqraengine(engine, &s);
  CHECK(unexpected_containing(&s, no_engine));
}

static void test_checksums_and_description(void) {
  CHECK(strstr(vuqra_ffi_meta_namespace, "\"name\":\"vuqra_ffi\"") != NULL);
  CHECK(strstr(vuqra_ffi_meta_method_vuqraengine_is_closed, "\"returns\":\"bool\"") != NULL);
  /* Two methods must differ in checksum; a library that returned one constant for both would fail
     here. */
  CHECK(vuqra_ffi_checksum_method_vuqraengine_close() !=
        vuqra_ffi_checksum_method_vuqraengine_is_closed());
}

/* ---- through the probe ---------------------------------------------------------------- */

#define BYTES(...) ((const uint8_t[]){__VA_ARGS__}), sizeof((const uint8_t[]){__VA_ARGS__})

/* Borrows its bytes. It lets an array literal and its size travel as one argument or one table
   field. */
typedef struct Bytes {
  const uint8_t* data;
  size_t len;
} Bytes;

/* The probe is a separate library with its own buffer functions. Buffers passed to it or returned
   by it go through those and never through the ffi_vuqra_ffi ones. */
static ByteBuffer probe_buffer(const uint8_t* data, size_t len) {
  CallStatus s = fresh_status();
  ByteView view = {(int32_t)len, data};
  ByteBuffer out = ffi_vuqra_probe_buffer_from_bytes(view, &s);
  CHECK(s.code == 0);
  return out;
}

/* Whether a buffer the probe returned holds exactly these bytes; frees it. */
static int probe_result_is(ByteBuffer got, const uint8_t* want, size_t n) {
  /* With n equal to 0 the comparison is skipped, as the data pointer may then be NULL. */
  int ok = got.len == n && (n == 0 || memcmp(got.data, want, n) == 0);
  if (!ok) {
    fprintf(stderr, "result of %zu bytes:", (size_t)got.len);
    for (size_t i = 0; i < got.len; ++i) fprintf(stderr, " %02x", got.data[i]);
    fprintf(stderr, "\n");
  }
  CallStatus s = fresh_status();
  ffi_vuqra_probe_buffer_free(got, &s);
  return ok;
}

/* Compares code and bytes exactly, then frees the buffer and resets s, so the caller can pass the
   same status to its next call. */
static int probe_status_is(CallStatus* s, int8_t code, const uint8_t* want, size_t n) {
  int ok = s->code == code && s->error_buf.len == n && memcmp(s->error_buf.data, want, n) == 0;
  if (!ok) {
    /* The precision bounds the print, as the bytes have no terminating NUL. For a declared error
       the buffer starts with zero bytes, where the print stops, so the code and the size are the
       useful part. */
    fprintf(stderr, "status code %d with %zu bytes: %.*s\n", s->code, (size_t)s->error_buf.len,
            (int)s->error_buf.len, (const char*)s->error_buf.data);
  }
  CallStatus ignored = fresh_status();
  ffi_vuqra_probe_buffer_free(s->error_buf, &ignored);
  *s = fresh_status();
  return ok;
}

static int probe_failed_with(CallStatus* s, const char* text) {
  return probe_status_is(s, VUQRA_CALL_UNEXPECTED, (const uint8_t*)text, strlen(text));
}

/* Methods use up the reference they receive; passing a clone keeps main's probe usable for the
   tests that follow. */
static uint64_t probe_clone(uint64_t probe) {
  CallStatus s = fresh_status();
  return vuqra_probe_fn_clone_probe(probe, &s);
}

/* Counts probe objects, not references: the clone passed in this very call does not raise the
   number. */
static uint64_t live_probes(uint64_t probe) {
  CallStatus s = fresh_status();
  return vuqra_probe_fn_method_probe_live_probes(probe_clone(probe), &s);
}

/* The clone and the three fresh buffers are handed over, so a caller keeps its byte arrays and has
   only the result or the error to free. */
static ByteBuffer echo_values(uint64_t probe, Bytes query, Bytes positional, Bytes named,
                              CallStatus* s) {
  return vuqra_probe_fn_method_probe_echo_values(
      probe_clone(probe), probe_buffer(query.data, query.len),
      probe_buffer(positional.data, positional.len), probe_buffer(named.data, named.len), s);
}

/* BYTES expands to a pointer and a size, and the braces make them one Bytes. The array behind it
   lives until the enclosing block ends, so the value must not outlive that block. */
#define B(...) ((Bytes){BYTES(__VA_ARGS__)})
#define NO_BYTES ((Bytes){NULL, 0})
/* A tag of 3 in four bytes, then the value 5 in eight, high byte first: 12 bytes in all. It is
   left without brackets so that it can be spliced into a longer byte list. */
#define INT5 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 5

/* The worked examples: what the probe echoes is the same encoding, value for value. */
static void test_worked_examples(uint64_t probe) {
  CallStatus s = fresh_status();
  /* Int 5 in a sequence; "abc" as a top-level string; absent named. */
  ByteBuffer got = echo_values(probe, B(0x61, 0x62, 0x63), B(0, 0, 0, 1, INT5), B(0), &s);
  CHECK(s.code == 0);
  /* The query arrives as bare bytes but returns inside a sequence, so a length of 3 now precedes
     abc. The two rows are the positional values and the named ones, the latter empty here. */
  CHECK(probe_result_is(got, BYTES(0, 0, 0, 1, 0, 0, 0, 3, 0x61, 0x62, 0x63, /* columns */
                                   0, 0, 0, 2, 0, 0, 0, 1, INT5, 0, 0, 0, 0, /* rows */
                                   0, 0, 0, 0, 0, 0, 0, 0)));                /* affected */

  /* Str abc and a Uuid 00 01 .. 0f in a sequence; an empty named map. */
  got = echo_values(probe, B(0x71),
                    B(0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 3, 0x61, 0x62, 0x63, 0, 0, 0, 8, 0, 1, 2, 3,
                      4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                    B(1, 0, 0, 0, 0), &s);
  CHECK(s.code == 0);
  /* An empty named map gives an empty second row just as an absent one does. The last eight bytes
     tell them apart: 1 here, 0 in the example above. */
  CHECK(probe_result_is(
      got, BYTES(0, 0, 0, 1, 0, 0, 0, 1, 0x71, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 3, 0x61,
                 0x62, 0x63, 0, 0, 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0,
                 0, 0, 0, 0, 0, 0, 0, 0, 0, 1)));

  /* An empty positional sequence; the key a twice: the second value wins. */
  got = echo_values(probe, B(0x71), B(0, 0, 0, 0),
                    B(1, 0, 0, 0, 2, 0, 0, 0, 1, 0x61, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                      1, 0x61, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 2),
                    &s);
  CHECK(s.code == 0);
  /* The map's key follows the query among the columns, so there are two: q and a. The second row
     holds the single value Int 2, which shows that the repeated key was merged and not listed
     twice. */
  CHECK(probe_result_is(
      got, BYTES(0, 0, 0, 2, 0, 0, 0, 1, 0x71, 0, 0, 0, 1, 0x61, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1,
                 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1)));

  /* NaN with a payload and -infinity keep their bits. */
  got = echo_values(probe, B(0x71),
                    B(0, 0, 0, 2, 0, 0, 0, 4, 0x7f, 0xf8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 0xff, 0xf0,
                      0, 0, 0, 0, 0, 0),
                    B(0), &s);
  CHECK(s.code == 0);
  /* Bytes are compared because a NaN is not equal even to itself. The low 1 of the first number is
     its payload, which is lost if NaNs are replaced by a standard one on the way. */
  CHECK(probe_result_is(got, BYTES(0, 0, 0, 1, 0, 0, 0, 1, 0x71, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 4,
                                   0x7f, 0xf8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 0xff, 0xf0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)));

  /* Errors: TableNotFound t, DatabaseClosed (raised directly, and by a closed engine). */
  vuqra_probe_fn_method_probe_fail(probe_clone(probe), 2, probe_buffer(BYTES(0x74)),
                                   probe_buffer(NULL, 0), &s);
  /* A declared error is encoded as its variant number in four bytes, followed by its fields: here
     2, then the string t with its length 1. */
  CHECK(probe_status_is(&s, VUQRA_CALL_ERROR, BYTES(0, 0, 0, 2, 0, 0, 0, 1, 0x74)));
  vuqra_probe_fn_method_probe_fail(probe_clone(probe), 12, probe_buffer(NULL, 0),
                                   probe_buffer(NULL, 0), &s);
  CHECK(probe_status_is(&s, VUQRA_CALL_ERROR, BYTES(0, 0, 0, 0x0c)));
  vuqra_probe_fn_method_probe_closed_engine_read(probe_clone(probe), &s);
  /* The engine's own failure must give the same bytes as the error raised directly above: variant
     12 and no fields. */
  CHECK(probe_status_is(&s, VUQRA_CALL_ERROR, BYTES(0, 0, 0, 0x0c)));
}

/* text is the full message expected; what is printed only when a case fails. */
typedef struct DecodeCase {
  const char* what;
  Bytes query, positional, named;
  const char* text;
} DecodeCase;

/* Arguments are decoded in order and the first failure is reported, so the bad option tag 7 after
   a cut positional list must not appear. In "(3 < 5)" the first number is what remains and the
   second what is needed. After two Ints of 12 bytes nothing is left for the third one's tag, hence
   "0 < 4". In the incomplete key, 0xe2 opens a three-byte character at index 1, but only two of
   its bytes are there. */
static void test_decoder_failures(uint64_t probe) {
  const DecodeCase cases[] = {
      {"tag 0", B(0x71), B(0, 0, 0, 1, 0, 0, 0, 0), B(0),
       "Failed to convert arg 'positional':\nInvalid FfiPropValue enum value: 0"},
      {"tag 11", B(0x71), B(0, 0, 0, 1, 0, 0, 0, 11), B(0),
       "Failed to convert arg 'positional':\nInvalid FfiPropValue enum value: 11"},
      {"tag -1", B(0x71), B(0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff), B(0),
       "Failed to convert arg 'positional':\nInvalid FfiPropValue enum value: -1"},
      {"bool byte 2", B(0x71), B(0, 0, 0, 1, 0, 0, 0, 5, 2), B(0),
       "Failed to convert arg 'positional':\nunexpected byte for Boolean"},
      {"short string", B(0x71), B(0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0x61, 0x62, 0x63), B(0),
       "Failed to convert arg 'positional':\nnot enough bytes remaining in buffer (3 < 5)"},
      {"3 announced, 2 held; named not decoded", B(0x71), B(0, 0, 0, 3, INT5, INT5), B(7),
       "Failed to convert arg 'positional':\nnot enough bytes remaining in buffer (0 < 4)"},
      {"negative count", B(0x71), B(0xff, 0xff, 0xff, 0xfe), B(0),
       "Failed to convert arg 'positional':\nout of range integral type conversion attempted"},
      {"junk after positional", B(0x71), B(0, 0, 0, 0, 9), B(0),
       "Failed to convert arg 'positional':\njunk data left in buffer after lifting (count: 1)"},
      {"option tag 2", B(0x71), B(0, 0, 0, 0), B(2),
       "Failed to convert arg 'named':\nunexpected tag byte for Option"},
      {"empty named", B(0x71), B(0, 0, 0, 0), NO_BYTES,
       "Failed to convert arg 'named':\nnot enough bytes remaining in buffer (0 < 1)"},
      {"invalid nested utf-8", B(0x71), B(0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0xc3, 0x28), B(0),
       "Failed to convert arg 'positional':\ninvalid utf-8 sequence of 1 bytes from index 0"},
      {"incomplete map key", B(0x71), B(0, 0, 0, 0),
       B(1, 0, 0, 0, 1, 0, 0, 0, 3, 0x61, 0xe2, 0x82, 0, 0, 0, 1),
       "Failed to convert arg 'named':\nincomplete utf-8 byte sequence from index 1"},
      {"invalid top-level string", B(0x61, 0xff), B(0, 0, 0, 0), B(0),
       "Failed to convert arg 'query':\ninvalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    CallStatus s = fresh_status();
    ByteBuffer got = echo_values(probe, cases[i].query, cases[i].positional, cases[i].named, &s);
    CHECK(is_zero_buffer(got));
    /* The case name is printed separately, because the helper's own message shows only the status
       that came back. */
    if (!probe_failed_with(&s, cases[i].text)) fprintf(stderr, "  case: %s\n", cases[i].what);
  }

  CallStatus s = fresh_status();
  int8_t flag = vuqra_probe_fn_method_probe_echo_flag(probe_clone(probe), 2, &s);
  CHECK(flag == 0);
  CHECK(probe_failed_with(&s, "Failed to convert arg 'flag':\nunexpected byte for Boolean"));
  /* The probe returns the opposite of the flag: 1 gives 0 here, and 0 gives 1 in
     test_failures_and_references. A raw byte passed straight through would fail. */
  CHECK(vuqra_probe_fn_method_probe_echo_flag(probe_clone(probe), 1, &s) == 0 && s.code == 0);

  /* FfiLsmOptions: u64, u32, optional u32, optional bool. */
  ByteBuffer options = vuqra_probe_fn_method_probe_echo_options(
      probe_clone(probe),
      probe_buffer(BYTES(0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 1, 0, 0, 0, 10, 0)), &s);
  CHECK(s.code == 0);
  /* The values come back changed: 1 as 2, the optional 10 as 64, and the absent bool as a present
     1. Input bytes merely copied to the output would not match. */
  CHECK(probe_result_is(options, BYTES(0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 2, 1, 0, 0, 0, 64, 1, 1)));
  /* Both optionals are absent, one zero byte each, so the record is complete before the 5, which
     is left over as one junk byte. */
  options = vuqra_probe_fn_method_probe_echo_options(
      probe_clone(probe), probe_buffer(BYTES(0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 5)), &s);
  CHECK(is_zero_buffer(options));
  CHECK(probe_failed_with(
      &s, "Failed to convert arg 'options':\njunk data left in buffer after lifting (count: 1)"));
  vuqra_probe_fn_method_probe_echo_options(
      probe_clone(probe), probe_buffer(BYTES(0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 0)), &s);
  /* The input ends after the first optional's tag, so the second one finds 0 bytes where its tag
     needs 1. */
  CHECK(probe_failed_with(
      &s, "Failed to convert arg 'options':\nnot enough bytes remaining in buffer (0 < 1)"));
}

static void test_nesting_bound(uint64_t probe) {
  /* positional = [v] where v is `lists` Lists nested around one Null. */
  enum { kMaxLists = 128 };
  /* Room for the count, 8 bytes per list and the Null's tag. With 128 lists that takes 4 + 1024 +
     4 = 1032 bytes of the 1040. */
  static uint8_t bytes[4 + (kMaxLists + 1) * 8 + 4];
  /* Tries both sides of the limit. The Null counts as a level too: 127 lists make 128 levels and
     pass, while 128 lists make 129 and are refused. */
  for (int lists = kMaxLists - 1; lists <= kMaxLists; ++lists) {
    size_t n = 0;
    const uint8_t one[] = {0, 0, 0, 1};
    memcpy(bytes + n, one, 4);
    n += 4;
    for (int i = 0; i < lists; ++i) {
      /* The List tag 9, then a count of 1: the next eight bytes written are that single element,
         which nests the lists. */
      const uint8_t list_of_one[] = {0, 0, 0, 9, 0, 0, 0, 1};
      memcpy(bytes + n, list_of_one, 8);
      n += 8;
    }
    memcpy(bytes + n, one, 4); /* Null's tag is 1 */
    n += 4;
    CallStatus s = fresh_status();
    ByteBuffer got = echo_values(probe, B(0x71), (Bytes){bytes, n}, B(0), &s);
    if (lists < kMaxLists) {
      CHECK(s.code == 0);
      /* Only the accepted value comes back as a buffer to free; its contents are not compared. */
      ffi_vuqra_probe_buffer_free(got, &s);
    } else {
      CHECK(probe_failed_with(
          &s, "Failed to convert arg 'positional':\nFfiPropValue nests deeper than 128 levels"));
    }
  }
}

static void test_failures_and_references(uint64_t probe) {
  CallStatus s = fresh_status();
  vuqra_probe_fn_method_probe_panic(probe_clone(probe), probe_buffer(BYTES(0x62, 0x6f, 0x6f, 0x6d)),
                                    &s);
  CHECK(probe_failed_with(&s, "boom"));
  vuqra_probe_fn_method_probe_panic(probe_clone(probe), probe_buffer(NULL, 0), &s);
  /* A failure without any message still gets a fixed text, so the host is not left with an empty
     error. */
  CHECK(probe_failed_with(&s, "Unknown panic!"));

  /* Every path drops the reference the call was given: success, declared error, failed lift and
     unexpected failure, also when it is the object's only one. */
  CHECK(live_probes(probe) == 1);
  uint64_t other = vuqra_probe_fn_constructor_probe_create(&s);
  CHECK(live_probes(probe) == 2);
  /* other is passed without a clone, so the call holds its only reference. The count falling from
     2 back to 1 shows that the failed conversion still released the object. */
  vuqra_probe_fn_method_probe_echo_flag(other, 7, &s);
  CHECK(probe_failed_with(&s, "Failed to convert arg 'flag':\nunexpected byte for Boolean"));
  CHECK(live_probes(probe) == 1);
  other = vuqra_probe_fn_constructor_probe_create(&s);
  vuqra_probe_fn_method_probe_fail(other, 3, probe_buffer(NULL, 0), probe_buffer(NULL, 0), &s);
  /* The error is its variant number alone; the two empty text arguments add nothing to the
     encoding. */
  CHECK(probe_status_is(&s, VUQRA_CALL_ERROR, BYTES(0, 0, 0, 3)));
  CHECK(live_probes(probe) == 1);
  other = vuqra_probe_fn_constructor_probe_create(&s);
  vuqra_probe_fn_method_probe_panic(other, probe_buffer(NULL, 0), &s);
  CHECK(probe_failed_with(&s, "Unknown panic!"));
  CHECK(live_probes(probe) == 1);
  other = vuqra_probe_fn_constructor_probe_create(&s);
  /* The success path, checked in the same way: the call answers, and the object is gone
     afterwards. */
  CHECK(vuqra_probe_fn_method_probe_echo_flag(other, 0, &s) == 1 && s.code == 0);
  CHECK(live_probes(probe) == 1);
}

int main(void) {
  CallStatus s = fresh_status();
  uint64_t probe = vuqra_probe_fn_constructor_probe_create(&s);
  CHECK(s.code == 0 && probe != 0);
  test_worked_examples(probe);
  test_decoder_failures(probe);
  test_nesting_bound(probe);
  test_failures_and_references(probe);
  /* Comes after the probe tests, because they share this handle and passed on only clones of it. */
  vuqra_probe_fn_free_probe(probe, &s);
  CHECK(s.code == 0);

  test_contract_version();
  test_buffers();
  test_buffer_sizes();
  test_engine_lifecycle();
  test_free();
  test_refused_handles();
  test_checksums_and_description();
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  /* The count is reduced to 0 or 1, because many systems keep just the low 8 bits of an exit
     status and 256 failures would then look like success. */
  return failures == 0 ? 0 : 1;
}
