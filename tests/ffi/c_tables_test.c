/* The table entry points from a C host: compiled as C against the generated header alone, it calls
   all 29 of them (17 on the database handle, 12 on the transaction) with arguments it encodes
   itself, and checks the lift order, the failed-lift texts and the zero values of failed calls.
   Exit status 0 when all hold. */
#include "c_call_helpers.h"

/* ---- encoding arguments ---- */

enum { kTagStr = 2, kTagInt = 3 };     /* FfiPropValue */
enum { kOpGt = 5, kOpNot = 13 };       /* FfiExprOp */
enum { kKindInt = 2, kKindStr = 4 };   /* FfiColumnKind */
enum { kFuncCount = 1, kFuncMax = 5 }; /* FfiAggFunc */

/* A tagged integer takes 12 bytes, 4 for the tag and 8 for the value. int_result relies on exactly
   this length. */
static void put_int_value(Enc* e, int64_t v) {
  put_i32(e, kTagInt);
  put_u64(e, (uint64_t)v);
}
static void put_str_value(Enc* e, const char* s) {
  put_i32(e, kTagStr);
  put_str(e, s);
}

/* people(id Int NOT NULL primary key, name Str, age Int), index on age. */
static ByteBuffer people_schema(void) {
  /* The fields follow one another without markers, so the puts must keep this order: name,
     columns, primary key, auto-increment flag, indexed columns. */
  Enc e = {{0}, 0};
  put_str(&e, "people");
  put_i32(&e, 3);
  const char* names[3] = {"id", "name", "age"};
  const int32_t kinds[3] = {kKindInt, kKindStr, kKindInt};
  for (int i = 0; i < 3; ++i) {
    put_str(&e, names[i]);
    put_i32(&e, kinds[i]);
    put_u8(&e, i == 0 ? 0 : 1); /* nullable */
    put_u8(&e, 0);              /* unique */
    put_u8(&e, 0);              /* no default */
  }
  put_str(&e, "id");
  put_u8(&e, 0); /* auto_increment */
  put_i32(&e, 1);
  put_str(&e, "age");
  return enc_buffer(&e);
}

/* Writes one row as a map with its entry count. It appends to an encoder supplied by the caller,
   so the same code serves a single row and a sequence of rows. */
static void put_row(Enc* e, int64_t id, const char* name, int64_t age) {
  put_i32(e, 3);
  put_str(e, "id");
  put_int_value(e, id);
  put_str(e, "name");
  put_str_value(e, name);
  put_str(e, "age");
  put_int_value(e, age);
}
static ByteBuffer row(int64_t id, const char* name, int64_t age) {
  Enc e = {{0}, 0};
  put_row(&e, id, name, age);
  return enc_buffer(&e);
}
/* Each id is also used as the age. rows2(2, 3) therefore adds the ages 2 and 3, and the counts
   expected from older_than depend on that. */
static ByteBuffer rows2(int64_t id1, int64_t id2) {
  Enc e = {{0}, 0};
  put_i32(&e, 2);
  put_row(&e, id1, "x", id1);
  put_row(&e, id2, "y", id2);
  return enc_buffer(&e);
}

