# Unity builds (CI's fresh builds: -DCMAKE_UNITY_BUILD=ON) compile a target's sources in batches,
# which spares parsing the same heavy headers once per source. The sources listed here define
# file-local names (test helpers, constants) that another source of their batch defines too, so
# they compile on their own. The C extension keeps to one source per object as Python builds it.
# The boundary's and the on-disk engine's tests instead keep their file-local names in a namespace
# named after their file, so that no batch of theirs meets two of one name.

set(vuqra_unity_alone
  bindings/python/codec/vuqra_codec.c
  core/graph/traversal_test.cc
  core/lang/graph/eval_test.cc
  core/lang/sql/parse_test.cc
  core/relational/ann/vector_of.cc
  core/relational/query/agg_test.cc
  core/relational/rows/row_reader_test.cc
  core/relational/schema/table_def_codec_test.cc
  core/relational/fulltext/tokenizer.cc
  storage-lsm/table/bloom_filter.cc
  storage-lsm/testing/fault_env.cc
  storage-mem/cow_btree.cc
  tests/ann/hnsw_shared_test.cc
  tests/fulltext/flat_postings_test.cc
  tests/fulltext/fulltext_index_test.cc
  tests/fulltext/length_table_test.cc
  tests/lsm_crash/kill_loop_test.cc
  tests/relational/table_views_test.cc
  tests/storage_conformance/storage_conformance_test.cc
)

include(${CMAKE_CURRENT_LIST_DIR}/processed_dirs.cmake)

vuqra_processed_dirs(${PROJECT_SOURCE_DIR} vuqra_dirs)
list(TRANSFORM vuqra_unity_alone PREPEND ${PROJECT_SOURCE_DIR}/)
set_source_files_properties(${vuqra_unity_alone} DIRECTORY ${vuqra_dirs}
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
