/*
 * Checks how a store is created, reopened and switched between its two header slots, including
 * after failed writes and power loss. Many tests take the bytes of a new store, patch fields at
 * fixed offsets, put them at kPath and open the result. fix_slot_crc follows a patch when the slot
 * itself must stay valid, so that the failure comes from the part under test. FaultEnv holds the
 * files and can make a chosen write or sync fail.
 */
#include "storage-lsm/log/container.h"

#include <gtest/gtest.h>

#include "storage-lsm/env/crc32.h"
#include "storage-lsm/testing/fault_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::container_test {
namespace {

using lsm_test::fix_slot_crc;
using lsm_test::flip_byte;
using lsm_test::get_be;
using lsm_test::hex;
using lsm_test::put_be;

constexpr std::string_view kPath = "/store.vuqra";

class ContainerTest : public ::testing::Test {
 protected:
  std::shared_ptr<File> open() { return container::open_container_file(env_, kPath).value(); }

  // The bytes of a new store, which also becomes the file at kPath.
  std::string fresh_store() {
    // Calling this replaces whatever kPath held, so a test calls it before it opens the file.
    const std::string bytes = new_store_bytes();
    env_.set_contents(kPath, bytes);
    return bytes;
  }

  static std::string new_store_bytes() {
    // A separate environment leaves the contents and injected faults of env_ alone, so a test can
    // build the expected bytes in the middle of its own scenario.
    FaultEnv env;
    auto file = container::open_container_file(env, kPath).value();
    EXPECT_TRUE(container::open_or_create(*file).ok());
    return *env.contents(kPath);
  }

  // The temporary pointer lives until the full expression ends, so the file stays open for the
  // whole call.
  Result<OpenedContainer> reopen() { return container::open_or_create(*open()); }

  // Contents stay here when a File is closed, which is what lets reopen() see earlier writes.
  FaultEnv env_;
};

TEST_F(ContainerTest, FreshStoreIsExactly152BytesFieldByField) {
  const Result<OpenedContainer> opened = container::open_or_create(*open());
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  EXPECT_TRUE(opened->created);
  // create() passes slot B with sequence 0 as the current position, so the first header goes to A
  // with sequence 1.
  EXPECT_EQ(opened->header, (SlotPosition{1, 0}));
  EXPECT_EQ(opened->manifest_len, 24u);
  // The log starts right after the 128 header bytes and the 24-byte manifest: 128 + 24 = 152.
  EXPECT_EQ(opened->manifest, (Manifest{1, {}, 152}));

  const std::string file = *env_.contents(kPath);
  ASSERT_EQ(file.size(), 152u);
  const std::string manifest = file.substr(128);
  // Manifest integers are little-endian, unlike those of the slots: a leading 98 is 0x98, which is
  // 152.
  EXPECT_EQ(hex(manifest),
            "0100000000000000"    // next_sstable_id 1
            "0000000000000000"    // no tables
            "9800000000000000");  // wal_region_start 152
  const std::string_view a = std::string_view(file).substr(0, 64);
  EXPECT_EQ(a.substr(0, 8), "VUQRALS1");
  EXPECT_EQ(get_be(a, 8, 4), 2u);     // version
  EXPECT_EQ(get_be(a, 12, 8), 1u);    // seq
  EXPECT_EQ(get_be(a, 20, 8), 128u);  // manifest_offset
  EXPECT_EQ(get_be(a, 28, 8), 24u);   // manifest_len
  EXPECT_EQ(get_be(a, 36, 4), crc32_ieee(manifest));
  // The slot CRC covers bytes 0..40 and so also the manifest CRC stored at 36.
  EXPECT_EQ(get_be(a, 40, 4), crc32_ieee(a.substr(0, 40)));
  EXPECT_EQ(a.substr(44), std::string(20, '\0'));
  EXPECT_EQ(file.substr(64, 64), std::string(64, '\0'));  // slot B stays invalid

  // Durable, directory entry included: a power loss right after creation keeps it.
  env_.power_loss();
  ASSERT_TRUE(env_.contents(kPath).has_value());
  EXPECT_EQ(env_.contents(kPath)->size(), 152u);
  const Result<OpenedContainer> again = reopen();
  ASSERT_TRUE(again.ok());
  // Slot A now validates, so the store is read instead of being initialised again.
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->header, (SlotPosition{1, 0}));
}

