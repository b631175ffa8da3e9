/* The search entry points of the database handle from a C host: compiled as C against the
   generated header alone, it calls all 8 of them with arguments it encodes itself and checks their
   results byte for byte where the layout matters, the lift order, the failed-lift texts, the order
   of the engine's checks (filter, open transaction, closed database), the zero values of failed
   calls and the handle references. Exit status 0 when all hold. */
#include "c_call_helpers.h"

/* ---- encoding arguments ---- */

enum { kTagStr = 2, kTagInt = 3, kTagFloat = 4, kTagList = 9 }; /* FfiPropValue */
/* These tags and the ones below travel as 4-byte integers, so a number changed here changes the
   bytes that the encoders send. */
enum { kKindInt = 2, kKindStr = 4, kKindList = 8 };             /* FfiColumnKind */
enum { kOpNot = 13 };                                           /* FfiExprOp */
enum { kCosine = 1, kDot = 2, kEuclidean = 3 };                 /* FfiVectorMetric */
/* These values are handed to declared() to name the error that a refused call has to report. */
enum {                                                          /* FfiVuqError */
       kTableNotFound = 2,
       kReservedTableName = 5,
       kDatabaseClosed = 12,
       kTransactionInProgress = 13,
       kInvalidArgument = 16
};

/* The float's bits are copied out with memcpy, because reading them through a uint32_t pointer
   would break C's aliasing rules. 1.0f has the bits 0x3F800000 and is sent as 3F 80 00 00, most
   significant byte first. */
static void put_f32(Enc* e, float v) {
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  put_be(e, bits, 4);
}
/* Same method as put_f32 for the 8-byte type. Row values need this width, while query vectors use
   the 4-byte form. */
static void put_f64(Enc* e, double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  put_u64(e, bits);
}

/* docs(id Int NOT NULL primary key, body Str, emb List). */
static ByteBuffer docs_schema(void) {
  /* The layout is the table name, the column count, the columns, the primary key name, the
     auto-increment flag and the list of indexed columns. Nothing in the buffer marks where a field
     begins, so the order of the puts is the format. */
  Enc e = {{0}, 0};
  put_str(&e, "docs");
  put_i32(&e, 3);
  const char* names[3] = {"id", "body", "emb"};
  const int32_t kinds[3] = {kKindInt, kKindStr, kKindList};
  for (int i = 0; i < 3; ++i) {
    put_str(&e, names[i]);
    put_i32(&e, kinds[i]);
    /* Only id, at index 0, is declared not nullable. The other two columns accept null. */
    put_u8(&e, i == 0 ? 0 : 1); /* nullable */
    put_u8(&e, 0);              /* unique */
    put_u8(&e, 0);              /* no default */
  }
  put_str(&e, "id");
  put_u8(&e, 0);  /* auto_increment */
  put_i32(&e, 0); /* indexed_columns */
  return enc_buffer(&e);
}

/* A row is a map: the count 3, then each column name followed by a tagged value. The embedding is
   a nested list with its own count, and each element carries its own Float tag before its 8 bytes. */
static ByteBuffer doc(int64_t id, const char* body, double x, double y) {
  Enc e = {{0}, 0};
  put_i32(&e, 3);
  put_str(&e, "id");
  put_i32(&e, kTagInt);
  put_u64(&e, (uint64_t)id);
  put_str(&e, "body");
  put_i32(&e, kTagStr);
  put_str(&e, body);
  put_str(&e, "emb");
  put_i32(&e, kTagList);
  put_i32(&e, 2);
  put_i32(&e, kTagFloat);
  put_f64(&e, x);
  put_i32(&e, kTagFloat);
  put_f64(&e, y);
  return enc_buffer(&e);
}

/* The tag is not checked here, which lets the tests send 0 and 4, the values just outside the
   range 1 to 3. */
static ByteBuffer metric(int32_t tag) {
  Enc e = {{0}, 0};
  put_i32(&e, tag);
  return enc_buffer(&e);
}
/* Unlike the list in doc(), a query vector has no tag per element: the count 2 and two 4-byte
   floats make 12 bytes. */
