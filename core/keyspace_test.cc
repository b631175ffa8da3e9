#include "core/keyspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/reserved.h"

namespace vuqra {
namespace {

bool is_lower_tag(std::string_view tag) {
  return !tag.empty() &&
         std::all_of(tag.begin(), tag.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The stored bytes: a change here is a change of the file format.
TEST(KeyspaceTest, StoredNamesKeepTheirBytes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {kNodesTree, "nodes"},
      {kEdgesTree, "edges"},
      {kAdjOutTree, "adj_out"},
      {kAdjInTree, "adj_in"},
      {kNodeLabelsTree, "node_labels"},
      {kNodePropsTree, "node_props"},
      {kMetaTree, "meta"},
      {kSecondaryIndexTreeInfix, "__idx_"},
      {kFulltextPostingsTreeInfix, "__fts_"},
      {kFulltextDocsTreeInfix, "__ftsdoc_"},
      {kAnnNodesTreeInfix, "__ann_"},
      {kAnnLinksTreeInfix, "__annlnk_"},
      {kAnnPksTreeInfix, "__annpk_"},
      {kCatalogKeyPrefix, "relschema:"},
      {kRowCounterKeyPrefix, "relnext:"},
      {kFulltextRegistryPrefix, "relfts:"},
      {kFulltextStatsPrefix, "relftsstat:"},
      {kAnnRegistryPrefix, "relann:"},
      {kAnnMetaPrefix, "relannmeta:"},
      {kPropIndexRegistryPrefix, "graph:prop_index:"},
      {kMetaKeyColumnSeparator, ":"},
      {kNextNodeIdKey, "next_node_id"},
      {kNextEdgeIdKey, "next_edge_id"},
      {kLabelIndexMarkerKey, "graph:label_index"},
  };
  for (const auto& [name, bytes] : cases) EXPECT_EQ(name, bytes);
}

// A key under one prefix must never read as a key under another (or as a fixed key). Pairs like
// "relfts:"/"relftsstat:" share letters but not a prefix: the ':' keeps them apart.
TEST(KeyspaceTest, NoMetaKeyOrPrefixBeginsAnother) {
  for (std::string_view a : kMetaKeysAndPrefixes) {
    for (std::string_view b : kMetaKeysAndPrefixes) {
      if (a.data() == b.data()) continue;
      SCOPED_TRACE(std::string(a) + " / " + std::string(b));
      EXPECT_FALSE(b.starts_with(a));
    }
  }
}

// "__", a tag, "_": the table name ends before the first "__" and a letter (names hold no "__"),
// and the tags, free of '_', tell the kinds apart, so no two per-table trees share a name.
TEST(KeyspaceTest, TableTreeInfixesAreDistinctTagsAfterDoubleUnderscore) {
  for (std::string_view infix : kTableTreeInfixes) {
    SCOPED_TRACE(infix);
    ASSERT_TRUE(infix.starts_with("__"));
    ASSERT_TRUE(infix.ends_with("_"));
    EXPECT_TRUE(is_lower_tag(infix.substr(2, infix.size() - 3)));
    for (std::string_view other : kTableTreeInfixes) {
      if (infix.data() == other.data()) continue;
      EXPECT_FALSE(other.starts_with(infix)) << other;
    }
  }
}

// A table named like a fixed-name tree would share its pairs: every one must be reserved, and
// none may look like a per-table tree.
TEST(KeyspaceTest, ReservedNamesCoverEveryFixedNameTree) {
  for (std::string_view tree : kSystemTrees) {
    SCOPED_TRACE(tree);
    EXPECT_TRUE(is_reserved(tree));
    EXPECT_EQ(tree.find("__"), std::string_view::npos);
  }
  for (std::string_view name : kReservedTableNames) {
    EXPECT_NE(std::find(kSystemTrees.begin(), kSystemTrees.end(), name), kSystemTrees.end())
        << name << " is reserved but names no system tree";
  }
}

}  // namespace
}  // namespace vuqra
