#include "storage-mem/cow_btree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vuqra {
namespace {

using Model = std::map<std::string, std::string>;

// Keys that sort like their numbers.
std::string fmt_key(int i) { return fmt::format("k{:05}", i); }

// A small deterministic generator (the same sequence on every platform).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

std::vector<std::pair<std::string, std::string>> contents(const CowBTree& tree) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto c = tree.seek(Unbounded{}); c.valid(); c.next()) {
    out.emplace_back(std::string(c.key()), std::string(c.value()));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> contents(const Model& model) {
  return {model.begin(), model.end()};
}

void expect_matches(const CowBTree& tree, const Model& model, const BTreeShape& shape) {
  std::optional<std::string> fault = tree.check_invariants(shape);
  ASSERT_FALSE(fault.has_value()) << *fault;
  EXPECT_EQ(tree.size(), model.size());
  const std::optional<std::string_view> last = tree.last_key();
  EXPECT_EQ(last.has_value(), !model.empty());
  if (last && !model.empty()) {
    EXPECT_EQ(*last, model.rbegin()->first);
  }
  // Walked side by side as the cursor lends its pairs; copied out only to report a difference.
  auto it = model.begin();
  bool same = true;
  for (auto c = tree.seek(Unbounded{}); same && c.valid(); c.next(), ++it) {
    same = it != model.end() && c.key() == it->first && c.value() == it->second;
  }
  if (same && it == model.end()) return;
  const auto walked = contents(tree);
  EXPECT_EQ(walked, contents(model));
  if (walked == contents(model)) ADD_FAILURE() << "a second walk of the tree gave other pairs";
}

// Values: mostly short, some past the inline limit, so that both leaf layouts are exercised.
std::string make_value(Rng& rng) {
  size_t len = rng.below(8) == 0 ? 100 + rng.below(300) : rng.below(12);
  return std::string(len, static_cast<char>('a' + rng.below(26)));
}

std::string make_key(Rng& rng, size_t space) {
  std::string key = std::to_string(rng.below(space));
  if (rng.below(4) == 0) key.push_back('\xff');
  if (rng.below(4) == 0) key.insert(0, 1, '\0');
  return key;
}

// `ops` puts (each with chance put_weight / 10) and erases of keys below `space`, to the tree and
// the model alike.
void random_edits(CowBTree& tree, Model& model, const BTreeEdit& edit, Rng& rng, size_t ops,
                  size_t space, size_t put_weight) {
  for (size_t i = 0; i < ops; ++i) {
    std::string key = make_key(rng, space);
    if (rng.below(10) < put_weight) {
      std::string value = make_value(rng);
      tree.put(edit, key, value);
      model[key] = value;
    } else {
      const bool had = model.erase(key) > 0;
      EXPECT_EQ(tree.erase(edit, key), had);
    }
  }
}

struct ShapeCase {
  const char* name;
  BTreeShape shape;
  size_t grown_height;  // the least height the random run below reaches
};

const ShapeCase kShapes[] = {
    {"smallest nodes", {2, 3}, 6},
    {"tiny nodes", {4, 4}, 6},  // under-full means empty: nodes only merge
    {"odd nodes", {5, 3}, 6},
    {"small nodes", {8, 8}, 4},  // under-full nodes often rebalance with a full sibling
    {"wide leaves", {16, 6}, 4},
    {"default nodes", {}, 2},
};

TEST(CowBTreeTest, RandomEditsMatchAModelAndOldVersionsStayIntact) {
  for (const ShapeCase& sc : kShapes) {
    SCOPED_TRACE(sc.name);
    Rng rng(42);
    CowBTree tree;
    Model model;
    std::vector<std::pair<CowBTree, Model>> versions;
    uint64_t epoch = 0;
    size_t max_height = 0;
    for (int commit = 0; commit < 300; ++commit) {
      BTreeEdit edit{++epoch, sc.shape};
      // Phases: grow, churn, then shrink to exercise merges down to an empty tree.
      size_t put_weight = commit < 120 ? 8 : commit < 200 ? 5 : 1;
      size_t ops = 1 + rng.below(commit % 10 == 0 ? 200 : 20);
      random_edits(tree, model, edit, rng, ops, 1500, put_weight);
      if (commit >= 200) {  // drain
        for (size_t i = 0; i < 40 && !model.empty(); ++i) {
          auto it = std::next(model.begin(), static_cast<std::ptrdiff_t>(rng.below(model.size())));
          EXPECT_TRUE(tree.erase(edit, it->first));
          model.erase(it);
        }
      }
      if (commit % 4 == 0 || commit >= 290) {
        ASSERT_NO_FATAL_FAILURE(expect_matches(tree, model, sc.shape));
      }
      if (commit % 25 == 0) versions.emplace_back(tree, model);
      max_height = std::max(max_height, tree.height());
    }
    // The run grew the tree to several levels and drained it again.
    EXPECT_GE(max_height, sc.grown_height);
    EXPECT_TRUE(model.empty());
    EXPECT_EQ(tree.height(), 0u);
    for (const auto& [old_tree, old_model] : versions) {
      ASSERT_NO_FATAL_FAILURE(expect_matches(old_tree, old_model, sc.shape));
    }
  }
}

// In-place edits change only nodes nothing else holds: every tree copy and every cursor kept
// across them (some dropped again, which hands their nodes back to the edited tree) keeps its
// own state, and the edited tree matches the model throughout.
TEST(CowBTreeTest, InPlaceEditsLeaveEveryHeldVersionIntact) {
  for (const ShapeCase& sc : kShapes) {
    SCOPED_TRACE(sc.name);
    Rng rng(7);
    CowBTree tree;
    Model model;
    struct Held {
      CowBTree tree;
      Model model;
    };
    struct Walk {
      CowBTree::Cursor cursor;
      std::vector<std::pair<std::string, std::string>> rest;  // what it still has to yield
    };
    std::vector<Held> held;
    std::vector<Walk> walks;
    uint64_t epoch = 0;
    for (int commit = 0; commit < 400; ++commit) {
      BTreeEdit edit{++epoch, sc.shape, true};
      const size_t put_weight = commit < 150 ? 8 : commit < 300 ? 5 : 2;
      const size_t ops = 1 + rng.below(commit % 10 == 0 ? 60 : 6);
      random_edits(tree, model, edit, rng, ops, 800, put_weight);
      if (rng.below(6) == 0) held.push_back(Held{tree, model});
      if (!held.empty() && rng.below(8) == 0) {
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(rng.below(held.size())));
      }
      if (rng.below(10) == 0) {
        const std::string from = make_key(rng, 800);
        Walk walk{tree.seek(Included{from}), {}};
        for (auto it = model.lower_bound(from); it != model.end(); ++it)
          walk.rest.emplace_back(*it);
        walks.push_back(std::move(walk));
      }
      for (Walk& walk : walks) {  // every open cursor takes a step between commits
        if (walk.rest.empty()) continue;
        ASSERT_TRUE(walk.cursor.valid());
        EXPECT_EQ(walk.cursor.key(), walk.rest.front().first);
        EXPECT_EQ(walk.cursor.value(), walk.rest.front().second);
        walk.rest.erase(walk.rest.begin());
        walk.cursor.next();
      }
      if (!walks.empty() && rng.below(12) == 0) {
        walks.erase(walks.begin() + static_cast<std::ptrdiff_t>(rng.below(walks.size())));
      }
      if (commit % 5 == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_matches(tree, model, sc.shape));
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect_matches(tree, model, sc.shape));
    for (const Held& h : held) ASSERT_NO_FATAL_FAILURE(expect_matches(h.tree, h.model, sc.shape));
    for (Walk& walk : walks) {
      for (const auto& [key, value] : walk.rest) {
        ASSERT_TRUE(walk.cursor.valid());
        EXPECT_EQ(walk.cursor.key(), key);
        EXPECT_EQ(walk.cursor.value(), value);
        walk.cursor.next();
      }
      EXPECT_FALSE(walk.cursor.valid());
    }
  }
}

