#include "storage-lsm/log/wal.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage-lsm/testing/fault_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::wal_test {
namespace {

using lsm_test::flip_byte;
using lsm_test::hex;
using lsm_test::put_be;
using lsm_test::unhex;

constexpr std::string_view kPath = "/store.vuqra";
// Stands for the header and first manifest in front of the log region.
constexpr uint64_t kStart = 152;
// A frame header and an operation count: the least that may decode.
constexpr size_t kLeastFrameBytes = kWalFrameHeaderBytes + 8;

WalRecord put(std::string key, std::string value) { return {{{std::move(key), std::move(value)}}}; }

std::string frame(const WalRecord& r) { return wal::encode_frame(r).value(); }

// Appends the frame of `r` the way a commit does: its operations lent, the frame written and
// synced at the end of the file, cut off again when it fails to land.
std::optional<wal::AppendFailure> append(File& file, const WalRecord& r) {
  return wal::append_frame(file, wal::op_views(r));
}

// A frame with the given payload and a correct CRC.
std::string raw_frame(std::string_view payload) {
  std::string out(8, '\0');
  put_be(out, 0, 4, payload.size());
  put_be(out, 4, 4, crc32_ieee(payload));
  return out + std::string(payload);
}

class WalTest : public ::testing::Test {
 protected:
  std::shared_ptr<File> file_with(std::string_view log) {
    env_.set_contents(kPath, std::string(kStart, 'h') + std::string(log));
    return env_.open(kPath, {}).value();
  }

