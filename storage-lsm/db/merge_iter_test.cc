/*
 * Drives MergeIter through next() with scripted and map-backed sources, and compares what comes
 * out with hand-written lists or a simple map model. The scripted sources are stricter than real
 * ones need to be, so a merge that advances a source too early yields damaged text instead of
 * passing by luck. One helper empties each merge, records errors as ordinary items and then calls
 * on past the end. The last tests pin the store key layout, because a scan of one tree depends on
 * it to leave out trees with similar names.
 */
#include "storage-lsm/db/merge_iter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "storage-lsm/db/pending_source.h"
#include "storage-lsm/db/store_key.h"

namespace vuqra::merge_iter_test {
namespace {

// One scripted item: an entry (no value: a tombstone) or, with `error` set, an error.
struct Scripted {
  std::string key;
  std::optional<std::string> value;
  std::string error = {};
};

// A source that lends strictly: the views of an entry point into buffers that the next call
// scribbles over, so a merge that reads a view after advancing its source sees the damage.
class StrictSource final : public MergeSource {
 public:
  StrictSource(std::vector<Scripted> items, std::vector<std::string>* log, std::string name)
      : items_(std::move(items)), log_(log), name_(std::move(name)) {}

  std::optional<Result<LsmEntryView>> next() override {
    // The length is unchanged, so nothing is reallocated here: a stale view of "ab" reads "##"
    // until the next entry is written over it.
    key_.assign(key_.size(), '#');
    value_.assign(value_.size(), '#');
    // A source must not be read again once it has failed, so polling it fails the test even if the
    // merged output is right.
    if (asked_after_error_) ADD_FAILURE() << name_ << " asked again after its error";
    if (at_ == items_.size()) return std::nullopt;
    const Scripted& s = items_[at_++];
    // A read that finds the end is not logged; sources sharing one log show the order of their
    // reads across the whole merge.
    if (log_ != nullptr)
      log_->push_back(fmt::format("{}:{}", name_, s.error.empty() ? s.key : s.error));
    if (!s.error.empty()) {
      asked_after_error_ = true;
      return Result<LsmEntryView>(VuqError::corruption(s.error));
    }
    key_ = s.key;
    if (s.value) value_ = *s.value;
    return Result<LsmEntryView>(LsmEntryView{
        .key = key_, .value = s.value ? std::optional<std::string_view>(value_) : std::nullopt});
  }