// Ascending inserts leave nodes full; deleting contiguous runs then empties nodes beside full
// siblings, which makes leaves and inner nodes rebalance instead of merge.
TEST(CowBTreeTest, RunsOfDeletesBesideFullNodesRebalance) {
  for (const ShapeCase& sc : kShapes) {
    SCOPED_TRACE(sc.name);
    Rng rng(7);
    CowBTree tree;
    Model model;
    uint64_t epoch = 1;
    for (int i = 0; i < 3000; ++i) {
      tree.put(BTreeEdit{epoch, sc.shape}, fmt_key(i), "v");
      model.emplace(fmt_key(i), "v");  // each key once
    }
    ASSERT_NO_FATAL_FAILURE(expect_matches(tree, model, sc.shape));
    std::vector<std::pair<CowBTree, Model>> versions;
    while (!model.empty()) {
      BTreeEdit edit{++epoch, sc.shape};
      // A run of keys from a random start, sometimes walking down instead of up.
      auto it = std::next(model.begin(), static_cast<std::ptrdiff_t>(rng.below(model.size())));
      bool down = rng.below(2) == 0;
      for (size_t n = 1 + rng.below(60); n > 0 && !model.empty(); --n) {
        EXPECT_TRUE(tree.erase(edit, it->first));
        if (down) {
          it = model.erase(it);
          if (it == model.begin()) break;
          --it;
        } else {
          it = model.erase(it);
          if (it == model.end()) break;
        }
      }
      if (rng.below(3) == 0 || model.size() < 100) {
        ASSERT_NO_FATAL_FAILURE(expect_matches(tree, model, sc.shape));
      }
      if (rng.below(10) == 0) versions.emplace_back(tree, model);
    }
    for (const auto& [old_tree, old_model] : versions) {
      ASSERT_NO_FATAL_FAILURE(expect_matches(old_tree, old_model, sc.shape));
    }
  }
}

