/* The graph entry points of the database handle from a C host: compiled as C against the generated
   header alone, it calls all 27 of them with arguments it encodes itself and checks their results
   byte for byte where the layout matters, the lift order, the failed-lift texts (direct strings
   that are not UTF-8 included), the zero values of failed calls and the handle references.
   Exit status 0 when all hold. */
#include "c_call_helpers.h"

/* ---- encoding arguments ---- */

enum { kTagInt = 3, kTagFloat = 4 };                                             /* FfiPropValue */
/* Each tag travels as a four-byte big-endian integer. Values outside this set, such as 0 and 9,
   are what test_lifts sends to provoke a failed lift. */
enum { kOut = 1, kIn = 2, kBoth = 3 };                                           /* FfiDirection */
/* These are variant tags, not status codes: declared() expects status code 1 and compares the tag
   with the first four bytes of the error buffer. */
enum { kTableNotFound = 2, kNotFound = 3, kEncoding = 4, kDatabaseClosed = 12 }; /* FfiVuqError */
enum { kNew = 2 };                                                               /* FfiNodeRef */

/* 0x61 is plain ASCII and 0xFF can never occur in UTF-8, so decoding stops at index 1. The
   expected text in test_lifts names that index, so the two bytes and the text must change
   together. */
static ByteBuffer not_utf8(void) {
  static const uint8_t kBad[] = {0x61, 0xFF};
  return bytes_buffer(kBad, sizeof kBad);
}

/* Writes the tag unchecked, so that tests can also pass values that are no direction. */
static ByteBuffer direction(int32_t tag) {
  Enc e = {{0}, 0};
  put_i32(&e, tag);
  return enc_buffer(&e);
}
/* An empty map is still four zero bytes, the count. A buffer of length 0 would fail the lift
   instead. */
static ByteBuffer no_props(void) {
  Enc e = {{0}, 0};
  put_i32(&e, 0);
  return enc_buffer(&e);
}
/* One entry: count, length-prefixed key, value tag, eight value bytes. For the key "w" that is 4 +
   5 + 4 + 8 = 21 bytes. */
static ByteBuffer int_prop(const char* key, int64_t v) {
  Enc e = {{0}, 0};
  put_i32(&e, 1);
  put_str(&e, key);
  put_i32(&e, kTagInt);
  put_u64(&e, (uint64_t)v);
  return enc_buffer(&e);
}
/* An empty sequence has the same encoding whatever its elements are: a zero count. */
static ByteBuffer no_names(void) { return no_props(); }
/* Inside an optional the string carries its length, unlike the bare bytes text() makes for a
   direct string. "u" becomes 01 00 00 00 01 75. */
static ByteBuffer some_str(const char* s) {
  Enc e = {{0}, 0};
  put_u8(&e, 1);
  put_str(&e, s);
  return enc_buffer(&e);
}
/* A present optional sequence with one string: presence byte, element count, then the
   length-prefixed string. */
static ByteBuffer some_types(const char* a) {
  Enc e = {{0}, 0};
  put_u8(&e, 1);
  put_i32(&e, 1);
  put_str(&e, a);
  return enc_buffer(&e);
}

/* ---- the 12 writes ---- */

