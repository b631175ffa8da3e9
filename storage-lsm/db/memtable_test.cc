#include "storage-lsm/db/memtable.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vuqra::memtable_test {
namespace {

std::vector<std::pair<std::string, std::optional<std::string>>> entries_of(const Memtable& m) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  std::unique_ptr<MergeSource> source = m.source(Unbounded{}, Unbounded{});
  while (std::optional<Result<LsmEntryView>> item = source->next()) {
    EXPECT_TRUE(item->ok());
    out.emplace_back(std::string((*item)->key),
                     (*item)->value ? std::optional<std::string>(std::string(*(*item)->value))
                                    : std::nullopt);
  }
  return out;
}

// A sorted run applied at once leaves the entries and the size (which decides when the memtable
// is flushed) that putting the same writes one at a time leaves, over commits that replace
// values, write tombstones over values and values over tombstones; runs below and above the
// small-batch and staging sizes.
TEST(MemtableTest, AppliedRunMatchesPutsInTurn) {
  for (const size_t run : {3u, 40u, 5000u, 9000u}) {
    SCOPED_TRACE(run);
    std::mt19937 rng(static_cast<unsigned>(run));
    Memtable by_put;
    Memtable by_run;
    uint64_t epoch = 0;
    for (int commit = 0; commit < 4; ++commit) {
      std::map<std::string, std::optional<std::string>> writes;
      for (size_t i = 0; i < run; ++i) {
        std::string key = fmt::format("k{:06}", rng() % (run * 2));
        if (rng() % 4 == 0) {
          writes[key] = std::nullopt;
        } else {
          writes[key] = std::string(rng() % 300, static_cast<char>('a' + rng() % 26));
        }
      }
      const BTreeEdit put_edit{++epoch, BTreeShape{}};
      std::vector<BTreeWrite> sorted;
      for (const auto& [key, value] : writes) {
        by_put.put(put_edit, key, value ? std::optional<std::string_view>(*value) : std::nullopt);
        sorted.push_back(
            BTreeWrite{key, value ? std::optional<std::string_view>(*value) : std::nullopt});
      }
      by_run.apply(BTreeEdit{++epoch, BTreeShape{}}, sorted);
      ASSERT_EQ(by_run.entries(), by_put.entries());
      ASSERT_EQ(by_run.size_bytes(), by_put.size_bytes());
      ASSERT_EQ(entries_of(by_run), entries_of(by_put));
    }
  }
}

// Applying a whole memtable (a commit's pending writes) leaves the entries and size that putting
// its entries in turn leaves, whether the run is merged in or, being much larger than the
// memtable, adopted with the memtable's other entries added on top; the run itself keeps its
// entries, also when the result is edited afterwards (they share nodes).
TEST(MemtableTest, AppliedMemtableMatchesPutsInTurn) {
  struct Case {
    size_t older;
    size_t newer;
  };
  for (const Case c : {Case{0, 5000}, Case{100, 9000}, Case{3000, 5000}, Case{50, 40}}) {
    SCOPED_TRACE(fmt::format("{} over {}", c.newer, c.older));
    std::mt19937 rng(static_cast<unsigned>(c.older * 31 + c.newer));
    auto write = [&](Memtable& m, const BTreeEdit& edit, size_t n) {
      for (size_t i = 0; i < n; ++i) {
        const std::string key = fmt::format("k{:06}", rng() % 12000);
        if (rng() % 4 == 0) {
          m.put(edit, key, std::nullopt);
        } else {
          m.put(edit, key, std::string(rng() % 200, static_cast<char>('a' + rng() % 26)));
        }
      }
    };
    uint64_t epoch = 1;
    Memtable older;
    write(older, BTreeEdit{++epoch, BTreeShape{}}, c.older);
    Memtable newer;  // as a transaction's pending writes: epoch 1, changed in place
    write(newer, BTreeEdit{1, BTreeShape{}, true}, c.newer);
    const auto newer_entries = entries_of(newer);

    Memtable by_put = older;
    const BTreeEdit put_edit{++epoch, BTreeShape{}};
    for (const auto& [key, value] : newer_entries) {
      by_put.put(put_edit, key, value ? std::optional<std::string_view>(*value) : std::nullopt);
    }
    Memtable merged = older;
    merged.apply(BTreeEdit{++epoch, BTreeShape{}}, newer);
    EXPECT_EQ(merged.entries(), by_put.entries());
    EXPECT_EQ(merged.size_bytes(), by_put.size_bytes());
    EXPECT_EQ(entries_of(merged), entries_of(by_put));

    const BTreeEdit later{++epoch, BTreeShape{}};
    for (const auto& [key, value] : newer_entries) merged.put(later, key, "changed");
    EXPECT_EQ(entries_of(newer), newer_entries);
  }
}

}  // namespace
}  // namespace vuqra::memtable_test