TEST(CowBTreeTest, FindAndSeekHonourBounds) {
  BTreeShape shape{4, 4};
  CowBTree tree;
  BTreeEdit edit{1, shape};
  for (int i = 0; i < 200; i += 2) tree.put(edit, fmt_key(i), "v");
  ASSERT_FALSE(tree.check_invariants(shape).has_value());
  EXPECT_TRUE(tree.find(fmt_key(10)).has_value());
  EXPECT_FALSE(tree.find(fmt_key(11)).has_value());
  struct Case {
    Bound lower;
    std::optional<std::string> first;
  };
  const std::vector<Case> cases = {
      {Unbounded{}, fmt_key(0)},
      {Included{fmt_key(10)}, fmt_key(10)},
      {Excluded{fmt_key(10)}, fmt_key(12)},
      {Included{fmt_key(11)}, fmt_key(12)},
      {Excluded{fmt_key(198)}, std::nullopt},
      {Included{fmt_key(199)}, std::nullopt},
      {Included{""}, fmt_key(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "case lower " << (bound_key(c.lower) ? *bound_key(c.lower) : "-"));
    auto cursor = tree.seek(c.lower);
    ASSERT_EQ(cursor.valid(), c.first.has_value());
    if (c.first) {
      EXPECT_EQ(cursor.key(), *c.first);
    }
  }
}

// Keys that agree in their first 8 bytes (or 15, and go on), are shorter than 8 bytes, hold zero
// bytes or bytes above 0x7F, so that searches and scans meet every way two keys can compare; every
// range between two probes (the keys and near misses around them) must give what an ordered map
// gives.
TEST(CowBTreeTest, SearchesAndRangesAgreeWithAnOrderedMap) {
  using namespace std::string_literals;
  const std::vector<std::string> stems = {
      ""s,
      "a"s,
      "a\0"s,
      "a\0\0"s,
      "ab"s,
      "\x80"s,
      "\xff\xff"s,
      "prefix01"s,
      "prefix01\0"s,
      "prefix01x"s,
      "prefix01xy"s,
      "prefix01\xff"s,
      "prefix02"s,
      "prefix0"s,
      "\0\0\0\0\0\0\0\0"s,
      "\0\0\0\0\0\0\0\0\0"s,
      "\0\0\0\0\0\0\0"s,
      "0123456789abcde"s,
      "0123456789abcdef"s,
  };
  for (const size_t leaf : {2, 4, 64}) {
    SCOPED_TRACE(testing::Message() << "leaf capacity " << leaf);
    BTreeShape shape{leaf, 3};
    CowBTree tree;
    Model model;
    for (const std::string& stem : stems) {
      for (const std::string& tail : {""s, "\x01"s, "zz"s, std::string(200, 'q')}) {
        if (stem.empty() && tail.empty()) continue;  // the empty key joins as a probe only
        tree.put(BTreeEdit{1, shape}, stem + tail, stem);
        model.emplace(stem + tail, stem);
      }
    }
    expect_matches(tree, model, shape);
    std::vector<std::string> probes;
    for (const auto& [key, value] : model) {
      probes.push_back(key);
      probes.push_back(key + '\0');
      probes.push_back(key.substr(0, key.size() / 2));
    }
    for (const std::string& probe : probes) {
      const std::optional<std::string_view> found = tree.find(probe);
      ASSERT_EQ(found.has_value(), model.count(probe) == 1) << probe;
    }
    // All probes at once (many groups of them, in key order and reversed) find what one by one
    // finds.
    std::vector<std::string_view> views(probes.begin(), probes.end());
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::optional<std::string_view>> together(views.size(), "stale");
      tree.find_many(views, together);
      for (size_t i = 0; i < views.size(); ++i) {
        ASSERT_EQ(together[i], tree.find(views[i])) << testing::PrintToString(views[i]);
      }
      std::reverse(views.begin(), views.end());
    }
    std::vector<std::optional<std::string_view>> in_empty(views.size(), "stale");
    CowBTree().find_many(views, in_empty);
    EXPECT_TRUE(std::all_of(in_empty.begin(), in_empty.end(), [](auto v) { return !v; }));
    std::vector<Bound> bounds = {Unbounded{}};
    for (const std::string& probe : probes) {
      bounds.emplace_back(Included{probe});
      bounds.emplace_back(Excluded{probe});
    }
    // A lower bound admits a tail of the ordered keys and an upper bound a head, so the keys
    // between two bounds are a run of them: each bound's end of that run is found once, not once
    // per pair of bounds.
    std::vector<std::string> keys;
    for (const auto& [key, value] : model) keys.push_back(key);
    std::vector<size_t> run_from;  // per bound, the first key it admits as a lower bound
    std::vector<size_t> run_to;    // per bound, one past the last key it admits as an upper bound
    for (const Bound& bound : bounds) {
      std::vector<bool> lower_admits;
      std::vector<bool> upper_admits;
      for (const std::string& key : keys) {
        lower_admits.push_back(admits_as_lower(bound, key));
        upper_admits.push_back(admits_as_upper(bound, key));
      }
      const auto first_lower = std::find(lower_admits.begin(), lower_admits.end(), true);
      const auto first_past_upper = std::find(upper_admits.begin(), upper_admits.end(), false);
      // The admitted keys form one run: none refused after its start, none let in after its end.
      ASSERT_EQ(std::find(first_lower, lower_admits.end(), false), lower_admits.end());
      ASSERT_EQ(std::find(first_past_upper, upper_admits.end(), true), upper_admits.end());
      run_from.push_back(static_cast<size_t>(first_lower - lower_admits.begin()));
      run_to.push_back(static_cast<size_t>(first_past_upper - upper_admits.begin()));
    }
    for (size_t lo = 0; lo < bounds.size(); ++lo) {
      const Bound& lower = bounds[lo];
      for (size_t hi = 0; hi < bounds.size(); ++hi) {
        const Bound& upper = bounds[hi];
        const size_t from = run_from[lo];
        const std::span<const std::string> expected =
            std::span<const std::string>(keys).subspan(from, std::max(run_to[hi], from) - from);
        const auto describe = [&](std::string_view way, auto cursor) {
          std::vector<std::string> got;
          for (; cursor.valid(); cursor.next()) got.emplace_back(cursor.key());
          const std::vector<std::string> want(expected.begin(), expected.end());
          return testing::Message()
                 << way << ", lower " << (bound_key(lower) ? *bound_key(lower) : "-")
                 << " upper " << (bound_key(upper) ? *bound_key(upper) : "-") << ": got "
                 << testing::PrintToString(got) << ", expected " << testing::PrintToString(want);
        };
        // Compared key by key as the cursor lends them; copied out only to report a mismatch.
        size_t i = 0;
        bool same = true;
        for (auto c = tree.seek(lower, upper); same && c.valid(); c.next(), ++i) {
          same = i < expected.size() && c.key() == expected[i];
        }
        ASSERT_TRUE(same && i == expected.size()) << describe("forward", tree.seek(lower, upper));
        // Backwards, the same keys last first.
        i = expected.size();
        for (auto c = tree.seek_reverse(lower, upper); same && c.valid(); c.next()) {
          same = i > 0 && c.key() == expected[--i];
        }
        ASSERT_TRUE(same && i == 0) << describe("reverse", tree.seek_reverse(lower, upper));
      }
    }
  }
}