static ByteBuffer vec2(float x, float y) {
  Enc e = {{0}, 0};
  put_i32(&e, 2);
  put_f32(&e, x);
  put_f32(&e, y);
  return enc_buffer(&e);
}
/* The count 0: no filter. */
static ByteBuffer no_filter(void) {
  Enc e = {{0}, 0};
  put_i32(&e, 0);
  return enc_buffer(&e);
}
/* A filter whose only node names itself as its child. */
static ByteBuffer malformed_filter(void) {
  /* The fields of the node are its operator, an absent column, no values, and one child with index
     0, which is the node itself. The bytes are complete, so decoding succeeds and the refusal
     comes later as kInvalidArgument, not as a failed lift. */
  Enc e = {{0}, 0};
  put_i32(&e, 1);
  put_i32(&e, kOpNot);
  put_u8(&e, 0);
  put_i32(&e, 0);
  put_i32(&e, 1);
  put_i32(&e, 0);
  return enc_buffer(&e);
}
/* A sequence claiming one item and holding none. */
static ByteBuffer short_sequence(void) {
  /* The count is read successfully and the first item then finds 0 bytes left where it needs 4,
     which gives the "(0 < 4)" text the lift tests expect. */
  Enc e = {{0}, 0};
  put_i32(&e, 1);
  return enc_buffer(&e);
}
static ByteBuffer raw(const uint8_t* data, size_t len) { return bytes_buffer(data, len); }
/* An optional value starts with a presence byte. A lone 0 means absent, and nothing may follow it. */
static ByteBuffer no_ef(void) {
  static const uint8_t kNone[] = {0};
  return raw(kNone, 1);
}
/* The presence byte 1 is followed by the value in 4 bytes, so some_ef(64) is 01 00 00 00 40. */
static ByteBuffer some_ef(uint32_t v) {
  Enc e = {{0}, 0};
  put_u8(&e, 1);
  put_be(&e, v, 4);
  return enc_buffer(&e);
}

/* ---- reading results ---- */

/* The Int key of the first hit of a search result (count, then the key's tag and value), or -1;
   frees the buffer. */
static int64_t first_pk(ByteBuffer b) {
  /* The 16 bytes are the hit count (4), the key's tag (4) and its value (8). The length is tested
     first so that the short-circuit keeps the reads inside the buffer. No document here has a
     negative key, so -1 cannot be mistaken for a hit. */
  int64_t pk = -1;
  if (b.len >= 16 && be_i32(b.data) >= 1 && be_i32(b.data + 4) == kTagInt) {
    pk = (int64_t)be_u64(b.data + 8);
  }
  release(b);
  return pk;
}

/* The limit of 10 exceeds the number of documents, so it cannot cut a result short. match_all is a
   plain int8_t so that test_lifts can pass bytes that are not valid booleans. */
static ByteBuffer text_search(uint64_t db, const char* query, int8_t match_all, ByteBuffer filter,
                              CallStatus* s) {
  return vuqra_ffi_fn_method_vuqraengine_search_text(E(db), text("docs"), text("body"), text(query),
                                                     10, match_all, filter, s);
}
/* At most 2 hits are requested while the table holds three documents, so a count of 2 shows the
   limit at work. The metric, filter and ef_search arrive already encoded, which lets a caller pass
   broken buffers. */
static ByteBuffer vector_search(uint64_t db, ByteBuffer vector, ByteBuffer m, ByteBuffer filter,
                                int8_t exact, ByteBuffer ef_search, CallStatus* s) {
  return vuqra_ffi_fn_method_vuqraengine_search_vector(E(db), text("docs"), text("emb"), vector, 2,
                                                       m, filter, exact, ef_search, s);
}

/* ---- the index writes and listings ---- */