static void test_writes(uint64_t db) {
  /* The graph built here is the fixture of the later tests, which rely on its exact ids, labels
     and properties. The one status is reused throughout; declared() resets it after an expected
     failure, so that later checks for code 0 start fresh. */
  CallStatus s = fresh_status();
  /* Nodes 1, 2, 3 in one call, then 4. */
  Enc nodes = {{0}, 0};
  put_i32(&nodes, 3);
  for (int i = 0; i < 3; ++i) {
    /* Node 2 is the only one labelled "B"; the label lookups, the filtered traversal and the
       filtered hubs in test_reads depend on that. */
    put_str(&nodes, i == 1 ? "B" : "A");
    put_i32(&nodes, 0);
  }
  const uint64_t first3[] = {1, 2, 3};
  CHECK(ids_are(vuqra_ffi_fn_method_vuqraengine_create_nodes_bulk(E(db), enc_buffer(&nodes), &s),
                first3, 3));
  /* The property w starts at 1 and is updated to 5 below, before anything looks it up. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_node(E(db), text("A"), int_prop("w", 1), &s) == 4);

  /* from, edge_type, to, properties. */
  Enc edges = {{0}, 0};
  /* Both edges go without properties, so the weighted path search has to use its default weight
     for them. */
  put_i32(&edges, 2);
  put_u64(&edges, 1);
  put_str(&edges, "t");
  put_u64(&edges, 2);
  put_i32(&edges, 0);
  put_u64(&edges, 2);
  put_str(&edges, "t");
  put_u64(&edges, 3);
  put_i32(&edges, 0);
  /* Edges are numbered apart from nodes, so their ids start at 1 again. */
  const uint64_t first2[] = {1, 2};
  CHECK(ids_are(vuqra_ffi_fn_method_vuqraengine_create_edges_bulk(E(db), enc_buffer(&edges), &s),
                first2, 2));
  /* The only edge of type "u" and the only one with a weight. It lets test_reads tell a search
     limited to "t" from an unlimited one, and a stored weight from the default. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_edge(E(db), 3, text("u"), 4, int_prop("w", 2), &s) ==
        3);
  CHECK(s.code == 0);

  /* An edge to a node that is not stored: NotFound, zero, and the next edge gets id 4. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_edge(E(db), 1, text("t"), 99, no_props(), &s) == 0);
  CHECK(declared(&s, kNotFound));

  /* The new value replaces the old one: test_reads expects node 4 to hold w = 5 and nothing else. */
  vuqra_ffi_fn_method_vuqraengine_update_node_properties(E(db), 4, int_prop("w", 5), no_names(),
                                                         &s);
  CHECK(s.code == 0);
  /* An update with nothing to set and nothing to remove must leave w = 2 on edge 3, or the path
     cost in test_reads would no longer be 4.0. */
  vuqra_ffi_fn_method_vuqraengine_update_edge_properties(E(db), 3, no_props(), no_names(), &s);
  CHECK(s.code == 0);
  vuqra_ffi_fn_method_vuqraengine_update_node_properties(E(db), 99, no_props(), no_names(), &s);
  CHECK(declared(&s, kNotFound));

  /* Returns 1 when the index is new and 0 when it already exists; the repeat is not an error, and
     the list below still shows one index. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_node_index(E(db), text("A"), text("w"), &s) == 1);
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_node_index(E(db), text("A"), text("w"), &s) == 0);
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_list_node_indexes(E(db), &s)) == 1);
  const uint64_t four[] = {4};
  /* Node 4 was stored before the index was created, so finding it shows that existing nodes are
     indexed too, under the updated value. */
  CHECK(ids_are(
      vuqra_ffi_fn_method_vuqraengine_find_nodes(E(db), text("A"), text("w"), int_value(5), &s),
      four, 1));
  vuqra_ffi_fn_method_vuqraengine_rebuild_graph_indexes(E(db), &s);
  CHECK(s.code == 0);
  /* The first drop returns 1, so the index outlived the rebuild. test_lifts later expects no index
     to be left. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_drop_node_index(E(db), text("A"), text("w"), &s) == 1);
  CHECK(vuqra_ffi_fn_method_vuqraengine_drop_node_index(E(db), text("A"), text("w"), &s) == 0);
  CHECK(s.code == 0);
}

/* ---- the 14 reads ---- */

static void test_reads(uint64_t db) {
  CallStatus s = fresh_status();
  /* Node 4: id, label, one property. */
  Enc node4 = {{0}, 0};
  /* Presence byte of the optional result, followed by the record: 1 + 8 + 5 + 4 + 5 + 4 + 8 = 35
     bytes in all. */
  put_u8(&node4, 1);
  put_u64(&node4, 4);
  put_str(&node4, "A");
  put_i32(&node4, 1);
  put_str(&node4, "w");
  put_i32(&node4, kTagInt);
  put_u64(&node4, 5);
  CHECK(bytes_are(vuqra_ffi_fn_method_vuqraengine_get_node(E(db), 4, &s), &node4));
  /* Edge 1: id, from, to, type, properties. */
  Enc edge1 = {{0}, 0};
  /* In a result both end ids come before the type, whereas the bulk input in test_writes puts the
     type between them. */
  put_u8(&edge1, 1);
  put_u64(&edge1, 1);
  put_u64(&edge1, 1);
  put_u64(&edge1, 2);
  put_str(&edge1, "t");
  put_i32(&edge1, 0);
  CHECK(bytes_are(vuqra_ffi_fn_method_vuqraengine_get_edge(E(db), 1, &s), &edge1));
  /* An id never handed out: one byte 0, status untouched. */
  ByteBuffer none = vuqra_ffi_fn_method_vuqraengine_get_node(E(db), 99, &s);
  /* Read directly instead of through present(), which would accept a longer buffer. The release
     has to come after the last look at the data. */
  CHECK(s.code == 0 && none.len == 1 && none.data[0] == 0);
  release(none);
  CHECK(present(vuqra_ffi_fn_method_vuqraengine_get_edge(E(db), 99, &s)) == 0);

  /* Node 2: in from 1 over edge 1, out to 3 over edge 2. */
  Enc both = {{0}, 0};
  /* Each entry is neighbour id, edge id, type. The outgoing neighbour 3 comes before the incoming
     neighbour 1, and the byte comparison fixes that order. */
  put_i32(&both, 2);
  put_u64(&both, 3);
  put_u64(&both, 2);
  put_str(&both, "t");
  put_u64(&both, 1);
  put_u64(&both, 1);
  put_str(&both, "t");
  CHECK(bytes_are(
      vuqra_ffi_fn_method_vuqraengine_neighbors(E(db), 2, direction(kBoth), absent(), &s), &both));
  Enc pair = {{0}, 0};
  /* The type is given by the argument, so an entry here holds only two ids, without a type string. */
  put_i32(&pair, 1);
  put_u64(&pair, 1);
  put_u64(&pair, 1);
  CHECK(bytes_are(vuqra_ffi_fn_method_vuqraengine_neighbors_in(E(db), 2, text("t"), &s), &pair));
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_neighbors_out(E(db), 2, text("t"), &s)) == 1);
  CHECK(vuqra_ffi_fn_method_vuqraengine_degree(E(db), 2, direction(kBoth), absent(), &s) == 2);
  /* Node 2 has one outgoing edge, of type "t", so the filter "u" leaves none. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_degree(E(db), 2, direction(kOut), some_str("u"), &s) == 0);
  /* A node that is not stored has degree 0 and is no error, as the status check below confirms;
     updating such a node did fail. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_degree(E(db), 77, direction(kIn), absent(), &s) == 0);
  CHECK(s.code == 0);

  /* Node 2 is missing because its label is "B"; the ids come in ascending order. */
  const uint64_t labelled_a[] = {1, 3, 4};
  CHECK(
      ids_are(vuqra_ffi_fn_method_vuqraengine_nodes_by_label(E(db), text("A"), &s), labelled_a, 3));
  CHECK(vuqra_ffi_fn_method_vuqraengine_count_nodes(E(db), text("A"), &s) == 3);
  CHECK(vuqra_ffi_fn_method_vuqraengine_count_nodes(E(db), text("nobody"), &s) == 0);

  /* 1 -t-> 2 -t-> 3 -u-> 4. */
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_traverse(E(db), 1, direction(kOut), 9, absent(),
                                                           absent(), &s)) == 4);
  /* The start node counts as well. Following only "t" ends at node 3, since edge 3 is a "u": nodes
     1, 2 and 3. */
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_traverse(E(db), 1, direction(kOut), 9,
                                                           some_types("t"), absent(), &s)) == 3);
  /* The label filter also stops the walk: node 2 is a "B", so nodes 3 and 4 are not reached
     although they are labelled "A". Filtering only the output would have given 3. */
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_traverse(E(db), 1, direction(kOut), 9, absent(),
                                                           some_str("A"), &s)) == 1);
  CHECK(present(vuqra_ffi_fn_method_vuqraengine_find_shortest_path(E(db), 1, 4, direction(kOut),
                                                                   absent(), &s)) == 1);
  /* Edges are followed in their own direction and node 4 has none going out. No path is an absent
     result, not an error. */
  CHECK(present(vuqra_ffi_fn_method_vuqraengine_find_shortest_path(E(db), 4, 1, direction(kOut),
                                                                   absent(), &s)) == 0);
  /* Weights 1 (default), 1 (default), 2 (edge 3's w): cost 4.0 after the path. */
  ByteBuffer weighted = vuqra_ffi_fn_method_vuqraengine_find_weighted_path(
      E(db), 1, 4, direction(kOut), absent(), text("w"), 1.0, &s);
  CHECK(s.code == 0 && weighted.len > 9 && weighted.data[0] == 1);
  /* The cost is the last eight bytes, as the bits of an IEEE 754 double. The exponent field 0x401
     is 1025, less the bias 1023 gives 2, and 2 to the power 2 is 4.0. The length test keeps the
     pointer inside the buffer even when the check above failed. */
  if (weighted.len > 9) CHECK(be_u64(weighted.data + weighted.len - 8) == 0x4010000000000000u);
  release(weighted);
  /* The default weight applies to edges 1 and 2, and a negative one is refused with a declared
     error instead of a path. */
  ByteBuffer bad_weight = vuqra_ffi_fn_method_vuqraengine_find_weighted_path(
      E(db), 1, 4, direction(kOut), absent(), text("w"), -1.0, &s);
  CHECK(is_zero_buffer(bad_weight));
  CHECK(declared(&s, kEncoding));

  /* Out-degrees 1, 1, 1, 0 of nodes 1..4: k = 2 keeps nodes 1 and 2, the higher id last. */
  Enc hubs = {{0}, 0};
  /* Entries are node id and degree. Nodes 1, 2 and 3 tie at degree 1, so the lower ids win the two
     places. */
  put_i32(&hubs, 2);
  put_u64(&hubs, 1);
  put_u64(&hubs, 1);
  put_u64(&hubs, 2);
  put_u64(&hubs, 1);
  CHECK(bytes_are(vuqra_ffi_fn_method_vuqraengine_top_hubs(E(db), 2, direction(kOut), absent(), &s),
                  &hubs));
  /* Asking for more hubs than there are matches is fine: only node 2 is labelled "B", so one entry
     comes back. */
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_top_hubs(E(db), 9, direction(kOut), some_str("B"),
                                                           &s)) == 1);
  CHECK(s.code == 0);
}