// Leaves of dense encoded ids share their first 8 bytes, and searches place their keys after
// that shared prefix. Keys that lack the prefix (below it, above it, a proper prefix of it) join
// one at a time, each shortening the prefix of the leaf it lands in; every key must stay found
// and the probes around it placed as an ordered map places them.
TEST(CowBTreeTest, KeysOutsideALeafsSharedPrefixJoinAndAreFound) {
  using namespace std::string_literals;
  auto id_key = [](uint64_t id) {
    std::string key = "\x02"s;
    for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<char>(id >> shift));
    return key;
  };
  const std::vector<std::string> outsiders = {
      ""s,
      "\x02"s,
      "\x02\0\0\0"s,
      "\x02\0\0\0\0\0\0\0"s,
      "\x01\xff\xff"s,
      "\x03"s,
      "\x02\0\0\0\0\0\0\x01"s,
      "\x02\0\0\0\0\0\0\0\0"s,
      "\x02\x01"s,
  };
  for (const size_t leaf : {4, 64}) {
    SCOPED_TRACE(testing::Message() << "leaf capacity " << leaf);
    const BTreeShape shape{leaf, 4};
    CowBTree tree;
    Model model;
    for (uint64_t id = 1; id <= 200; ++id) {
      tree.put(BTreeEdit{1, shape}, id_key(id), "row");
      model.emplace(id_key(id), "row");
    }
    for (const std::string& key : outsiders) {
      SCOPED_TRACE(testing::PrintToString(key));
      tree.put(BTreeEdit{2, shape}, key, "outsider");
      model.emplace(key, "outsider");
      expect_matches(tree, model, shape);
      for (const auto& [stored, value] : model) {
        for (const std::string& probe :
             {stored, stored + '\0', stored.substr(0, stored.size() / 2)}) {
          const std::optional<std::string_view> found = tree.find(probe);
          ASSERT_EQ(found.has_value(), model.count(probe) == 1) << testing::PrintToString(probe);
          std::optional<std::string> next;
          if (auto c = tree.seek(Included{probe}); c.valid()) next = std::string(c.key());
          const auto want = model.lower_bound(probe);
          ASSERT_EQ(next, want == model.end() ? std::nullopt : std::optional(want->first))
              << testing::PrintToString(probe);
        }
      }
    }
  }
}

