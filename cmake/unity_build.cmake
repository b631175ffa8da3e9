# Unity builds (CI's fresh builds: -DCMAKE_UNITY_BUILD=ON) compile a target's sources in batches,
# which spares parsing the same heavy headers once per source. The sources listed here define
# file-local names (test helpers, constants) that another source of their batch defines too, so
# they compile on their own. The C extension keeps to one source per object as Python builds it.

set(vuqra_unity_alone
  bindings/python/codec/vuqra_codec.c
  core/graph/traversal_test.cc
  core/lang/graph/eval_test.cc
  core/lang/sql/parse_test.cc
  core/relational/ann/vector_of.cc
  core/relational/query/agg_test.cc
  core/relational/search/tokenizer.cc
  ffi/core_lift_test.cc
  ffi/graph_query_methods_test.cc
  ffi/lang_test.cc
  ffi/neighbor_listing_test.cc
  ffi/sql_methods_test.cc
  ffi/sync_batch_test.cc
  ffi/table_methods_test.cc
  ffi/search_methods_test.cc
  ffi/table_records_test.cc
  ffi/transaction_graph_test.cc
  ffi/transaction_test.cc
  ffi/types_test.cc
  ffi/value_encoding_test.cc
  ffi/worker_test.cc
  storage-lsm/damage_matrix_test.cc
  storage-lsm/lsm_backup_test.cc
  storage-lsm/lsm_inspect_test.cc
  storage-lsm/lsm_maintenance_test.cc
  storage-lsm/lsm_read_test.cc
  storage-lsm/lsm_storage_backend_test.cc
  storage-lsm/publish_crash_test.cc
  storage-lsm/sstable_handle_test.cc
  storage-lsm/sstable_writer_test.cc
  storage-lsm/testing/fault_env.cc
  storage-lsm/wal_test.cc
  storage-mem/cow_btree.cc
  tests/ann/hnsw_shared_test.cc
  tests/fulltext/flat_postings_test.cc
  tests/fulltext/fulltext_index_test.cc
  tests/fulltext/length_table_test.cc
  tests/lsm_crash/kill_loop_test.cc
  tests/relational/table_views_test.cc
  tests/storage_conformance/storage_conformance_test.cc
)

# Every directory CMake processed, so that the property reaches the target that compiles the file.
function(vuqra_processed_dirs dir out)
  set(dirs ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    vuqra_processed_dirs(${sub} sub_dirs)
    list(APPEND dirs ${sub_dirs})
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

vuqra_processed_dirs(${PROJECT_SOURCE_DIR} vuqra_dirs)
list(TRANSFORM vuqra_unity_alone PREPEND ${PROJECT_SOURCE_DIR}/)
set_source_files_properties(${vuqra_unity_alone} DIRECTORY ${vuqra_dirs}
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
