// Media damage against the promise that no acknowledged commit is lost silently: every single-bit
// flip of every byte of a ten-commit log, and of the current header slot of a store with flushed
// tables and commits logged after the last flush, and every truncation of the log. After each,
// the store is opened, read in full and verified: either every acknowledged row is there with its
// value, or the open fails with Corruption (or one of the header's own errors) and leaves the file
// byte for byte unchanged, or a read or the integrity check reports the damage. Damage inside the
// last frame and truncation are what a crash leaves (a torn tail): they may lose the commits
// whose frames they reach, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "storage-lsm/db/cut_copy.h"
#include "storage-lsm/testing/fault_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::damage_matrix_test {
namespace {

using lsm_test::kTree;
using lsm_test::Rows;

constexpr std::string_view kPath = "/db/store.vuqra";

struct Counts {
  int cases = 0;
  int intact = 0;    // every acknowledged row, the integrity check passing
  int refused = 0;   // the open failed and changed nothing
  int reported = 0;  // a read or the integrity check reported the damage
  int torn = 0;      // a torn tail cut: only the commits it reached are gone
  int lost = 0;      // acknowledged commits gone without a word: the fault this guards against
};

bool header_error(const VuqError& e) {
  const std::string m = e.message();
  return e.kind() == VuqError::Kind::Backend &&
         (m.starts_with("unsupported .vuqra format version") ||
          m == "corrupt or unrecognized .vuqra header: neither slot is valid");
}

// The rows after the first `n` commits of `commits` (one row each).
Rows first_rows(const std::vector<std::pair<std::string, std::string>>& commits, size_t n) {
  return Rows(commits.begin(), commits.begin() + static_cast<ptrdiff_t>(n));
}

// Opens the damaged file and sorts the outcome. `torn_keeps` is how many commits a torn-tail
// reading of this damage may keep (nullopt: the damage cannot be a torn tail).
void check_case(FaultEnv& env, const LsmOptions& options, const std::string& damaged,
                const std::vector<std::pair<std::string, std::string>>& commits,
                std::optional<size_t> torn_keeps, const std::string& what, Counts& counts) {
  ++counts.cases;
  env.set_contents(kPath, damaged);
  Result<std::shared_ptr<LsmStorageBackend>> opened =
      LsmStorageBackend::open_with_options(kPath, options, env);
  if (!opened.ok()) {
    const bool kind_ok =
        opened.error().kind() == VuqError::Kind::Corruption || header_error(opened.error());
    if (kind_ok && env.contents(kPath) == damaged) {
      ++counts.refused;
    } else {
      ++counts.lost;
      ADD_FAILURE() << what << ": the open failed with " << opened.error().to_string()
                    << (kind_ok ? " and changed the file" : "");
    }
    return;
  }
  LsmStorageBackend& backend = **opened;
  Result<std::vector<KeyValue>> pairs =
      backend.begin_read().value().range(kTree, Unbounded{}, Unbounded{});
  const Result<IntegrityReport> report = backend.verify_integrity();
  if (!pairs.ok() || !report.ok()) {
    ++counts.reported;
    return;
  }
  Rows found;
  for (KeyValue& kv : *pairs) found.emplace(std::move(kv.key), std::move(kv.value));
  if (found == first_rows(commits, commits.size())) {
    ++counts.intact;
  } else if (torn_keeps && found == first_rows(commits, *torn_keeps)) {
    ++counts.torn;
  } else {
    ++counts.lost;
    ADD_FAILURE() << what << ": " << found.size() << " of " << commits.size()
                  << " rows after a clean open";
  }
}

void print(const char* name, const Counts& c) {
  std::printf(
      "damage matrix, %s: %d cases: %d intact, %d refused unchanged, %d reported, %d torn "
      "tails cut, %d lost silently\n",
      name, c.cases, c.intact, c.refused, c.reported, c.torn, c.lost);
}

std::vector<std::pair<std::string, std::string>> make_commits(int n) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < n; ++i) {
    out.emplace_back("row" + std::to_string(100 + i), "value-" + std::to_string(i * 7919));
  }
  return out;
}