static void test_indexes(uint64_t db) {
  /* The table, rows and indexes made here are the fixture for the tests that follow, which repeat
     its counts and keys. */
  CallStatus s = fresh_status();
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_table(E(db), docs_schema(), &s) == 1);
  /* The three rows are chosen for the searches: "apple" is in documents 1 and 2, "pie" only in 1,
     and the embeddings are (1,0), (0,1) and (1,1). */
  release(vuqra_ffi_fn_method_vuqraengine_insert(E(db), text("docs"), doc(1, "red apple pie", 1, 0),
                                                 &s));
  release(
      vuqra_ffi_fn_method_vuqraengine_insert(E(db), text("docs"), doc(2, "green apple", 0, 1), &s));
  release(
      vuqra_ffi_fn_method_vuqraengine_insert(E(db), text("docs"), doc(3, "blue sky", 1, 1), &s));
  CHECK(s.code == 0);

  /* The index is created after the rows, so the later text searches succeed only if creation also
     takes in rows that already exist. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_fulltext_index(E(db), text("docs"), text("body"),
                                                              &s) == 1);
  /* Asking again for an index on the same column returns 0, meaning that nothing new was made. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_fulltext_index(E(db), text("docs"), text("body"),
                                                              &s) == 0);
  Enc body = {{0}, 0};
  put_i32(&body, 1);
  put_str(&body, "body");
  CHECK(bytes_are(vuqra_ffi_fn_method_vuqraengine_list_fulltext_indexes(E(db), text("docs"), &s),
                  &body));
  /* Listing an unknown table gives an empty list, whereas searching one reports kTableNotFound in
     test_searches. */
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_list_fulltext_indexes(E(db), text("nope"), &s)) ==
        0);

  /* A bad metric creates nothing. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_vector_index(E(db), text("docs"), text("emb"),
                                                            metric(4), 16, 200, &s) == 0);
  CHECK(failed_with(&s, "Failed to convert arg 'metric':\nInvalid FfiVectorMetric enum value: 4"));
  /* The empty list proves that the failed call above had no effect. The table and column were
     valid, so only the metric stood in its way. */
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_list_vector_indexes(E(db), text("docs"), &s)) ==
        0);
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_vector_index(E(db), text("docs"), text("emb"),
                                                            metric(kCosine), 16, 200, &s) == 1);
  /* The second request differs in metric, m and ef_construction. The listing below still has to
     show cosine, 16 and 200, so an existing index is kept and not rebuilt with new settings. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_vector_index(E(db), text("docs"), text("emb"),
                                                            metric(kDot), 8, 50, &s) == 0);
  /* column, metric, m, ef_construction, dimensions (present, 2), vectors. */
  Enc info = {{0}, 0};
  /* The expected bytes are built by hand, so field widths matter: m, ef_construction and
     dimensions take 4 bytes each and the vector count takes 8. The count is 3 because the rows
     inserted before the index are included. */
  put_i32(&info, 1);
  put_str(&info, "emb");
  put_i32(&info, kCosine);
  put_be(&info, 16, 4);
  put_be(&info, 200, 4);
  put_u8(&info, 1);
  put_be(&info, 2, 4);
  put_u64(&info, 3);
  CHECK(bytes_are(vuqra_ffi_fn_method_vuqraengine_list_vector_indexes(E(db), text("docs"), &s),
                  &info));
  CHECK(s.code == 0);
}

/* ---- the searches ---- */