/* ---- lifting ---- */

static void test_lifts(uint64_t db) {
  CallStatus s = fresh_status();
  /* seq_count() gives -1 for a buffer too short to hold a count, which tells a failed call from an
     empty sequence, whose count is 0. */
  CHECK(seq_count(
            vuqra_ffi_fn_method_vuqraengine_neighbors(E(db), 1, direction(0), absent(), &s)) == -1);
  CHECK(failed_with(&s, "Failed to convert arg 'direction':\nInvalid FfiDirection enum value: 0"));
  ByteBuffer empty =
      vuqra_ffi_fn_method_vuqraengine_neighbors(E(db), 1, bytes_buffer(NULL, 0), absent(), &s);
  CHECK(is_zero_buffer(empty));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'direction':\n"
                    "not enough bytes remaining in buffer (0 < 4)"));
  /* The first four bytes are a valid tag, 1, and one byte is left over. An argument must be used
     up completely. */
  const uint8_t five[] = {0, 0, 0, 1, 0};
  CHECK(vuqra_ffi_fn_method_vuqraengine_degree(E(db), 1, bytes_buffer(five, sizeof five), absent(),
                                               &s) == 0);
  CHECK(failed_with(&s,
                    "Failed to convert arg 'direction':\n"
                    "junk data left in buffer after lifting (count: 1)"));

  /* Only the first failing argument is reported. */
  const uint8_t bad_option[] = {2};
  /* Both the direction and the edge types are malformed here, and the message names the earlier
     argument. The result is released unread because only the status matters. */
  release(vuqra_ffi_fn_method_vuqraengine_traverse(E(db), 1, direction(9), 1,
                                                   bytes_buffer(bad_option, 1), absent(), &s));
  CHECK(failed_with(&s, "Failed to convert arg 'direction':\nInvalid FfiDirection enum value: 9"));
  release(vuqra_ffi_fn_method_vuqraengine_traverse(E(db), 1, direction(kOut), 1, absent(),
                                                   bytes_buffer(bad_option, 1), &s));
  CHECK(failed_with(&s, "Failed to convert arg 'node_label':\nunexpected tag byte for Option"));
  /* An empty buffer is not an absent optional: absent() sends one zero byte, and the lift needs at
     least that presence byte. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_degree(E(db), 1, direction(kOut), bytes_buffer(NULL, 0),
                                               &s) == 0);
  CHECK(failed_with(&s,
                    "Failed to convert arg 'edge_type':\n"
                    "not enough bytes remaining in buffer (0 < 1)"));

  Enc bad_value = {{0}, 0};
  put_i32(&bad_value, 11);
  release(vuqra_ffi_fn_method_vuqraengine_find_nodes(E(db), text("A"), text("w"),
                                                     enc_buffer(&bad_value), &s));
  CHECK(failed_with(&s, "Failed to convert arg 'value':\nInvalid FfiPropValue enum value: 11"));
  Enc bad_nodes = {{0}, 0};
  /* The count is signed on the wire, so -1 can be encoded but not converted to a length. No
     elements have to follow, as the lift fails at the count. */
  put_i32(&bad_nodes, -1);
  release(vuqra_ffi_fn_method_vuqraengine_create_nodes_bulk(E(db), enc_buffer(&bad_nodes), &s));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'nodes':\n"
                    "out of range integral type conversion attempted"));
  /* The encoder is reused, but each call is given a buffer of its own. */
  release(vuqra_ffi_fn_method_vuqraengine_create_edges_bulk(E(db), enc_buffer(&bad_nodes), &s));
  CHECK(failed_with(&s,
                    "Failed to convert arg 'edges':\n"
                    "out of range integral type conversion attempted"));

  /* A direct string that is not UTF-8 never reaches a stored key or record. */
  const char* kBadText = "invalid utf-8 sequence of 1 bytes from index 1";
  /* Must hold the longest message below with its terminator, 89 bytes for 'containment_edge'.
     snprintf would cut a longer one short and the comparison would fail. */
  char want[128];
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_node(E(db), not_utf8(), no_props(), &s) == 0);
  snprintf(want, sizeof want, "Failed to convert arg 'label':\n%s", kBadText);
  CHECK(failed_with(&s, want));
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_edge(E(db), 1, not_utf8(), 2, no_props(), &s) == 0);
  snprintf(want, sizeof want, "Failed to convert arg 'edge_type':\n%s", kBadText);
  CHECK(failed_with(&s, want));
  /* The label is valid, so the property is the argument that fails. No index may come of it, which
     the count at the end of this test confirms. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_node_index(E(db), text("A"), not_utf8(), &s) == 0);
  snprintf(want, sizeof want, "Failed to convert arg 'property':\n%s", kBadText);
  CHECK(failed_with(&s, want));
  /* The refused call must delete nothing: test_deletes_and_close still finds nodes 1, 2 and 3 to
     delete. */
  release(vuqra_ffi_fn_method_vuqraengine_cascade_delete(E(db), 1, not_utf8(), &s));
  snprintf(want, sizeof want, "Failed to convert arg 'containment_edge':\n%s", kBadText);
  CHECK(failed_with(&s, want));
  release(vuqra_ffi_fn_method_vuqraengine_find_weighted_path(E(db), 1, 4, direction(kOut), absent(),
                                                             not_utf8(), 1.0, &s));
  snprintf(want, sizeof want, "Failed to convert arg 'weight_property':\n%s", kBadText);
  CHECK(failed_with(&s, want));
  /* Presence byte, length 1, then the bad byte. The reported index counts from the start of the
     nested string, hence 0 and not its place in the buffer. */
  const uint8_t bad_nested[] = {1, 0, 0, 0, 1, 0xFF};
  CHECK(vuqra_ffi_fn_method_vuqraengine_degree(
            E(db), 1, direction(kOut), bytes_buffer(bad_nested, sizeof bad_nested), &s) == 0);
  CHECK(failed_with(&s,
                    "Failed to convert arg 'edge_type':\n"
                    "invalid utf-8 sequence of 1 bytes from index 0"));
  /* Nothing of the refused calls was stored. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_node(E(db), text("C"), no_props(), &s) == 5);
  CHECK(seq_count(vuqra_ffi_fn_method_vuqraengine_list_node_indexes(E(db), &s)) == 0);
  CHECK(s.code == 0);
}

/* ---- batch ingestion ---- */