TEST(DamageMatrixTest, EveryBitOfATenCommitLogAndEveryTruncation) {
  const LsmOptions options;  // nothing is flushed: all ten commits stay in the log
  const auto commits = make_commits(10);
  FaultEnv env;
  std::vector<uint64_t> frame_ends;  // where each commit's frame ends
  {
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath, options);
    for (const auto& [key, value] : commits) {
      ASSERT_TRUE(lsm_test::put(*backend, key, value).ok());
      frame_ends.push_back(env.contents(kPath)->size());
    }
  }
  const std::string clean = env.contents(kPath).value();
  const uint64_t log_start = kFreshStoreBytes;
  const uint64_t last_frame = frame_ends[frame_ends.size() - 2];

  Counts flips;
  for (uint64_t at = log_start; at < clean.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = clean;
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
      // Only damage inside the last frame may read as a torn tail.
      const std::optional<size_t> torn =
          at >= last_frame ? std::optional<size_t>(commits.size() - 1) : std::nullopt;
      check_case(env, options, damaged, commits, torn,
                 "byte " + std::to_string(at) + " bit " + std::to_string(bit), flips);
    }
  }
  print("log bits", flips);
  EXPECT_EQ(flips.lost, 0);
  // Damage ahead of the last frame is never taken for a torn tail.
  EXPECT_EQ(flips.refused, static_cast<int>(8 * (last_frame - log_start)));

  Counts cuts;
  for (uint64_t len = log_start; len < clean.size(); ++len) {
    size_t kept = 0;
    while (frame_ends[kept] <= len) ++kept;
    check_case(env, options, clean.substr(0, len), commits, kept,
               "cut to " + std::to_string(len) + " bytes", cuts);
  }
  print("log truncations", cuts);
  EXPECT_EQ(cuts.lost, 0);
  EXPECT_EQ(cuts.torn + cuts.intact, cuts.cases);
}

TEST(DamageMatrixTest, EveryBitOfTheCurrentHeaderSlot) {
  const LsmOptions options{.memtable_flush_bytes = 400, .compaction_trigger_files = 100};
  const auto commits = make_commits(60);
  FaultEnv env;
  {
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath, options);
    for (const auto& [key, value] : commits) {
      ASSERT_TRUE(lsm_test::put(*backend, key, value).ok());
    }
    // Both slots name a publication, and commits are logged behind the newer one.
    ASSERT_GE(backend->snapshot()->sstables.size(), 2u);
    ASSERT_GT(backend->stats().value().wal_bytes, 0u);
  }
  const std::string clean = env.contents(kPath).value();
  std::shared_ptr<File> file = env.open(kPath, {}).value();
  const uint64_t current = container::read_header(*file).value().value().slot * kSlotBytes;
  file.reset();

  Counts flips;
  for (uint64_t at = current; at < current + kSlotBytes; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = clean;
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
      check_case(env, options, damaged, commits, std::nullopt,
                 "slot byte " + std::to_string(at - current) + " bit " + std::to_string(bit),
                 flips);
    }
  }
  print("current header slot bits", flips);
  EXPECT_EQ(flips.lost, 0);
  // Bytes 44..64 of a slot are not read; every other flip is refused.
  EXPECT_EQ(flips.intact, 20 * 8);
  EXPECT_EQ(flips.refused, 44 * 8);
}

// A log of `n` one-row commits, with where each commit's frame ends.
struct LoggedStore {
  std::vector<std::pair<std::string, std::string>> commits;
  std::vector<uint64_t> frame_ends;
  std::string clean;
};

LoggedStore log_commits(FaultEnv& env, const LsmOptions& options, int n) {
  LoggedStore out{make_commits(n), {}, {}};
  std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath, options);
  for (const auto& [key, value] : out.commits) {
    EXPECT_TRUE(lsm_test::put(*backend, key, value).ok());
    out.frame_ends.push_back(env.contents(kPath)->size());
  }
  out.clean = env.contents(kPath).value();
  return out;
}