static void test_searches(uint64_t db) {
  /* Needs the documents and both indexes from test_indexes. */
  CallStatus s = fresh_status();
  /* With match_all at 0 a document needs only one of the query's words. "apple" occurs in
     documents 1 and 2, hence two hits. */
  CHECK(seq_count(text_search(db, "apple", 0, no_filter(), &s)) == 2);
  /* With match_all at 1 both words are required. Document 1 has "apple" and "pie", while document
     2 has only "apple". */
  CHECK(first_pk(text_search(db, "apple pie", 1, no_filter(), &s)) == 1);
  /* One hit: count, key, the map of its two other columns, then its score (a positive double). */
  ByteBuffer pie = text_search(db, "pie", 0, no_filter(), &s);
  /* The fixed parts take 28 bytes: count 4, key 12, column count 4 and score 8. The two columns
     lie between the column count and the score, so the length must be greater than 28. The column
     count sits at offset 16, right after the key. */
  CHECK(s.code == 0 && pie.len > 28 && be_i32(pie.data) == 1 && be_i32(pie.data + 16) == 2);
  /* The score is the last 8 bytes, and shifting by 63 leaves only the sign bit of the double. The
     length is tested again because a shorter buffer would make the offset point outside the data. */
  if (pie.len > 28) CHECK((be_u64(pie.data + pie.len - 8) >> 63) == 0);
  release(pie);

  /* (1,0) points the same way as document 1, giving a cosine of 1. Document 3 reaches about 0.71
     and document 2 gives 0, so the first hit is unambiguous. */
  CHECK(first_pk(vector_search(db, vec2(1, 0), metric(kCosine), no_filter(), 0, no_ef(), &s)) == 1);
  /* The mirrored query has document 2 as its best match. It runs once with exact set and once more
     below without it, with an ef_search of 64. */
  CHECK(first_pk(vector_search(db, vec2(0, 1), metric(kCosine), no_filter(), 1, no_ef(), &s)) == 2);
  CHECK(first_pk(vector_search(db, vec2(0, 1), metric(kCosine), no_filter(), 0, some_ef(64), &s)) ==
        2);
  /* This search asks for Euclidean distance although the index was created for cosine, and it sets
     exact to 1. Two of the three documents come back because of the limit in vector_search. */
  CHECK(seq_count(vector_search(db, vec2(1, 1), metric(kEuclidean), no_filter(), 1, no_ef(), &s)) ==
        2);
  CHECK(s.code == 0);

  release(vuqra_ffi_fn_method_vuqraengine_search_text(E(db), text("nope"), text("body"),
                                                      text("apple"), 10, 0, no_filter(), &s));
  CHECK(declared(&s, kTableNotFound));
  /* "nodes" is refused as a reserved name, with its own error code and not the one for a missing
     table. Both this call and the one before bypass the wrappers, which are fixed to the docs
     table. */
  release(vuqra_ffi_fn_method_vuqraengine_search_vector(E(db), text("nodes"), text("emb"),
                                                        vec2(1, 0), 1, metric(kCosine), no_filter(),
                                                        0, no_ef(), &s));
  CHECK(declared(&s, kReservedTableName));
  CHECK(is_zero_buffer(text_search(db, "apple", 0, malformed_filter(), &s)));
  CHECK(declared(&s, kInvalidArgument));
}

/* ---- lifting ---- */