/* An FfiSyncBatch: nodes labelled "S" (no properties), one plain edge `plain_from` -> node 6 when
   `plain_from` is not 0 (the batch's first node: plain edges may name nodes of their batch), one
   linked edge New(from_index) -> New(to_index), and one row entry for `table` without rows when
   `table` is not NULL. */
static ByteBuffer sync_batch(int32_t nodes, uint64_t plain_from, int32_t ref_tag,
                             uint32_t from_index, uint32_t to_index, const char* table) {
  /* Order on the wire: nodes, plain edges, row entries, linked edges. Every count is written even
     when it is 0, because the reader expects it. */
  Enc e = {{0}, 0};
  put_i32(&e, nodes);
  for (int32_t i = 0; i < nodes; ++i) {
    put_str(&e, "S");
    put_i32(&e, 0);
  }
  put_i32(&e, plain_from != 0 ? 1 : 0);
  if (plain_from != 0) {
    put_u64(&e, plain_from);
    put_str(&e, "s");
    /* The fixed id 6 is the batch's first node only while five nodes have been created before, so
       a plain edge suits just the first batch of test_sync. */
    put_u64(&e, 6);
    put_i32(&e, 0);
  }
  put_i32(&e, table != NULL ? 1 : 0);
  if (table != NULL) {
    put_str(&e, table);
    put_i32(&e, 0);
  }
  put_i32(&e, 1);
  /* Only the from end takes the caller's tag, which lets a test send an invalid one; the to end is
     always kNew. The indexes count from 0 within the batch's own nodes. */
  put_i32(&e, ref_tag);
  put_be(&e, from_index, 4);
  put_str(&e, "s");
  put_i32(&e, kNew);
  put_be(&e, to_index, 4);
  put_i32(&e, 0);
  return enc_buffer(&e);
}