// A tree of the smallest nodes grows deeper than a cursor's path holds inline; cursors over it
// still walk every range.
TEST(CowBTreeTest, CursorsWalkADeepTree) {
  BTreeShape shape{2, 3};
  CowBTree tree;
  Model model;
  Rng rng(7);
  for (int i = 0; i < 6000; ++i) {
    const std::string key = fmt_key(static_cast<int>(rng.below(20000)));
    tree.put(BTreeEdit{1, shape}, key, key);
    model[key] = key;
  }
  ASSERT_GE(tree.height(), 10u);
  expect_matches(tree, model, shape);
  for (int i = 0; i < 200; ++i) {
    const std::string lo = fmt_key(static_cast<int>(rng.below(20000)));
    const std::string hi = fmt_key(static_cast<int>(rng.below(20000)));
    std::vector<std::string> expected;
    for (auto it = model.lower_bound(lo); it != model.end() && it->first < hi; ++it) {
      expected.push_back(it->first);
    }
    std::vector<std::string> got;
    for (auto c = tree.seek(Included{lo}, Excluded{hi}); c.valid(); c.next()) {
      got.emplace_back(c.key());
    }
    ASSERT_EQ(got, expected) << lo << " to " << hi;
    std::vector<std::string> back;
    for (auto c = tree.seek_reverse(Included{lo}, Excluded{hi}); c.valid(); c.next()) {
      back.emplace_back(c.key());
    }
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back, expected) << "reverse " << lo << " to " << hi;
  }
}