// Damage that a garbled length or a run of noise leaves in the middle of the log, whatever the
// damaged bytes claim: the frames behind it were acknowledged, so every case is refused and the
// file left as it is. A torn tail, of a small frame or of one written in pieces, or a tail of
// zeros, is still cut.
TEST(DamageMatrixTest, GarbledLengthsAndRunsOfNoiseAreReportedTornTailsCut) {
  const LsmOptions options;  // nothing is flushed: every commit stays in the log
  FaultEnv env;
  const LoggedStore store = log_commits(env, options, 200);
  const std::vector<uint64_t>& ends = store.frame_ends;
  auto frame_at = [&](size_t i) { return i == 0 ? kFreshStoreBytes : ends[i - 1]; };
  // The file with frame i's length set to `length`, and a CRC bit flipped too when asked.
  auto with_length = [&](size_t i, uint64_t length, bool crc_flip) {
    std::string damaged = store.clean;
    lsm_test::put_be(damaged, frame_at(i), 4, length);
    if (crc_flip) damaged[frame_at(i) + 6] = static_cast<char>(damaged[frame_at(i) + 6] ^ 0x10);
    return damaged;
  };
  auto overwritten = [&](uint64_t at, const std::string& bytes) {
    std::string damaged = store.clean;
    damaged.replace(at, bytes.size(), bytes);
    return damaged;
  };
  std::string noise(512, '\0');
  uint64_t x = 0x243F6A8885A308D3ull;
  for (char& c : noise) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(x >> 56);
  }
  const std::string ff(512, '\xff');

  struct Case {
    std::string name;
    std::string damaged;
  };
  std::vector<Case> cases;
  for (const size_t i : {size_t{0}, size_t{4}, size_t{100}, size_t{197}}) {
    const uint64_t own = ends[i] - frame_at(i) - kWalFrameHeaderBytes;
    for (const bool crc_flip : {false, true}) {
      const std::string what =
          "frame " + std::to_string(i) + (crc_flip ? ", CRC flipped too: " : ": ");
      cases.push_back(
          {what + "length past the end of the file", with_length(i, 0xFF000000u | own, crc_flip)});
      cases.push_back({what + "length swallowing the next intact frames",
                       with_length(i, ends[i + 1] - frame_at(i) - kWalFrameHeaderBytes, crc_flip)});
      cases.push_back(
          {what + "length ending inside a later frame",
           with_length(i, ends[i + 1] + 5 - frame_at(i) - kWalFrameHeaderBytes, crc_flip)});
      cases.push_back({what + "length a byte short", with_length(i, own - 1, crc_flip)});
    }
  }
  for (const uint64_t at : {kFreshStoreBytes, kFreshStoreBytes + 3, ends[50] - 2, ends[120] + 7,
                            store.clean.size() - 2000}) {
    cases.push_back({"512 bytes of 0xFF at " + std::to_string(at), overwritten(at, ff)});
    cases.push_back({"512 bytes of noise at " + std::to_string(at), overwritten(at, noise)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.set_contents(kPath, c.damaged);
    const Result<std::shared_ptr<LsmStorageBackend>> opened =
        LsmStorageBackend::open_with_options(kPath, options, env);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind(), VuqError::Kind::Corruption) << opened.error().to_string();
    EXPECT_EQ(env.contents(kPath), c.damaged);
  }

  // Torn tails: only the commit whose frame they reach is gone, and the file is cut.
  struct Torn {
    std::string name;
    std::string file;
    size_t kept;
  };
  const uint64_t last = frame_at(ends.size() - 1);
  const Torn torn[] = {
      {"last frame cut inside its header", store.clean.substr(0, last + 5), ends.size() - 1},
      {"last frame cut inside its payload", store.clean.substr(0, ends.back() - 3),
       ends.size() - 1},
      {"last frame with its length's first byte garbled, nothing behind it",
       overwritten(last, "\xff"), ends.size() - 1},
      {"a tail of zeros", store.clean + std::string(4096, '\0'), ends.size()},
      {"a tail of 0xFF", store.clean + ff, ends.size()},
  };
  for (const Torn& t : torn) {
    SCOPED_TRACE(t.name);
    env.set_contents(kPath, t.file);
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath, options);
    EXPECT_EQ(lsm_test::rows_of(*backend), first_rows(store.commits, t.kept));
    EXPECT_TRUE(backend->verify_integrity().ok());
    EXPECT_EQ(env.contents(kPath)->size(), t.kept == ends.size() ? ends.back() : last);
  }
}

