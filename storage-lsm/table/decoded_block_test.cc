#include "storage-lsm/table/decoded_block.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vuqra::decoded_block_test {
namespace {

void append_be32(std::string& out, size_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
}

// A block's raw bytes holding `keys` in order, each with a one-byte value.
std::string block_of(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& key : keys) {
    append_be32(out, key.size());
    out += key;
    out.push_back(static_cast<char>(kEntryValue));
    append_be32(out, 1);
    out.push_back('v');
  }
  return out;
}

// A block is read as ascending exactly when every key is above the one before, bytes compared
// unsigned and a key above its own prefixes, wherever in the key the first difference lies.
TEST(DecodedBlockTest, AscendingIsStrictByteOrder) {
  struct Case {
    std::vector<std::string> keys;
    bool ascending;
  };
  const std::string long_head(13, 'p');
  const std::vector<Case> cases{
      {{}, true},
      {{"a"}, true},
      {{"a", "b", "c"}, true},
      {{"a", "a"}, false},
      {{"b", "a"}, false},
      {{"a", "ab", "abc"}, true},
      {{"abc", "ab"}, false},
      {{"", "a"}, true},
      {{"a", ""}, false},
      {{std::string("\x7f"), std::string("\x80")}, true},
      {{std::string("\x80"), std::string("\x7f")}, false},
      {{long_head + "a", long_head + "b"}, true},
      {{long_head + "b", long_head + "a"}, false},
      {{long_head, long_head + "a"}, true},
      {{long_head + "a", long_head}, false},
      {{"abcdefgh1", "abcdefgh2"}, true},
      {{"abcdefgh2", "abcdefgh1"}, false},
      {{std::string("abcdefg\x01", 8), std::string("abcdefg\xff", 8)}, true},
      {{std::string("abcdefg\xff", 8), std::string("abcdefh\x01", 8)}, true},
      {{std::string("abcdefh\x01", 8), std::string("abcdefg\xff", 8)}, false},
      {{std::string("\x01zzzzzzz", 8), std::string("\x02\x00", 2)}, true},
      {{"k1", "k2", "k2", "k3"}, false},
      {{"abcdefghij1", "abcdefghij2"}, true},
      {{"abcdefghij2", "abcdefghij1"}, false},
      {{"abcdefgh\x01" "zz", "abcdefgh\x02" "aa"}, true},
      {{"abcdefgh\x02" "aa", "abcdefgh\x01" "zz"}, false},
      {{"abcdefghijk", "abcdefghijk"}, false},
      {{"abcdefghijk", "abcdefghijkl"}, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    DecodedBlock block;
    ASSERT_TRUE(decode_block(BlockBytes::owned(block_of(cases[i].keys)), block).ok());
    EXPECT_EQ(block.ascending, cases[i].ascending);
    ASSERT_EQ(block.entries.size(), cases[i].keys.size());
    for (size_t k = 0; k < cases[i].keys.size(); ++k) {
      EXPECT_EQ(block.entries.key(k), cases[i].keys[k]);
    }
  }
}

// One block decoded again and again, as a cursor's spare is, over blocks of more, fewer and
// more entries again, a damaged one among them: each time it holds exactly the block's entries;
// trimmed, it charges no room for starts beyond them.
TEST(DecodedBlockTest, AReusedBlockHoldsOnlyTheLastBlocksEntries) {
  const auto keys_of = [](size_t n, char lead) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < n; ++i) keys.push_back(std::string(1, lead) + std::to_string(1000 + i));
    return keys;
  };
  const std::vector<std::vector<std::string>> blocks{
      keys_of(300, 'a'), keys_of(2, 'b'), {}, keys_of(1, 'c'), keys_of(900, 'd'), keys_of(5, 'e')};
  DecodedBlock reused;
  std::vector<std::string> raws;
  for (size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE(b);
    raws.push_back(block_of(blocks[b]));
    ASSERT_TRUE(decode_entries(raws.back(), reused).ok());
    ASSERT_EQ(reused.entries.size(), blocks[b].size());
    EXPECT_TRUE(reused.ascending);
    for (size_t k = 0; k < blocks[b].size(); ++k) {
      const LsmEntryView e = reused.entries[k];
      EXPECT_EQ(e.key, blocks[b][k]);
      EXPECT_EQ(e.value, std::optional<std::string_view>("v"));
    }
    // A block cut inside its last entry fails; the next decode starts afresh all the same.
    std::string cut = block_of(blocks[b]) + block_of({"zz"});
    cut.pop_back();
    EXPECT_FALSE(decode_entries(cut, reused).ok());
  }
  for (size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE(b);
    DecodedBlock fresh;
    ASSERT_TRUE(decode_block(BlockBytes::owned(block_of(blocks[b])), fresh).ok());
    EXPECT_EQ(fresh.entries.charge(), blocks[b].size() * sizeof(uint32_t));
  }
}

}  // namespace
}  // namespace vuqra::decoded_block_test