TEST(CowBTreeTest, AscendingInsertsFillNodes) {
  BTreeShape shape{};
  CowBTree tree;
  BTreeEdit edit{1, shape};
  // Exactly as many keys as one root over full leaves holds; half-full leaves would need more
  // children than a root may have, and a third level.
  int keys = static_cast<int>(shape.max_leaf_entries * shape.max_inner_children);
  for (int i = 0; i < keys; ++i) tree.put(edit, fmt_key(i), "");
  ASSERT_FALSE(tree.check_invariants(shape).has_value());
  EXPECT_EQ(tree.height(), 2u);
}

TEST(CowBTreeTest, AnEditCopiesOnlyItsPath) {
  BTreeShape shape{4, 4};
  CowBTree tree;
  for (int i = 0; i < 100; ++i) tree.put(BTreeEdit{1, shape}, fmt_key(i), "old");
  CowBTree before = tree;
  tree.put(BTreeEdit{2, shape}, fmt_key(50), "new");
  tree.erase(BTreeEdit{2, shape}, fmt_key(7));
  EXPECT_EQ(*before.find(fmt_key(50)), "old");
  EXPECT_TRUE(before.find(fmt_key(7)).has_value());
  EXPECT_EQ(*tree.find(fmt_key(50)), "new");
  EXPECT_FALSE(tree.find(fmt_key(7)).has_value());
  EXPECT_EQ(before.size(), 100u);
  EXPECT_EQ(tree.size(), 99u);
  // Erasing an absent key changes nothing, also not the shared nodes.
  CowBTree same = tree;
  EXPECT_FALSE(tree.erase(BTreeEdit{3, shape}, "absent"));
  EXPECT_EQ(contents(same), contents(tree));
}

TEST(CowBTreeTest, CursorKeepsItsVersionAlive) {
  BTreeShape shape{4, 4};
  CowBTree::Cursor cursor;
  {
    CowBTree tree;
    for (int i = 0; i < 50; ++i) tree.put(BTreeEdit{1, shape}, fmt_key(i), std::string(200, 'x'));
    cursor = tree.seek(Included{fmt_key(48)});
  }
  ASSERT_TRUE(cursor.valid());
  EXPECT_EQ(cursor.key(), fmt_key(48));
  EXPECT_EQ(cursor.value(), std::string(200, 'x'));
  cursor.next();
  cursor.next();
  EXPECT_FALSE(cursor.valid());
}

TEST(CowBTreeTest, ValuesChangeSizeInPlaceAndOutOfLine) {
  BTreeShape shape{8, 4};
  CowBTree tree;
  BTreeEdit edit{1, shape};
  const std::vector<std::string> values = {
      "", "short", std::string(500, 'L'), "s", std::string(127, 'm'), std::string(1000, 'z'), ""};
  for (int round = 0; round < 3; ++round) {
    for (const std::string& v : values) {
      for (int i = 0; i < 20; ++i) tree.put(edit, fmt_key(i), v + std::to_string(i));
      for (int i = 0; i < 20; ++i) EXPECT_EQ(*tree.find(fmt_key(i)), v + std::to_string(i));
    }
  }
  ASSERT_FALSE(tree.check_invariants(shape).has_value());
  // A long key is kept out of line with its value.
  std::string long_key(300, 'k');
  tree.put(edit, long_key, "v");
  EXPECT_EQ(*tree.find(long_key), "v");
  ASSERT_FALSE(tree.check_invariants(shape).has_value());
}

