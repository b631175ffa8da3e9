/*
 * Builds random sorted key sets, indexes one block per key, and compares count_at_or_below with
 * std::upper_bound over the same keys. The fixed seed makes each run draw the same keys, so a
 * failure repeats.
 */
#include "storage-lsm/table/block_key_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::block_key_index_test {
namespace {

// Keys around the 8-byte boundary: prefixes of each other, zero bytes where padding would be,
// 0xFF, and equal first 8 bytes with different tails.
TEST(BlockKeyIndexTest, FindsTheBlockForEveryKeyAsASearchOverTheKeysWould) {
  // The explicit length keeps the leading zero byte, which would otherwise end the literal at
  // once.
  const std::string alphabet("\x00\x01\x7f\x80\xff", 5);
  std::mt19937_64 rng(38);
  auto random_key = [&] {
    std::string k(rng() % 12, '\0');
    for (char& c : k) c = alphabet[rng() % alphabet.size()];
    return k;
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> firsts;
    // n can be 0, so an index over no blocks is checked too.
    const size_t n = rng() % 40;
    for (size_t i = 0; i < n; ++i) firsts.push_back(random_key());
    if (round % 2 == 0 && !firsts.empty()) {  // many keys sharing their first 8 bytes
      for (std::string& k : firsts) k = std::string("prefix\x00\x01", 8) + k;
    }
    // std::string orders bytes as unsigned, so 0x80 sorts above 0x7f; upper_bound below relies on
    // this order.
    std::sort(firsts.begin(), firsts.end());
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
    std::vector<Block> blocks;
    for (const std::string& k : firsts) {
      Block b;
      b.first_key = k;
      blocks.push_back(std::move(b));
    }
    const BlockKeyIndex index(blocks);
    ASSERT_EQ(index.size(), blocks.size());
    std::vector<std::string> probes = firsts;
    for (int i = 0; i < 60; ++i) {
      probes.push_back(random_key());
      probes.push_back(std::string("prefix\x00\x01", 8) + random_key());
    }
    for (const std::string& k : firsts) {
      // Appending a zero byte gives the immediate successor of k, so k itself must be counted.
      probes.push_back(k + std::string(1, '\0'));
      if (!k.empty()) probes.push_back(k.substr(0, k.size() - 1));
    }
    for (const std::string& probe : probes) {
      // With first keys "a" and "c", probe "b" expects 1, "c" expects 2 and an empty probe 0.
      const size_t expected =
          static_cast<size_t>(std::upper_bound(firsts.begin(), firsts.end(), probe) - firsts.begin());
      ASSERT_EQ(index.count_at_or_below(probe), expected) << lsm_test::hex(probe);
    }
  }
}

}  // namespace
}  // namespace vuqra::block_key_index_test
