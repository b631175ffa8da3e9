// Argument lifting through the exported entry points, from a C++ host, on both storage engines:
// a broken row or node of a bulk write at the first, a middle or the last position ends the call
// with its conversion text, writes nothing and leaves the id counters as they were; a broken
// parameter list or map of `sql` or `graph_query` ends the call naming the first argument that
// failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ffi/generated/ffi_types.h"
#include "ffi/generated/vuqra_ffi.h"
#include "ffi/runtime/boundary_reader.h"
#include "ffi/runtime/boundary_writer.h"
#include "ffi/testing/engine_kinds.h"

namespace vuqra::ffi {
namespace {

using F = FfiPropValue;

constexpr size_t kItems = 3;

CallStatus fresh_status() { return CallStatus{0, ByteBuffer{0, 0, nullptr}}; }

ByteBuffer text(std::string_view s) {
  BoundaryWriter w;
  w.put_raw(s);
  return std::move(w).finish().release();
}

template <typename T>
ByteBuffer encode(const CppOf<T>& value) {
  BoundaryWriter w;
  Codec<T>::write(w, value);
  return std::move(w).finish().release();
}

// The status's code and text (freed); the status is left fresh.
std::pair<int8_t, std::string> take_status(CallStatus& s) {
  std::pair<int8_t, std::string> out{s.code,
                                     std::string(reinterpret_cast<const char*>(s.error_buf.data),
                                                 static_cast<size_t>(s.error_buf.len))};
  CallStatus ignored = fresh_status();
  ffi_vuqra_ffi_buffer_free(s.error_buf, &ignored);
  s = fresh_status();
  return out;
}

// Decodes a result as T and frees it; the call must have succeeded.
template <typename T>
CppOf<T> take(ByteBuffer buf, CallStatus& s) {
  EXPECT_EQ(s.code, 0) << take_status(s).second;
  BoundaryReader r(std::span<const uint8_t>(buf.data, static_cast<size_t>(buf.len)));
  auto value = Codec<T>::read(r);
  CallStatus ignored = fresh_status();
  ffi_vuqra_ffi_buffer_free(buf, &ignored);
  EXPECT_TRUE(value.ok());
  return value.ok() ? std::move(*value) : CppOf<T>{};
}

// A broken item: what it writes in place of a sound one, and the conversion text it fails with.
// A cut item ends the buffer: nothing follows it.
struct Broken {
  std::string name;
  std::function<void(BoundaryWriter&)> write;
  std::string message;
  bool cut = false;
};

void put_value(BoundaryWriter& w, const F& value) { Codec<F>::write(w, value); }

// Broken second pairs of a row's or node's properties (broken_props puts the first pair).
std::vector<Broken> broken_pairs() {
  return {
      {"value tag past the last",
       [](BoundaryWriter& w) {
         w.put_string("v");
         w.put_int(int32_t{11});
       },
       "Invalid FfiPropValue enum value: 11"},
      {"negative value tag",
       [](BoundaryWriter& w) {
         w.put_string("v");
         w.put_int(int32_t{-1});
       },
       "Invalid FfiPropValue enum value: -1"},
      {"text value not UTF-8",
       [](BoundaryWriter& w) {
         w.put_string("v");
         w.put_int(int32_t{2});  // Str
         w.put_string("a\xFF");
       },
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"key not UTF-8",
       [](BoundaryWriter& w) {
         w.put_string("k\xC3");
         put_value(w, F{F::Null{}});
       },
       "incomplete utf-8 byte sequence from index 1"},
      {"bool byte past 1",
       [](BoundaryWriter& w) {
         w.put_string("v");
         w.put_int(int32_t{5});  // Bool
         w.put_int(uint8_t{2});
       },
       "unexpected byte for Boolean"},
      {"negative list count",
       [](BoundaryWriter& w) {
         w.put_string("v");
         w.put_int(int32_t{9});  // List
         w.put_int(int32_t{-1});
       },
       "out of range integral type conversion attempted"},
      {"cut after its first pair", [](BoundaryWriter&) {},
       "not enough bytes remaining in buffer (0 < 4)", true},
  };
}

class BulkLiftTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    CallStatus s = fresh_status();
    db_ = GetParam().on_disk
              ? vuqra_ffi_fn_constructor_vuqraengine_open(text((dir_.path() / "db").string()), &s)
              : vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s);
    ASSERT_EQ(s.code, 0) << take_status(s).second;
  }
  void TearDown() override {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_free_vuqraengine(db_, &s);
  }

  uint64_t handle() const {
    CallStatus s = fresh_status();
    return vuqra_ffi_fn_clone_vuqraengine(db_, &s);
  }

  void create_table() const {
    auto column = [](std::string name, FfiColumnKind::Variant kind, bool nullable) {
      return FfiColumn{std::move(name), FfiColumnKind{kind}, nullable, false, std::nullopt};
    };
    FfiTableSchema schema{
        "t",
        {column("id", FfiColumnKind::Int{}, false), column("name", FfiColumnKind::Str{}, true)},
        "id",
        true,
        {}};
    CallStatus s = fresh_status();
    EXPECT_EQ(
        vuqra_ffi_fn_method_vuqraengine_create_table(handle(), encode<FfiTableSchema>(schema), &s),
        1);
    EXPECT_EQ(s.code, 0) << take_status(s).second;
  }

  uint64_t row_count() const {
    CallStatus s = fresh_status();
    const uint64_t n =
        vuqra_ffi_fn_method_vuqraengine_count(handle(), text("t"), encode<FfiQuery>({}), &s);
    EXPECT_EQ(s.code, 0) << take_status(s).second;
    return n;
  }

  ScratchDir dir_;
  uint64_t db_ = 0;
};

