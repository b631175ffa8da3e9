// Helpers of the full-text tests: a database over each engine, a table "docs" (id Int key, body
// and title Str, n Int, tags List), the stored state of one index read back from its trees, and
// the same state recomputed from the table's rows as a model.
// Thread-safety: test code, one thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/big_endian.h"
#include "core/db.h"
#include "core/relational/db/read.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/migrate.h"
#include "core/relational/fulltext/fulltext_index.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/schema_builder.h"
#include "core/relational/search/fulltext_lifecycle.h"
#include "core/relational/search/text_search.h"
#include "core/relational/txn/views.h"
#include "core/sortable_key.h"
#include "instances/relational_query.h"
#include "tests/storage_conformance/engines.h"

namespace vuqra::fulltext::testing_fts {

using testing_engines::ok;

// Everything one index keeps, as stored.
struct IndexState {
  std::map<std::string, std::string> postings;  // postings key -> value
  std::map<std::string, std::string> lengths;   // pk key -> value
  // Empty when the meta tree holds no statistics entry for the index, which is a different state
  // from an entry holding zeros.
  std::optional<std::string> stats;
  // Compares the encoded bytes of all three parts, so a count stored in another encoding fails
  // even when its number is right.
  friend bool operator==(const IndexState&, const IndexState&) = default;
};

// Builds a column of whichever kind is passed, not only text, and leaves it nullable unless the
// caller says otherwise.
inline ColumnSchema text_col(std::string name, ColumnKind kind, bool nullable = true) {
  return ColumnSchema{std::move(name), kind, nullable, false, std::nullopt};
}

inline TableSchema docs_schema(ColumnKind key_kind = ColumnKind::Int) {
  Result<TableSchema> schema = TableSchemaBuilder("docs", "id")
                                   .column(text_col("id", key_kind, false))
                                   .column(text_col("body", ColumnKind::Str))
                                   .column(text_col("title", ColumnKind::Str))
                                   .column(text_col("n", ColumnKind::Int))
                                   .column(text_col("tags", ColumnKind::List))
                                   .build();
  // Thrown rather than asserted, because a fatal gtest assertion needs a function that returns
  // void.
  if (!schema.ok()) throw std::runtime_error(schema.error().to_string());
  return std::move(schema).value();
}

// The state an index on `column` must have over `rows`, computed from the texts alone.
inline IndexState model_state(const std::vector<Row>& rows, std::string_view column) {
  IndexState state;
  uint64_t documents = 0;
  uint64_t total = 0;
  for (const Row& row : rows) {
    // A row without a text adds no posting, no length and no document. A text with no tokens still
    // counts: it gets a length of 0 and raises the document count by one.
    std::optional<std::string_view> text = text_of(&row.values, column);
    if (!text) continue;
    const std::string pk_key = *sortable_key(row.pk);
    std::map<std::string, uint32_t> counts;
    const std::vector<std::string> tokens = tokenize(*text);
    // Repeats collapse into one posting per term. The tokens cat, car, cat give the postings cat 2
    // and car 1, while the length below is 3 because it counts every token.
    for (const std::string& t : tokens) ++counts[t];
    for (const auto& [term, count] : counts) {
      state.postings[postings_key(term, pk_key)] = encode_count(count);
    }
    state.lengths[pk_key] = encode_count(static_cast<uint32_t>(tokens.size()));
    ++documents;
    total += tokens.size();
  }
  // With no documents the statistics stay unset, the case expect_current has to reconcile with an
  // index that was emptied.
  if (documents > 0) state.stats = encode_stats({documents, total});
  return state;
}

// Each test gets its own engine, database and "docs" table, but no index until create is called.
// The helpers each run a transaction of their own, so a test that needs several steps in one
// transaction passes them to write as a single op.
template <typename Engine>
class FulltextTest : public ::testing::Test {
 protected:
  using Backend = typename Engine::Backend;
  using DbT = Db<Backend>;
  using Batch = typename DbT::WriteBatch;
  using WriteTx = typename Backend::WriteTx;
  using ReadTx = typename Backend::ReadTx;

  FulltextTest() : db_(engine_.open()) {
    ok(write([&](WriteTx& tx) { return ensure(tx); }));
  }

  Status ensure(WriteTx& tx, const TableSchema& schema) { return ensure_table_in(tx, schema); }
  Status ensure(WriteTx& tx) { return ensure_table_in(tx, schema_); }

  // Runs `op(WriteTx&) -> Status or Result<T>` in one write transaction.
  template <typename Op>
  auto write(Op&& op) {
    using R = std::invoke_result_t<Op, WriteTx&>;
    // write_tx is given a lambda returning a Result, so an op that yields only a Status is wrapped
    // with a dummy true, and the outcome is turned back into a Status afterwards. VUQ_TRY carries
    // an error out of the lambda.
    if constexpr (std::is_same_v<R, Status>) {
      Result<bool> done = db_.write_tx([&](Batch& batch) -> Result<bool> {
        VUQ_TRY(op(batch.tx()));
        return true;
      });
      return done.ok() ? ok_status() : Status(done.error());
    } else {
      return db_.write_tx([&](Batch& batch) { return op(batch.tx()); });
    }
  }

  template <typename Op>
  auto read(Op&& op) const {
    return db_.read_tx([&](ReadTx& tx) { return op(tx); });
  }

