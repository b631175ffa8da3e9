/*
 * Checks the engine's entry points: write and read, the transaction flag, close, the three ways to
 * open a store on disk, and maintenance against a real file. The tests share one key, written by
 * write_key and fetched by read_key, so a lost or wrongly kept commit shows up in its value. Rules
 * that need no file use an in-memory engine. The on-disk tests declare their ScratchDir before any
 * engine, so that on leaving the test the engines are destroyed first and the directory last.
 */
#include "ffi/objects/engine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "ffi/objects/transaction.h"
#include "ffi/testing/engine_kinds.h"
#include "storage-lsm/log/container.h"
#include "storage-lsm/log/wal.h"

namespace vuqra::ffi::engine_test {
namespace {

constexpr std::string_view kTree = "engine_test";

using E = FfiVuqError;

// The result has two levels: the outer one holds an error, the inner optional is empty when the
// key is absent. Tests that write *read_key(...) strip the outer level and so rely on the read
// succeeding.
FfiResult<std::optional<std::string>> read_key(const VuqraEngine& engine) {
  return engine.read([](auto& tx) { return tx.get(kTree, "k"); });
}

// Commits one value under the fixed key, replacing the earlier one. The core Status of the lambda
// comes back from write as a boundary result, which is where the tests look for the mapped error.
FfiResult<void> write_key(const VuqraEngine& engine, std::string value) {
  return engine.write([&](auto& batch) -> Status {
    batch.tx().put(kTree, "k", value);
    return ok_status();
  });
}

TEST(EngineTest, WritesCommitAndReadsSeeThem) {
  auto engine = VuqraEngine::in_memory();
  EXPECT_FALSE(engine->is_closed());
  ASSERT_TRUE(write_key(*engine, "v").ok());
  auto got = read_key(*engine);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::optional<std::string>("v"));
}

TEST(EngineTest, AFailedOperationIsDiscardedAndItsErrorMapped) {
  auto engine = VuqraEngine::in_memory();
  auto failed = engine->write([](auto& batch) -> Status {
    // The put comes before the error so that the batch holds something to discard.
    batch.tx().put(kTree, "k", "lost");
    return VuqError::table_not_found("t");
  });
  // The core error keeps its table name on the way to the boundary variant, so the comparison
  // covers the payload as well as the kind.
  EXPECT_EQ(failed.error(), (E{E::TableNotFound{"t"}}));
  EXPECT_EQ(*read_key(*engine), std::nullopt);
}

TEST(EngineTest, AThrowingOperationFreesTheWriterSlot) {
  auto engine = VuqraEngine::in_memory();
  // An exception is not turned into an error result but passes through write to the caller. The
  // cast to void drops the result, which is never produced.
  EXPECT_THROW((void)engine->write([](auto& batch) -> Status {
    batch.tx().put(kTree, "k", "lost");
    throw std::runtime_error("broken invariant");
  }),
               std::runtime_error);
  // This write needs the slot the failed one held. Had the exception left it taken, the engine
  // could not write again.
  ASSERT_TRUE(write_key(*engine, "v").ok());
  EXPECT_EQ(*read_key(*engine), std::optional<std::string>("v"));
}

TEST(EngineTest, TheTransactionFlagStopsWritesAndCloseButNotReads) {
  auto engine = VuqraEngine::in_memory();
  ASSERT_TRUE(write_key(*engine, "v").ok());
  // The flag is set by hand instead of by begin_transaction, so the test shows the effect of the
  // flag alone, with no real transaction holding anything.
  engine->tx_active()->store(true);
  EXPECT_EQ(write_key(*engine, "w").error(), E{E::TransactionInProgress{}});
  EXPECT_EQ(engine->close().error(), E{E::TransactionInProgress{}});
  EXPECT_FALSE(engine->is_closed());
  // The value is still v: the read was allowed, and the refused write of w left no trace.
  EXPECT_EQ(*read_key(*engine), std::optional<std::string>("v"));
  engine->tx_active()->store(false);
  EXPECT_TRUE(engine->close().ok());
}

TEST(EngineTest, CloseIsIdempotentAndLaterCallsReportDatabaseClosed) {
  auto engine = VuqraEngine::in_memory();
  EXPECT_TRUE(engine->close().ok());
  EXPECT_TRUE(engine->close().ok());
  EXPECT_TRUE(engine->is_closed());
  EXPECT_EQ(read_key(*engine).error(), E{E::DatabaseClosed{}});
  EXPECT_EQ(write_key(*engine, "v").error(), E{E::DatabaseClosed{}});
}

TEST(EngineTest, TheFlagIsTestedBeforeTheClosedDatabase) {
  auto engine = VuqraEngine::in_memory();
  ASSERT_TRUE(engine->close().ok());
  // Both refusals now apply at once, so the error returned shows which test runs first. A write
  // meets the flag first; a read does not look at the flag and reports the closed database.
  engine->tx_active()->store(true);
  EXPECT_EQ(write_key(*engine, "v").error(), E{E::TransactionInProgress{}});
  EXPECT_EQ(read_key(*engine).error(), E{E::DatabaseClosed{}});
}

// Opens a store or records a failure and returns null. ADD_FAILURE does not end the test, and
// ASSERT macros cannot be used in a function that returns a value, so callers must check for null
// before they use the engine.
std::unique_ptr<VuqraEngine> open_ok(const std::filesystem::path& path) {
  FfiResult<std::unique_ptr<VuqraEngine>> engine = VuqraEngine::open(path.string());
  if (!engine.ok()) ADD_FAILURE() << display(engine.error());
  return engine.ok() ? std::move(engine).value() : nullptr;
}

TEST(EngineOnDiskTest, ReopeningFindsTheCommittedWrites) {
  ScratchDir dir;
  const std::filesystem::path path = dir.path() / "nested" / "db.vuq";  // directories created
  {
    auto engine = open_ok(path);
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(write_key(*engine, "kept").ok());
    // The store has to be closed, and its lock given up, before the same path is opened again
    // below; otherwise the second open would be refused as locked.
    ASSERT_TRUE(engine->close().ok());
  }
  auto engine = open_ok(path);
  ASSERT_NE(engine, nullptr);
  auto got = read_key(*engine);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::optional<std::string>("kept"));
}

