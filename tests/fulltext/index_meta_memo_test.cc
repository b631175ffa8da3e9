// What a search remembers of "meta" (the registry lists the column, the statistics) serves only
// the engine instance and "meta" version it was read at: on every engine, searches equal
// searches through a reader that names no versions, across stores with the same names, dropped
// and recreated indexes, and pending writes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/testing/storage_only_tx.h"
#include "tests/fulltext/fulltext_fixture.h"

namespace vuqra::fulltext::testing_fts {
namespace {

using testutil::StorageOnlyTx;

template <typename Engine>
using IndexMetaMemoTest = FulltextTest<Engine>;
TYPED_TEST_SUITE(IndexMetaMemoTest, Engines);

// Keys and score bits of a search, or its error text.
using Outcome = std::vector<std::pair<int64_t, uint64_t>>;

Outcome outcome_of(const Result<std::vector<ScoredRow>>& hits) {
  if (!hits.ok()) return {{-1, std::hash<std::string>()(hits.error().to_string())}};
  Outcome out;
  for (const ScoredRow& hit : *hits) out.emplace_back(*hit.row.pk.as_int(), bits_of(hit.score));
  return out;
}

// The search through `tx` as it is, and through a view of it that names no tree versions.
template <typename Tx>
std::pair<Outcome, Outcome> both(Tx& tx, const TableSchema& schema, std::string_view query) {
  const Outcome as_is = outcome_of(search_text_in(tx, schema, "body", query, 10, false, nullptr));
  StorageOnlyTx<Tx> plain(tx);
  return {as_is, outcome_of(search_text_in(plain, schema, "body", query, 10, false, nullptr))};
}

// Two stores made by the same sequence of commits, so their "meta" versions may be equal, with
// texts of different lengths, so their statistics differ.
TYPED_TEST(IndexMetaMemoTest, StoresWithTheSameNames) {
  using Rx = typename TestFixture::ReadTx;
  using OtherBatch = typename TestFixture::Batch;
  TypeParam other_engine;
  typename TestFixture::DbT other(other_engine.open());
  ok(this->insert_texts({"cat", "dog", "cat dog"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  auto write_other = [&](auto&& op) {
    ok(other.write_tx([&](OtherBatch& batch) -> Result<bool> {
      VUQ_TRY(op(batch.tx()));
      return true;
    }));
  };
  write_other([&](auto& tx) { return ensure_table_in(tx, this->schema_); });
  int64_t key = 0;
  for (const char* text : {"cat and more words", "dog", "cat dog bird fish"}) {
    write_other([&](auto& tx) {
      return write_row_in(tx, this->schema_, PropValue(++key), ColumnMap{{"body", text}}, false);
    });
  }
  write_other([&](auto& tx) -> Status {
    VUQ_TRY(create_fulltext_index_in(tx, "docs", "body"));
    return ok_status();
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto here = ok(this->read([&](Rx& tx) -> Result<std::pair<Outcome, Outcome>> {
      return both(tx, this->schema_, "cat");
    }));
    const auto there = ok(other.read_tx([&](Rx& tx) -> Result<std::pair<Outcome, Outcome>> {
      return both(tx, this->schema_, "cat");
    }));
    EXPECT_EQ(here.first, here.second);
    EXPECT_EQ(there.first, there.second);
    EXPECT_NE(here.first, there.first);
  }
}

// Dropping and recreating the index, and rows written in the searching transaction itself.
TYPED_TEST(IndexMetaMemoTest, FollowsMetaChanges) {
  using Tx = typename TestFixture::WriteTx;
  using Rx = typename TestFixture::ReadTx;
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    for (int i = 0; i < 2; ++i) {
      const auto paths = ok(this->read([&](Rx& tx) -> Result<std::pair<Outcome, Outcome>> {
        return both(tx, this->schema_, "cat");
      }));
      EXPECT_EQ(paths.first, paths.second);
    }
  };
  ok(this->insert_texts({"cat", "dog", "cat dog"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  check("created");
  ASSERT_TRUE(ok(this->drop("docs", "body")));
  EXPECT_EQ(this->search("cat").error(),
            VuqError::invalid_query("'docs.body' has no full-text index (create one first)"));
  ok(this->insert(int64_t{4}, ColumnMap{{"body", "cat cat cat and a long tail of words"}}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  check("recreated over more rows");
  const Outcome committed_before = outcome_of(this->search("cat"));
  ok(this->write([&](Tx& tx) -> Status {
    const auto before = both(tx, this->schema_, "cat");
    EXPECT_EQ(before.first, committed_before);
    VUQ_TRY(write_row_in(tx, this->schema_, PropValue(int64_t{5}),
                         ColumnMap{{"body", "a cat among many other words here"}}, false));
    const auto pending = both(tx, this->schema_, "cat");
    EXPECT_EQ(pending.first, pending.second);
    EXPECT_NE(pending.first, committed_before);
    return ok_status();
  }));
  check("committed");
}

}  // namespace
}  // namespace vuqra::fulltext::testing_fts
