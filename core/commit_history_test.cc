/*
 * Records short version chains in a CommitHistory and asks for the keys written between two
 * versions, including chains that are broken or forgotten. Writes are recorded in commit order,
 * because changed_keys walks back from the newest record and joins each one's before to the next
 * one's after. KeyCollector is tested on its own.
 */
#include "core/commit_history.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vuqra {
namespace {

using Keys = std::vector<std::string>;

CommitHistory::TreeWrite write_of(std::string tree, uint64_t before, uint64_t after,
                                  std::optional<Keys> keys) {
  return CommitHistory::TreeWrite{std::move(tree), before, after, std::move(keys)};
}

TEST(CommitHistoryTest, ChainsTheCommitsOfOneTreeBetweenTwoVersions) {
  CommitHistory history;
  history.record({write_of("t", 0, 1, Keys{"b", "a", "b"}), write_of("i", 0, 1, Keys{"x"})});
  history.record({write_of("i", 1, 2, Keys{"y"})});  // another tree only
  history.record({write_of("t", 1, 3, Keys{"c"})});
  history.record({write_of("t", 3, 4, Keys{"a"})});
  struct Case {
    uint64_t since;
    uint64_t upto;
    std::optional<Keys> keys;
  };
  // From 0 to 4 the walk steps 4, 3, 1, 0 and merges a, then c, then a and b. From 2 to 4 it steps
  // from 3 to 1, past 2, so it never ends on the version asked for.
  const std::vector<Case> cases = {
      {0, 4, Keys{"a", "b", "c"}},  // ascending, each once
      {1, 4, Keys{"a", "c"}},
      {3, 4, Keys{"a"}},
      {4, 4, Keys{}},
      {1, 3, Keys{"c"}},
      {2, 4, std::nullopt},  // no commit took the tree to version 2
      {0, 5, std::nullopt},  // nor to 5
      {4, 3, std::nullopt},  // backwards
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.since << " to " << c.upto);
    EXPECT_EQ(history.changed_keys("t", c.since, c.upto), c.keys);
  }
  EXPECT_EQ(history.changed_keys("i", 0, 2), (Keys{"x", "y"}));
  EXPECT_EQ(history.changed_keys("none", 0, 0), Keys{});
}

TEST(CommitHistoryTest, ACommitWithTooManyKeysOrAForgottenOneBreaksTheChain) {
  CommitHistory history;
  history.record({write_of("t", 0, 1, Keys{"a"})});
  history.record({write_of("t", 1, 2, std::nullopt)});
  history.record({write_of("t", 2, 3, Keys{"b"})});
  EXPECT_EQ(history.changed_keys("t", 0, 1), Keys{"a"});
  EXPECT_EQ(history.changed_keys("t", 0, 3), std::nullopt);
  EXPECT_EQ(history.changed_keys("t", 2, 3), Keys{"b"});

  // The oldest records go once the history holds too many keys.
  const size_t per_commit = CommitHistory::kMaxKeysPerTree;
  uint64_t version = 3;
  // The bound is inclusive, so this makes 17 commits of 1024 keys, 17408 against a limit of 16384,
  // which pushes out the three small records first.
  for (size_t n = 0; n <= CommitHistory::kMaxKeys / per_commit; ++n, ++version) {
    Keys keys;
    // The keys of one commit are distinct, so the deduplication in record leaves the count at
    // per_commit.
    for (size_t k = 0; k < per_commit; ++k) keys.push_back(std::to_string(k));
    history.record({write_of("t", version, version + 1, std::move(keys))});
  }
  EXPECT_EQ(history.changed_keys("t", 2, 3), std::nullopt);
  EXPECT_EQ(history.changed_keys("t", version - 1, version)->size(), per_commit);
}

TEST(CommitHistoryTest, KeyCollectorGivesUpPastItsBound) {
  CommitHistory::KeyCollector few;
  few.add("a");
  few.add("b");
  EXPECT_EQ(std::move(few).take(), (Keys{"a", "b"}));
  CommitHistory::KeyCollector many;
  // The last of these 1025 adds finds the collector full and drops everything collected.
  for (size_t k = 0; k <= CommitHistory::kMaxKeysPerTree; ++k) many.add(std::to_string(k));
  EXPECT_EQ(std::move(many).take(), std::nullopt);
}

}  // namespace
}  // namespace vuqra