// Only the lock error counts, so an open that fails for another reason still fails the test. ok()
// is tested first because a successful result has no error to inspect.
bool is_locked(const FfiResult<std::unique_ptr<VuqraEngine>>& opened) {
  return !opened.ok() && std::holds_alternative<E::DatabaseLocked>(opened.error().variant);
}

TEST(EngineOnDiskTest, ASecondOpenIsLockedOutUntilTheStoreIsReleased) {
  ScratchDir dir;
  const std::string path = (dir.path() / "db.vuq").string();
  auto first = open_ok(path);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(is_locked(VuqraEngine::open(path)));
  EXPECT_TRUE(is_locked(VuqraEngine::open_with_options(path, FfiLsmOptions{1, 2, {}, {}})));

  // An open transaction keeps the store, and its lock, past the release of the engine.
  auto tx = first->begin_transaction();
  ASSERT_TRUE(tx.ok());
  // Only the engine object goes here; tx still shares the store, so the next open must find it
  // locked.
  first.reset();
  EXPECT_TRUE(is_locked(VuqraEngine::open(path)));
  // Ending the transaction is enough to release the store: the tx object itself is still in scope
  // when the path is opened again below.
  ASSERT_TRUE((*tx)->commit().ok());

  auto second = open_ok(path);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->close().ok());
  // The engine in second is closed but not yet destroyed, so the lock must have been given up by
  // close and not by the destructor. The engine opened here is dropped at the end of the
  // statement.
  EXPECT_NE(open_ok(path), nullptr);  // close released the lock
}

// The on-disk engine's options as the engine holds them.
LsmOptions options_used(const VuqraEngine& engine) {
  // Stays at its defaults if the engine is in memory, so the helper is meaningful only for on-disk
  // engines.
  LsmOptions used;
  EXPECT_TRUE(engine
                  .with_db([&](const auto& db) -> FfiResult<void> {
                    // The lambda is compiled for both kinds of database, and if constexpr leaves
                    // out the storage call for the one that is not LsmDb.
                    if constexpr (std::is_same_v<std::decay_t<decltype(db)>, VuqraEngine::LsmDb>) {
                      used = db.storage()->options();
                    }
                    return {};
                  })
                  .ok());
  return used;
}