static void test_lifts(uint64_t db) {
  CallStatus s = fresh_status();
  const char* kBoolean = "unexpected byte for Boolean";
  char want[160];
  /* The int8_t -1 is the byte 0xFF, so one value just above the valid 0 and 1 is tried and one
     with its top bit set. */
  const int8_t bad_bools[] = {2, -1};
  for (int i = 0; i < 2; ++i) {
    /* match_all is decoded before filter. */
    CHECK(is_zero_buffer(text_search(db, "apple", bad_bools[i], short_sequence(), &s)));
    /* The filter passed above is broken as well, so a message that names match_all shows which
       argument was decoded first. */
    snprintf(want, sizeof want, "Failed to convert arg 'match_all':\n%s", kBoolean);
    CHECK(failed_with(&s, want));
    CHECK(is_zero_buffer(
        vector_search(db, vec2(1, 0), metric(kCosine), no_filter(), bad_bools[i], no_ef(), &s)));
    snprintf(want, sizeof want, "Failed to convert arg 'exact':\n%s", kBoolean);
    CHECK(failed_with(&s, want));
  }
  /* The same broken filter now follows a valid match_all, and this time the filter is the argument
     reported. */
  release(text_search(db, "apple", 0, short_sequence(), &s));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'filter':\n"
                    "not enough bytes remaining in buffer (0 < 4)"));

  /* vector, then metric, filter, exact, ef_search: the first bad one is reported. */
  Enc negative = {{0}, 0};
  /* A count of -1 cannot become a length, hence the range text. Each of the four encoded arguments
     after the vector is also invalid in this call, so naming the vector proves that it is decoded
     first. */
  put_i32(&negative, -1);
  release(
      vector_search(db, enc_buffer(&negative), metric(0), short_sequence(), 2, raw(NULL, 0), &s));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'vector':\n"
                    "out of range integral type conversion attempted"));
  /* The count promises two floats but only one follows. The first is read and the second finds 0
     of its 4 bytes. */
  Enc short_vector = {{0}, 0};
  put_i32(&short_vector, 2);
  put_f32(&short_vector, 1);
  release(
      vector_search(db, enc_buffer(&short_vector), metric(kCosine), no_filter(), 0, no_ef(), &s));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'vector':\n"
                    "not enough bytes remaining in buffer (0 < 4)"));
  /* A count of 0 is a complete vector, which leaves the single byte 7 unread. Leftover bytes fail
     the lift even though decoding itself succeeded. */
  Enc long_vector = {{0}, 0};
  put_i32(&long_vector, 0);
  put_u8(&long_vector, 7);
  release(
      vector_search(db, enc_buffer(&long_vector), metric(kCosine), no_filter(), 0, no_ef(), &s));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'vector':\n"
                    "junk data left in buffer after lifting (count: 1)"));

  /* The vector is now valid and the rest stays broken, so the report moves on to the metric. The
     later calls repair one more argument at a time in the same way. */
  release(vector_search(db, vec2(1, 0), metric(0), short_sequence(), 2, raw(NULL, 0), &s));
  CHECK(failed_with(&s, "Failed to convert arg 'metric':\nInvalid FfiVectorMetric enum value: 0"));
  /* The tag is checked before the bytes after it. */
  const uint8_t bad_tag_and_more[] = {0xFF, 0xFF, 0xFF, 0xFF, 0};
  /* Four 0xFF bytes read as the signed tag -1. The fifth byte would count as junk, but the invalid
     tag is reported instead. */
  release(vector_search(db, vec2(1, 0), raw(bad_tag_and_more, sizeof bad_tag_and_more), no_filter(),
                        0, no_ef(), &s));
  CHECK(failed_with(&s, "Failed to convert arg 'metric':\nInvalid FfiVectorMetric enum value: -1"));
  /* The first four bytes are the valid tag 1, so this time the extra byte is what fails the lift. */
  const uint8_t good_tag_and_more[] = {0, 0, 0, 1, 0};
  release(vector_search(db, vec2(1, 0), raw(good_tag_and_more, sizeof good_tag_and_more),
                        no_filter(), 0, no_ef(), &s));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'metric':\n"
                    "junk data left in buffer after lifting (count: 1)"));
  /* Two bytes are too few for a tag, and the message gives both the bytes present and the bytes
     needed, 2 < 4. */
  const uint8_t two_bytes[] = {0, 1};
  release(
      vector_search(db, vec2(1, 0), raw(two_bytes, sizeof two_bytes), no_filter(), 0, no_ef(), &s));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'metric':\n"
                    "not enough bytes remaining in buffer (2 < 4)"));

  release(vector_search(db, vec2(1, 0), metric(kCosine), short_sequence(), 2, raw(NULL, 0), &s));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'filter':\n"
                    "not enough bytes remaining in buffer (0 < 4)"));
  /* The presence byte of an optional value may be 0 or 1, so 2 is refused before any value is
     read. */
  const uint8_t bad_option[] = {2};
  release(vector_search(db, vec2(1, 0), metric(kCosine), no_filter(), 0, raw(bad_option, 1), &s));
  CHECK(failed_with(&s, "Failed to convert arg 'ef_search':\nunexpected tag byte for Option"));
  /* The presence byte 1 announces a 4-byte value and only two bytes remain after it. */
  const uint8_t short_ef[] = {1, 0, 0};
  release(vector_search(db, vec2(1, 0), metric(kCosine), no_filter(), 0,
                        raw(short_ef, sizeof short_ef), &s));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'ef_search':\n"
                    "not enough bytes remaining in buffer (2 < 4)"));
  /* The first 0 is already a complete absent value, so the second byte is left over. */
  const uint8_t long_ef[] = {0, 0};
  release(vector_search(db, vec2(1, 0), metric(kCosine), no_filter(), 0,
                        raw(long_ef, sizeof long_ef), &s));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'ef_search':\n"
                    "junk data left in buffer after lifting (count: 1)"));
  /* The last call failed, so this holds only because failed_with leaves the status at zero once it
     has been examined. That is what lets one status serve the whole series. */
  CHECK(s.code == 0);
}