/* The query "age > min", optionally followed by stray bytes. */
static ByteBuffer older_than(int64_t min, int junk) {
  /* The filter is a list of nodes. This one has the operator, a present column name, one value and
     no children. Ordering, offset, limit and column choice follow and are part of each query, even
     when empty. */
  Enc e = {{0}, 0};
  put_i32(&e, 1);
  put_i32(&e, kOpGt);
  put_u8(&e, 1);
  put_str(&e, "age");
  put_i32(&e, 1);
  put_int_value(&e, min);
  put_i32(&e, 0);
  put_i32(&e, 0); /* order_by */
  put_u64(&e, 0); /* offset */
  put_u8(&e, 0);  /* limit */
  put_u8(&e, 0);  /* columns */
  /* The extra byte comes after a complete query, so decoding succeeds and only the check for
     leftover bytes can fail. */
  if (junk) put_u8(&e, 0xAB);
  return enc_buffer(&e);
}
static ByteBuffer all_rows(void) {
  /* Every part is empty: no filter nodes, no ordering, offset 0, no limit and no column choice.
     That comes to 4 + 4 + 8 + 1 + 1 = 18 bytes. */
  Enc e = {{0}, 0};
  put_i32(&e, 0);
  put_i32(&e, 0);
  put_u64(&e, 0);
  put_u8(&e, 0);
  put_u8(&e, 0);
  return enc_buffer(&e);
}
/* A filter whose only node names itself as its child. */
static ByteBuffer malformed_query(void) {
  /* Child index 0 points back to the node itself. The bytes can be decoded in full, so the call
     ends in a declared error and not in a failed lift. */
  Enc e = {{0}, 0};
  put_i32(&e, 1);
  put_i32(&e, kOpNot);
  put_u8(&e, 0);
  put_i32(&e, 0);
  put_i32(&e, 1);
  put_i32(&e, 0);
  put_i32(&e, 0);
  put_u64(&e, 0);
  put_u8(&e, 0);
  put_u8(&e, 0);
  return enc_buffer(&e);
}
static ByteBuffer set_name(const char* name) {
  Enc e = {{0}, 0};
  put_i32(&e, 1);
  put_str(&e, "name");
  put_str_value(&e, name);
  return enc_buffer(&e);
}
static ByteBuffer no_group_by(void) {
  Enc e = {{0}, 0};
  put_i32(&e, 0);
  return enc_buffer(&e);
}
/* Each aggregate is a function tag and an optional column. Counting rows needs no column, so its
   presence byte is 0, while the maximum names age. */
static ByteBuffer count_and_max_age(void) {
  Enc e = {{0}, 0};
  put_i32(&e, 2);
  put_i32(&e, kFuncCount);
  put_u8(&e, 0);
  put_i32(&e, kFuncMax);
  put_u8(&e, 1);
  put_str(&e, "age");
  return enc_buffer(&e);
}
/* A sequence claiming one item and holding none. */
static ByteBuffer short_sequence(void) {
  Enc e = {{0}, 0};
  put_i32(&e, 1);
  return enc_buffer(&e);
}

/* ---- reading results ---- */

/* An Int key result; frees the buffer. */
static int64_t int_result(ByteBuffer b) {
  /* Only a buffer of exactly 12 bytes with an Int tag is accepted. Anything else, such as the zero
     buffer of a failed call, gives -1, which is no key used in these tests. */
  int64_t v = (b.len == 12 && be_i32(b.data) == kTagInt) ? (int64_t)be_u64(b.data + 4) : -1;
  release(b);
  return v;
}

enum { kTableNotFound = 2, kDatabaseClosed = 12, kTransactionInProgress = 13 };

/* Each transaction call consumes the reference it receives, so callers pass T(tx) and keep tx for
   later. The clone has its own status and so does not touch the one the caller is about to check. */
static uint64_t T(uint64_t tx) {
  CallStatus s = fresh_status();
  return vuqra_ffi_fn_clone_vuqratransaction(tx, &s);
}

/* ---- the 17 methods of the database handle ---- */