static void test_sync(uint64_t db) {
  CallStatus s = fresh_status();
  /* node_ids [6, 7]; edge_ids [4, 5]: the plain edge, then the linked one; no row entries. */
  Enc want = {{0}, 0};
  /* Ids continue where earlier tests stopped, after node 5 and edge 3. This breaks if a test
     before this one stores more or fewer records. */
  put_i32(&want, 2);
  put_u64(&want, 6);
  put_u64(&want, 7);
  put_i32(&want, 2);
  put_u64(&want, 4);
  put_u64(&want, 5);
  put_i32(&want, 0);
  /* The plain edge runs from node 4 to 6, and the linked one from index 0 to 1, which is node 6 to
     7. */
  CHECK(bytes_are(
      vuqra_ffi_fn_method_vuqraengine_sync_batch(E(db), sync_batch(2, 4, kNew, 0, 1, NULL), &s),
      &want));
  CHECK(s.code == 0);

  /* Failures write nothing: the next batch gets the next ids. */
  CHECK(is_zero_buffer(
      vuqra_ffi_fn_method_vuqraengine_sync_batch(E(db), sync_batch(2, 0, kNew, 0, 2, NULL), &s)));
  /* Two nodes allow the indexes 0 and 1, so 2 is out of range. The batch itself decodes, so this
     is a declared error and not a failed lift. */
  CHECK(declared(&s, kEncoding));
  /* The edge from index 0 to itself is acceptable, as the last batch below shows, so the unknown
     table alone causes the failure. */
  CHECK(is_zero_buffer(vuqra_ffi_fn_method_vuqraengine_sync_batch(
      E(db), sync_batch(1, 0, kNew, 0, 0, "nowhere"), &s)));
  CHECK(declared(&s, kTableNotFound));
  /* An unknown reference tag already fails while the argument is decoded, so the status is code 2
     with a text. */
  CHECK(is_zero_buffer(
      vuqra_ffi_fn_method_vuqraengine_sync_batch(E(db), sync_batch(1, 0, 3, 0, 0, NULL), &s)));
  CHECK(failed_with(&s, "Failed to convert arg 'batch':\nInvalid FfiNodeRef enum value: 3"));
  /* Node 8 and edge 6 directly follow 7 and 5, so none of the three failed batches used up an id. */
  Enc after = {{0}, 0};
  put_i32(&after, 1);
  put_u64(&after, 8);
  put_i32(&after, 1);
  put_u64(&after, 6);
  put_i32(&after, 0);
  CHECK(bytes_are(
      vuqra_ffi_fn_method_vuqraengine_sync_batch(E(db), sync_batch(1, 0, kNew, 0, 0, NULL), &s),
      &after));
  CHECK(s.code == 0);
  CHECK(vuqra_ffi_checksum_method_vuqraengine_sync_batch() ==
        vuqra_ffi_checksum_method_vuqraengine_sync_batch());
}