// A store whose slots hold the given sequences (0 = leave the slot invalid).
std::string store_with_slots(uint64_t seq_a, uint64_t seq_b) {
  FaultEnv env;
  auto file = container::open_container_file(env, kPath).value();
  EXPECT_TRUE(container::open_or_create(*file).ok());
  std::string bytes = *env.contents(kPath);
  // Copied before the loop, because the first pass overwrites slot A in bytes.
  const std::string slot_a = bytes.substr(0, 64);
  for (const auto& [at, seq] : {std::pair<size_t, uint64_t>{0, seq_a}, {64, seq_b}}) {
    if (seq == 0) {
      bytes.replace(at, 64, std::string(64, '\0'));
      continue;
    }
    // Both slots name the same manifest at 128, so the store opens whichever one is chosen and
    // only the choice is under test.
    bytes.replace(at, 64, slot_a);
    put_be(bytes, at + 12, 8, seq);
    // The sequence lies inside the covered bytes; with the old CRC decode_slot would call the slot
    // invalid.
    fix_slot_crc(bytes, at);
  }
  return bytes;
}

TEST_F(ContainerTest, SlotChoice) {
  struct Case {
    const char* name;
    uint64_t seq_a, seq_b;
    size_t flip_at;  // 0: no damage
    uint8_t slot;
    uint64_t seq;
  };
  // Damage at 64 and above lies in slot B. Byte 64 + 12 is the highest byte of its sequence, so a
  // changed value would look far newer than 7 and win if the CRC did not rule it out. Byte 20 is
  // in the manifest offset of A, whose higher sequence 9 then no longer counts.
  const Case cases[] = {
      {"7/8 picks B", 7, 8, 0, 1, 8},
      {"8/8 picks A", 8, 8, 0, 0, 8},
      {"9/8 picks A", 9, 8, 0, 0, 9},
      {"torn B (seq byte) falls back to A", 7, 8, 64 + 12, 0, 7},
      {"torn B (crc byte) falls back to A", 7, 8, 64 + 43, 0, 7},
      {"damaged B magic falls back to A", 7, 8, 64 + 3, 0, 7},
      {"damaged A picks B", 9, 8, 20, 1, 8},
      {"only B valid", 0, 5, 0, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = store_with_slots(c.seq_a, c.seq_b);
    if (c.flip_at != 0) flip_byte(bytes, c.flip_at);
    env_.set_contents(kPath, bytes);
    const Result<std::optional<HeaderSlot>> slot = container::read_header(*open());
    ASSERT_TRUE(slot.ok()) << slot.error().to_string();
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ((*slot)->slot, c.slot);
    EXPECT_EQ((*slot)->seq, c.seq);
    // open_or_create reads the header itself instead of calling read_header, so both ways in must
    // give the same choice.
    const Result<OpenedContainer> opened = reopen();
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->header, (SlotPosition{c.seq, c.slot}));
  }
}

TEST_F(ContainerTest, UnsupportedVersionInAIsReportedAlthoughBIsValid) {
  std::string bytes = store_with_slots(7, 8);
  // decode_slot looks at the version before the CRC and returns an error for 3, not an empty slot.
  // choose_slot passes that error on before it decodes B, so there is no silent fallback to
  // another slot.
  put_be(bytes, 8, 4, 3);
  fix_slot_crc(bytes, 0);
  env_.set_contents(kPath, bytes);
  const Result<OpenedContainer> opened = reopen();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(),
            VuqError::backend("unsupported .vuqra format version 3, expected 2 (or 1)"));
  EXPECT_EQ(*env_.contents(kPath), bytes);
}

TEST_F(ContainerTest, VersionOneSlotIsReadWithoutManifestCrc) {
  std::string bytes = fresh_store();
  put_be(bytes, 8, 4, 1);
  // Version 1 keeps its slot CRC at 36, where version 2 has the manifest CRC, and leaves the bytes
  // at 40 zero.
  put_be(bytes, 40, 4, 0);
  fix_slot_crc(bytes, 0);     // over bytes 0..36, stored at 36
  flip_byte(bytes, 128 + 7);  // the manifest changes, and no CRC notices
  env_.set_contents(kPath, bytes);
  const Result<std::optional<HeaderSlot>> slot = container::read_header(*open());
  ASSERT_TRUE(slot.ok() && slot->has_value());
  EXPECT_EQ((*slot)->manifest_crc, std::nullopt);
  // With no manifest CRC in the slot, read_manifest checks only that the range fits in the file.
  EXPECT_TRUE(container::read_manifest(*open(), **slot).ok());
}

