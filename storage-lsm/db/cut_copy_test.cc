#include "storage-lsm/db/cut_copy.h"

#include <gtest/gtest.h>

#include <string>

#include "storage-lsm/testing/fault_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::cut_copy_test {
namespace {

using lsm_test::Rows;

constexpr std::string_view kPath = "/db/store.vuqra";

LsmOptions recovering() {
  LsmOptions options;
  options.recover = true;
  return options;
}

// A store of three one-row commits whose first frame's payload is damaged: the open refuses it.
struct DamagedStore {
  std::string bytes;
  uint64_t damage_at = 0;  // where the first frame starts
};

DamagedStore damaged_store(FaultEnv& env) {
  {
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath);
    for (const char* key : {"a", "b", "c"}) EXPECT_TRUE(lsm_test::put(*backend, key, key).ok());
  }
  DamagedStore out{env.contents(kPath).value(), kFreshStoreBytes};
  lsm_test::flip_byte(out.bytes, out.damage_at + kWalFrameHeaderBytes + 12);
  env.set_contents(kPath, out.bytes);
  return out;
}

TEST(CutCopyTest, NamesCountUpFromOne) {
  EXPECT_EQ(cut_copy_path("/db/store.vuqra", 1), "/db/store.vuqra.cut-1");
  EXPECT_EQ(cut_copy_path("store", 12), "store.cut-12");
}

// Earlier side files are passed over, never replaced.
TEST(CutCopyTest, ARecoveringOpenTakesTheFirstFreeName) {
  FaultEnv env;
  const DamagedStore store = damaged_store(env);
  env.set_contents(cut_copy_path(kPath, 1), "first");
  env.set_contents(cut_copy_path(kPath, 2), "second");
  EXPECT_EQ(lsm_test::rows_of(*lsm_test::open_ok(env, kPath, recovering())), Rows{});
  EXPECT_EQ(env.contents(cut_copy_path(kPath, 1)), "first");
  EXPECT_EQ(env.contents(cut_copy_path(kPath, 2)), "second");
  EXPECT_EQ(env.contents(cut_copy_path(kPath, 3)), store.bytes.substr(store.damage_at));
  EXPECT_EQ(env.contents(kPath), store.bytes.substr(0, store.damage_at));
}

// A copy that cannot be written whole and made durable is no copy: the open fails with the
// failure, the store keeps every byte and no side file is left.
TEST(CutCopyTest, ACopyThatFailsLeavesTheStoreAndNoSideFile) {
  const std::string side = cut_copy_path(kPath, 1);
  struct Case {
    const char* name;
    FaultEnv::Predicate when;
    Fault fault;
  };
  const Case cases[] = {
      {"the side file cannot be created",
       [&](const FsCall& c) { return c.op == FsOp::kOpen && c.path == side; }, Fault{EACCES}},
      {"a short write of the copy",
       [&](const FsCall& c) { return c.op == FsOp::kWrite && c.path == side; }, Fault{ENOSPC, 10}},
      {"the copy's sync fails",
       [&](const FsCall& c) { return c.op == FsOp::kSync && c.path == side; }, Fault{EIO}},
      {"the directory sync fails", [&](const FsCall& c) { return c.op == FsOp::kSyncDir; },
       Fault{EIO}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultEnv env;
    const DamagedStore store = damaged_store(env);
    env.inject(c.when, c.fault);
    const Result<std::shared_ptr<LsmStorageBackend>> opened =
        LsmStorageBackend::open_with_options(kPath, recovering(), env);
    env.clear_faults();
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), io_error(c.fault.error));
    EXPECT_EQ(env.contents(kPath), store.bytes);
    EXPECT_EQ(env.contents(side), std::nullopt);
  }
}

}  // namespace
}  // namespace vuqra::cut_copy_test
