// The relational query operations (select, count, aggregate, update, delete), the row writes, the
// table definitions' changes, the full-text index's life and search and the search indexes' row
// hook, compiled once for the transactions of both storage engines in relational_query.cc: a file
// that includes this header calls those instances and compiles none of its own. Other transaction
// types (tests' wrappers) still compile them where they are used.
// Thread-safety: as the operations'.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/ann/vector_hook.h"
#include "core/relational/db/read.h"
#include "core/relational/db/row_hook.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/migrate.h"
#include "core/relational/ddl/table_ddl.h"
#include "core/relational/query/aggregate.h"
#include "core/relational/query/count.h"
#include "core/relational/query/modify.h"
#include "core/relational/query/select.h"
#include "core/relational/search/fulltext_lifecycle.h"
#include "core/relational/search/text_search.h"
#include "storage-lsm/db/lsm_read_tx.h"
#include "storage-lsm/db/lsm_write_tx.h"
#include "storage-mem/mem_storage.h"

// `prefix` is `extern template` here and `template` in relational_query.cc.
#define VUQRA_RELATIONAL_READS(prefix, Tx)                                                       \
  prefix Result<std::vector<Row>> select_in<Tx>(Tx&, const TableSchema&, const Query&,           \
                                                HeldBytes*);                                     \
  prefix Result<std::vector<std::vector<PropValue>>> select_values_in<Tx>(                       \
      Tx&, const TableSchema&, const Query&, std::span<const std::string>, const AdmitRow&,      \
      HeldBytes*);                                                                               \
  prefix Result<uint64_t> count_in<Tx>(Tx&, const TableSchema&, const Query&);                   \
  prefix Result<uint64_t> count_matching_in<Tx>(Tx&, const TableSchema&, const Query&);          \
  prefix Result<std::vector<AggregateRow>> aggregate_in<Tx>(                                     \
      Tx&, const TableSchema&, const Query&, std::vector<std::string>, const std::vector<Agg>&,  \
      HeldBytes*);                                                                               \
  prefix Result<std::vector<Row>> scan_all_in<Tx>(Tx&, const TableSchema&);                      \
  prefix Result<std::vector<ScoredRow>> fulltext::search_text_in<Tx>(                            \
      Tx&, const TableSchema&, std::string_view, std::string_view, uint64_t, bool, const Expr*);
// Only write transactions get these instances. The parameter lists must match the templates'
// declarations in the core headers: if one changes there and not here, no template matches and the
// build stops. Both overloads of on_row_change are listed because an explicit instantiation picks
// one overload by its parameters; naming one does not cover the other. VectorRowBatch::finish is a
// member template, so it is named through its class. Each entry carries its own semicolon. A //
// comment inside the macro would swallow the lines spliced after it.
#define VUQRA_RELATIONAL_WRITES(prefix, Tx)                                                        \
  prefix Result<uint64_t> delete_in<Tx>(Tx&, const TableSchema&, const Query&);                    \
  prefix Result<uint64_t> update_in<Tx>(Tx&, const TableSchema&, const Query&,                     \
                                        std::vector<ColumnAssignment>);                            \
  prefix Result<PropValue> insert_in<Tx>(Tx&, const TableSchema&, ColumnMap, bool);                \
  prefix Result<std::vector<PropValue>> insert_bulk_in<Tx>(Tx&, const TableSchema&,                \
                                                           std::vector<ColumnMap>, bool);          \
  prefix Status on_row_change<Tx>(Tx&, const TableSchema&, const SearchColumns&, const PropValue&, \
                                  const ColumnMap*, const ColumnMap*, ann::VectorRowBatch*);       \
  prefix Status on_row_change<Tx>(Tx&, const TableSchema&, const PropValue&, const ColumnMap*,     \
                                  const ColumnMap*);                                               \
  prefix void ann::VectorRowBatch::finish<Tx>(Tx&);                                                \
  prefix Status write_row_in<Tx>(Tx&, const TableSchema&, const PropValue&, const ColumnMap&,      \
                                 bool);                                                            \
  prefix Result<bool> delete_row_in<Tx>(Tx&, const TableSchema&, const PropValue&);                \
  prefix Status ensure_table_in<Tx>(Tx&, const TableSchema&);                                      \
  prefix Result<bool> drop_table_in<Tx>(Tx&, std::string_view);                                    \
  prefix Result<bool> fulltext::create_fulltext_index_in<Tx>(Tx&, std::string_view,                \
                                                             std::string_view);                    \
  prefix Result<bool> fulltext::drop_fulltext_index_in<Tx>(Tx&, std::string_view, std::string_view);

// A write transaction appears under both lists, since reads can also run inside it, while a read
// transaction gets the reads alone. With 7 reads for four transaction types and 13 writes for two,
// one expansion gives 28 + 26 = 54 instances. An operation added to either list reaches its
// transaction types through this macro, in the header and in relational_query.cc alike, so the two
// cannot drift apart. Listing the same pair twice would define an instance twice, which the
// language forbids.
#define VUQRA_RELATIONAL_QUERY(prefix)        \
  VUQRA_RELATIONAL_READS(prefix, MemReadTx)   \
  VUQRA_RELATIONAL_READS(prefix, MemWriteTx)  \
  VUQRA_RELATIONAL_READS(prefix, LsmReadTx)   \
  VUQRA_RELATIONAL_READS(prefix, LsmWriteTx)  \
  VUQRA_RELATIONAL_WRITES(prefix, MemWriteTx) \
  VUQRA_RELATIONAL_WRITES(prefix, LsmWriteTx)

namespace vuqra {

// These declarations hold back implicit instantiation, so a program that calls the operations must
// link relational_query.cc, where the definitions are. That file includes this header too, so it
// sees the declaration first and the definition after it, the order the language requires. The
// expansion has to stand inside namespace vuqra: the macro writes names such as select_in,
// ann::VectorRowBatch and fulltext::search_text_in relative to it. No semicolon follows because
// the macro's last entry already ends in one.
VUQRA_RELATIONAL_QUERY(extern template)

}  // namespace vuqra