// The same store, one frame written in pieces: a crash part-way through leaves its header and
// some of its pieces, which the next open cuts, keeping every commit before it.
TEST(DamageMatrixTest, LargeFrameTornBetweenItsPiecesIsCut) {
  const LsmOptions options;
  FaultEnv env;
  LoggedStore store = log_commits(env, options, 20);
  {
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath, options);
    // Values that are themselves frames of the log, as a stored copy of a store file would be.
    std::string value;
    while (value.size() < 3 * wal::kFramePieceBytes) value += store.clean.substr(kFreshStoreBytes);
    ASSERT_TRUE(lsm_test::put(*backend, "big", value).ok());
  }
  const std::string whole = env.contents(kPath).value();
  const uint64_t big_at = store.clean.size();
  for (const uint64_t cut : {big_at + 4096, big_at + wal::kFramePieceBytes + 8,
                             big_at + 2 * wal::kFramePieceBytes + 1000}) {
    SCOPED_TRACE(cut);
    env.set_contents(kPath, whole.substr(0, cut));
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath, options);
    EXPECT_EQ(lsm_test::rows_of(*backend), first_rows(store.commits, store.commits.size()));
    EXPECT_EQ(env.contents(kPath)->size(), big_at);
  }
}

LsmOptions recovering(LsmOptions options) {
  options.recover = true;
  return options;
}

// The side files a recovering open left beside kPath.
std::vector<std::string> cut_copies(FaultEnv& env) {
  Result<std::vector<std::string>> names = env.list_dir(parent_directory(kPath));
  EXPECT_TRUE(names.ok());
  std::vector<std::string> out;
  if (!names.ok()) return out;
  for (std::string& name : *names) {
    if (name.find(kCutCopyInfix) != std::string::npos) out.push_back(std::move(name));
  }
  return out;
}

// Opens `damaged`, which the open must refuse leaving it as it is, then opens it with recover:
// the commits before `cut_at` are there, the bytes from it on are in the one side file and the
// store ends where they began. The side file is removed again.
void check_refused_then_recovered(FaultEnv& env, const LsmOptions& options,
                                  const std::string& damaged, uint64_t cut_at, const Rows& kept) {
  env.set_contents(kPath, damaged);
  const Result<std::shared_ptr<LsmStorageBackend>> refused =
      LsmStorageBackend::open_with_options(kPath, options, env);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), VuqError::Kind::Corruption) << refused.error().to_string();
  EXPECT_EQ(env.contents(kPath), damaged);
  EXPECT_TRUE(cut_copies(env).empty());
  {
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath, recovering(options));
    EXPECT_EQ(lsm_test::rows_of(*backend), kept);
    EXPECT_TRUE(backend->verify_integrity().ok());
  }
  const std::string side = cut_copy_path(kPath, 1);
  EXPECT_EQ(env.contents(side), damaged.substr(cut_at));
  EXPECT_EQ(env.contents(kPath), damaged.substr(0, cut_at));
  EXPECT_EQ(cut_copies(env).size(), 1u);
  ASSERT_TRUE(env.remove(side).ok());
}

// Damage in the middle of the log, and behind the intact frames that follow it the tail a crash
// leaves: a frame torn part-way, or zeros. The torn tail does not make the damage one: every case
// is refused with the file as it was, and a recovering open keeps the commits before the damage
// and the rest of the log in its side file.
TEST(DamageMatrixTest, MidLogDamageThatATornTailFollowsIsRefusedThenRecovered) {
  const LsmOptions options;  // nothing is flushed: every commit stays in the log
  FaultEnv env;
  const LoggedStore store = log_commits(env, options, 10);
  const std::vector<uint64_t>& ends = store.frame_ends;
  auto frame_at = [&](size_t i) { return i == 0 ? kFreshStoreBytes : ends[i - 1]; };
  // The frame a next commit would have written, a frame of the same shape as the others.
  const std::string next = store.clean.substr(frame_at(4), ends[4] - frame_at(4));
  const std::pair<const char*, std::string> tails[] = {
      {"20 bytes of a frame", next.substr(0, 20)},
      {"a frame but its last byte", next.substr(0, next.size() - 1)},
      {"512 zero bytes", std::string(512, '\0')},
  };
  int cases = 0;
  // Every frame that intact frames follow.
  for (size_t i = 0; i + 1 < ends.size(); ++i) {
    const std::pair<const char*, uint64_t> damage[] = {
        {"a payload byte", frame_at(i) + kWalFrameHeaderBytes + 12},
        {"a CRC byte", frame_at(i) + 5},
    };
    for (const auto& [what, at] : damage) {
      for (const auto& [tail_name, tail] : tails) {
        SCOPED_TRACE(std::string(what) + " of frame " + std::to_string(i) + ", then " + tail_name);
        std::string damaged = store.clean + tail;
        lsm_test::flip_byte(damaged, at);
        check_refused_then_recovered(env, options, damaged, frame_at(i),
                                     first_rows(store.commits, i));
        ++cases;
      }
    }
  }
  std::printf("damage matrix, mid-log damage behind which a crash left a torn tail: %d cases\n",
              cases);
}