TEST_F(ContainerTest, ZeroedHeaderOfALongerStoreIsRefusedAndLeftUnchanged) {
  // 152 + 37 = 189 bytes is longer than a new store, so the zeroed header cannot be taken for an
  // interrupted creation, and initialising would destroy data.
  std::string bytes = fresh_store() + std::string(37, 'x');  // a store with a log frame
  bytes.replace(0, 128, std::string(128, '\0'));
  env_.set_contents(kPath, bytes);
  const Result<OpenedContainer> opened = reopen();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(),
            VuqError::backend("corrupt or unrecognized .vuqra header: neither slot is valid"));
  EXPECT_EQ(*env_.contents(kPath), bytes);
}

TEST_F(ContainerTest, CrashBetweenFirstManifestAndHeaderLeavesANewStore) {
  // The first manifest is synced, then the header write fails and the power goes.
  env_.inject_nth(FsOp::kWrite, 1);
  EXPECT_FALSE(container::open_or_create(*open()).ok());
  env_.clear_faults();
  env_.power_loss();
  const std::string left = *env_.contents(kPath);
  ASSERT_EQ(left.size(), 152u);
  // The manifest was written at 128 into an empty file, so the header range before it reads as
  // zeros.
  EXPECT_EQ(left.substr(0, 128), std::string(128, '\0'));

  const Result<OpenedContainer> opened = reopen();
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  // A zero header in a file of at most 152 bytes makes open_or_create start over.
  EXPECT_TRUE(opened->created);
  EXPECT_EQ(*env_.contents(kPath), new_store_bytes());
}

TEST_F(ContainerTest, WhichFilesCountAsNew) {
  struct Case {
    const char* name;
    std::string bytes;
    bool created;  // else refused with Corruption, file unchanged
  };
  // Zero bytes count as new from 128 to 152 bytes, the header alone up to a full new store. At 127
  // the length check refuses the file before its content is looked at, and only a length of 0 gets
  // past that check.
  const Case cases[] = {
      {"empty", "", true},
      {"128 zero bytes", std::string(128, '\0'), true},
      {"zero header, partial manifest", std::string(140, '\0'), true},
      {"one byte", "x", false},
      {"127 zero bytes", std::string(127, '\0'), false},
      {"foreign text", "#!/bin/sh\necho hello\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.set_contents(kPath, c.bytes);
    const Result<OpenedContainer> opened = reopen();
    if (c.created) {
      ASSERT_TRUE(opened.ok()) << opened.error().to_string();
      EXPECT_TRUE(opened->created);
      // A partial manifest is overwritten in full, so the 128-byte and 140-byte files both end at
      // 152.
      EXPECT_EQ(env_.contents(kPath)->size(), 152u);
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().kind(), VuqError::Kind::Corruption);
      EXPECT_EQ(*env_.contents(kPath), c.bytes);
    }
  }
}

TEST_F(ContainerTest, ManifestReadFailures) {
  struct Case {
    const char* name;
    uint64_t offset, len;
    VuqError error;
  };
  // The text nests because read_manifest wraps the end-of-file error in its own Corruption error,
  // whether the range check or the read itself failed.
  const VuqError unreadable =
      VuqError::corruption("manifest unreadable: storage backend error: unexpected end of file");
  // The file has 152 bytes, so offset 140 leaves 12 of the 24 wanted. The near-2^64 length plus
  // 128 would wrap to 63, and the largest offset plus 2 would wrap to 1; both sums would look in
  // range, which is why read_manifest subtracts instead of adding. Length 23 fits, but the stored
  // CRC is that of 24 bytes.
  const Case cases[] = {
      {"range past the end", 140, 24, unreadable},
      {"offset past the end", 1000, 0, unreadable},
      // A huge length from disk is refused before any allocation.
      {"length near 2^64", 128, ~uint64_t{0} - 64, unreadable},
      {"offset + length overflow", ~uint64_t{0}, 2, unreadable},
      {"checksum mismatch", 128, 23, VuqError::corruption("manifest checksum mismatch")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = fresh_store();
    put_be(bytes, 20, 8, c.offset);
    put_be(bytes, 28, 8, c.len);
    // Keeps the slot valid, so that the open gets as far as the manifest.
    fix_slot_crc(bytes, 0);
    env_.set_contents(kPath, bytes);
    const Result<OpenedContainer> opened = reopen();
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.error);
  }
}