// A row or node's properties: {"id": Int i + 1, "name": Str}.
void put_props(BoundaryWriter& w, size_t i) {
  w.put_length(2);
  w.put_string("id");
  put_value(w, F{F::Int{static_cast<int64_t>(i + 1)}});
  w.put_string("name");
  put_value(w, F{F::Str{"n" + std::to_string(i)}});
}

// The same broken: the first pair, then the broken pair in place of the second.
Broken broken_props(const Broken& pair) {
  Broken out = pair;
  out.write = [write = pair.write](BoundaryWriter& w) {
    w.put_length(2);
    w.put_string("id");
    put_value(w, F{F::Int{99}});
    write(w);
  };
  return out;
}

// kItems items written by `put_item`, but the one at `bad` written by `broken` (none broken when
// bad == kItems).
ByteBuffer items(size_t bad, const std::function<void(BoundaryWriter&, size_t)>& put_item,
                 const Broken* broken) {
  BoundaryWriter w;
  w.put_length(kItems);
  for (size_t i = 0; i < kItems; ++i) {
    if (i != bad) {
      put_item(w, i);
      continue;
    }
    broken->write(w);
    if (broken->cut) break;
  }
  return std::move(w).finish().release();
}

TEST_P(BulkLiftTest, ABrokenRowAnywhereEndsTheCallAndWritesNothing) {
  create_table();
  for (const Broken& pair : broken_pairs()) {
    const Broken broken = broken_props(pair);
    for (size_t bad = 0; bad < kItems; ++bad) {
      SCOPED_TRACE(testing::Message() << broken.name << " in row " << bad);
      for (const auto insert : {&vuqra_ffi_fn_method_vuqraengine_insert_many,
                                &vuqra_ffi_fn_method_vuqraengine_upsert_many}) {
        CallStatus s = fresh_status();
        const ByteBuffer keys = insert(handle(), text("t"), items(bad, put_props, &broken), &s);
        EXPECT_EQ(keys.data, nullptr);
        EXPECT_EQ(take_status(s),
                  std::make_pair(int8_t{VUQRA_CALL_UNEXPECTED},
                                 "Failed to convert arg 'rows':\n" + broken.message));
      }
      EXPECT_EQ(row_count(), 0u);
    }
  }
  CallStatus s = fresh_status();
  const auto keys =
      take<Sequence<F>>(vuqra_ffi_fn_method_vuqraengine_insert_many(
                            handle(), text("t"), items(kItems, put_props, nullptr), &s),
                        s);
  EXPECT_EQ(keys, (std::vector<F>{F{F::Int{1}}, F{F::Int{2}}, F{F::Int{3}}}));
}

