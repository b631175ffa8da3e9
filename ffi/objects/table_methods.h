// The table methods that the database handle and the explicit transaction both have, written once
// over the object (`self`, a const VuqraEngine or a VuqraTransaction); each object's member
// function forwards here (ffi/generated/shared_methods.cc). Every method converts its schema or
// query first and passes a failed conversion through self.note_failure (the transaction records
// it), then runs one shared table operation through self.read (a snapshot of the last commit, or
// the transaction's own writes) or self.write (one storage write transaction, or the
// transaction's), then converts returned keys outside the lock or the worker.
// Thread-safety: that of the object.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/relational/ddl/migrate.h"
#include "core/relational/schema/catalog.h"
#include "ffi/convert/table_ops.h"
#include "ffi/convert/table_records.h"
#include "ffi/convert/types.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/encoded.h"
#include "ffi/runtime/error.h"

namespace vuqra::ffi::methods {

template <typename Self>
FfiResult<uint64_t> count(Self& self, std::string table, FfiQuery query) {
  VUQ_ASSIGN_OR_RETURN(Query converted, self.note_failure(query_from_ffi(std::move(query))));
  return self.read([table = std::move(table), query = std::move(converted)](auto& tx) {
    return ops::count(tx, table, query);
  });
}

// Rows are written straight into the boundary encoding (ffi/convert/value_encoding.h); a failed
// allocation on the way is the query's InvalidQuery (query_out_of_memory).
template <typename Self>
FfiResult<Encoded<Sequence<FfiRow>>> select(Self& self, std::string table, FfiQuery query) {
  VUQ_ASSIGN_OR_RETURN(Query converted, self.note_failure(query_from_ffi(std::move(query))));
  return self.read([table = std::move(table), query = std::move(converted)](auto& tx) {
    return out_of_memory_as_error([&] { return ops::select(tx, table, query); });
  });
}

template <typename Self>
FfiResult<Encoded<Optional<FfiRow>>> get_row(Self& self, std::string table, FfiPropValue pk) {
  return self.read([table = std::move(table), key = ffi_value_to_core(std::move(pk))](auto& tx) {
    return ops::get_row(tx, table, key);
  });
}

template <typename Self>
FfiResult<bool> create_table(Self& self, FfiTableSchema schema) {
  VUQ_ASSIGN_OR_RETURN(TableSchema converted,
                       self.note_failure(schema_from_ffi(std::move(schema))));
  return self.write(
      [schema = std::move(converted)](auto& batch) { return create_table_in(batch.tx(), schema); });
}

template <typename Self>
FfiResult<void> ensure_table(Self& self, FfiTableSchema schema) {
  VUQ_ASSIGN_OR_RETURN(TableSchema converted,
                       self.note_failure(schema_from_ffi(std::move(schema))));
  return self.write(
      [schema = std::move(converted)](auto& batch) { return ensure_table_in(batch.tx(), schema); });
}

template <typename Self>
FfiResult<bool> drop_table(Self& self, std::string name) {
  return self.write(
      [name = std::move(name)](auto& batch) { return drop_table_in(batch.tx(), name); });
}

namespace detail {

// `values`: the row's columns in core form. The row's primary key; `upsert` replaces a stored row.
template <typename Self>
FfiResult<FfiPropValue> insert(Self& self, std::string table, ColumnMap values, bool upsert) {
  return key_to_ffi(self.write(
      [table = std::move(table), values = std::move(values), upsert](auto& batch) mutable {
        return ops::insert(batch, table, std::move(values), upsert);
      }));
}

// `rows`: a RowFeed, or the rows in core form. Their primary keys, in row order.
template <typename Self, typename Rows>
FfiResult<Encoded<Sequence<FfiPropValue>>> insert_many(Self& self, std::string table, Rows rows,
                                                       bool upsert) {
  if constexpr (RowFeed<Rows>) {
    return self.write([table = std::move(table), rows = std::move(rows), upsert](auto& batch) mutable {
      return ops::insert_many_encoded(batch, table, rows, upsert);
    });
  } else {
    return keys_to_ffi(
        self.write([table = std::move(table), rows = std::move(rows), upsert](auto& batch) mutable {
          return ops::insert_many(batch, table, std::move(rows), upsert);
        }));
  }
}

}  // namespace detail

template <typename Self>
FfiResult<FfiPropValue> insert(Self& self, std::string table, ColumnMap values) {
  return detail::insert(self, std::move(table), std::move(values), false);
}

template <typename Self>
FfiResult<FfiPropValue> upsert(Self& self, std::string table, ColumnMap values) {
  return detail::insert(self, std::move(table), std::move(values), true);
}

template <typename Self, typename Rows>
FfiResult<Encoded<Sequence<FfiPropValue>>> insert_many(Self& self, std::string table, Rows rows) {
  return detail::insert_many(self, std::move(table), std::move(rows), false);
}

template <typename Self, typename Rows>
FfiResult<Encoded<Sequence<FfiPropValue>>> upsert_many(Self& self, std::string table, Rows rows) {
  return detail::insert_many(self, std::move(table), std::move(rows), true);
}

// The number of rows changed.
template <typename Self>
FfiResult<uint64_t> update_rows(Self& self, std::string table, FfiQuery query,
                                FfiMap<FfiPropValue> set) {
  VUQ_ASSIGN_OR_RETURN(Query converted, self.note_failure(query_from_ffi(std::move(query))));
  return self.write([table = std::move(table), query = std::move(converted),
                     set = std::move(set)](auto& batch) mutable {
    return ops::update_rows(batch, table, query, std::move(set));
  });
}

// The number of rows removed.
template <typename Self>
FfiResult<uint64_t> delete_rows(Self& self, std::string table, FfiQuery query) {
  VUQ_ASSIGN_OR_RETURN(Query converted, self.note_failure(query_from_ffi(std::move(query))));
  return self.write([table = std::move(table), query = std::move(converted)](auto& batch) {
    return ops::delete_rows(batch, table, query);
  });
}

}  // namespace vuqra::ffi::methods