  // Rows already in the table are indexed too; the build test relies on this when it drops an
  // index and creates it again over the same rows.
  Result<bool> create(std::string_view table, std::string_view column) {
    return write([&](WriteTx& tx) { return create_fulltext_index_in(tx, table, column); });
  }
  Result<bool> drop(std::string_view table, std::string_view column) {
    return write([&](WriteTx& tx) { return drop_fulltext_index_in(tx, table, column); });
  }

  Status insert(const PropValue& pk, ColumnMap values, bool replace = false) {
    return write(
        [&](WriteTx& tx) { return write_row_in(tx, schema_, pk, std::move(values), replace); });
  }
  // Keys follow positions from 1, so texts[0] becomes row 1. Each row is written in a separate
  // transaction: a failure stops the loop and leaves the earlier rows in place. A second call
  // starts again at key 1, with replace off.
  Status insert_texts(const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
      VUQ_TRY(insert(static_cast<int64_t>(i + 1), ColumnMap{{"body", texts[i]}}));
    }
    return ok_status();
  }

  Result<std::vector<ScoredRow>> search(std::string_view query, uint64_t limit = 10,
                                        bool match_all = false, const Expr* filter = nullptr,
                                        std::string_view column = "body") {
    return read([&](ReadTx& tx) {
      return RelReadView<ReadTx>(tx).search_text("docs", column, query, limit, match_all, filter);
    });
  }

  std::vector<Row> rows() const {
    return ok(read([&](ReadTx& tx) { return scan_all_in(tx, schema_); }));
  }

  // Both trees and the statistics are read in one transaction, so the three parts describe the
  // same moment.
  IndexState stored_state(std::string_view column, std::string_view table = "docs") const {
    return ok(read([&](ReadTx& tx) -> Result<IndexState> {
      IndexState state;
      VUQ_ASSIGN_OR_RETURN(auto postings,
                           tx.range(postings_table(table, column), Unbounded{}, Unbounded{}));
      for (KeyValue& kv : postings) state.postings.emplace(kv.key, kv.value);
      VUQ_ASSIGN_OR_RETURN(auto lengths,
                           tx.range(docs_table(table, column), Unbounded{}, Unbounded{}));
      for (KeyValue& kv : lengths) state.lengths.emplace(kv.key, kv.value);
      VUQ_ASSIGN_OR_RETURN(state.stats, tx.get(kMetaTree, stats_key(table, column)));
      return state;
    }));
  }

  std::optional<std::string> meta(const std::string& key) const {
    return ok(read([&](ReadTx& tx) { return tx.get(kMetaTree, key); }));
  }

  std::vector<std::string> registry(std::string_view table = "docs") const {
    return ok(read([&](ReadTx& tx) { return fulltext_columns_in(tx, table); }));
  }

  // The stored state equals the model computed from the rows, except that an emptied index keeps
  // its statistics entry at (0, 0).
  void expect_current(std::string_view column) const {
    // The rows and the stored state come from two separate reads, so no write may run between
    // them.
    IndexState model = model_state(rows(), column);
    IndexState stored = stored_state(column);
    // Only the missing entry is forgiven: leftover statistics such as (1, 3) over an empty table
    // still fail, as do leftover postings or lengths.
    if (!model.stats && stored.stats) model.stats = encode_stats({0, 0});
    EXPECT_EQ(stored, model);
  }

  // Must stay declared before db_, which is opened from it: members are initialized in declaration
  // order and destroyed in reverse, so the database goes away first.
  Engine engine_;
  DbT db_;
  TableSchema schema_ = docs_schema();
};

using Engines = testing_engines::StorageEngines;

// Keeps the order of the hits, so a test can compare rankings. The keys must be Int, since as_int
// is dereferenced unchecked.
inline std::vector<int64_t> keys_of(const std::vector<ScoredRow>& hits) {
  std::vector<int64_t> keys;
  for (const ScoredRow& hit : hits) keys.push_back(*hit.row.pk.as_int());
  return keys;
}

// Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal.
inline uint64_t bits_of(double score) { return std::bit_cast<uint64_t>(score); }

// Equal keys in equal order with equal score bits.
inline void expect_same_ranking(const std::vector<RankedKey>& a, const std::vector<RankedKey>& b) {
  // Ends this helper on a size mismatch, before the loop could index past the end of b; the
  // calling test carries on.
  ASSERT_EQ(a.size(), b.size());
  for (size_t j = 0; j < a.size(); ++j) {
    EXPECT_EQ(a[j].key, b[j].key);
    EXPECT_EQ(bits_of(a[j].score), bits_of(b[j].score));
  }
}

// The primary-key key of an Int key.
inline std::string key_of(int64_t k) { return *sortable_key(PropValue(k)); }

// Up to 8 words of `words`, skewed so that a few are common and the rest rare.
template <typename Rng>
std::string skewed_text(Rng& rng, const std::vector<std::string>& words) {
  std::string text;
  // Between 0 and 8 words, so the text can be empty.
  const size_t n = rng() % 9;
  const size_t spread = words.size() + 2;
  for (size_t i = 0; i < n; ++i) {
    // The smaller of two draws favours low indexes, and the modulo folds the two extra values onto
    // the first two words. With 12 words the draws run from 0 to 13: word 0 comes up in 30 of 196
    // cases, word 11 in 5. The list must not be empty. The trailing space keeps words apart when
    // two texts are joined.
    text += words[std::min(rng() % spread, rng() % spread) % words.size()] + " ";
  }
  return text;
}

}  // namespace vuqra::fulltext::testing_fts
