// The graph methods through the exported C ABI beside the same graph store operations called
// directly (the core level), on the seeded power-law graph (100k nodes, 1M edges) in memory:
// single create_node against create_nodes_bulk of 1k nodes, get_node, neighbors of a hub and of a
// leaf, degree, traverse at depths 1 to 4, both path searches and top_hubs with k = 10. Each call
// is timed alone; the table gives p50 and p99 of both levels and the boundary's share of the p50
// (C ABI / core - 1). The C ABI side pays what a host pays: encoding arguments, cloning its
// handle, the call, decoding and freeing the result (traversals: read in place as a C host does,
// every field of every hit taken on both levels). A plain harness: per-call percentiles.
// `--file DIR` runs both levels on the on-disk engine instead, each in its own store under DIR
// (the C ABI one through the exported open(path)), compacted after the load; every write there
// is a durable commit.
// Thread-safety: single-threaded.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/ffi_host.h"
#include "bench/on_disk.h"
#include "bench/power_law_graph.h"
#include "core/db.h"
#include "core/graph/hubs.h"
#include "core/graph/neighbors.h"
#include "core/graph/ops.h"
#include "core/graph/paths.h"
#include "core/graph/reads.h"
#include "core/graph/traversal.h"
#include "ffi/convert/graph_ops.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/generated/vuqra_ffi.h"
#include "ffi/runtime/boundary_reader.h"
#include "ffi/runtime/boundary_writer.h"
#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::ffi {
namespace {

using namespace bench_host;

constexpr int kNameWidth = 28;  // of the first column of the table

using graph::Direction;
using graph::NodeId;

constexpr size_t kBulk = 1000;
constexpr uint64_t kStride = 7'919;  // odd: visits ids in a scattered order
constexpr double kDefaultWeight = 1.0;
constexpr uint32_t kHubs = 10;

uint64_t scattered(uint64_t i) { return (i * kStride) % graph::kPowerLawNodes + 1; }

// ---- the host side of the C ABI ----

ByteBuffer direction(Direction d) {
  const FfiDirection::Variant variants[] = {FfiDirection::Out{}, FfiDirection::In{},
                                            FfiDirection::Both{}};
  return encode<FfiDirection>(FfiDirection{variants[static_cast<size_t>(d)]});
}

ByteBuffer none_text() { return encode<Optional<String>>(std::nullopt); }
ByteBuffer none_types() { return encode<Optional<Sequence<String>>>(std::nullopt); }

// The properties {rank: i}, written as a host encodes from its own data (no boundary records).
void put_rank(BoundaryWriter& w, size_t i) {
  w.put_length(1);
  w.put_string("rank");
  Codec<FfiPropValue>::write(w, FfiPropValue{FfiPropValue::Int{int64_t(i)}});
}

ByteBuffer encoded_rank(size_t i) {
  BoundaryWriter w;
  put_rank(w, i);
  return std::move(w).finish().release();
}

// The nodes Extra {rank: i} for i in [first, first + count), encoded as a host writes them, and
// as the core level takes them.
ByteBuffer encoded_node_inputs(size_t first, size_t count) {
  BoundaryWriter w;
  w.put_length(count);
  for (size_t i = first; i < first + count; ++i) {
    w.put_string("Extra");
    put_rank(w, i);
  }
  return std::move(w).finish().release();
}

std::vector<graph::NodeInput> core_node_inputs(size_t first, size_t count) {
  std::vector<graph::NodeInput> out;
  out.reserve(count);
  for (size_t i = first; i < first + count; ++i) {
    out.push_back({"Extra", {{"rank", PropValue(int64_t(i))}}});
  }
  return out;
}

// Every field of one traversal hit folded into a digest (absent ids as 0), so that neither level
// can skip reading its result and both levels' results can be compared.
uint64_t fold_hit(uint64_t digest, uint64_t node, uint32_t depth, uint64_t via, uint64_t parent) {
  return (digest * 31) ^ node ^ (uint64_t{depth} << 40) ^ (via << 20) ^ (parent << 7);
}

// A Sequence<FfiTraversalHit> result read in place as a C host reads it, then freed: its digest.
uint64_t read_traversal(ByteBuffer buf) {
  InPlaceReader r(buf);
  uint64_t digest = 0;
  for (size_t n = r.length(); n > 0; --n) {
    const auto node = r.integer<uint64_t>();
    const auto depth = r.integer<uint32_t>();
    const uint64_t via = r.integer<uint8_t>() == 1 ? r.integer<uint64_t>() : 0;
    const uint64_t parent = r.integer<uint8_t>() == 1 ? r.integer<uint64_t>() : 0;
    digest = fold_hit(digest, node, depth, via, parent);
  }
  check(r.at_end());
  CallStatus s = fresh_status();
  ffi_vuqra_ffi_buffer_free(buf, &s);
  return digest;
}

class Host {
 public:
  // In memory, or in a store at `path` when it is not empty.
  explicit Host(const std::string& path) {
    CallStatus s = fresh_status();
    db_ = path.empty() ? vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s)
                       : vuqra_ffi_fn_constructor_vuqraengine_open(text(path), &s);
    check(s.code == 0);
  }
  ~Host() {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_free_vuqraengine(db_, &s);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  uint64_t handle() {
    CallStatus s = fresh_status();
    return vuqra_ffi_fn_clone_vuqraengine(db_, &s);
  }

 private:
  uint64_t db_ = 0;
};

// Calls an entry point with a fresh status and requires success.
template <typename Fn>
auto call(Fn&& fn) {
  CallStatus s = fresh_status();
  auto result = fn(&s);
  check(s.code == 0);
  return result;
}

void load(Host& host, const graph::GraphInput& g) {
  for (size_t at = 0; at < g.nodes.size(); at += kBulk) {
    std::vector<FfiNodeInput> chunk;
    for (size_t i = at; i < std::min(g.nodes.size(), at + kBulk); ++i) {
      chunk.push_back({g.nodes[i].label, core_props_to_ffi(g.nodes[i].properties)});
    }
    decode<Sequence<uint64_t>>(call([&](CallStatus* s) {
      return vuqra_ffi_fn_method_vuqraengine_create_nodes_bulk(
          host.handle(), encode<Sequence<FfiNodeInput>>(chunk), s);
    }));
  }
  for (size_t at = 0; at < g.edges.size(); at += kBulk) {
    std::vector<FfiEdgeInput> chunk;
    for (size_t i = at; i < std::min(g.edges.size(), at + kBulk); ++i) {
      const graph::EdgeInput& e = g.edges[i];
      chunk.push_back({e.from.value, e.edge_type, e.to.value, core_props_to_ffi(e.properties)});
    }
    decode<Sequence<uint64_t>>(call([&](CallStatus* s) {
      return vuqra_ffi_fn_method_vuqraengine_create_edges_bulk(
          host.handle(), encode<Sequence<FfiEdgeInput>>(chunk), s);
    }));
  }
}

// The core level of neighbors(node, Both, no type): the graph store's listing of each adjacency
// tree, Out then In, as one list.
template <StorageReadTx Tx>
Result<std::vector<graph::TypedNeighbor>> both_sides(Tx& tx, NodeId node) {
  VUQ_ASSIGN_OR_RETURN(std::vector<graph::TypedNeighbor> out,
                       graph::neighbors_any_in(tx, graph::kAdjOutTree, node));
  VUQ_ASSIGN_OR_RETURN(std::vector<graph::TypedNeighbor> in,
                       graph::neighbors_any_in(tx, graph::kAdjInTree, node));
  out.insert(out.end(), std::make_move_iterator(in.begin()), std::make_move_iterator(in.end()));
  return out;
}

template <StorageBackend Backend, typename Op>
auto read(const Db<Backend>& db, Op&& op) {
  auto result = db.read_tx(op);
  check(result.ok());
  return std::move(result).value();
}

template <StorageBackend Backend, typename Op>
auto write(const Db<Backend>& db, Op&& op) {
  auto result = db.write_tx(op);
  check(result.ok());
  return std::move(result).value();
}

// Both levels over `backend` (the core level) and `host` (the C ABI), which start empty.
template <StorageBackend Backend>
void run(const std::shared_ptr<Backend>& backend, Host& host) {
  const graph::GraphInput g = graph::make_power_law_graph();
  const Db<Backend> db(backend);
  // Both databases are loaded alike, 1k records per write transaction, so that their storage
  // looks the same to the reads.
  for (size_t at = 0; at < g.nodes.size(); at += kBulk) {
    std::vector<graph::NodeInput> chunk(g.nodes.begin() + at,
                                        g.nodes.begin() + std::min(g.nodes.size(), at + kBulk));
    write(db, [&](auto& batch) { return graph::create_nodes_bulk_in(batch.tx(), chunk); });
  }
  for (size_t at = 0; at < g.edges.size(); at += kBulk) {
    std::vector<graph::EdgeInput> chunk(g.edges.begin() + at,
                                        g.edges.begin() + std::min(g.edges.size(), at + kBulk));
    write(db, [&](auto& batch) { return graph::create_edges_bulk_in(batch.tx(), chunk); });
  }
  load(host, g);
  if constexpr (std::is_same_v<Backend, LsmStorageBackend>) {
    bench::settle(*backend);
    call([&](CallStatus* s) {
      vuqra_ffi_fn_method_vuqraengine_compact(host.handle(), s);
      return 0;
    });
  }

  const NodeId hub{1};  // the lowest ids collect most incoming edges
  const NodeId leaf{graph::kPowerLawNodes};
  fmt::print("{:<28} {:>11} {:>11} {:>11} {:>11} {:>9}\n", "us per call", "core p50", "core p99",
             "C ABI p50", "C ABI p99", "boundary");

  size_t next_extra = 0;
  compare(
      kNameWidth, "create_node", 2000,
      [&](int i) {
        write(db, [&](auto& batch) {
          return graph::create_node_in(batch.tx(), "Extra", {{"rank", PropValue(int64_t{i})}});
        });
      },
      [&](int i) {
        call([&](CallStatus* s) {
          return vuqra_ffi_fn_method_vuqraengine_create_node(host.handle(), text("Extra"),
                                                             encoded_rank(size_t(i)), s);
        });
      });
  compare(
      kNameWidth, "create_nodes_bulk (1k)", 50,
      [&](int) {
        std::vector<graph::NodeInput> inputs = core_node_inputs(next_extra, kBulk);
        write(db, [&](auto& batch) {
          return graph::create_nodes_bulk_in(batch.tx(), std::move(inputs));
        });
      },
      [&](int) {
        decode<Sequence<uint64_t>>(call([&](CallStatus* s) {
          return vuqra_ffi_fn_method_vuqraengine_create_nodes_bulk(
              host.handle(), encoded_node_inputs(next_extra, kBulk), s);
        }));
        next_extra += kBulk;
      });

  compare(
      kNameWidth, "get_node", 20000,
      [&](int i) {
        read(db, [&](auto& tx) { return graph::get_node_in(tx, NodeId{scattered(i)}); });
      },
      [&](int i) {
        decode<Optional<FfiNodeRecord>>(call([&](CallStatus* s) {
          return vuqra_ffi_fn_method_vuqraengine_get_node(host.handle(), scattered(i), s);
        }));
      });

  for (const auto& [name, node, n] : {std::tuple{"neighbors (hub, Both)", hub, 200},
                                      std::tuple{"neighbors (leaf, Both)", leaf, 20000}}) {
    const NodeId at = node;
    compare(
        kNameWidth, name, n, [&](int) { read(db, [&](auto& tx) { return both_sides(tx, at); }); },
        [&](int) {
          decode<Sequence<FfiTypedNeighbor>>(call([&](CallStatus* s) {
            return vuqra_ffi_fn_method_vuqraengine_neighbors(
                host.handle(), at.value, direction(Direction::Both), none_text(), s);
          }));
        });
  }
  compare(
      kNameWidth, "degree (hub, Both)", 50,
      [&](int) {
        read(db,
             [&](auto& tx) { return ops::neighbor_count(tx, hub, Direction::Both, std::nullopt); });
      },
      [&](int) {
        call([&](CallStatus* s) {
          return vuqra_ffi_fn_method_vuqraengine_degree(host.handle(), hub.value,
                                                        direction(Direction::Both), none_text(), s);
        });
      });

  // Both levels take every field of every hit; a C host reads them in place from the result.
  for (uint32_t depth = 1; depth <= 4; ++depth) {
    const int n = depth <= 2 ? 200 : 100;
    std::vector<uint64_t> core_digests(static_cast<size_t>(n));
    std::vector<uint64_t> abi_digests(static_cast<size_t>(n));
    compare(
        kNameWidth, fmt::format("traverse (Out, depth {})", depth), n,
        [&](int i) {
          const std::vector<graph::TraversedNode> hits = read(db, [&](auto& tx) {
            return ops::traverse(tx, NodeId{scattered(i)}, Direction::Out, depth, std::nullopt,
                                 std::nullopt);
          });
          uint64_t digest = 0;
          for (const graph::TraversedNode& hit : hits) {
            digest =
                fold_hit(digest, hit.node.value, hit.depth, hit.via_edge ? hit.via_edge->value : 0,
                         hit.parent ? hit.parent->value : 0);
          }
          core_digests[size_t(i)] = digest;
        },
        [&](int i) {
          abi_digests[size_t(i)] = read_traversal(call([&](CallStatus* s) {
            return vuqra_ffi_fn_method_vuqraengine_traverse(host.handle(), scattered(i),
                                                            direction(Direction::Out), depth,
                                                            none_types(), none_text(), s);
          }));
        });
    check(core_digests == abi_digests);
  }

  // Paths from scattered starts to targets among the 1000 best-connected ids.
  const auto target = [](int i) { return scattered(static_cast<uint64_t>(i) * 31) % 1000 + 1; };
  compare(
      kNameWidth, "find_shortest_path (Out)", 200,
      [&](int i) {
        read(db, [&](auto& tx) {
          return graph::find_shortest_path_in(tx, NodeId{scattered(i)}, NodeId{target(i)},
                                              Direction::Out, std::nullopt);
        });
      },
      [&](int i) {
        decode<Optional<FfiPathResult>>(call([&](CallStatus* s) {
          return vuqra_ffi_fn_method_vuqraengine_find_shortest_path(
              host.handle(), scattered(i), target(i), direction(Direction::Out), none_types(), s);
        }));
      });
  compare(
      kNameWidth, "find_weighted_path (Out)", 20,
      [&](int i) {
        read(db, [&](auto& tx) {
          return ops::weighted_path(tx, NodeId{scattered(i)}, NodeId{target(i)}, Direction::Out,
                                    std::nullopt, kDefaultWeight, "w");
        });
      },
      [&](int i) {
        decode<Optional<FfiWeightedPath>>(call([&](CallStatus* s) {
          return vuqra_ffi_fn_method_vuqraengine_find_weighted_path(
              host.handle(), scattered(i), target(i), direction(Direction::Out), none_types(),
              text("w"), kDefaultWeight, s);
        }));
      });
  compare(
      kNameWidth, "top_hubs (k 10, Both)", 20,
      [&](int) {
        read(db, [&](auto& tx) {
          return graph::top_hubs_in(tx, kHubs, Direction::Both, std::nullopt);
        });
      },
      [&](int) {
        decode<Sequence<FfiHubRecord>>(call([&](CallStatus* s) {
          return vuqra_ffi_fn_method_vuqraengine_top_hubs(
              host.handle(), kHubs, direction(Direction::Both), none_text(), s);
        }));
      });
}

}  // namespace
}  // namespace vuqra::ffi

int main(int argc, char** argv) {
  using namespace vuqra;
  const std::string file_dir = bench::take_file_flag(argc, argv);
  if (argc > 1) {
    std::fprintf(stderr, "usage: ffi_graph_bench [--file DIR]\n");
    return 2;
  }
  if (file_dir.empty()) {
    ffi::Host host("");
    ffi::run(std::make_shared<MemoryStorageBackend>(), host);
    return 0;
  }
  fmt::print("on disk, under {}\n", file_dir);
  const bench::ScratchDir core_dir(file_dir, "ffi-graph-core");
  const bench::ScratchDir abi_dir(file_dir, "ffi-graph-abi");
  ffi::Host host(abi_dir.file("store.vuqra"));
  ffi::run(bench::open_store(core_dir), host);
  return 0;
}
