#include "storage-lsm/table/bloom_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "storage-lsm/table/siphash.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::bloom_filter_test {
namespace {

TEST(SipHash13Test, KnownValuesUnderTheZeroKey) {
  // The first is the published value for the empty message; the others were computed by an
  // independent SipHash-1-3 implementation under the zero key.
  struct Case {
    std::string message;
    uint64_t hash;
  };
  std::string counting;
  for (int i = 0; i < 64; ++i) counting.push_back(static_cast<char>(i));
  const Case cases[] = {
      {"", 0xd1fba762150c532cULL},
      {"a", 0x407448d2b89b1813ULL},
      {"abcdefg", 0x6db12aae9070f506ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"hello world, sip", 0x7fc0b9d0d55312c4ULL},
      {std::string(8, '\0'), 0xbd60acb658c79e45ULL},
      {std::string(16, '\0'), 0x76be999e3e25b2a0ULL},
      {counting, 0x75e05fd5bbc870c6ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(lsm_test::hex(c.message));
    EXPECT_EQ(bloom::sip13(c.message), c.hash);
    // Split anywhere, the parts hash as one message.
    for (size_t i = 0; i <= c.message.size(); i += 3) {
      for (size_t j = i; j <= c.message.size(); j += 5) {
        const std::string_view m = c.message;
        EXPECT_EQ(bloom::sip13({m.substr(0, i), m.substr(i, j - i), m.substr(j)}), c.hash);
      }
    }
  }
}

TEST(SipHash13Test, CopiedStateHashesEveryExtensionOfItsMessage) {
  // A state copied part way, at every offset within and across words, finishes each longer
  // message as a fresh hash would, and finishing leaves the state as it was.
  std::string message;
  for (int i = 0; i < 40; ++i) message.push_back(static_cast<char>(i * 37 + 1));
  for (size_t cut = 0; cut <= message.size(); ++cut) {
    bloom::Sip13 head;
    head.update(std::string_view(message).substr(0, cut));
    const uint64_t head_hash = head.finish();
    EXPECT_EQ(head_hash, bloom::sip13(std::string_view(message).substr(0, cut)));
    for (size_t end = cut; end <= message.size(); end += 7) {
      bloom::Sip13 longer = head;
      longer.update(std::string_view(message).substr(cut, end - cut));
      EXPECT_EQ(longer.finish(), bloom::sip13(std::string_view(message).substr(0, end)))
          << cut << ".." << end;
    }
    EXPECT_EQ(head.finish(), head_hash);
  }
}

TEST(BloomFilterTest, SizingTable) {
  struct Case {
    uint64_t n;
    uint32_t m;
    size_t bytes;
    uint32_t k;
  };
  const Case cases[] = {
      {0, 64, 8, 32}, {1, 64, 8, 32},  {2, 64, 8, 22},     {3, 64, 8, 15},        {5, 64, 8, 9},
      {7, 68, 9, 7},  {10, 96, 12, 7}, {100, 959, 120, 7}, {1000, 9586, 1199, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const BloomFilter f = BloomFilter::for_entries(c.n);
    EXPECT_EQ(f.m(), c.m);
    EXPECT_EQ(f.bits(), std::string(c.bytes, '\0'));
    EXPECT_EQ(f.k(), c.k);
    EXPECT_EQ(f.encode().size(), 16 + c.bytes);
  }
}

TEST(BloomFilterTest, NoFalseNegativesAndFewFalsePositives) {
  constexpr int kKeys = 1000;
  BloomFilter f = BloomFilter::for_entries(kKeys);
  for (int i = 0; i < kKeys; ++i) f.insert("key" + std::to_string(i));
  f.insert("");
  f.insert("key1");  // twice: the same bits
  for (int i = 0; i < kKeys; ++i) EXPECT_TRUE(f.might_contain("key" + std::to_string(i)));
  EXPECT_TRUE(f.might_contain(""));
  int false_positives = 0;
  for (int i = 0; i < 10000; ++i) false_positives += f.might_contain("other" + std::to_string(i));
  EXPECT_LT(false_positives, 300);  // the target is 1 %
}

TEST(BloomFilterTest, OneEntryFilterRejectsMostOtherKeys) {
  BloomFilter f = BloomFilter::for_entries(1);
  f.insert("only");
  EXPECT_TRUE(f.might_contain("only"));
  int admitted = 0;
  for (int i = 0; i < 100; ++i) admitted += f.might_contain(std::to_string(i));
  EXPECT_LT(admitted, 10);
}

TEST(BloomFilterTest, ProbePositionsAreFixed) {
  // The empty key: h1 over eight zero bytes, h2 over those and the fixed suffix; both persisted,
  // so the set bits of a filter are part of the file format.
  BloomFilter f = BloomFilter::for_entries(1);
  f.insert("");
  const uint64_t h1 = bloom::sip13(std::string(8, '\0'));
  const uint64_t h2 = bloom::sip13({std::string(8, '\0'), lsm_test::unhex("157c4a7fb979379e")});
  std::string expected(8, '\0');
  for (uint64_t i = 0; i < 32; ++i) {
    const uint64_t p = (h1 + i * h2) % 64;
    expected[p / 8] = static_cast<char>(expected[p / 8] | (1 << (p % 8)));
  }
  EXPECT_EQ(f.bits(), expected);
}

TEST(BloomFilterTest, RecordRoundTripsAndOddFiltersAdmitEverything) {
  BloomFilter f = BloomFilter::for_entries(10);
  f.insert("a");
  const std::string bytes = f.encode();
  EXPECT_EQ(BloomFilter::decode(bytes + "tail").value(), f);
  EXPECT_FALSE(BloomFilter::decode(bytes.substr(0, bytes.size() - 1)).ok());

  struct Case {
    const char* name;
    uint32_t m, k;
    std::string bits;
  };
  const Case cases[] = {
      {"k = 0", 64, 0, std::string(8, '\0')},
      {"bits shorter than m", 640, 7, std::string(8, '\0')},
      {"m = 0", 0, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BloomFilter odd = BloomFilter::from_parts(c.m, c.k, c.bits);
    EXPECT_TRUE(odd.might_contain("anything"));
  }
}

TEST(BloomFilterTest, ADamagedProbeCountIsCappedAtTheMostWritten) {
  // A key inserted with 32 probes into a prime number of bits: probes 0..66 hit 67 distinct bits,
  // so the 33rd probe of the same bits read back with 40 probes would find a clear bit and reject
  // the key. The probes beyond 32 are not tested.
  constexpr uint32_t kPrimeBits = 67;
  BloomFilter written = BloomFilter::from_parts(kPrimeBits, 32, std::string(9, '\0'));
  written.insert("key");
  EXPECT_TRUE(BloomFilter::from_parts(kPrimeBits, 40, written.bits()).might_contain("key"));
}

}  // namespace
}  // namespace vuqra::bloom_filter_test