/* ---- beside an open transaction ---- */

static void test_beside_a_transaction(uint64_t db) {
  CallStatus s = fresh_status();
  uint64_t tx = vuqra_ffi_fn_method_vuqraengine_begin_transaction(E(db), &s);
  CHECK(s.code == 0 && tx != 0);
  /* The call consumes the reference it is given, so it gets a clone and tx stays usable for the
     rollback. If this row were visible outside, "apple" would have three hits and "tart" one. */
  release(vuqra_ffi_fn_method_vuqratransaction_insert(
      vuqra_ffi_fn_clone_vuqratransaction(tx, &s), text("docs"), doc(4, "apple tart", 1, 0), &s));
  CHECK(s.code == 0);

  /* emb has no full-text index yet, so the open transaction is what stops the creation. The return
     value 0 alone would not tell this from an index that already exists; the error code does. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_fulltext_index(E(db), text("docs"), text("emb"),
                                                              &s) == 0);
  CHECK(declared(&s, kTransactionInProgress));
  /* Both drops in this test name indexes that do exist, and the listings below confirm that they
     survived. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_drop_fulltext_index(E(db), text("docs"), text("body"),
                                                            &s) == 0);
  CHECK(declared(&s, kTransactionInProgress));
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_vector_index(E(db), text("docs"), text("body"),
                                                            metric(kDot), 16, 200, &s) == 0);
  CHECK(declared(&s, kTransactionInProgress));
  CHECK(vuqra_ffi_fn_method_vuqraengine_drop_vector_index(E(db), text("docs"), text("emb"), &s) ==
        0);
  CHECK(declared(&s, kTransactionInProgress));

  /* Listings and searches see the last commit, without the open transaction's row. */
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_list_fulltext_indexes(E(db), text("docs"), &s)) ==
        1);
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_list_vector_indexes(E(db), text("docs"), &s)) ==
        1);
  CHECK(seq_count(text_search(db, "apple", 0, no_filter(), &s)) == 2);
  CHECK(seq_count(text_search(db, "tart", 0, no_filter(), &s)) == 0);
  CHECK(first_pk(vector_search(db, vec2(1, 0), metric(kCosine), no_filter(), 1, no_ef(), &s)) == 1);
  CHECK(s.code == 0);

  /* The rollback discards row 4 and ends the transaction. Without it the index drops in the next
     test would still be refused. */
  vuqra_ffi_fn_method_vuqratransaction_rollback(vuqra_ffi_fn_clone_vuqratransaction(tx, &s), &s);
  vuqra_ffi_fn_free_vuqratransaction(tx, &s);
  CHECK(s.code == 0);
}

/* ---- drops, then a closed database ---- */