// Pairs kept out of line beside inline ones, under keys that share long prefixes, are found alike
// one by one and in batches, and absent keys next to them are not: a probe whose head ties with
// an out-of-line key's is decided by that key's bytes.
TEST(CowBTreeTest, OutOfLinePairsAreFoundOneByOneAndInBatches) {
  using namespace std::string_literals;
  const std::string stems[] = {"a"s, "row\x80\0\0\0\0\0\0"s, "row\x80\0\0\0\0\0\x01"s,
                               "row\x80\0\0\0\0\0\x01\0"s, "row\x80\0\0\0\0\x01\0"s,
                               std::string(20, 'k'), std::string(300, 'K')};
  for (const size_t leaf : {2, 5, 64}) {
    SCOPED_TRACE(testing::Message() << "leaf capacity " << leaf);
    const BTreeShape shape{leaf, 3};
    CowBTree tree;
    Model model;
    int n = 0;
    for (const std::string& stem : stems) {
      for (const std::string& tail : {""s, "\x01"s, "\x01\x02"s, std::string(9, '\xff')}) {
        // Every other pair too long to keep inline.
        const std::string value = std::to_string(n) + std::string(n % 2 == 0 ? 400 : 3, 'v');
        ++n;
        tree.put(BTreeEdit{1, shape}, stem + tail, value);
        model[stem + tail] = value;
      }
    }
    expect_matches(tree, model, shape);
    std::vector<std::string> probes;
    for (const auto& [key, value] : model) {
      probes.push_back(key);
      probes.push_back(key + '\0');
      probes.push_back(key.substr(0, key.size() - 1));
    }
    std::vector<std::string_view> views(probes.begin(), probes.end());
    std::vector<std::optional<std::string_view>> together(views.size(), "stale");
    tree.find_many(views, together);
    for (size_t i = 0; i < views.size(); ++i) {
      const auto want = model.find(probes[i]);
      const std::optional<std::string_view> one = tree.find(views[i]);
      ASSERT_EQ(one.has_value(), want != model.end()) << testing::PrintToString(probes[i]);
      if (one) {
        EXPECT_EQ(*one, want->second);
      }
      ASSERT_EQ(together[i], one) << testing::PrintToString(probes[i]);
    }
  }
}

// One batch of distinct writes in key order: mostly puts, a `del_percent` share of deletions
// (of present and absent keys alike).
std::vector<std::pair<std::string, std::optional<std::string>>> make_batch(Rng& rng, size_t n,
                                                                           size_t space,
                                                                           size_t del_percent) {
  std::map<std::string, std::optional<std::string>> writes;
  for (size_t i = 0; i < n; ++i) {
    std::string key = make_key(rng, space);
    if (rng.below(100) < del_percent) {
      writes[key] = std::nullopt;
    } else {
      writes[key] = make_value(rng);
    }
  }
  return {writes.begin(), writes.end()};
}

