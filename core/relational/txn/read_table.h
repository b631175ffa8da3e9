// ReadTable: a table handle on one read snapshot. Every operation resolves the table again, then
// hands the current schema to the row reader or the query executor; results and errors pass
// through unchanged. Thread-safety: used on the thread that holds the snapshot, never beyond it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/relational/db/read.h"
#include "core/relational/db/table_ref.h"
#include "core/relational/query/agg.h"
#include "core/relational/query/aggregate.h"
#include "core/relational/query/query.h"
#include "core/relational/query/select.h"
#include "core/relational/rows/row.h"
#include "core/relational/txn/table_reads.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra {

template <StorageReadTx Tx>
class ReadTable : public TableReads<Tx> {
 public:
  using TableReads<Tx>::TableReads;
  Result<std::vector<AggregateRow>> aggregate(const Query& query,
                                              std::span<const std::string> group_by,
                                              const std::vector<Agg>& aggs) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, this->resolve());
    return aggregate_in(this->tx(), schema, query,
                        std::vector<std::string>(group_by.begin(), group_by.end()), aggs);
  }
};

}  // namespace vuqra