TEST_F(ContainerTest, EmptyManifestPassesAZeroCrcAndFailsToDecode) {
  std::string bytes = fresh_store();
  put_be(bytes, 28, 8, 0);
  // The CRC-32 of no bytes is 0, so a zero length and a zero CRC agree. The checksum cannot catch
  // this case and decoding has to.
  put_be(bytes, 36, 4, 0);
  fix_slot_crc(bytes, 0);
  env_.set_contents(kPath, bytes);
  const Result<std::optional<HeaderSlot>> slot = container::read_header(*open());
  ASSERT_TRUE(slot.ok() && slot->has_value());
  EXPECT_EQ(container::read_manifest(*open(), **slot).value(), "");
  const Result<OpenedContainer> opened = reopen();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(),
            VuqError::corruption("manifest undecodable: encoding error: io error: unexpected end "
                                 "of file"));
}

TEST_F(ContainerTest, WriteHeaderSwitchesSlotsAndAFailedSwitchKeepsTheOldOne) {
  // Also puts the new store at kPath, so it must come before open().
  const std::string first_manifest = fresh_store().substr(128);
  auto file = open();
  // 152 + 96 = 248 puts the manifest behind the table range it lists. No table bytes are written,
  // since opening reads only the header and the manifest.
  const std::string manifest = Manifest{5, {{4, 152, 96}}, 272}.encode().value();
  ASSERT_TRUE(container::write_blob_at(*file, 248, manifest).ok());
  // The manifest must be durable before a slot names it; otherwise a power loss could leave a
  // valid slot that points at missing bytes.
  ASSERT_TRUE(file->sync().ok());
  const Result<SlotPosition> b = container::write_header(*file, {1, 0}, 248, manifest);
  ASSERT_TRUE(b.ok());
  // From sequence 1 in slot A the switch goes to sequence 2 in slot B, and A keeps its old
  // content.
  EXPECT_EQ(*b, (SlotPosition{2, 1}));
  Result<OpenedContainer> opened = reopen();
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->header, (SlotPosition{2, 1}));
  EXPECT_EQ(opened->manifest.next_sstable_id, 5u);

  // The next switch goes to A; its sync fails and the power goes: B is still current.
  env_.inject_nth(FsOp::kSync, 0);
  EXPECT_FALSE(container::write_header(*file, *b, 128, first_manifest).ok());
  env_.clear_faults();
  env_.power_loss();
  opened = reopen();
  ASSERT_TRUE(opened.ok());
  // Had the failed write survived, A would hold sequence 3 and win over B.
  EXPECT_EQ(opened->header, (SlotPosition{2, 1}));
}

TEST_F(ContainerTest, TornHeaderWriteLeavesTheOldSlotCurrent) {
  const std::string manifest = fresh_store().substr(128);
  auto file = open();
  // Bytes 44..64 of a slot are zero, so only a cut within the first 44 bytes tears it.
  for (size_t keep = 0; keep < 44; ++keep) {
    SCOPED_TRACE(keep);
    env_.inject_nth(FsOp::kWrite, 0, Fault{.error = ENOSPC, .keep_bytes = keep});
    EXPECT_FALSE(container::write_header(*file, {1, 0}, 128, manifest).ok());
    env_.clear_faults();
    const Result<OpenedContainer> opened = reopen();
    ASSERT_TRUE(opened.ok());
    // A torn B beside a valid A is not an error: the open succeeds with the old position, so the
    // failed switch can be tried again.
    EXPECT_EQ(opened->header, (SlotPosition{1, 0}));
  }
}

TEST(ManifestTest, RoundTripAndLayout) {
  const Manifest m{7, {{1, 128, 96}, {3, 400, 1000}}, 1472};
  const std::string bytes = m.encode().value();
  EXPECT_EQ(bytes.size(), Manifest::encoded_len(2));
  // decode takes its length from the table count and ignores what follows, while one missing byte
  // is an error.
  EXPECT_EQ(Manifest::decode(bytes + "trailing").value(), m);
  EXPECT_FALSE(Manifest::decode(bytes.substr(0, bytes.size() - 1)).ok());
}

TEST(ManifestTest, HugeTableCountFailsWithoutAllocating) {
  std::string bytes = Manifest{}.encode().value();
  // Bytes 8..16 hold the table count, here 2^64 - 1 in a 24-byte input. It must end in an Encoding
  // error, not in an attempt to reserve room for that many tables.
  bytes.replace(8, 8, std::string(8, '\xff'));
  const Result<Manifest> m = Manifest::decode(bytes);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().kind(), VuqError::Kind::Encoding);
}

}  // namespace
}  // namespace vuqra::container_test
