// RunWriter against plain puts and deletes on every engine: whatever the slices and wherever a
// delete falls (on a key committed before, on one the writer still holds unwritten, on one it
// wrote a slice ago), the tree ends as the same writes made one by one leave it.
#include "core/relational/ann/run_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/big_endian.h"
#include "tests/storage_conformance/engines.h"

namespace vuqra::ann {
namespace {

using testing_engines::ok;

template <typename Engine>
class RunWriterTest : public ::testing::Test {
 protected:
  Engine engine_;
  std::shared_ptr<typename Engine::Backend> backend_ = engine_.open();
};
TYPED_TEST_SUITE(RunWriterTest, testing_engines::StorageEngines);

std::string key_of(uint32_t k) { return be64(k); }
std::string value_of(uint32_t k, size_t size) {
  std::string v(size, '\0');
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<char>(k * 31 + i);
  return v;
}

TYPED_TEST(RunWriterTest, LeavesTheTreeAsWritesOneByOneDo) {
  struct Case {
    const char* name;
    uint32_t keys;       // puts of keys 0.. keys-1 in order
    size_t value_size;   // bytes of a value (plus k % 61)
    uint32_t del_every;  // every that many keys, a delete (0: none)
    int64_t del_offset;  // ... of the key this far from the one just put
  };
  const Case cases[] = {
      {"puts over several slices", 700, 4000, 0, 0},
      {"deletes of keys still held", 300, 100, 5, -2},
      {"deletes of the key just put", 100, 10, 1, 0},
      {"deletes of keys written slices ago", 900, 3000, 40, -600},
      {"deletes ahead, of committed keys and of keys not there", 150, 700, 2, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = this->engine_.open();
    auto seed = ok(backend->begin_write());
    for (uint32_t k = 0; k < 100; ++k) {
      seed.put("plain", key_of(k * 3 + 1), "committed");
      seed.put("run", key_of(k * 3 + 1), "committed");
    }
    ok(std::move(seed).commit());

    auto tx = ok(backend->begin_write());
    // A write already buffered for the tree comes before the runs.
    tx.put("plain", key_of(2), "buffered");
    tx.put("run", key_of(2), "buffered");
    RunWriter<typename TypeParam::Backend::WriteTx> writer(tx, "run");
    for (uint32_t k = 0; k < c.keys; ++k) {
      const std::string value = value_of(k, c.value_size + k % 61);
      tx.put("plain", key_of(k), value);
      writer.put(key_of(k), value);
      const int64_t gone = int64_t{k} + c.del_offset;
      if (c.del_every != 0 && k % c.del_every == 0 && gone >= 0) {
        tx.del("plain", key_of(static_cast<uint32_t>(gone)));
        writer.del(key_of(static_cast<uint32_t>(gone)));
      }
    }
    writer.flush();
    ok(std::move(tx).commit());

    auto snapshot = ok(backend->begin_read());
    const std::vector<KeyValue> plain =
        ok(snapshot.range("plain", Bound(Unbounded{}), Bound(Unbounded{})));
    const std::vector<KeyValue> run = ok(snapshot.range("run", Bound(Unbounded{}), Bound(Unbounded{})));
    ASSERT_EQ(run.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(run[i].key, plain[i].key) << i;
      ASSERT_EQ(run[i].value, plain[i].value) << i;
    }
  }
}

}  // namespace
}  // namespace vuqra::ann