TEST(EngineOnDiskTest, OptionsAreDefaultedAndRaised) {
  struct Case {
    const char* what;
    FfiLsmOptions given;
    LsmOptions used;
  };
  // The first case keeps 100 and 5 and fills the absent fields with 4096 and true. In the second a
  // trigger of 0 is raised to 2 and a block of 10 to 64, while the leading 0 and the false stay.
  // The third raises a trigger of 1 to 2 and keeps 128.
  const Case cases[] = {
      {"absent fields", {100, 5, std::nullopt, std::nullopt}, {100, 5, 4096, true}},
      {"trigger 0, block 10", {0, 0, 10, false}, {0, 2, 64, false}},
      {"trigger 1", {1, 1, 128, true}, {1, 2, 128, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so that no store or its options carry over from the case
    // before.
    ScratchDir dir;
    auto engine = VuqraEngine::open_with_options((dir.path() / "db.vuq").string(), c.given);
    ASSERT_TRUE(engine.ok()) << display(engine.error());
    EXPECT_EQ(options_used(**engine), c.used);
  }
}

// open_configured takes the tuning as open_with_options does, or open's when it is absent, and
// hands recover to the engine.
TEST(EngineOnDiskTest, OpenConfiguredTakesTheTuningAndRecover) {
  LsmOptions recovering;
  recovering.recover = true;
  // The tuning given below as 0, 0, 10, false should arrive as 0, 2, 64, false, the same raising
  // as with open_with_options; recover is then set on top.
  LsmOptions tuned_recovering{0, 2, 64, false};
  tuned_recovering.recover = true;
  struct Case {
    const char* what;
    FfiOpenOptions given;
    LsmOptions used;
  };
  // With nothing given the engine must hold the plain defaults, with recover off. The second case
  // shows that recover can be asked for without any tuning.
  const Case cases[] = {
      {"nothing given", {}, LsmOptions{}},
      {"recover alone", {std::nullopt, true}, recovering},
      {"tuning and recover", {FfiLsmOptions{0, 0, 10, false}, true}, tuned_recovering},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    auto engine = VuqraEngine::open_configured((dir.path() / "db.vuq").string(), c.given);
    ASSERT_TRUE(engine.ok()) << display(engine.error());
    EXPECT_EQ(options_used(**engine), c.used);
  }
}

// An open refused for damage in the log names the option that gets past it, whichever
// constructor refused it; with recover the store opens as it stood before the damage.
TEST(EngineOnDiskTest, ARefusedOpenNamesRecoverWhichOpensTheStore) {
  ScratchDir dir;
  const std::string path = (dir.path() / "db.vuq").string();
  {
    auto engine = open_ok(path);
    ASSERT_NE(engine, nullptr);
    // Three commits give the log three frames, so damage in the first leaves two intact ones
    // behind it. The engine is dropped at the end of the block, which frees the file for the edit.
    for (const char* value : {"one", "two", "three"}) ASSERT_TRUE(write_key(*engine, value).ok());
  }
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A payload byte of the first commit's frame.
  bytes[kFreshStoreBytes + kWalFrameHeaderBytes + 12] ^= 0x5A;
  // The file is written back at its old length with a single byte changed, as XOR with a nonzero
  // value always changes the byte. The temporary stream is flushed and closed at the end of the
  // statement, before the first open.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

  // The three opens run one after another on the same file, so a refused open must leave the file
  // unchanged and release its lock, or a later one would report something else.
  const FfiResult<std::unique_ptr<VuqraEngine>> refusals[] = {
      VuqraEngine::open(path),
      VuqraEngine::open_with_options(path, FfiLsmOptions{1 << 20, 4, {}, {}}),
      VuqraEngine::open_configured(path, FfiOpenOptions{}),
  };
  for (const auto& refused : refusals) {
    ASSERT_FALSE(refused.ok());
    // get_if gives null for another kind of error, and the assertion then prints the error that
    // did arrive.
    const auto* corruption = std::get_if<E::Corruption>(&refused.error().variant);
    ASSERT_NE(corruption, nullptr) << display(refused.error());
    // The offset named is the start of the first frame, right after the bytes of a fresh store,
    // although the changed byte lies further in, within the payload.
    EXPECT_TRUE(corruption->message.starts_with(
        fmt::format("write-ahead log is damaged at offset {} with ", kFreshStoreBytes)));
    // The message carries the resolved path, so the expected text uses canonical; a scratch
    // directory reached through a symbolic link would not match otherwise.
    EXPECT_TRUE(corruption->message.ends_with(fmt::format(
        "; opening it with the recover option (vuqra.open(path, recover=True)) cuts the log "
        "there and keeps the cut bytes in a new file beside the store file, '{}.cut-<n>'",
        std::filesystem::canonical(path).string())))
        << corruption->message;
  }

  auto engine = VuqraEngine::open_configured(path, FfiOpenOptions{std::nullopt, true});
  ASSERT_TRUE(engine.ok()) << display(engine.error());
  // The cut falls before the first commit, so two and three are lost with one and the key is
  // absent, even though their frames were undamaged.
  EXPECT_EQ(*read_key(**engine), std::nullopt);
  ASSERT_TRUE((*engine)->close().ok());
  // After the close the file is exactly as long as a fresh store, so nothing of the cut log
  // remains in it.
  EXPECT_EQ(std::filesystem::file_size(path), kFreshStoreBytes);
  std::ifstream side(path + ".cut-1", std::ios::binary);
  // The side file must hold the cut bytes as they were found, changed byte included, from the cut
  // to the end of the old file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(side), {}), bytes.substr(kFreshStoreBytes));
}

TEST(EngineOnDiskTest, AnUnusablePathIsAnErrorNotACrash) {
  ScratchDir dir;
  const std::filesystem::path file = dir.path() / "plain-file";
  std::ofstream(file) << "not a directory";
  // The first path needs a directory where a plain file stands, and the second names an existing
  // directory instead of a file.
  const std::string cases[] = {(file / "db.vuq").string(), dir.path().string(), ""};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    FfiResult<std::unique_ptr<VuqraEngine>> engine = VuqraEngine::open(path);
    ASSERT_FALSE(engine.ok());
    EXPECT_FALSE(display(engine.error()).empty());
  }
}

TEST(EngineOnDiskTest, APathWithANulByteIsRefusedBeforeAnyFileIsTouched) {
  ScratchDir dir;
  // The length 5 counts the NUL and the four characters after it. Without it the string would be
  // built up to the first NUL, and the path would hold none.
  const std::string named = (dir.path() / "db").string() + std::string("\0.vuq", 5);
  const E refused{E::InvalidArgument{"the path contains a NUL byte"}};
  // Both constructors must refuse the path with the same error.
  for (bool with_options : {false, true}) {
    SCOPED_TRACE(with_options);
    FfiResult<std::unique_ptr<VuqraEngine>> engine =
        with_options ? VuqraEngine::open_with_options(named, FfiLsmOptions{1, 2, {}, {}})
                     : VuqraEngine::open(named);
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error(), refused);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "db"));  // not the truncated name either
}

