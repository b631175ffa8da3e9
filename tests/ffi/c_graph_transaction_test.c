/* The graph entry points of the explicit transaction from a C host: compiled as C against the
   generated header alone, it calls all 13 of them with arguments it encodes itself, checks results
   byte for byte where the layout matters, that a failed lift leaves the transaction usable, that a
   failed operation aborts it, the ended state, and the handle references.
   Exit status 0 when all hold. */
#include "c_call_helpers.h"

enum { kTagInt = 3 };                                           /* FfiPropValue */
enum { kOut = 1, kIn = 2, kBoth = 3 };                          /* FfiDirection */
enum { kNotFound = 3, kTransactionClosed = 14, kAborted = 15 }; /* FfiVuqError */

static ByteBuffer direction(int32_t tag) {
  Enc e = {{0}, 0};
  put_i32(&e, tag);
  return enc_buffer(&e);
}
static ByteBuffer no_props(void) {
  Enc e = {{0}, 0};
  put_i32(&e, 0);
  return enc_buffer(&e);
}
static ByteBuffer int_prop(const char* key, int64_t v) {
  Enc e = {{0}, 0};
  put_i32(&e, 1);
  put_str(&e, key);
  put_i32(&e, kTagInt);
  put_u64(&e, (uint64_t)v);
  return enc_buffer(&e);
}
static ByteBuffer names(const char* one) {
  Enc e = {{0}, 0};
  put_i32(&e, one != NULL);
  if (one != NULL) put_str(&e, one);
  return enc_buffer(&e);
}


static uint64_t T(uint64_t tx) {
  CallStatus s = fresh_status();
  return vuqra_ffi_fn_clone_vuqratransaction(tx, &s);
}

static uint64_t begin(uint64_t db) {
  CallStatus s = fresh_status();
  uint64_t tx = vuqra_ffi_fn_method_vuqraengine_begin_transaction(E(db), &s);
  CHECK(s.code == 0 && tx != 0);
  return tx;
}