  FaultEnv env_;
};

TEST_F(WalTest, GoldenFrameOfOnePut) {
  auto file = file_with("");
  // Tree "t", key "k": the store key is the tree name's length, the name, then the key.
  ASSERT_EQ(append(*file, put("\x01tk", "v")), std::nullopt);
  EXPECT_EQ(hex(env_.contents(kPath)->substr(kStart)),
            "0000001d"
            "dbbd47e7"
            "0100000000000000"
            "0300000000000000"
            "01746b"
            "01"
            "0100000000000000"
            "76");
  // Synced: it survives a power loss.
  env_.power_loss();
  EXPECT_EQ(env_.contents(kPath)->size(), kStart + 37);
}

TEST_F(WalTest, AppendThenReplayRoundTrips) {
  auto file = file_with("");
  const std::vector<WalRecord> records = {
      put("\x01tk", "v"),
      {{{"\x01ta", std::nullopt}, {"\x01tb", ""}, {"", "empty key"}}},
      {},
  };
  for (const WalRecord& r : records) ASSERT_EQ(append(*file, r), std::nullopt);
  const Result<wal::Replay> replay = wal::replay_from(*file, kStart);
  ASSERT_TRUE(replay.ok());
  EXPECT_EQ(replay->records, records);
  EXPECT_EQ(replay->end, env_.contents(kPath)->size());
  // An empty value stays a put.
  EXPECT_EQ(replay->records[1].ops[1].value, std::optional<std::string>(""));
}

TEST_F(WalTest, ReplayEdgeCases) {
  const std::string a = frame(put("\x01tk", "v"));
  const std::string b = frame(put("\x01tq", "w"));
  std::string corrupt_b = b;
  flip_byte(corrupt_b, 20);
  std::string past_end = b;
  put_be(past_end, 0, 4, 1000);
  std::string huge = b;
  put_be(huge, 0, 4, 0xFFFFFFF0);  // ~4 GiB claimed, a few bytes present
  const std::string extra = raw_frame(unhex("0000000000000000") + "trailing");
  const std::string bad_tag = raw_frame(unhex("0100000000000000 0100000000000000 6b 02"));
  const std::string short_payload = raw_frame(unhex("01000000"));

  struct Case {
    const char* name;
    std::string log;
    size_t records;
    uint64_t end;  // relative to kStart
  };
  const Case cases[] = {
      {"empty region", "", 0, 0},
      {"whole frames", a + b, 2, a.size() + b.size()},
      {"1 stray byte", a + "x", 1, a.size()},
      {"7 stray bytes", a + "1234567", 1, a.size()},
      {"length past the end of the file", a + past_end, 1, a.size()},
      {"length of ~4 GiB, no allocation", a + huge, 1, a.size()},
      {"zero length frame", a + std::string(8, '\0') + b, 1, a.size()},
      {"run of zero bytes", a + std::string(64, '\0'), 1, a.size()},
      {"changed payload byte hides later frames", a + corrupt_b + a, 1, a.size()},
      {"torn frame", a + b.substr(0, b.size() - 1), 1, a.size()},
      {"count 0 is an empty record", extra + a, 2, extra.size() + a.size()},
      {"unknown tag", a + bad_tag, 1, a.size()},
      {"payload shorter than the count", short_payload, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = file_with(c.log);
    const Result<wal::Replay> replay = wal::replay_from(*file, kStart);
    ASSERT_TRUE(replay.ok()) << replay.error().to_string();
    EXPECT_EQ(replay->records.size(), c.records);
    EXPECT_EQ(replay->end, kStart + c.end);
  }
}

// Where replay stops in front of valid frames that reach the end of the file, the log was
// damaged, not torn, whatever the damaged bytes claim; a run that does not reach the end proves
// nothing.
TEST_F(WalTest, IntactRunAfterTellsDamageFromATornTail) {
  const std::string a = frame(put("\x01tk", "v"));
  const std::string b = frame(put("\x01tq", "w"));
  const std::string c = frame(put("\x01tr", std::string(40, 'x')));
  auto flipped = [](std::string f, size_t at, int mask) {
    f[at] = static_cast<char>(f[at] ^ mask);
    return f;
  };
  // b with its length set to `n` (big-endian), and optionally a CRC bit flipped too.
  auto with_length = [](std::string f, uint32_t n, bool crc_flip) {
    for (int i = 0; i < 4; ++i) f[i] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
    if (crc_flip) f[5] = static_cast<char>(f[5] ^ 0x08);
    return f;
  };
  std::string payload_flip = b;
  flip_byte(payload_flip, 20);
  // A torn last frame whose value bytes are themselves a frame: torn inside that frame, and
  // torn exactly where it ends (indistinguishable from a damaged length, so reported).
  const std::string inner = frame(put("\x01ti", "i"));
  const std::string carrier = frame(put("\x01tc", "head" + inner + "tail"));
  const size_t inner_at = carrier.find(inner);
  const std::string torn_in_inner = carrier.substr(0, inner_at + inner.size() - 3);
  const std::string torn_after_inner = carrier.substr(0, inner_at + inner.size());
  const auto b_len = static_cast<uint32_t>(b.size() - kWalFrameHeaderBytes);
  const auto c_size = static_cast<uint32_t>(c.size());

  struct Case {
    std::string name;
    std::string log;
    std::optional<uint64_t> run;  // relative to kStart; the bad frame is always at a.size()
  };
  const std::optional<uint64_t> none;
  const uint64_t behind_b = a.size() + b.size();
  std::vector<Case> cases = {
      {"payload byte changed, frames behind", a + payload_flip + a + c, behind_b},
      {"damage in the last frame", a + payload_flip, none},
      {"stray bytes", a + "1234567", none},
      {"valid frames behind do not reach the end", a + payload_flip + a + "xyz", none},
      {"length field smaller", a + flipped(b, 3, 0x04) + c, behind_b},
      {"CRC field changed", a + flipped(b, 5, 0x10) + c, behind_b},
      {"zero bytes over a frame", a + std::string(b.size(), '\0') + c, behind_b},
      {"torn frame holding a frame-like value", a + torn_in_inner, none},
      {"torn frame ending where a frame-like value does", a + torn_after_inner,
       a.size() + inner_at},
      {"a table in front of frames", a + std::string(300, '\x7f') + c + a, a.size() + 300},
      {"a table and nothing behind it", a + std::string(300, '\x7f'), none},
      {"0xFF over a frame and into the next",
       a + std::string(b.size() + 5, '\xff') + c.substr(5) + c + c, behind_b + c.size()},
  };
  for (const bool crc_flip : {false, true}) {
    const std::string suffix = crc_flip ? ", CRC flipped too" : "";
    const std::string tail = c + c + c;
    const std::pair<std::string, std::string> garbled[] = {
        {"length past the end of the file", with_length(b, 0xFF000000u | b_len, crc_flip)},
        {"length swallowing later intact frames", with_length(b, b_len + 2 * c_size, crc_flip)},
        {"length ending inside a later frame", with_length(b, b_len + c_size + 7, crc_flip)},
    };
    for (const auto& [name, bad] : garbled) {
      cases.push_back(Case{name + suffix, a + bad + tail, behind_b});
    }
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto file = file_with(k.log);
    const Result<wal::Replay> replay = wal::replay_from(*file, kStart);
    ASSERT_TRUE(replay.ok());
    ASSERT_EQ(replay->end, kStart + a.size());
    const Result<std::optional<uint64_t>> run = wal::intact_run_after(*file, replay->end);
    ASSERT_TRUE(run.ok()) << run.error().to_string();
    EXPECT_EQ(*run, k.run ? std::optional<uint64_t>(kStart + *k.run) : none);
  }
}

// A crash after the damage leaves a torn tail behind the frames that follow it: a failed frame
// whose own extent ends inside the file, followed by valid frames up to a tail in which no valid
// frame starts, is damage too. A damaged length that swallows the later frames cannot be told
// from a torn frame, nor can damage in the last frame.
TEST_F(WalTest, DamageAfterSeesDamageThatATornTailFollows) {
  const std::string a = frame(put("\x01tk", "v"));
  const std::string b = frame(put("\x01tq", "w"));
  const std::string c = frame(put("\x01tr", std::string(40, 'x')));
  std::string payload_flip = b;
  flip_byte(payload_flip, 20);
  std::string crc_flip = b;
  flip_byte(crc_flip, 5);
  auto with_length = [](std::string f, uint64_t n) {
    put_be(f, 0, 4, n);
    return f;
  };
  const uint64_t b_len = b.size() - kWalFrameHeaderBytes;
  const std::string torn = c.substr(0, 20);
  const std::string zeros(512, '\0');
  const std::string inner = frame(put("\x01ti", "i"));
  const std::string carrier = frame(put("\x01tc", "head" + inner + "tail"));
  const size_t inner_at = carrier.find(inner);

  struct Case {
    std::string name;
    std::string log;
    std::optional<wal::FrameRun> run;  // relative to kStart; the bad frame is always at a.size()
  };
  const std::optional<wal::FrameRun> none;
  const uint64_t behind_b = a.size() + b.size();
  auto run = [](uint64_t start, uint64_t end) { return std::optional(wal::FrameRun{start, end}); };
  const std::vector<Case> cases = {
      {"payload changed, frames behind up to the end", a + payload_flip + a + c,
       run(behind_b, behind_b + a.size() + c.size())},
      {"payload changed, frames behind, part of a frame", a + payload_flip + a + c + torn,
       run(behind_b, behind_b + a.size() + c.size())},
      {"payload changed, frames behind, zeros", a + payload_flip + a + c + zeros,
       run(behind_b, behind_b + a.size() + c.size())},
      {"CRC changed, a frame behind, part of a frame", a + crc_flip + c + torn,
       run(behind_b, behind_b + c.size())},
      {"CRC changed, a frame behind, zeros", a + crc_flip + c + zeros,
       run(behind_b, behind_b + c.size())},
      {"length a byte short, a frame behind, part of a frame",
       a + with_length(b, b_len - 1) + c + torn, run(behind_b, behind_b + c.size())},
      {"payload changed, a frame behind, a torn frame holding part of a frame",
       a + payload_flip + c + carrier.substr(0, inner_at + inner.size() - 3),
       run(behind_b, behind_b + c.size())},
      {"payload changed, a frame behind, a torn frame holding a whole frame at its tear",
       a + payload_flip + c + carrier.substr(0, inner_at + inner.size()),
       run(behind_b + c.size() + inner_at, behind_b + c.size() + inner_at + inner.size())},
      {"damage in the last frame, then part of a frame", a + payload_flip + torn, none},
      {"damage in the last frame, then zeros", a + payload_flip + zeros, none},
      {"length swallowing the frames behind, then part of a frame",
       a + with_length(b, b_len + 2 * c.size()) + c + c + torn, none},
      {"length past the end of the file", a + with_length(b, 0xFF000000u | b_len) + c + torn, none},
      {"a tail of zeros", a + zeros, none},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto file = file_with(k.log);
    const Result<wal::Replay> replay = wal::replay_from(*file, kStart);
    ASSERT_TRUE(replay.ok());
    ASSERT_EQ(replay->end, kStart + a.size());
    const Result<std::optional<wal::FrameRun>> found = wal::damage_after(*file, replay->end);
    ASSERT_TRUE(found.ok()) << found.error().to_string();
    EXPECT_EQ(*found, k.run ? run(kStart + k.run->start, kStart + k.run->end) : none);
  }
}

// The search behind damage reads the bytes behind it about once, whatever they hold: a tail
// whose every few bytes look like a frame that may decode, each claiming a long payload (an
// uncompressed table of small integers looks like this), costs a read of the tail, not one of
// each claimed payload, and is judged as any other.
TEST_F(WalTest, DamageSearchReadsTheBytesBehindTheDamageAboutOnce) {
  const std::string a = frame(put("\x01tk", "v"));
  std::string damaged = frame(put("\x01tq", "w"));
  flip_byte(damaged, 20);
  const std::string c = frame(put("\x01tr", std::string(40, 'x')));
  const std::string torn = c.substr(0, 20);
  // Frame headers filling `bytes` bytes in front of `after`, the rest of the file: each may
  // decode (a length and an empty record), none is valid (its CRC field is no payload's CRC),
  // and each frame ends at the end of the file or anywhere between.
  auto headers_before = [](size_t bytes, const std::string& after, bool to_the_end) {
    std::string out;
    for (size_t at = 0; at < bytes; at += kLeastFrameBytes) {
      const uint64_t room = bytes + after.size() - at - kWalFrameHeaderBytes;
      std::string head(kLeastFrameBytes, '\0');
      put_be(head, 0, 4, to_the_end ? room : 8 + (at * 2654435761u) % (room - 7));
      put_be(head, 4, 4, 0x5A5A5A5A ^ at);
      out += head;
    }
    return out + after;
  };

  struct Case {
    const char* name;
    bool to_the_end;
    std::string after;
    // Relative to the end of the headers; nullopt: a torn tail.
    std::optional<std::pair<uint64_t, uint64_t>> run;
  };
  const Case cases[] = {
      {"frames ending anywhere", false, "", std::nullopt},
      {"frames ending at the end of the file", true, "", std::nullopt},
      {"then valid frames up to the end", false, a + c, std::pair{0, a.size() + c.size()}},
      {"then valid frames and a torn one", true, a + c + torn, std::pair{0, a.size() + c.size()}},
  };
  for (const Case& k : cases) {
    for (const size_t header_bytes : {size_t{64} << 10, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(header_bytes) + " bytes");
      auto file = file_with(a + damaged + headers_before(header_bytes, k.after, k.to_the_end));
      const Result<wal::Replay> replay = wal::replay_from(*file, kStart);
      ASSERT_TRUE(replay.ok());
      ASSERT_EQ(replay->end, kStart + a.size());
      uint64_t read = 0;
      env_.inject([&read](const FsCall& call) {
        if (call.op == FsOp::kRead) read += call.length;
        return false;
      });
      const Result<std::optional<wal::FrameRun>> found = wal::damage_after(*file, replay->end);
      env_.clear_faults();
      ASSERT_TRUE(found.ok()) << found.error().to_string();
      const uint64_t headers_end = replay->end + damaged.size() + header_bytes;
      EXPECT_EQ(*found, k.run ? std::optional(wal::FrameRun{headers_end + k.run->first,
                                                            headers_end + k.run->second})
                              : std::nullopt);
      const uint64_t behind = env_.contents(kPath)->size() - replay->end;
      EXPECT_LE(read, behind + behind / 16);
    }
  }
}

TEST_F(WalTest, StartPastTheEndReplaysNothing) {
  auto file = file_with("");
  const Result<wal::Replay> replay = wal::replay_from(*file, kStart + 100);
  ASSERT_TRUE(replay.ok());
  EXPECT_TRUE(replay->records.empty());
  EXPECT_EQ(replay->end, kStart + 100);
}

TEST_F(WalTest, ReadErrorIsReportedNotTakenForATornTail) {
  const std::string a = frame(put("\x01tk", "v"));
  // Enough frames that replay reads the file more than once through its buffer.
  std::string log;
  for (int i = 0; i < 400; ++i) log += a;
  auto file = file_with(log);
  for (uint64_t nth : {0, 1, 2}) {
    SCOPED_TRACE(nth);
    env_.inject_nth(FsOp::kRead, nth);
    const Result<wal::Replay> replay = wal::replay_from(*file, kStart);
    env_.clear_faults();
    ASSERT_FALSE(replay.ok());
    EXPECT_EQ(replay.error(), VuqError::backend("Input/output error"));
  }
  EXPECT_EQ(env_.contents(kPath)->size(), kStart + log.size());
}

// A failed append cuts its frame off again, so the next frame follows the last valid one; a
// failed sync, or a failed cut, leaves the file to take no further write.
TEST_F(WalTest, FailedAppendIsCutOffAndSaysWhetherTheFileMayTakeMore) {
  const std::string a = frame(put("\x01tk", "v"));
  const std::string before = std::string(kStart, 'h') + a;
  const WalRecord next_record = put("\x01tz", std::string(100, 'z'));
  const std::string next = frame(next_record);
  const VuqError enospc = VuqError::backend("No space left on device");
  const VuqError eio = VuqError::backend("Input/output error");
  struct Case {
    const char* name;
    FsOp op;
    size_t keep;
    bool cut_fails;
    bool stops;
  };
  const Case cases[] = {
      {"write fails", FsOp::kWrite, 0, false, false},
      {"short write of the header", FsOp::kWrite, 5, false, false},
      {"short write of the payload", FsOp::kWrite, next.size() - 1, false, false},
      {"sync fails", FsOp::kSync, 0, false, true},
      {"short write, then the cut fails", FsOp::kWrite, 5, true, true},
      {"sync fails, then the cut fails", FsOp::kSync, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = file_with(a);
    env_.inject_nth(c.op, 0, Fault{.error = ENOSPC, .keep_bytes = c.keep});
    if (c.cut_fails) env_.inject_nth(FsOp::kTruncate, 0);
    const std::optional<wal::AppendFailure> failed = append(*file, next_record);
    env_.clear_faults();
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->error, enospc);
    EXPECT_EQ(failed->cut, !c.cut_fails);
    EXPECT_EQ(failed->stop.has_value(), c.stops);
    // A failed cut is what stops the file, whatever failed first.
    if (c.stops) {
      EXPECT_EQ(*failed->stop, c.cut_fails ? eio : enospc);
    }
    const std::string after = *env_.contents(kPath);
    EXPECT_EQ(after.substr(0, before.size()), before);
    if (c.cut_fails) continue;  // what is left is the stop's business
    EXPECT_EQ(after, before);
    const Result<wal::Replay> replay = wal::replay_from(*file, kStart);
    ASSERT_TRUE(replay.ok());
    EXPECT_EQ(replay->records.size(), 1u);
    EXPECT_EQ(replay->end, before.size());
  }
}

TEST_F(WalTest, UnsyncedFrameIsLostOnPowerLoss) {
  auto file = file_with("");
  ASSERT_EQ(append(*file, put("\x01tk", "v")), std::nullopt);
  const uint64_t durable = env_.contents(kPath)->size();
  env_.inject_nth(FsOp::kSync, 0);
  EXPECT_NE(append(*file, put("\x01tk", "w")), std::nullopt);
  env_.clear_faults();
  env_.power_loss();
  EXPECT_EQ(env_.contents(kPath)->size(), durable);
}

TEST_F(WalTest, FrameWrittenInPiecesIsTheOneFrameAndTornWhereverItFails) {
  const std::string a = frame(put("\x01tk", "v"));
  const std::string before = std::string(kStart, 'h') + a;
  // From one small write up to payloads of several pieces, with a delete among the puts.
  const size_t value_bytes[] = {10, wal::kFramePieceBytes / 3, wal::kFramePieceBytes + 1};
  for (const size_t n : value_bytes) {
    SCOPED_TRACE(n);
    WalRecord r;
    for (int i = 0; i < 5; ++i) {
      r.ops.push_back({"\x01t" + std::to_string(i), std::string(n, static_cast<char>('a' + i))});
    }
    r.ops[2].value.reset();
    auto file = file_with(a);
    ASSERT_TRUE(wal::write_frame_at(*file, before.size(), wal::op_views(r)).ok());
    EXPECT_TRUE(*env_.contents(kPath) == before + frame(r));
    // A failure at any one write leaves the earlier frame and a torn tail: the header, then each
    // piece of the payload, until a fault past the last write lets the frame through.
    size_t writes = 0;
    for (;; ++writes) {
      SCOPED_TRACE(writes);
      file = file_with(a);
      env_.inject_nth(FsOp::kWrite, writes, Fault{.error = ENOSPC, .keep_bytes = 3});
      const Status st = wal::write_frame_at(*file, before.size(), wal::op_views(r));
      env_.clear_faults();
      if (st.ok()) break;
      const Result<wal::Replay> replay = wal::replay_from(*file, kStart);
      ASSERT_TRUE(replay.ok());
      EXPECT_EQ(replay->records.size(), 1u);
      EXPECT_EQ(replay->end, before.size());
    }
    // One piece per large put, the delete riding with the put after it.
    EXPECT_EQ(writes, n > wal::kFramePieceBytes ? 5u : n > 10 ? 3u : 1u);
  }
}

// Consecutive frames of falling and rising sizes (around the size a thread keeps its frame
// buffer for) each land as exactly their own frame: nothing of an earlier, longer one leaks in.
TEST_F(WalTest, FramesWrittenInTurnAreEachTheirOwnBytes) {
  // The first frame's operations each outgrow the buffer a thread keeps for frames; the next
  // frame, which fits that buffer, must still be written whole.
  const size_t value_bytes[] = {600'000, 60'000, 10, 300'000, 0, 200'000, 3};
  std::string expected = std::string(kStart, 'h');
  auto file = file_with("");
  for (size_t i = 0; i < std::size(value_bytes); ++i) {
    SCOPED_TRACE(i);
    WalRecord r;
    for (int k = 0; k < 4; ++k) {
      r.ops.push_back({"\x01t" + std::to_string(i) + std::to_string(k),
                       std::string(value_bytes[i], static_cast<char>('a' + k + i))});
    }
    if (i % 2 == 1) r.ops[1].value.reset();
    ASSERT_TRUE(wal::write_frame_at(*file, expected.size(), wal::op_views(r)).ok());
    expected += frame(r);
    ASSERT_TRUE(*env_.contents(kPath) == expected);
  }
  const Result<wal::Replay> replay = wal::replay_from(*file, kStart);
  ASSERT_TRUE(replay.ok());
  EXPECT_EQ(replay->records.size(), std::size(value_bytes));
  EXPECT_EQ(replay->end, expected.size());
}

// Operations lent by a source that fails at its `fail_at`-th visit, counted over every walk the
// writer makes (none: it never fails).
class FailingSource final : public WalOpSource {
 public:
  FailingSource(const WalRecord& record, std::optional<size_t> fail_at)
      : ops_(wal::op_views(record)), fail_at_(fail_at) {}
  size_t size() const override { return ops_.size(); }
  Status for_each(const std::function<Status(const WalOpView&)>& visit) const override {
    for (const WalOpView& op : ops_) {
      if (fail_at_ && visits_++ == *fail_at_) return VuqError::backend("source failed");
      VUQ_TRY(visit(op));
    }
    return ok_status();
  }

 private:
  std::vector<WalOpView> ops_;
  std::optional<size_t> fail_at_;
  mutable size_t visits_ = 0;
};

// A frame appended from a source is the frame of its operations; a source that fails on any
// walk (sizing, checksum, or the pieces after the header is on disk) fails the append with its
// error and leaves the log as it was, for frames of one write, one piece and several pieces.
TEST_F(WalTest, FrameFromASourceIsItsOperationsFrameOrNothing) {
  const std::string a = frame(put("\x01tk", "v"));
  const size_t value_bytes[] = {10, wal::kFramePieceBytes / 3, wal::kFramePieceBytes + 1};
  for (const size_t n : value_bytes) {
    SCOPED_TRACE(n);
    WalRecord r;
    for (int i = 0; i < 4; ++i) {
      r.ops.push_back({"\x01t" + std::to_string(i), std::string(n, static_cast<char>('a' + i))});
    }
    r.ops[1].value.reset();
    auto file = file_with(a);
    ASSERT_EQ(wal::append_frame(*file, FailingSource(r, std::nullopt)), std::nullopt);
    EXPECT_TRUE(*env_.contents(kPath) == std::string(kStart, 'h') + a + frame(r));
    // Every visit of every walk the writer makes, and one past them: the append lands then.
    for (size_t fail_at = 0;; ++fail_at) {
      SCOPED_TRACE(fail_at);
      file = file_with(a);
      const std::optional<wal::AppendFailure> failed =
          wal::append_frame(*file, FailingSource(r, fail_at));
      if (!failed) {
        EXPECT_GE(fail_at, r.ops.size());
        break;
      }
      EXPECT_EQ(failed->error.to_string(), VuqError::backend("source failed").to_string());
      EXPECT_EQ(failed->stop, std::nullopt);
      EXPECT_TRUE(*env_.contents(kPath) == std::string(kStart, 'h') + a);
    }
  }
}

}  // namespace
}  // namespace vuqra::wal_test