TEST(EngineOnDiskTest, CompactKeepsTheRows) {
  ScratchDir dir;
  auto engine = open_ok(dir.path() / "db.vuq");
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(write_key(*engine, "v").ok());
  // Compaction is run on a committed row, and the read that follows must still find it.
  ASSERT_TRUE(engine->compact().ok());
  auto got = read_key(*engine);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::optional<std::string>("v"));
}

TEST(EngineOnDiskTest, BackupStatsAndVerifyAnswerFromTheStore) {
  ScratchDir dir;
  auto engine = open_ok(dir.path() / "db.vuq");
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(write_key(*engine, "v").ok());

  const FfiResult<FfiDbStats> stats = engine->stats();
  ASSERT_TRUE(stats.ok()) << display(stats.error());
  ASSERT_TRUE(stats->storage.has_value());
  EXPECT_GT(stats->storage->file_bytes, 0u);
  // Sizes are only required to be above zero, because exact numbers would tie the test to the file
  // layout. The committed write is what guarantees some log bytes.
  EXPECT_GT(stats->storage->wal_bytes, 0u);
  const FfiResult<FfiIntegrityReport> report = engine->verify_integrity();
  ASSERT_TRUE(report.ok()) << display(report.error());
  // At least the one commit above must have been seen in the log.
  EXPECT_GE(report->wal_records, 1u);

  // The backup directory does not exist yet, so a successful backup has to create it.
  const std::string copy = (dir.path() / "backup" / "copy.vuq").string();
  ASSERT_TRUE(engine->backup(copy).ok());
  // A second backup to the same path must fail instead of overwriting the first copy, and the
  // failure is expected as a Backend error.
  const FfiResult<void> again = engine->backup(copy);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(std::holds_alternative<FfiVuqError::Backend>(again.error().variant))
      << display(again.error());

  // The copy opens while the original is still open, so it is a store of its own with its own
  // lock. Reading v from it shows that the backup holds the commit and that the refused second
  // attempt did not spoil it.
  auto restored = open_ok(copy);
  ASSERT_NE(restored, nullptr);
  auto got = read_key(*restored);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::optional<std::string>("v"));
}

}  // namespace
}  // namespace vuqra::ffi::engine_test