/* ---- deletes, then a closed database ---- */

static void test_deletes_and_close(uint64_t db) {
  CallStatus s = fresh_status();
  /* Deleting reports 1 when the edge existed and 0 when it did not, without an error either way. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_delete_edge(E(db), 3, &s) == 1);
  CHECK(vuqra_ffi_fn_method_vuqraengine_delete_edge(E(db), 3, &s) == 0);
  CHECK(s.code == 0);
  vuqra_ffi_fn_method_vuqraengine_delete_node(E(db), 5, &s);
  CHECK(s.code == 0);
  /* The cascade follows "t" edges from node 1 and returns the start node with those it reached.
     Node 4 stays out, as its link from node 3 was of another type. */
  const uint64_t chain[] = {1, 2, 3};
  CHECK(ids_are(vuqra_ffi_fn_method_vuqraengine_cascade_delete(E(db), 1, text("t"), &s), chain, 3));
  /* Node 1 is gone now. Unlike deleting a missing edge, a cascade from a missing node is an error. */
  release(vuqra_ffi_fn_method_vuqraengine_cascade_delete(E(db), 1, text("t"), &s));
  CHECK(declared(&s, kNotFound));

  /* Closing through one clone closes the database for the others too. The handle itself can still
     be cloned, so the calls below get as far as reporting the closed state. */
  vuqra_ffi_fn_method_vuqraengine_close(E(db), &s);
  CHECK(s.code == 0);
  CHECK(vuqra_ffi_fn_method_vuqraengine_create_node(E(db), text("A"), no_props(), &s) == 0);
  CHECK(declared(&s, kDatabaseClosed));
  CHECK(vuqra_ffi_fn_method_vuqraengine_delete_edge(E(db), 1, &s) == 0);
  CHECK(declared(&s, kDatabaseClosed));
  /* 0 is also a valid degree, so only the status tells a failed call from a node without edges. */
  CHECK(vuqra_ffi_fn_method_vuqraengine_degree(E(db), 4, direction(kBoth), absent(), &s) == 0);
  CHECK(declared(&s, kDatabaseClosed));
  CHECK(vuqra_ffi_fn_method_vuqraengine_count_nodes(E(db), text("A"), &s) == 0);
  CHECK(declared(&s, kDatabaseClosed));
  /* A failed call gives an all-zero buffer, while a node that is not found gives one zero byte. */
  CHECK(is_zero_buffer(vuqra_ffi_fn_method_vuqraengine_get_node(E(db), 4, &s)));
  CHECK(declared(&s, kDatabaseClosed));
}

int main(void) {
  CallStatus s = fresh_status();
  uint64_t db = vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s);
  CHECK(s.code == 0 && db != 0);
  /* No particular checksum is expected, only the same value from both calls. */
  CHECK(vuqra_ffi_checksum_method_vuqraengine_traverse() ==
        vuqra_ffi_checksum_method_vuqraengine_traverse());
  /* The order is fixed: all five tests share one database, each builds on the ids the earlier ones
     left, and the last one closes it. */
  test_writes(db);
  test_reads(db);
  test_lifts(db);
  test_sync(db);
  test_deletes_and_close(db);
  /* Every call consumed only its clone: our own reference is still good. */
  uint64_t again = vuqra_ffi_fn_clone_vuqraengine(db, &s);
  /* A clone has the same handle value and stands for one more reference, so two frees follow, one
     for each. */
  CHECK(s.code == 0 && again == db);
  vuqra_ffi_fn_free_vuqraengine(again, &s);
  vuqra_ffi_fn_free_vuqraengine(db, &s);
  CHECK(s.code == 0);
  if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
  /* The count is reduced to 0 or 1 because many systems keep only the low eight bits of an exit
     status, where 256 failures would read as success. */
  return failures == 0 ? 0 : 1;
}
