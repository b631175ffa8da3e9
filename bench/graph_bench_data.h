// The graphs the graph benchmarks load, built once per process: a seeded power-law graph (100k
// nodes, 1M typed edges) and the WordNet pointer graph read from the wordnet-base data files.
// Node ids are 1-based in input order; an edge's ends name them. Thread-safety: the first call
// of each loader builds its graph (a function-local static); later calls share it read-only.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/ops.h"

namespace vuqra::graph::bench {

constexpr uint64_t kNodes = 100'000;
constexpr uint64_t kEdges = 1'000'000;
constexpr uint32_t kSeed = 17;
// Endpoints are drawn as floor(n * u^kSkew): a few low ids collect most edges (power law).
constexpr double kSkew = 2.5;
inline const char* const kLabels[] = {"Noun", "Verb", "Adj"};
inline const char* const kTypes[] = {"hypernym", "hyponym", "antonym", "similar"};
constexpr int64_t kRanks = 1000;

// Every node carries "name" (Str) and "rank" (Int), every edge "w" (Int), in both graphs.
struct Graph {
  std::vector<NodeInput> nodes;
  std::vector<EdgeInput> edges;
};

inline const Graph& power_law() {
  static const Graph g = [] {
    Graph out;
    std::mt19937_64 rng(kSeed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    out.nodes.reserve(kNodes);
    for (uint64_t i = 0; i < kNodes; ++i) {
      out.nodes.push_back({kLabels[i % 3],
                           {{"name", PropValue(fmt::format("n{}", i))},
                            {"rank", PropValue(static_cast<int64_t>(i) % kRanks)}}});
    }
    const auto endpoint = [&] {
      return NodeId{1 + static_cast<uint64_t>(kNodes * std::pow(unit(rng), kSkew)) % kNodes};
    };
    out.edges.reserve(kEdges);
    for (uint64_t i = 0; i < kEdges; ++i) {
      const NodeId from{1 + rng() % kNodes};
      out.edges.push_back({from, kTypes[i % 4], endpoint(), {{"w", PropValue(int64_t(i % 7))}}});
    }
    return out;
  }();
  return g;
}

inline const char* const kWordnetDir = "/usr/share/wordnet";
// Data file suffix and the part-of-speech letter its synsets are keyed by (satellites share the
// adjective file's offsets).
inline const std::array<std::pair<const char*, char>, 4> kWordnetFiles = {
    {{"noun", 'n'}, {"verb", 'v'}, {"adj", 'a'}, {"adv", 'r'}}};

inline std::string wordnet_path(const char* suffix) {
  return fmt::format("{}/data.{}", kWordnetDir, suffix);
}

inline bool wordnet_present() {
  for (const auto& [suffix, pos] : kWordnetFiles) {
    if (!std::filesystem::exists(wordnet_path(suffix))) return false;
  }
  return true;
}

// A synset is keyed by its file's part of speech and its byte offset in that file.
inline uint64_t synset_key(char pos, uint64_t offset) {
  return (static_cast<uint64_t>(pos == 's' ? 'a' : pos) << 32) | offset;
}

inline const char* synset_label(char ss_type) {
  switch (ss_type) {
    case 'n':
      return "Noun";
    case 'v':
      return "Verb";
    case 'a':
      return "Adj";
    case 's':
      return "AdjSat";
    case 'r':
      return "Adv";
    default:
      throw std::runtime_error(fmt::format("wordnet: unknown synset type {}", ss_type));
  }
}

// Nodes: synsets (name = first word, rank = lexicographer file number). Edges: pointers typed by
// their symbol (w = the source/target word numbers). Node ids follow file and line order.
inline const Graph& wordnet() {
  static const Graph g = [] {
    struct Pointer {
      uint64_t from;
      std::string symbol;
      uint64_t to_key;
      int64_t source_target;
    };
    Graph out;
    std::unordered_map<uint64_t, uint64_t> ids;
    std::vector<Pointer> pointers;
    for (const auto& [suffix, pos] : kWordnetFiles) {
      std::ifstream file(wordnet_path(suffix));
      std::string line;
      while (std::getline(file, line)) {
        if (line.empty() || line[0] == ' ') continue;  // the licence header
        std::istringstream in(line);
        uint64_t offset = 0;
        int64_t lex_filenum = 0;
        char ss_type = 0;
        unsigned words = 0;
        in >> offset >> lex_filenum >> ss_type >> std::hex >> words;
        std::string first_word;
        for (unsigned i = 0; i < words; ++i) {
          std::string word;
          std::string lex_id;
          in >> word >> lex_id;
          if (i == 0) first_word = std::move(word);
        }
        unsigned pointer_count = 0;
        in >> std::dec >> pointer_count;
        const uint64_t id = out.nodes.size() + 1;
        for (unsigned i = 0; i < pointer_count; ++i) {
          Pointer p{id, {}, 0, 0};
          uint64_t to_offset = 0;
          char to_pos = 0;
          in >> p.symbol >> to_offset >> to_pos >> std::hex >> p.source_target >> std::dec;
          p.to_key = synset_key(to_pos, to_offset);
          pointers.push_back(std::move(p));
        }
        if (!in) throw std::runtime_error(fmt::format("wordnet: bad line in data.{}", suffix));
        ids.emplace(synset_key(pos, offset), id);
        out.nodes.push_back(
            {synset_label(ss_type),
             {{"name", PropValue(std::move(first_word))}, {"rank", PropValue(lex_filenum)}}});
      }
    }
    out.edges.reserve(pointers.size());
    for (Pointer& p : pointers) {
      const auto to = ids.find(p.to_key);
      if (to == ids.end()) throw std::runtime_error("wordnet: pointer to a missing synset");
      out.edges.push_back({NodeId{p.from},
                           std::move(p.symbol),
                           NodeId{to->second},
                           {{"w", PropValue(p.source_target)}}});
    }
    return out;
  }();
  return g;
}

}  // namespace vuqra::graph::bench