static void test_engine_methods(uint64_t db) {
  CallStatus s = fresh_status();
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_table(E(db), people_schema(), &s) == 1);
  /* Creating the same table again returns 0, and ensure_table below accepts it too. The listing
     then has to show a single table. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_table(E(db), people_schema(), &s) == 0);
  vuqra_ffi_fn_method_vuqraengine_ensure_table(E(db), people_schema(), &s);
  CHECK(s.code == 0);
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_list_tables(E(db), &s)) == 1);

  ByteBuffer schema = vuqra_ffi_fn_method_vuqraengine_table_schema(E(db), text("people"), &s);
  CHECK(s.code == 0 && schema.len > 1 && schema.data[0] == 1);
  release(schema);
  /* An unknown table is not an error here: the result is a single 0 byte for an absent value,
     which differs from the zero buffer of a failed call. */
  ByteBuffer none = vuqra_ffi_fn_method_vuqraengine_table_schema(E(db), text("nobody"), &s);
  CHECK(s.code == 0 && none.len == 1 && none.data[0] == 0);
  release(none);

  /* Creating and dropping an index return nothing, so the status is the only sign of success. */
  vuqra_ffi_fn_method_vuqraengine_create_index(E(db), text("people"), text("name"), &s);
  CHECK(s.code == 0);
  vuqra_ffi_fn_method_vuqraengine_drop_index(E(db), text("people"), text("name"), &s);
  CHECK(s.code == 0);

  CHECK(int_result(vuqra_ffi_fn_method_vuqraengine_insert(E(db), text("people"), row(1, "ann", 31),
                                                          &s)) == 1);
  /* Key 1 exists already, so the upsert replaces the row and raises its age from 31 to 32. */
  CHECK(int_result(vuqra_ffi_fn_method_vuqraengine_upsert(E(db), text("people"), row(1, "ann", 32),
                                                          &s)) == 1);
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_insert_many(E(db), text("people"), rows2(2, 3),
                                                              &s)) == 2);
  /* Key 3 is replaced and key 4 is new, yet both keys are returned. The table now holds the ids 1
     to 4 with the ages 32, 2, 3 and 4. */
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_upsert_many(E(db), text("people"), rows2(3, 4),
                                                              &s)) == 2);
  CHECK(s.code == 0);

  ByteBuffer got = vuqra_ffi_fn_method_vuqraengine_get_row(E(db), text("people"), int_value(1), &s);
  CHECK(s.code == 0 && got.len > 1 && got.data[0] == 1);
  release(got);
  /* The ages above 3 are 32 and 4, hence two rows. */
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_select(E(db), text("people"), older_than(3, 0),
                                                         &s)) == 2);
  CHECK(vuqra_ffi_fn_method_vuqraengine_count(E(db), text("people"), all_rows(), &s) == 4);
  /* Without grouping columns the whole table forms one group, so one result row is expected. */
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_aggregate(
            E(db), text("people"), all_rows(), no_group_by(), count_and_max_age(), &s)) == 1);
  /* Ages 32, 3 and 4 are above 2, so three rows change. The delete after it takes the ages 32 and
     4, which leaves the ids 2 and 3 for the transaction test. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_update_rows(E(db), text("people"), older_than(2, 0),
                                                    set_name("z"), &s) == 3);
  CHECK(vuqra_ffi_fn_method_vuqraengine_delete_rows(E(db), text("people"), older_than(3, 0), &s) ==
        2);
  CHECK(s.code == 0);
  CHECK(vuqra_ffi_fn_method_vuqraengine_count(E(db), text("people"), all_rows(), &s) == 2);
  CHECK(s.code == 0);
}

/* ---- the 12 methods of the transaction ---- */