TEST_P(BulkLiftTest, ABrokenNodeAnywhereEndsTheCallAndTakesNoId) {
  const auto put_node = [](BoundaryWriter& w, size_t i) {
    w.put_string("N");
    put_props(w, i);
  };
  std::vector<Broken> cases = {{"label not UTF-8",
                                [&](BoundaryWriter& w) {
                                  w.put_string("N\xFF");
                                  put_props(w, 0);
                                },
                                "invalid utf-8 sequence of 1 bytes from index 1"}};
  for (const Broken& pair : broken_pairs()) {
    Broken node = broken_props(pair);
    node.write = [props = node.write](BoundaryWriter& w) {
      w.put_string("N");
      props(w);
    };
    cases.push_back(std::move(node));
  }
  for (const Broken& broken : cases) {
    for (size_t bad = 0; bad < kItems; ++bad) {
      SCOPED_TRACE(testing::Message() << broken.name << " in node " << bad);
      CallStatus s = fresh_status();
      const ByteBuffer ids = vuqra_ffi_fn_method_vuqraengine_create_nodes_bulk(
          handle(), items(bad, put_node, &broken), &s);
      EXPECT_EQ(ids.data, nullptr);
      EXPECT_EQ(take_status(s),
                std::make_pair(int8_t{VUQRA_CALL_UNEXPECTED},
                               "Failed to convert arg 'nodes':\n" + broken.message));
      EXPECT_EQ(vuqra_ffi_fn_method_vuqraengine_count_nodes(handle(), text("N"), &s), 0u);
      EXPECT_EQ(s.code, 0) << take_status(s).second;
    }
  }
  CallStatus s = fresh_status();
  const auto ids = take<Sequence<uint64_t>>(vuqra_ffi_fn_method_vuqraengine_create_nodes_bulk(
                                                handle(), items(kItems, put_node, nullptr), &s),
                                            s);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3}));
}

// Two positional values where three are announced.
ByteBuffer cut_positional() {
  BoundaryWriter w;
  w.put_length(3);
  put_value(w, F{F::Int{1}});
  put_value(w, F{F::Int{2}});
  return std::move(w).finish().release();
}

// A present named map whose second pair is `broken`.
ByteBuffer broken_named(const Broken& broken) {
  BoundaryWriter w;
  w.put_int(uint8_t{1});
  broken_props(broken).write(w);
  return std::move(w).finish().release();
}

ByteBuffer no_positional() { return encode<Sequence<F>>({}); }

TEST_P(BulkLiftTest, AQueryArgumentThatDoesNotDecodeEndsTheCall) {
  create_table();
  CallStatus s = fresh_status();
  const uint64_t tx = vuqra_ffi_fn_method_vuqraengine_begin_transaction(handle(), &s);
  ASSERT_EQ(s.code, 0) << take_status(s).second;
  using QueryEntry = ByteBuffer (*)(uint64_t, ByteBuffer, ByteBuffer, ByteBuffer, CallStatus*);
  constexpr std::string_view kSql = "INSERT INTO t (id, name) VALUES (?, ?)";
  constexpr std::string_view kGraph = "MATCH (n {id: ?}) WHERE n.name = $name RETURN n";
  const struct {
    QueryEntry call;
    uint64_t object;
    std::string_view query;
  } entries[] = {{&vuqra_ffi_fn_method_vuqraengine_sql, db_, kSql},
                 {&vuqra_ffi_fn_method_vuqratransaction_sql, tx, kSql},
                 {&vuqra_ffi_fn_method_vuqraengine_graph_query, db_, kGraph},
                 {&vuqra_ffi_fn_method_vuqratransaction_graph_query, tx, kGraph}};
  for (const auto& [call, object, query] : entries) {
    SCOPED_TRACE(query);
    CallStatus clone_status = fresh_status();
    const uint64_t target =
        object == db_ ? handle() : vuqra_ffi_fn_clone_vuqratransaction(tx, &clone_status);
    // The positional list fails first; the broken named map after it is never decoded.
    ByteBuffer out =
        call(target, text(query), cut_positional(), broken_named(broken_pairs()[0]), &s);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(take_status(s),
              std::make_pair(int8_t{VUQRA_CALL_UNEXPECTED},
                             std::string("Failed to convert arg 'positional':\n"
                                         "not enough bytes remaining in buffer (0 < 4)")));
    for (const Broken& broken : broken_pairs()) {
      SCOPED_TRACE(broken.name);
      const uint64_t again =
          object == db_ ? handle() : vuqra_ffi_fn_clone_vuqratransaction(tx, &clone_status);
      out = call(again, text(query), no_positional(), broken_named(broken), &s);
      EXPECT_EQ(out.data, nullptr);
      EXPECT_EQ(take_status(s),
                std::make_pair(int8_t{VUQRA_CALL_UNEXPECTED},
                               "Failed to convert arg 'named':\n" + broken.message));
    }
    EXPECT_EQ(clone_status.code, 0);
  }
  // A conversion failure happens before the method: the transaction is not aborted by it.
  ByteBuffer counted = vuqra_ffi_fn_method_vuqratransaction_sql(
      vuqra_ffi_fn_clone_vuqratransaction(tx, &s), text("SELECT id FROM t"), no_positional(),
      encode<Optional<StringMap<F>>>(std::nullopt), &s);
  EXPECT_TRUE(take<FfiQueryResult>(counted, s).rows.empty());
  vuqra_ffi_fn_free_vuqratransaction(tx, &s);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(row_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, BulkLiftTest, ::testing::ValuesIn(engine_kinds()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vuqra::ffi
