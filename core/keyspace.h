// The keyspace: every tree the system owns and every key and key prefix it writes in "meta",
// named once. The bytes are stored and must never change. Thread-safety: constants only.
//
// Fixed-name trees take names no table may take (core/reserved.h reserves them). Per-table trees
// are "{table}{infix}{column}"; an infix is "__", a lowercase tag, then "_". Names hold no "__", so
// a per-table tree is never a table or a fixed-name tree, and the first "__" followed by a letter
// ends the table name, after which the tag tells the kinds apart. Keys in "meta" are a fixed key
// or a prefix then a table name (then ":" and a column name where one follows); no entry of
// kMetaKeysAndPrefixes begins another and ':' never occurs in a name, so no two subsystems ever
// write the same key.
#pragma once

#include <array>
#include <string_view>

namespace vuqra {

// The property graph's trees: one entry per node, per edge, per adjacency end and per index entry.
// Writes need names that live as long as the process: these literals do.
inline constexpr std::string_view kNodesTree = "nodes";
inline constexpr std::string_view kEdgesTree = "edges";
inline constexpr std::string_view kAdjOutTree = "adj_out";
inline constexpr std::string_view kAdjInTree = "adj_in";
inline constexpr std::string_view kNodeLabelsTree = "node_labels";
inline constexpr std::string_view kNodePropsTree = "node_props";
// Shared by the relational catalog, the search indexes and the graph: each keeps to its own keys.
inline constexpr std::string_view kMetaTree = "meta";

// Every fixed-name tree.
inline constexpr std::array<std::string_view, 7> kSystemTrees = {
    kNodesTree, kEdgesTree, kAdjOutTree, kAdjInTree, kMetaTree, kNodeLabelsTree, kNodePropsTree};

// Per-table trees, "{table}{infix}{column}".
inline constexpr std::string_view kSecondaryIndexTreeInfix = "__idx_";
inline constexpr std::string_view kFulltextPostingsTreeInfix = "__fts_";
inline constexpr std::string_view kFulltextDocsTreeInfix = "__ftsdoc_";
inline constexpr std::string_view kAnnNodesTreeInfix = "__ann_";
inline constexpr std::string_view kAnnLinksTreeInfix = "__annlnk_";
inline constexpr std::string_view kAnnPksTreeInfix = "__annpk_";

inline constexpr std::array<std::string_view, 6> kTableTreeInfixes = {
    kSecondaryIndexTreeInfix, kFulltextPostingsTreeInfix, kFulltextDocsTreeInfix,
    kAnnNodesTreeInfix,       kAnnLinksTreeInfix,         kAnnPksTreeInfix};

// Key prefixes in "meta", each followed by a table name (relational) or a "node_props" prefix
// (graph).
inline constexpr std::string_view kCatalogKeyPrefix = "relschema:";      // + table
inline constexpr std::string_view kRowCounterKeyPrefix = "relnext:";     // + table
inline constexpr std::string_view kFulltextRegistryPrefix = "relfts:";   // + table
inline constexpr std::string_view kFulltextStatsPrefix = "relftsstat:";  // + table ":" column
inline constexpr std::string_view kAnnRegistryPrefix = "relann:";        // + table
inline constexpr std::string_view kAnnMetaPrefix = "relannmeta:";        // + table ":" column
inline constexpr std::string_view kPropIndexRegistryPrefix = "graph:prop_index:";
// Between the table and the column in the per-column keys.
inline constexpr std::string_view kMetaKeyColumnSeparator = ":";

// Whole keys in "meta".
inline constexpr std::string_view kNextNodeIdKey = "next_node_id";
inline constexpr std::string_view kNextEdgeIdKey = "next_edge_id";
inline constexpr std::string_view kLabelIndexMarkerKey = "graph:label_index";

// Every key and key prefix in "meta", so that a new one is checked against the others.
inline constexpr std::array<std::string_view, 10> kMetaKeysAndPrefixes = {
    kCatalogKeyPrefix,  kRowCounterKeyPrefix, kFulltextRegistryPrefix,  kFulltextStatsPrefix,
    kAnnRegistryPrefix, kAnnMetaPrefix,       kPropIndexRegistryPrefix, kNextNodeIdKey,
    kNextEdgeIdKey,     kLabelIndexMarkerKey};

}  // namespace vuqra