static void test_transaction_methods(uint64_t db) {
  /* Starts from the two rows that test_engine_methods leaves behind, and the totals below include
     them. */
  CallStatus s = fresh_status();
  uint64_t tx = vuqra_ffi_fn_method_vuqraengine_begin_transaction(E(db), &s);
  CHECK(s.code == 0 && tx != 0);

  /* A write of the handle is refused while the transaction is open. */
  ByteBuffer refused =
      vuqra_ffi_fn_method_vuqraengine_insert(E(db), text("people"), row(9, "n", 9), &s);
  CHECK(is_zero_buffer(refused));
  CHECK(declared(&s, kTransactionInProgress));

  Enc pets = {{0}, 0};
  put_str(&pets, "pets");
  put_i32(&pets, 1);
  put_str(&pets, "id");
  put_i32(&pets, kKindInt);
  put_u8(&pets, 0);
  put_u8(&pets, 0);
  put_u8(&pets, 0);
  put_str(&pets, "id");
  put_u8(&pets, 1); /* auto-increment */
  put_i32(&pets, 0);
  CHECK(vuqra_ffi_fn_method_vuqratransaction_create_table(T(tx), enc_buffer(&pets), &s) == 1);
  vuqra_ffi_fn_method_vuqratransaction_ensure_table(T(tx), enc_buffer(&pets), &s);
  CHECK(s.code == 0);
  /* Dropping a table that does not exist returns 0 with a clean status, so the transaction carries
     on. The checks that follow need it to stay usable. */
  CHECK(vuqra_ffi_fn_method_vuqratransaction_drop_table(T(tx), text("nobody"), &s) == 0);
  CHECK(s.code == 0);

  CHECK(int_result(vuqra_ffi_fn_method_vuqratransaction_insert(T(tx), text("people"),
                                                               row(10, "t", 10), &s)) == 10);
  /* Key 10 was inserted just above in the same transaction, so this replaces a row that is not yet
     committed. */
  CHECK(int_result(vuqra_ffi_fn_method_vuqratransaction_upsert(T(tx), text("people"),
                                                               row(10, "u", 11), &s)) == 10);
  CHECK(seq_count(vuqra_ffi_fn_method_vuqratransaction_insert_many(T(tx), text("people"),
                                                                   rows2(20, 21), &s)) == 2);
  /* Row 21 is replaced and row 22 added, so the pending ids are 10, 20, 21 and 22. */
  CHECK(seq_count(vuqra_ffi_fn_method_vuqratransaction_upsert_many(T(tx), text("people"),
                                                                   rows2(21, 22), &s)) == 2);
  ByteBuffer got =
      vuqra_ffi_fn_method_vuqratransaction_get_row(T(tx), text("people"), int_value(10), &s);
  CHECK(s.code == 0 && got.len > 1 && got.data[0] == 1);
  release(got);
  CHECK(seq_count(vuqra_ffi_fn_method_vuqratransaction_select(T(tx), text("people"),
                                                              older_than(20, 0), &s)) == 2);
  /* The two committed rows, 2 and 3, and the four pending ones make six. */
  CHECK(vuqra_ffi_fn_method_vuqratransaction_count(T(tx), text("people"), all_rows(), &s) == 6);
  CHECK(vuqra_ffi_fn_method_vuqratransaction_update_rows(T(tx), text("people"), older_than(20, 0),
                                                         set_name("w"), &s) == 2);
  /* Only age 22 is above 21. Five rows remain: 2, 3, 10, 20 and 21. */
  CHECK(vuqra_ffi_fn_method_vuqratransaction_delete_rows(T(tx), text("people"), older_than(21, 0),
                                                         &s) == 1);
  CHECK(s.code == 0);
  /* The handle does not see the pending rows. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_count(E(db), text("people"), all_rows(), &s) == 2);

  vuqra_ffi_fn_method_vuqratransaction_commit(T(tx), &s);
  CHECK(s.code == 0);
  /* The count of the handle goes from 2 to 5 only now, after the commit. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_count(E(db), text("people"), all_rows(), &s) == 5);
  CHECK(s.code == 0);
  /* The commit used up a clone, so the reference from begin_transaction still has to be released. */
  vuqra_ffi_fn_free_vuqratransaction(tx, &s);
  CHECK(s.code == 0);
}

/* ---- lifting: order, texts, zero values ---- */

