// Helpers shared by the graph tests: a fixture over each storage engine with one-call read and
// write transactions, raw tree reads, and a write transaction that counts the reads it forwards.
// Thread-safety: test code, one thread.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/graph/model.h"
#include "core/result.h"
#include "core/storage.h"
#include "tests/storage_conformance/engines.h"

namespace vuqra::graph::graph_testing {

using testing_engines::keys_of;
using testing_engines::ok;

// The engines every graph suite runs on: one line per engine in StorageEngines.
using GraphEngines = testing_engines::StorageEngines;

template <typename Engine>
class GraphTest : public ::testing::Test {
 protected:
  using Backend = typename Engine::Backend;
  // Named apart from ReadTx/WriteTx so that tests can alias those without shadowing.
  using ReadTxType = typename Backend::ReadTx;
  using WriteTxType = typename Backend::WriteTx;

  GraphTest() : db_(engine_.open()) {}

  // Runs `op(WriteTx&) -> Result<T>` and commits when it succeeds; gives its result.
  template <typename Op>
  auto write(Op&& op) {
    return db_.write_tx([&](typename Db<Backend>::WriteBatch& batch) { return op(batch.tx()); });
  }
  // Runs `op(ReadTx&) -> Result<T>` on a fresh snapshot.
  template <typename Op>
  auto read(Op&& op) {
    return db_.read_tx([&](ReadTxType& tx) { return op(tx); });
  }
  // A write transaction the test drives itself (discarded unless committed).
  WriteTxType begin_write() { return ok(db_.storage()->begin_write()); }

  // Every key of a tree on the last committed state.
  std::vector<std::string> tree_keys(std::string_view tree) {
    return keys_of(
        ok(read([&](ReadTxType& tx) { return tx.range(tree, Unbounded{}, Unbounded{}); })));
  }
  std::optional<std::string> meta(std::string_view key) {
    return ok(read([&](ReadTxType& tx) { return tx.get(kMetaTree, key); }));
  }
  // Puts raw bytes and commits.
  void put_raw(std::string_view tree, std::string key, std::string value) {
    ok(write([&](WriteTxType& tx) -> Status {
      tx.put(tree, std::move(key), std::move(value));
      return ok_status();
    }));
  }

  Engine engine_;
  Db<Backend> db_;
};

// A write transaction that forwards to another and counts its point reads by (tree, key), its
// range walks and its writes.
template <StorageWriteTx Inner>
class CountingTx {
 public:
  explicit CountingTx(Inner& inner) : inner_(&inner) {}

  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) {
    ++gets[{std::string(tree), std::string(key)}];
    return inner_->get(tree, key);
  }
  auto scan(std::string_view tree, const Bound& lower, const Bound& upper) {
    ++scans;
    return inner_->scan(tree, lower, upper);
  }
  Result<std::vector<KeyValue>> range(std::string_view tree, const Bound& lower,
                                      const Bound& upper) {
    ++scans;
    return inner_->range(tree, lower, upper);
  }
  void put(std::string_view tree, std::string key, std::string value) {
    ++writes;
    inner_->put(tree, std::move(key), std::move(value));
  }
  void del(std::string_view tree, std::string key) {
    ++writes;
    inner_->del(tree, std::move(key));
  }
  Status commit() && { return ok_status(); }  // the inner transaction's owner commits

  int gets_of(std::string_view tree, std::string_view key) const {
    const auto it = gets.find({std::string(tree), std::string(key)});
    return it == gets.end() ? 0 : it->second;
  }
  int total_gets() const {
    int n = 0;
    for (const auto& [key, count] : gets) n += count;
    return n;
  }

  std::map<std::pair<std::string, std::string>, int> gets;
  int scans = 0;  // range walks, scan and range alike
  int writes = 0;

 private:
  Inner* inner_;
};

}  // namespace vuqra::graph::graph_testing