static void test_drops_and_close(uint64_t db) {
  CallStatus s = fresh_status();
  /* The first drop removes the index and returns 1. The repeated one finds none and returns 0, and
     the full-text index follows the same pattern. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_drop_vector_index(E(db), text("docs"), text("emb"), &s) ==
        1);
  CHECK(vuqra_ffi_fn_method_vuqraengine_drop_vector_index(E(db), text("docs"), text("emb"), &s) ==
        0);
  CHECK(vuqra_ffi_fn_method_vuqraengine_drop_fulltext_index(E(db), text("docs"), text("body"),
                                                            &s) == 1);
  CHECK(vuqra_ffi_fn_method_vuqraengine_drop_fulltext_index(E(db), text("docs"), text("body"),
                                                            &s) == 0);
  CHECK(s.code == 0);

  /* Closing uses up only a clone, so the handle can still be passed to calls, which then report
     kDatabaseClosed. */
  vuqra_ffi_fn_method_vuqraengine_close(E(db), &s);
  CHECK(s.code == 0);
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_fulltext_index(E(db), text("docs"), text("body"),
                                                              &s) == 0);
  CHECK(declared(&s, kDatabaseClosed));
  CHECK(vuqra_ffi_fn_method_vuqraengine_drop_fulltext_index(E(db), text("docs"), text("body"),
                                                            &s) == 0);
  CHECK(declared(&s, kDatabaseClosed));
  CHECK(is_zero_buffer(
      vuqra_ffi_fn_method_vuqraengine_list_fulltext_indexes(E(db), text("docs"), &s)));
  CHECK(declared(&s, kDatabaseClosed));
  /* The arguments are well formed, so the closed database is the only reason for the refusal.
     Calls that return a flag give 0 and calls that return a buffer give the zero buffer. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_vector_index(E(db), text("docs"), text("emb"),
                                                            metric(kCosine), 16, 200, &s) == 0);
  CHECK(declared(&s, kDatabaseClosed));
  CHECK(vuqra_ffi_fn_method_vuqraengine_drop_vector_index(E(db), text("docs"), text("emb"), &s) ==
        0);
  CHECK(declared(&s, kDatabaseClosed));
  CHECK(
      is_zero_buffer(vuqra_ffi_fn_method_vuqraengine_list_vector_indexes(E(db), text("docs"), &s)));
  CHECK(declared(&s, kDatabaseClosed));
  CHECK(is_zero_buffer(text_search(db, "apple", 0, no_filter(), &s)));
  CHECK(declared(&s, kDatabaseClosed));
  CHECK(
      is_zero_buffer(vector_search(db, vec2(1, 0), metric(kCosine), no_filter(), 0, no_ef(), &s)));
  CHECK(declared(&s, kDatabaseClosed));
  /* A refused filter is reported before the closed database. */
  CHECK(is_zero_buffer(text_search(db, "apple", 0, malformed_filter(), &s)));
  CHECK(declared(&s, kInvalidArgument));
  CHECK(is_zero_buffer(
      vector_search(db, vec2(1, 0), metric(kCosine), malformed_filter(), 0, no_ef(), &s)));
  CHECK(declared(&s, kInvalidArgument));
}

int main(void) {
  CallStatus s = fresh_status();
  uint64_t db = vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s);
  CHECK(s.code == 0 && db != 0);
  /* The eight checksums are compared pairwise. Starting j at i + 1 visits each pair once, 28 in
     total, and avoids comparing an entry with itself. */
  const uint16_t sums[8] = {vuqra_ffi_checksum_method_vuqraengine_create_fulltext_index(),
                            vuqra_ffi_checksum_method_vuqraengine_drop_fulltext_index(),
                            vuqra_ffi_checksum_method_vuqraengine_list_fulltext_indexes(),
                            vuqra_ffi_checksum_method_vuqraengine_create_vector_index(),
                            vuqra_ffi_checksum_method_vuqraengine_drop_vector_index(),
                            vuqra_ffi_checksum_method_vuqraengine_list_vector_indexes(),
                            vuqra_ffi_checksum_method_vuqraengine_search_text(),
                            vuqra_ffi_checksum_method_vuqraengine_search_vector()};
  for (int i = 0; i < 8; ++i) {
    for (int j = i + 1; j < 8; ++j) CHECK(sums[i] != sums[j]);
  }
  /* The order matters: the first test builds the data, the next three leave the committed rows and
     indexes as they were, and the last one drops the indexes and closes the database. */
  test_indexes(db);
  test_searches(db);
  test_lifts(db);
  test_beside_a_transaction(db);
  test_drops_and_close(db);
  /* Every call consumed only its clone, failed lifts included: our own reference is still good. */
  uint64_t again = vuqra_ffi_fn_clone_vuqraengine(db, &s);
  /* A clone has the same handle value and adds a reference, so two frees follow: one for again and
     one for db. */
  CHECK(s.code == 0 && again == db);
  vuqra_ffi_fn_free_vuqraengine(again, &s);
  vuqra_ffi_fn_free_vuqraengine(db, &s);
  CHECK(s.code == 0);
  if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