static void test_lifts(uint64_t db) {
  CallStatus s = fresh_status();
  CHECK(vuqra_ffi_fn_method_vuqraengine_count(E(db), text("people"), older_than(1, 1), &s) == 0);
  CHECK(failed_with(&s,
                    "Failed to convert arg 'query':\n"
                    "junk data left in buffer after lifting (count: 1)"));

  /* update_rows lifts query, then set; a failed query leaves set unread. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_update_rows(E(db), text("people"), older_than(1, 1),
                                                    short_sequence(), &s) == 0);
  CHECK(failed_with(&s,
                    "Failed to convert arg 'query':\n"
                    "junk data left in buffer after lifting (count: 1)"));
  /* With a valid query the same short buffer is now read and reported, which shows that it was
     broken in the previous call too. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_update_rows(E(db), text("people"), older_than(1, 0),
                                                    short_sequence(), &s) == 0);
  CHECK(failed_with(&s,
                    "Failed to convert arg 'set':\n"
                    "not enough bytes remaining in buffer (0 < 4)"));

  /* aggregate lifts query, group_by, aggregates. */
  ByteBuffer agg = vuqra_ffi_fn_method_vuqraengine_aggregate(
      E(db), text("people"), all_rows(), short_sequence(), short_sequence(), &s);
  CHECK(is_zero_buffer(agg));
  /* Both sequences are broken here, so naming group_by shows that it is decoded before aggregates.
     The next call repairs group_by, and the error moves to aggregates. */
  CHECK(failed_with(&s,
                    "Failed to convert arg 'group_by':\n"
                    "not enough bytes remaining in buffer (0 < 4)"));
  agg = vuqra_ffi_fn_method_vuqraengine_aggregate(E(db), text("people"), all_rows(), no_group_by(),
                                                  short_sequence(), &s);
  CHECK(is_zero_buffer(agg));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'aggregates':\n"
                    "not enough bytes remaining in buffer (0 < 4)"));

  /* A table name that is not UTF-8 fails its lift. */
  const uint8_t bad[] = {0x70, 0xFF};
  /* 0x70 is a valid one-byte character and 0xFF cannot occur in UTF-8, so the message points to
     index 1. */
  ByteBuffer key = vuqra_ffi_fn_method_vuqraengine_insert(E(db), bytes_buffer(bad, sizeof bad),
                                                          row(1, "a", 1), &s);
  CHECK(is_zero_buffer(key));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'table':\n"
                    "invalid utf-8 sequence of 1 bytes from index 1"));

  /* A conversion failure is a declared error (InvalidArgument, the 16th variant). */
  CHECK(vuqra_ffi_fn_method_vuqraengine_count(E(db), text("people"), malformed_query(), &s) == 0);
  CHECK(declared(&s, 16));

  /* Declared errors return zero values. */
  ByteBuffer missing =
      vuqra_ffi_fn_method_vuqraengine_select(E(db), text("nobody"), all_rows(), &s);
  CHECK(is_zero_buffer(missing));
  CHECK(declared(&s, kTableNotFound));
}

static void test_closed(uint64_t db) {
  CallStatus s = fresh_status();
  vuqra_ffi_fn_method_vuqraengine_close(E(db), &s);
  CHECK(s.code == 0);
  /* The table people still exists, so the closed database is the reason for the 0, as the status
     confirms. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_drop_table(E(db), text("people"), &s) == 0);
  CHECK(declared(&s, kDatabaseClosed));
  CHECK(vuqra_ffi_fn_method_vuqraengine_count(E(db), text("people"), all_rows(), &s) == 0);
  CHECK(declared(&s, kDatabaseClosed));
  ByteBuffer tables = vuqra_ffi_fn_method_vuqraengine_list_tables(E(db), &s);
  CHECK(is_zero_buffer(tables));
  CHECK(declared(&s, kDatabaseClosed));
}

int main(void) {
  CallStatus s = fresh_status();
  uint64_t db = vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s);
  CHECK(s.code == 0 && db != 0);
  /* The tests share one database and build on each other's rows. test_closed must come last,
     because it closes the database for the calls after it. */
  test_engine_methods(db);
  test_transaction_methods(db);
  test_lifts(db);
  test_closed(db);
  /* Closing the database did not give up this reference, so it is freed separately. */
  vuqra_ffi_fn_free_vuqraengine(db, &s);
  CHECK(s.code == 0);
  if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