 private:
  std::vector<Scripted> items_;
  std::vector<std::string>* log_;
  std::string name_;
  size_t at_ = 0;
  bool asked_after_error_ = false;
  std::string key_;
  std::string value_;
};

using Items = std::vector<std::pair<std::string, std::string>>;  // key "!" marks an error

Items drain(MergeIter merge, size_t extra_calls = 2) {
  Items out;
  while (auto item = merge.next()) {
    if (!item->ok()) {
      out.emplace_back("!", item->error().message());
      // Reading goes on after an error, so an entry given after it would show up in the list and
      // fail the comparison.
      continue;
    }
    out.emplace_back(std::string((*item)->key), std::string((*item)->value));
  }
  // The end has to be lasting, after an error as well as after the last entry.
  for (size_t i = 0; i < extra_calls; ++i) {
    if (merge.next().has_value()) out.emplace_back("?", "after the end");
  }
  return out;
}

std::vector<std::unique_ptr<MergeSource>> strict(std::vector<std::vector<Scripted>> scripts,
                                                 std::vector<std::string>* log = nullptr) {
  std::vector<std::unique_ptr<MergeSource>> out;
  for (size_t i = 0; i < scripts.size(); ++i) {
    out.push_back(std::make_unique<StrictSource>(std::move(scripts[i]), log, std::to_string(i)));
  }
  return out;
}

TEST(MergeIterTest, RandomSourcesAgreeWithANewestFirstModel) {
  std::mt19937_64 rng(14);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const size_t n_sources = rng() % 5;
    std::vector<std::map<std::string, std::optional<std::string>>> sources(n_sources);
    std::map<std::string, std::optional<std::string>> model;  // newest version of every key
    for (size_t s = n_sources; s-- > 0;) {                    // oldest first
      for (size_t i = rng() % 30; i > 0; --i) {
        std::string key(1 + rng() % 2, '\0');
        // Three possible bytes give 3 + 9 = 12 distinct keys, so up to 29 writes per source
        // collide often. 0x00 and 0xFF check that keys may hold a zero byte and compare as
        // unsigned bytes.
        for (char& c : key) c = static_cast<char>("a\x00\xff"[rng() % 3]);
        std::optional<std::string> value;
        if (rng() % 3 != 0) value = fmt::format("v{}-{}", s, rng() % 100);
        sources[s][key] = value;
      }
      // Each pass handles a newer source than the one before, so overwriting leaves the newest
      // version, tombstones included.
      for (const auto& [k, v] : sources[s]) model[k] = v;
    }
    std::vector<std::vector<Scripted>> scripts;
    for (const auto& source : sources) {
      scripts.emplace_back();
      for (const auto& [k, v] : source) scripts.back().push_back({k, v});
    }
    Items expected;
    for (const auto& [k, v] : model) {
      // A key whose newest version is a tombstone is absent from the result, even when an older
      // source holds a value.
      if (v) expected.emplace_back(k, *v);
    }
    EXPECT_EQ(drain(MergeIter(strict(std::move(scripts)))), expected);
  }
}

TEST(MergeIterTest, ShadowingAndTombstones) {
  // Source 0 is the newest.
  auto merge = MergeIter(strict({
      {{"a", "new"}, {"c", std::nullopt}},
      {{"a", "old"}, {"b", "only"}, {"c", "hidden"}, {"d", std::nullopt}},
      {{"d", "older"}, {"e", ""}},
  }));
  // The tombstone for "c" hides the older value, and the one for "d" does so from the middle
  // source. "e" stays because an empty value is still a value.
  EXPECT_EQ(drain(std::move(merge)), (Items{{"a", "new"}, {"b", "only"}, {"e", ""}}));
  EXPECT_EQ(drain(MergeIter({})), Items{});
}

TEST(MergeIterTest, AnErrorArrivesOneCallLateAndEndsTheMerge) {
  struct Case {
    std::string name;
    std::vector<std::vector<Scripted>> scripts;
    Items expected;
  };
  // An error clears the heap, so entries already read from other sources are lost: in the first
  // case "c" is read at construction but never comes out. Behind a tombstone there is no entry to
  // return first, so the same call that drops "t" goes on to advance both sources and reports
  // "boom".
  const std::vector<Case> cases{
      {"after its own entry",
       {{{"a", "1"}, {"b", "2"}, {"", std::nullopt, "boom"}}, {{"c", "3"}}},
       {{"a", "1"}, {"b", "2"}, {"!", "boom"}}},
      {"met while another source's entry is assembled",
       {{{"x", "1"}, {"", std::nullopt, "boom"}}, {{"a", "2"}, {"y", "3"}}},
       {{"a", "2"}, {"x", "1"}, {"!", "boom"}}},
      {"behind a tombstone",
       {{{"t", std::nullopt}, {"", std::nullopt, "boom"}}, {{"t", "1"}, {"z", "2"}}},
       {{"!", "boom"}}},
      {"at the first read",
       {{{"", std::nullopt, "first"}}, {{"a", "1"}}, {{"", std::nullopt, "second"}}},
       {{"!", "first"}}},
      {"of an older duplicate",
       {{{"k", "new"}, {"m", "1"}}, {{"k", "old"}, {"", std::nullopt, "boom"}}},
       {{"k", "new"}, {"!", "boom"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drain(MergeIter(strict(c.scripts))), c.expected);
  }
}

TEST(MergeIterTest, TheWinnerIsReadBeforeTheDuplicatesAsItsSourceIsAdvancedFirst) {
  // Both sources fail on their second read; the newest source's error is the one seen first.
  std::vector<std::string> log;
  auto merge = MergeIter(strict(
      {{{"k", "new"}, {"", std::nullopt, "newest"}}, {{"k", "old"}, {"", std::nullopt, "older"}}},
      &log));
  EXPECT_EQ(drain(std::move(merge)), (Items{{"k", "new"}, {"!", "newest"}}));
  // Both sources holding "k" are advanced at the start of the second call, winner first. The
  // failure of source 0 does not stop the read of source 1, but only the first error is kept.
  EXPECT_EQ(log, (std::vector<std::string>{"0:k", "1:k", "0:newest", "1:older"}));
}

TEST(MergeIterTest, TreesWhoseNamesArePrefixesOfEachOtherNeverMix) {
  // Without the leading length byte, tree "ab" with key "c" and tree "abc" with an empty key would
  // both encode as "abc".
  PendingMap newer{{encode_key("ab", "c"), "ab/c"},
                   {encode_key("abc", ""), "abc/"},
                   {encode_key("ab", "cz"), std::nullopt}};
  PendingMap older{{encode_key("ab", "cz"), "ab/cz"},
                   {encode_key("abc", "x"), "abc/x"},
                   {encode_key("a", "bc"), "a/bc"},
                   {encode_key("ab", std::string("\xff\xff", 2)), "ab/ff"}};
  auto scan = [&](std::string_view tree, const Bound& lo, const Bound& hi) {
    const auto [lower, upper] = tree_bounds(tree, lo, hi);
    std::vector<std::unique_ptr<MergeSource>> sources;
    sources.push_back(std::make_unique<MapSource>(newer, lower, upper));
    sources.push_back(std::make_unique<MapSource>(older, lower, upper));
    Items out = drain(MergeIter(std::move(sources)));
    // Drops the length byte and the tree name in front of the user key.
    for (auto& [k, v] : out) k = k.substr(1 + tree.size());  // user keys
    return out;
  };
  EXPECT_EQ(scan("ab", Unbounded{}, Unbounded{}),
            (Items{{"c", "ab/c"}, {std::string("\xff\xff", 2), "ab/ff"}}));
  EXPECT_EQ(scan("abc", Unbounded{}, Unbounded{}), (Items{{"", "abc/"}, {"x", "abc/x"}}));
  EXPECT_EQ(scan("a", Unbounded{}, Unbounded{}), (Items{{"bc", "a/bc"}}));
  // "cz" lies inside these bounds too, but the tombstone in the newer map hides the older value.
  EXPECT_EQ(scan("ab", Excluded{"c"}, Unbounded{}), (Items{{std::string("\xff\xff", 2), "ab/ff"}}));
  EXPECT_EQ(scan("abc", Included{"x"}, Included{"x"}), (Items{{"x", "abc/x"}}));
  EXPECT_EQ(scan("abc", Included{"x"}, Excluded{"x"}), Items{});
  EXPECT_EQ(scan("nope", Unbounded{}, Unbounded{}), Items{});
}

TEST(StoreKeyTest, LayoutAndLongNames) {
  // The literal is split because a hex escape takes every hex digit that follows: "\x02ab" would
  // be read as one escape.
  EXPECT_EQ(encode_key("ab", "k"), std::string("\x02"
                                               "abk"));
  EXPECT_EQ(table_prefix(""), std::string(1, '\0'));
  // The name's length is stored in one byte, so 255 is the longest that fits and one more byte
  // must be refused.
  const std::string longest(kMaxTreeNameBytes, 't');
  EXPECT_TRUE(check_tree_name(longest).ok());
  EXPECT_EQ(static_cast<uint8_t>(encode_key(longest, "k")[0]), 255);
  EXPECT_EQ(check_tree_name(longest + "t").error(),
            VuqError::encoding("tree name of 256 bytes is longer than 255 bytes"));
  // The successor of a prefix ending in 0xFF bytes: the last byte that is not 0xFF goes up.
  const std::string ff_tree("\xff", 1);
  // The prefix is the bytes 01 FF. FF cannot go up, so it is dropped and 01 becomes 02.
  EXPECT_EQ(tree_bounds(ff_tree, Unbounded{}, Unbounded{}).second,
            Bound(Excluded{std::string("\x02", 1)}));
}

}  // namespace
}  // namespace vuqra::merge_iter_test