// The last commit stores a copy of a store file, whose log frames then sit whole inside its
// frame; the process dies while that frame is written, the tear falling right behind one of the
// copied frames. The open cannot tell this from damage and refuses it unchanged; a recovering
// open then keeps every earlier commit and puts the torn frame in its side file.
TEST(DamageMatrixTest, ACopyOfAStoreTornAtEachOfItsFrameBoundaries) {
  const LsmOptions options;
  FaultEnv env;
  const LoggedStore copied = log_commits(env, options, 10);
  ASSERT_TRUE(env.remove(kPath).ok());
  const Rows earlier = {{"a", "1"}, {"b", "2"}};
  {
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath, options);
    for (const auto& [key, value] : earlier) ASSERT_TRUE(lsm_test::put(*backend, key, value).ok());
  }
  const uint64_t big_at = env.contents(kPath)->size();
  {
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath, options);
    // More of the value follows the copy, so that the frame is torn at each copied frame's end.
    ASSERT_TRUE(lsm_test::put(*backend, "copy", copied.clean + "and more").ok());
  }
  const std::string whole = env.contents(kPath).value();
  const uint64_t copy_at = whole.find(copied.clean, big_at);
  ASSERT_NE(copy_at, std::string::npos);
  for (const uint64_t frame_end : copied.frame_ends) {
    SCOPED_TRACE("torn behind the copied frame ending at " + std::to_string(frame_end));
    check_refused_then_recovered(env, options, whole.substr(0, copy_at + frame_end), big_at,
                                 earlier);
  }
  // Torn in front of the first copied frame it is a torn tail, cut as always.
  env.set_contents(kPath, whole.substr(0, copy_at + kFreshStoreBytes));
  EXPECT_EQ(lsm_test::rows_of(*lsm_test::open_ok(env, kPath, options)), earlier);
  EXPECT_EQ(env.contents(kPath)->size(), big_at);
}

// Where the open would succeed, recovering changes nothing: a sound store, and one whose torn
// tail an open cuts anyway, open the same with or without it and leave no side file.
TEST(DamageMatrixTest, RecoverOnAFileTheOpenAcceptsChangesNothing) {
  const LsmOptions options;
  FaultEnv env;
  const LoggedStore store = log_commits(env, options, 10);
  const uint64_t last = store.frame_ends[store.frame_ends.size() - 2];
  struct Case {
    const char* name;
    std::string file;
    std::string after;  // the file after either open
    size_t kept;
  };
  const Case cases[] = {
      {"sound", store.clean, store.clean, 10},
      {"last frame torn", store.clean.substr(0, store.clean.size() - 3),
       store.clean.substr(0, last), 9},
      {"a tail of zeros", store.clean + std::string(100, '\0'), store.clean, 10},
  };
  for (const Case& c : cases) {
    for (const bool recover : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (recover ? ", recovering" : ""));
      env.set_contents(kPath, c.file);
      {
        std::shared_ptr<LsmStorageBackend> backend =
            lsm_test::open_ok(env, kPath, recover ? recovering(options) : options);
        EXPECT_EQ(lsm_test::rows_of(*backend), first_rows(store.commits, c.kept));
      }
      EXPECT_EQ(env.contents(kPath), c.after);
      EXPECT_TRUE(cut_copies(env).empty());
    }
  }
}

}  // namespace
}  // namespace vuqra::damage_matrix_test