/* Each of the 13 entry points once, then the commit; the database handle sees it afterwards. */
static void test_every_entry_point(uint64_t db) {
  CallStatus s = fresh_status();
  uint64_t tx = begin(db);

  /* A malformed properties buffer fails to lift: nothing runs, the transaction stays usable. */
  const uint8_t short_count[] = {0};
  CHECK(vuqra_ffi_fn_method_vuqratransaction_create_node(T(tx), text("A"),
                                                         bytes_buffer(short_count, 1), &s) == 0);
  CHECK(failed_with(&s,
                    "Failed to convert arg 'properties':\n"
                    "not enough bytes remaining in buffer (1 < 4)"));
  CHECK(vuqra_ffi_fn_method_vuqratransaction_is_active(T(tx), &s) == 1);

  CHECK(vuqra_ffi_fn_method_vuqratransaction_create_node(T(tx), text("A"), int_prop("w", 1), &s) ==
        1);
  Enc nodes = {{0}, 0};
  put_i32(&nodes, 2);
  put_str(&nodes, "A");
  put_i32(&nodes, 0);
  put_str(&nodes, "B");
  put_i32(&nodes, 0);
  const uint64_t two_three[] = {2, 3};
  CHECK(
      ids_are(vuqra_ffi_fn_method_vuqratransaction_create_nodes_bulk(T(tx), enc_buffer(&nodes), &s),
              two_three, 2));
  CHECK(vuqra_ffi_fn_method_vuqratransaction_create_edge(T(tx), 1, text("t"), 2, no_props(), &s) ==
        1);
  Enc edges = {{0}, 0};
  put_i32(&edges, 1);
  put_u64(&edges, 2);
  put_str(&edges, "t");
  put_u64(&edges, 3);
  put_i32(&edges, 0);
  const uint64_t two[] = {2};
  CHECK(
      ids_are(vuqra_ffi_fn_method_vuqratransaction_create_edges_bulk(T(tx), enc_buffer(&edges), &s),
              two, 1));
  vuqra_ffi_fn_method_vuqratransaction_update_node_properties(T(tx), 1, int_prop("w", 5),
                                                              names(NULL), &s);
  CHECK(s.code == 0);
  vuqra_ffi_fn_method_vuqratransaction_update_edge_properties(T(tx), 1, int_prop("k", 7),
                                                              names("absent"), &s);
  CHECK(s.code == 0);

  /* Node 1 as the transaction sees it: id, label, one property. */
  Enc node1 = {{0}, 0};
  put_u8(&node1, 1);
  put_u64(&node1, 1);
  put_str(&node1, "A");
  put_i32(&node1, 1);
  put_str(&node1, "w");
  put_i32(&node1, kTagInt);
  put_u64(&node1, 5);
  CHECK(bytes_are(vuqra_ffi_fn_method_vuqratransaction_get_node(T(tx), 1, &s), &node1));
  /* Edge 1: id, from, to, type, properties. */
  Enc edge1 = {{0}, 0};
  put_u8(&edge1, 1);
  put_u64(&edge1, 1);
  put_u64(&edge1, 1);
  put_u64(&edge1, 2);
  put_str(&edge1, "t");
  put_i32(&edge1, 1);
  put_str(&edge1, "k");
  put_i32(&edge1, kTagInt);
  put_u64(&edge1, 7);
  CHECK(bytes_are(vuqra_ffi_fn_method_vuqratransaction_get_edge(T(tx), 1, &s), &edge1));
  CHECK(present(vuqra_ffi_fn_method_vuqratransaction_get_node(T(tx), 99, &s)) == 0);
  const uint64_t labelled_a[] = {1, 2};
  CHECK(ids_are(vuqra_ffi_fn_method_vuqratransaction_nodes_by_label(T(tx), text("A"), &s),
                labelled_a, 2));
  const uint64_t one[] = {1};
  CHECK(ids_are(vuqra_ffi_fn_method_vuqratransaction_find_nodes(T(tx), text("A"), text("w"),
                                                                int_value(5), &s),
                one, 1));
  /* Node 2: out to 3 over edge 2, then in from 1 over edge 1. */
  Enc both = {{0}, 0};
  put_i32(&both, 2);
  put_u64(&both, 3);
  put_u64(&both, 2);
  put_str(&both, "t");
  put_u64(&both, 1);
  put_u64(&both, 1);
  put_str(&both, "t");
  CHECK(bytes_are(
      vuqra_ffi_fn_method_vuqratransaction_neighbors(T(tx), 2, direction(kBoth), absent(), &s),
      &both));
  CHECK(vuqra_ffi_fn_method_vuqratransaction_delete_edge(T(tx), 2, &s) == 1);
  CHECK(vuqra_ffi_fn_method_vuqratransaction_delete_edge(T(tx), 2, &s) == 0);
  vuqra_ffi_fn_method_vuqratransaction_delete_node(T(tx), 3, &s);
  CHECK(s.code == 0);
  CHECK(seq_count(vuqra_ffi_fn_method_vuqratransaction_neighbors(T(tx), 2, direction(kOut),
                                                                 absent(), &s)) == 0);

  /* Nothing is visible outside before the commit. */
  CHECK(present(vuqra_ffi_fn_method_vuqraengine_get_node(E(db), 1, &s)) == 0);
  vuqra_ffi_fn_method_vuqratransaction_commit(T(tx), &s);
  CHECK(s.code == 0);
  CHECK(bytes_are(vuqra_ffi_fn_method_vuqraengine_get_node(E(db), 1, &s), &node1));
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_neighbors(E(db), 2, direction(kIn), absent(),
                                                            &s)) == 1);
  CHECK(s.code == 0);

  /* Ended: every call reports TransactionClosed with the zero value. */
  CHECK(vuqra_ffi_fn_method_vuqratransaction_create_node(T(tx), text("A"), no_props(), &s) == 0);
  CHECK(declared(&s, kTransactionClosed));
  CHECK(is_zero_buffer(vuqra_ffi_fn_method_vuqratransaction_get_node(T(tx), 1, &s)));
  CHECK(declared(&s, kTransactionClosed));
  CHECK(vuqra_ffi_fn_method_vuqratransaction_delete_edge(T(tx), 1, &s) == 0);
  CHECK(declared(&s, kTransactionClosed));

  /* Every call consumed only its clone: our own reference is still good. */
  uint64_t again = vuqra_ffi_fn_clone_vuqratransaction(tx, &s);
  CHECK(s.code == 0 && again == tx);
  vuqra_ffi_fn_free_vuqratransaction(again, &s);
  vuqra_ffi_fn_free_vuqratransaction(tx, &s);
  CHECK(s.code == 0);
}

/* A failed operation aborts: later calls are refused, the commit rolls back, the ids return. */
static void test_abort(uint64_t db) {
  CallStatus s = fresh_status();
  uint64_t tx = begin(db);
  CHECK(vuqra_ffi_fn_method_vuqratransaction_create_node(T(tx), text("C"), no_props(), &s) == 4);
  CHECK(vuqra_ffi_fn_method_vuqratransaction_create_edge(T(tx), 4, text("t"), 99, no_props(), &s) ==
        0);
  CHECK(declared(&s, kNotFound));
  CHECK(seq_count(vuqra_ffi_fn_method_vuqratransaction_nodes_by_label(T(tx), text("C"), &s)) == -1);
  CHECK(declared(&s, kAborted));
  vuqra_ffi_fn_method_vuqratransaction_commit(T(tx), &s);
  CHECK(declared(&s, kAborted));
  vuqra_ffi_fn_method_vuqratransaction_rollback(T(tx), &s);
  CHECK(s.code == 0);
  vuqra_ffi_fn_free_vuqratransaction(tx, &s);
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_node(E(db), text("C"), no_props(), &s) == 4);
  CHECK(s.code == 0);
}

int main(void) {
  CallStatus s = fresh_status();
  uint64_t db = vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s);
  CHECK(s.code == 0 && db != 0);
  CHECK(vuqra_ffi_checksum_method_vuqratransaction_neighbors() ==
        vuqra_ffi_checksum_method_vuqratransaction_neighbors());
  test_every_entry_point(db);
  test_abort(db);
  vuqra_ffi_fn_free_vuqraengine(db, &s);
  CHECK(s.code == 0);
  if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