TEST(CowBTreeTest, BatchApplyMatchesAModelAndOldVersionsStayIntact) {
  const size_t kBatchSizes[] = {1, 2, 7, 60, 300, 2000};
  for (const ShapeCase& sc : kShapes) {
    SCOPED_TRACE(sc.name);
    Rng rng(7);
    CowBTree tree;
    Model model;
    std::vector<std::pair<CowBTree, Model>> versions;
    uint64_t epoch = 0;
    for (int commit = 0; commit < 120; ++commit) {
      SCOPED_TRACE(commit);
      // Grow, churn, then mostly delete.
      const size_t del_percent = commit < 50 ? 10 : commit < 90 ? 45 : 90;
      const size_t n = kBatchSizes[rng.below(std::size(kBatchSizes))];
      auto batch = make_batch(rng, n, 3000, del_percent);
      std::vector<BTreeWrite> writes;
      for (const auto& [key, value] : batch) {
        writes.push_back(
            BTreeWrite{key, value ? std::optional<std::string_view>(*value) : std::nullopt});
        if (value) {
          model[key] = *value;
        } else {
          model.erase(key);
        }
      }
      if (commit % 4 == 0) {
        versions.emplace_back(tree, Model());
        for (const auto& [k, v] : contents(tree)) versions.back().second[k] = v;
      }
      BTreeEdit edit{++epoch, sc.shape};
      // Single edits before the batch in the same commit: the batch then meets nodes that this
      // commit already owns.
      if (commit % 3 == 0) {
        std::string key = make_key(rng, 3000);
        if (std::none_of(batch.begin(), batch.end(),
                         [&](const auto& w) { return w.first == key; })) {
          tree.put(edit, key, "single");
          model[key] = "single";
        }
      }
      tree.apply(edit, writes);
      ASSERT_NO_FATAL_FAILURE(expect_matches(tree, model, sc.shape));
    }
    for (const auto& [old_tree, old_model] : versions) {
      ASSERT_NO_FATAL_FAILURE(expect_matches(old_tree, old_model, sc.shape));
    }
  }
}

TEST(CowBTreeTest, BatchApplyLoadsAndEmptiesATree) {
  const size_t kSizes[] = {0, 1, 63, 64, 65, 2048, 2049, 100000};
  for (const size_t n : kSizes) {
    for (const BTreeShape shape : {BTreeShape{}, BTreeShape{2, 3}}) {
      SCOPED_TRACE(
          fmt::format("{} keys into {}/{}", n, shape.max_leaf_entries, shape.max_inner_children));
      if (n > 5000 && shape.max_leaf_entries < 8) continue;
      std::vector<std::string> keys;
      for (size_t i = 0; i < n; ++i) keys.push_back(fmt_key(static_cast<int>(i)));
      std::vector<BTreeWrite> puts;
      std::vector<BTreeWrite> dels;
      for (const std::string& key : keys) {
        puts.push_back(BTreeWrite{key, std::string_view(key)});
        dels.push_back(BTreeWrite{key, std::nullopt});
      }
      CowBTree tree;
      tree.apply(BTreeEdit{1, shape}, puts);
      Model model;
      for (const std::string& key : keys) model[key] = key;
      ASSERT_NO_FATAL_FAILURE(expect_matches(tree, model, shape));
      if (shape.max_leaf_entries == BTreeShape{}.max_leaf_entries && n == 2048) {
        EXPECT_EQ(tree.height(), 2u);  // an ascending load leaves nodes full
      }
      CowBTree loaded = tree;
      tree.apply(BTreeEdit{2, shape}, dels);
      ASSERT_NO_FATAL_FAILURE(expect_matches(tree, Model(), shape));
      EXPECT_EQ(tree.height(), 0u);
      ASSERT_NO_FATAL_FAILURE(expect_matches(loaded, model, shape));
    }
  }
}

TEST(CowBTreeTest, BatchOfAbsentDeletionsChangesNothing) {
  BTreeShape shape{4, 4};
  CowBTree tree;
  for (int i = 0; i < 100; i += 2) tree.put(BTreeEdit{1, shape}, fmt_key(i), "v");
  CowBTree before = tree;
  std::vector<std::string> keys;
  for (int i = 1; i < 100; i += 2) keys.push_back(fmt_key(i));
  std::vector<BTreeWrite> dels;
  for (const std::string& key : keys) dels.push_back(BTreeWrite{key, std::nullopt});
  tree.apply(BTreeEdit{2, shape}, dels);
  EXPECT_EQ(tree.size(), 50u);
  EXPECT_EQ(contents(tree), contents(before));
  ASSERT_FALSE(tree.check_invariants(shape).has_value());
}

}  // namespace
}  // namespace vuqra
