// The stores of the storage benchmark. Every engine keeps its defaults except where durability
// or a like-for-like comparison asks otherwise: a sync at every commit on all; LevelDB and
// RocksDB get a 10-bit Bloom filter, as the on-disk engine has one; SQLite runs in WAL mode with
// synchronous=FULL on a key-value table with a PRIMARY KEY (WITHOUT ROWID, so the key's B-tree
// holds the value).
#include "bench/peer_stores.h"

#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/write_batch.h>
#include <lmdb.h>
#include <rocksdb/db.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "storage-lsm/db/lsm_storage_backend.h"

namespace vuqra::bench {

// Adapts five storage engines to one Store and Reader pair, so that the same workload can drive
// each of them. open_store() picks the engine by name; its constructor opens or creates the
// database, write() applies a batch as one commit, and reader() returns a Reader over the same
// data. A caller brackets get() and scan() between begin() and end(), which hold one transaction
// or snapshot. Engine errors end in check(), which prints the message and exits the process, so
// results carry only found or not found and byte counts. std::exit does not unwind the stack, so
// destructors of local objects do not run then.
void check(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "storage_peers_bench: %.*s\n", static_cast<int>(what.size()), what.data());
  std::exit(1);
}

namespace {

// ---- the on-disk engine ----------------------------------------------------------------------

constexpr std::string_view kTree = "kv";

// Holds the read transaction in an optional that is filled only between begin() and end(); get()
// and scan() dereference it unchecked, so they must not be called outside that pair. The shared
// pointer keeps the backend alive even if the store that made this reader is destroyed first.
class VuqraReader : public Reader {
 public:
  explicit VuqraReader(std::shared_ptr<LsmStorageBackend> backend) : backend_(std::move(backend)) {}
  void begin() override {
    Result<LsmReadTx> tx = backend_->begin_read();
    check(tx.ok(), "vuqra: begin_read failed");
    tx_.emplace(std::move(*tx));
  }
  void end() override { tx_.reset(); }
  bool get(std::string_view key, std::string& value) override {
    Result<std::optional<std::string>> got = tx_->get(kTree, key);
    check(got.ok(), "vuqra: get failed");
    // An absent key is a normal outcome, not an error: `value` keeps its old content and only the
    // return value tells the caller.
    if (!got->has_value()) return false;
    value = std::move(**got);
    return true;
  }
  size_t scan(std::string_view start, size_t count) override {
    size_t bytes = 0;
    // The range starts at `start` itself if that key exists, otherwise at the next greater one,
    // and has no upper bound; the loop's count ends it. An item is empty at the end of the table,
    // but a present item can still hold an error, hence the two tests below.
    TableScan cursor = tx_->scan(kTree, Included{std::string(start)}, Unbounded{});
    for (size_t i = 0; i < count; ++i) {
      std::optional<ScanItem> item = cursor.next();
      if (!item.has_value()) break;
      check(item->ok(), "vuqra: scan failed");
      // Only value sizes are summed, here and in the other engines' scans, so the totals are
      // comparable for the same data.
      bytes += (*item)->value.size();
    }
    return bytes;
  }

 private:
  std::shared_ptr<LsmStorageBackend> backend_;
  std::optional<LsmReadTx> tx_;
};

class VuqraStore : public Store {
 public:
  explicit VuqraStore(const std::string& dir) {
    auto backend = LsmStorageBackend::open_with_options(dir + "/store.vuqra", LsmOptions{});
    check(backend.ok(), "vuqra: open failed");
    backend_ = std::move(*backend);
  }
  void write(std::span<const Entry> batch) override {
    Result<LsmWriteTx> tx = backend_->begin_write();
    check(tx.ok(), "vuqra: begin_write failed");
    // The views in the batch are copied into strings that the transaction takes over. Nothing is
    // committed until commit(), which consumes the transaction and therefore needs the std::move.
    for (const Entry& e : batch) tx->put(kTree, std::string(e.key), std::string(e.value));
    check(std::move(*tx).commit().ok(), "vuqra: commit failed");
  }
  bool compact() override {
    check(backend_->force_compact().ok(), "vuqra: compact failed");
    return true;
  }
  std::unique_ptr<Reader> reader() override { return std::make_unique<VuqraReader>(backend_); }

 private:
  std::shared_ptr<LsmStorageBackend> backend_;
};

// ---- LevelDB ---------------------------------------------------------------------------------

constexpr int kBloomBitsPerKey = 10;

// The snapshot lives in the read options, so get() and the iterators of scan() see the same state
// until end(). Each begin() needs its end() before the next begin(): the pointer is overwritten,
// and an unreleased snapshot keeps old versions of entries from being dropped. The database
// pointer is borrowed, so the reader must not outlive its store.
class LevelReader : public Reader {
 public:
  explicit LevelReader(leveldb::DB* db) : db_(db) {}
  void begin() override { options_.snapshot = db_->GetSnapshot(); }
  void end() override {
    db_->ReleaseSnapshot(options_.snapshot);
    // A null snapshot means "read the latest state", so the options never point at a released
    // snapshot.
    options_.snapshot = nullptr;
  }
  bool get(std::string_view key, std::string& value) override {
    leveldb::Status s = db_->Get(options_, leveldb::Slice(key.data(), key.size()), &value);
    // LevelDB reports a missing key as a status of its own; it passes here and becomes false
    // below, while any other failure ends the run.
    check(s.ok() || s.IsNotFound(), "leveldb: get failed");
    return s.ok();
  }
  size_t scan(std::string_view start, size_t count) override {
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(options_));
    size_t bytes = 0;
    size_t n = 0;
    // Next() runs before the count is tested again, so the iterator steps once past the last entry
    // counted: with count = 3 and enough entries, three values are summed and Next() is called
    // three times, ending on the fourth.
    for (it->Seek(leveldb::Slice(start.data(), start.size())); it->Valid() && n < count;
         it->Next(), ++n) {
      bytes += it->value().size();
    }
    // Valid() turns false both at the end of the data and on a read error; only the status tells
    // the two apart.
    check(it->status().ok(), "leveldb: scan failed");
    return bytes;
  }

 private:
  leveldb::DB* db_;
  leveldb::ReadOptions options_;
};

class LevelStore : public Store {
 public:
  explicit LevelStore(const std::string& dir)
      : filter_(leveldb::NewBloomFilterPolicy(kBloomBitsPerKey)) {
    leveldb::Options options;
    options.create_if_missing = true;
    // The options take a plain pointer and LevelDB does not own the policy, which is why the store
    // keeps it in filter_ for as long as the database is open.
    options.filter_policy = filter_.get();
    leveldb::DB* db = nullptr;
    const leveldb::Status s = leveldb::DB::Open(options, dir, &db);
    check(s.ok(), "leveldb: open failed: " + s.ToString());
    db_.reset(db);
    // Passed to each Write(), so a write returns only after its log record is synced; LevelDB's
    // default is not to wait.
    sync_.sync = true;
  }
  void write(std::span<const Entry> batch) override {
    // The batch is applied atomically and with a single synced log write, however many entries it
    // holds.
    leveldb::WriteBatch wb;
    for (const Entry& e : batch) {
      wb.Put(leveldb::Slice(e.key.data(), e.key.size()),
             leveldb::Slice(e.value.data(), e.value.size()));
    }
    check(db_->Write(sync_, &wb).ok(), "leveldb: write failed");
  }
  bool compact() override {
    // Two null bounds mean the whole key range. The call returns no status, so there is nothing to
    // check here, unlike in RocksDB.
    db_->CompactRange(nullptr, nullptr);
    return true;
  }
  std::unique_ptr<Reader> reader() override { return std::make_unique<LevelReader>(db_.get()); }

 private:
  std::unique_ptr<const leveldb::FilterPolicy> filter_;  // outlives db_ (declared first)
  std::unique_ptr<leveldb::DB> db_;
  leveldb::WriteOptions sync_;
};

// ---- RocksDB ---------------------------------------------------------------------------------

class RocksReader : public Reader {
 public:
  // Follows the same rules as LevelReader: the pointer is borrowed from the store, and begin() and
  // end() must pair up around the snapshot.
  explicit RocksReader(rocksdb::DB* db) : db_(db) {}
  void begin() override { options_.snapshot = db_->GetSnapshot(); }
  void end() override {
    db_->ReleaseSnapshot(options_.snapshot);
    options_.snapshot = nullptr;
  }
  bool get(std::string_view key, std::string& value) override {
    rocksdb::Status s = db_->Get(options_, rocksdb::Slice(key.data(), key.size()), &value);
    check(s.ok() || s.IsNotFound(), "rocksdb: get failed");
    return s.ok();
  }
  size_t scan(std::string_view start, size_t count) override {
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(options_));
    size_t bytes = 0;
    size_t n = 0;
    for (it->Seek(rocksdb::Slice(start.data(), start.size())); it->Valid() && n < count;
         it->Next(), ++n) {
      bytes += it->value().size();
    }
    // As with LevelDB, a scan cut short by an error looks like the end of the data until the
    // status is read.
    check(it->status().ok(), "rocksdb: scan failed");
    return bytes;
  }

 private:
  rocksdb::DB* db_;
  rocksdb::ReadOptions options_;
};

class RocksStore : public Store {
 public:
  explicit RocksStore(const std::string& dir) {
    rocksdb::Options options;
    options.create_if_missing = true;
    rocksdb::BlockBasedTableOptions table;
    // The table options hold the policy in a shared pointer and the table factory copies those
    // options, so no separate member is needed to keep the filter alive.
    table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(kBloomBitsPerKey));
    options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
    rocksdb::DB* db = nullptr;
    const rocksdb::Status s = rocksdb::DB::Open(options, dir, &db);
    check(s.ok(), "rocksdb: open failed: " + s.ToString());
    db_.reset(db);
    sync_.sync = true;
  }
  void write(std::span<const Entry> batch) override {
    rocksdb::WriteBatch wb;
    for (const Entry& e : batch) {
      check(wb.Put(rocksdb::Slice(e.key.data(), e.key.size()),
                   rocksdb::Slice(e.value.data(), e.value.size()))
                .ok(),
            "rocksdb: batch put failed");
    }
    check(db_->Write(sync_, &wb).ok(), "rocksdb: write failed");
  }
  bool compact() override {
    // Default options with null bounds compact the whole key range; the call blocks until that is
    // done and reports a status.
    check(db_->CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr).ok(),
          "rocksdb: compact failed");
    return true;
  }
  std::unique_ptr<Reader> reader() override { return std::make_unique<RocksReader>(db_.get()); }

 private:
  std::unique_ptr<rocksdb::DB> db_;
  rocksdb::WriteOptions sync_;
};

// ---- SQLite ----------------------------------------------------------------------------------

struct SqliteClose {
  // sqlite3_close() refuses to close a connection that still has unfinalized statements. Owners of
  // both must therefore destroy their statements first, which declaring the SqliteDb member before
  // the SqliteStmt members brings about.
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct SqliteFinalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteClose>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

// SQLITE_OPEN_NOMUTEX drops the connection's own lock: different threads may use different
// connections, but one connection must not be used by two threads at once.
SqliteDb sqlite_open(const std::string& file) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteDb owned(db);
  check(rc == SQLITE_OK, "sqlite: open failed");
  return owned;
}

void sqlite_exec(sqlite3* db, const char* sql) {
  check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
}

SqliteStmt sqlite_prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
  return SqliteStmt(stmt);
}

// SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the bytes must stay alive
// until the statement has been stepped. Parameter indexes start at 1. Keys are bound as blobs on
// both writes and reads, because SQLite never treats a text value as equal to a blob.
void sqlite_bind(sqlite3_stmt* stmt, int index, std::string_view bytes) {
  check(sqlite3_bind_blob(stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_STATIC) == SQLITE_OK,
        "sqlite: bind failed");
}

// The view points into memory owned by the statement and is valid only until its next step, reset
// or finalize; copy the bytes before then.
std::string_view sqlite_column(sqlite3_stmt* stmt, int column) {
  return std::string_view(static_cast<const char*>(sqlite3_column_blob(stmt, column)),
                          static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

// Each connection waits this long for a lock another one holds (a checkpoint, the writer).
constexpr int kSqliteBusyMillis = 10000;

SqliteDb sqlite_connect(const std::string& file) {
  SqliteDb db = sqlite_open(file);
  sqlite3_busy_timeout(db.get(), kSqliteBusyMillis);
  sqlite_exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
  return db;
}

class SqliteReader : public Reader {
 public:
  // Opens a connection of its own, so its transactions are separate from the store's writes.
  // Preparing the queries needs the kv table, which the SqliteStore constructor has created by the
  // time reader() can be called. The members are initialized in declaration order, so db_ is ready
  // before the statements use it.
  explicit SqliteReader(const std::string& file)
      : db_(sqlite_connect(file)),
        get_(sqlite_prepare(db_.get(), "SELECT v FROM kv WHERE k = ?1")),
        scan_(sqlite_prepare(db_.get(), "SELECT v FROM kv WHERE k >= ?1 ORDER BY k LIMIT ?2")) {}
  // A plain BEGIN is deferred: the snapshot is fixed by the first SELECT after it, then holds
  // until COMMIT.
  void begin() override { sqlite_exec(db_.get(), "BEGIN"); }
  void end() override { sqlite_exec(db_.get(), "COMMIT"); }
  bool get(std::string_view key, std::string& value) override {
    sqlite_bind(get_.get(), 1, key);
    const int rc = sqlite3_step(get_.get());
    check(rc == SQLITE_ROW || rc == SQLITE_DONE, sqlite3_errmsg(db_.get()));
    if (rc == SQLITE_ROW) value.assign(sqlite_column(get_.get(), 0));
    // A stepped statement must be reset before it can be bound again. The value is copied out
    // first, since the reset invalidates the column's memory, and `rc` still holds the step's
    // result for the return.
    sqlite3_reset(get_.get());
    return rc == SQLITE_ROW;
  }
  size_t scan(std::string_view start, size_t count) override {
    sqlite_bind(scan_.get(), 1, start);
    sqlite3_bind_int64(scan_.get(), 2, static_cast<sqlite3_int64>(count));
    size_t bytes = 0;
    int rc;
    while ((rc = sqlite3_step(scan_.get())) == SQLITE_ROW) {
      bytes += sqlite_column(scan_.get(), 0).size();
    }
    // LIMIT bounds the rows inside SQLite, so a good scan always runs to SQLITE_DONE, whether it
    // stopped at the count or at the end of the table.
    check(rc == SQLITE_DONE, sqlite3_errmsg(db_.get()));
    sqlite3_reset(scan_.get());
    return bytes;
  }

 private:
  SqliteDb db_;
  SqliteStmt get_;
  SqliteStmt scan_;
};

class SqliteStore : public Store {
 public:
  explicit SqliteStore(const std::string& dir) : file_(dir + "/store.sqlite") {
    db_ = sqlite_connect(file_);
    sqlite_exec(db_.get(),
                "CREATE TABLE IF NOT EXISTS kv (k BLOB PRIMARY KEY, v BLOB NOT NULL) "
                "WITHOUT ROWID");
    put_ = sqlite_prepare(db_.get(), "INSERT OR REPLACE INTO kv (k, v) VALUES (?1, ?2)");
  }
  // Finalizes the insert before db_ closes the connection.
  ~SqliteStore() override { put_.reset(); }
  void write(std::span<const Entry> batch) override {
    // A single write is its own transaction; more take one BEGIN ... COMMIT.
    const bool explicit_tx = batch.size() > 1;
    if (explicit_tx) sqlite_exec(db_.get(), "BEGIN");
    for (const Entry& e : batch) {
      sqlite_bind(put_.get(), 1, e.key);
      sqlite_bind(put_.get(), 2, e.value);
      check(sqlite3_step(put_.get()) == SQLITE_DONE, sqlite3_errmsg(db_.get()));
      // Makes the statement ready for the next entry; binding to it without a reset would fail.
      sqlite3_reset(put_.get());
    }
    if (explicit_tx) sqlite_exec(db_.get(), "COMMIT");
  }
  // Moves the write-ahead log into the database file and truncates it.
  bool compact() override {
    sqlite_exec(db_.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
    return true;
  }
  std::unique_ptr<Reader> reader() override { return std::make_unique<SqliteReader>(file_); }

 private:
  std::string file_;
  SqliteDb db_;
  SqliteStmt put_;
};

// ---- LMDB ------------------------------------------------------------------------------------

// The map is reserved address space, not file size: the file grows with the data.
constexpr size_t kLmdbMapBytes = size_t{64} << 30;

// Builds the message only on failure, adding LMDB's text for the code.
void lmdb_check(int rc, std::string_view what) {
  if (rc == MDB_SUCCESS) return;
  check(false, std::string(what) + ": " + mdb_strerror(rc));
}

class LmdbReader : public Reader {
 public:
  LmdbReader(MDB_env* env, MDB_dbi dbi) : env_(env), dbi_(dbi) {}
  // Covers a reader dropped between begin() and end(): a read transaction left open would keep its
  // slot in the reader table and stop LMDB from reusing old pages.
  ~LmdbReader() override {
    if (txn_ != nullptr) mdb_txn_abort(txn_);
  }
  void begin() override {
    lmdb_check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn_), "lmdb: begin");
  }
  void end() override {
    // Aborting is the normal way to finish a read-only transaction, as there is nothing to commit.
    // It frees the handle, so the pointer is cleared to keep the destructor from aborting it
    // again.
    mdb_txn_abort(txn_);
    txn_ = nullptr;
  }
  bool get(std::string_view key, std::string& value) override {
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v;
    const int rc = mdb_get(txn_, dbi_, &k, &v);
    if (rc == MDB_NOTFOUND) return false;
    lmdb_check(rc, "lmdb: get");
    // LMDB returns a pointer into its memory map, valid only while the transaction lasts, so the
    // bytes are copied out.
    value.assign(static_cast<const char*>(v.mv_data), v.mv_size);
    return true;
  }
  size_t scan(std::string_view start, size_t count) override {
    MDB_cursor* cursor = nullptr;
    lmdb_check(mdb_cursor_open(txn_, dbi_, &cursor), "lmdb: cursor");
    MDB_val k{start.size(), const_cast<char*>(start.data())};
    MDB_val v;
    size_t bytes = 0;
    // Positions the cursor at the first key not less than `start` and repoints `k` at it.
    // MDB_NOTFOUND, here or from MDB_NEXT, means the end of the data and passes the check below.
    int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
    for (size_t n = 0; rc == MDB_SUCCESS && n < count; ++n) {
      bytes += v.mv_size;
      rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT);
    }
    // A cursor of a read-only transaction is not closed with it and has to be closed explicitly.
    mdb_cursor_close(cursor);
    check(rc == MDB_SUCCESS || rc == MDB_NOTFOUND, "lmdb: scan failed");
    return bytes;
  }

 private:
  MDB_env* env_;
  MDB_dbi dbi_;
  MDB_txn* txn_ = nullptr;
};

class LmdbStore : public Store {
 public:
  explicit LmdbStore(const std::string& dir) {
    lmdb_check(mdb_env_create(&env_), "lmdb: env");
    // Set before the environment is opened, so that it is mapped at this size: 64 << 30 is
    // 68,719,476,736 bytes. Data beyond that makes a put fail with MDB_MAP_FULL, which ends the
    // run.
    lmdb_check(mdb_env_set_mapsize(env_, kLmdbMapBytes), "lmdb: mapsize");
    // MDB_NOTLS: a read transaction may begin on a thread other than the one that made its reader.
    lmdb_check(mdb_env_open(env_, dir.c_str(), MDB_NOTLS, 0644), "lmdb: open");
    MDB_txn* txn = nullptr;
    lmdb_check(mdb_txn_begin(env_, nullptr, 0, &txn), "lmdb: begin");
    // A null name selects the environment's unnamed main database. The handle becomes usable by
    // other transactions once this one commits, so it can be kept in dbi_ and lent to readers.
    lmdb_check(mdb_dbi_open(txn, nullptr, 0, &dbi_), "lmdb: dbi");
    lmdb_check(mdb_txn_commit(txn), "lmdb: commit");
  }
  // Transactions must be finished before the environment closes, so readers have to be gone by
  // then.
  ~LmdbStore() override { mdb_env_close(env_); }
  LmdbStore(const LmdbStore&) = delete;
  LmdbStore& operator=(const LmdbStore&) = delete;

  void write(std::span<const Entry> batch) override {
    MDB_txn* txn = nullptr;
    // LMDB allows one write transaction at a time; this call waits for a running one to finish.
    lmdb_check(mdb_txn_begin(env_, nullptr, 0, &txn), "lmdb: begin");
    for (const Entry& e : batch) {
      MDB_val k{e.key.size(), const_cast<char*>(e.key.data())};
      MDB_val v{e.value.size(), const_cast<char*>(e.value.data())};
      // Without flags a put replaces the value of an existing key. The const_casts above only
      // satisfy MDB_val's non-const pointer; LMDB copies from these bytes and does not change
      // them.
      lmdb_check(mdb_put(txn, dbi_, &k, &v, 0), "lmdb: put");
    }
    lmdb_check(mdb_txn_commit(txn), "lmdb: commit");
  }
  // A B+tree updated in place: nothing to compact.
  bool compact() override { return false; }
  std::unique_ptr<Reader> reader() override { return std::make_unique<LmdbReader>(env_, dbi_); }

 private:
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
};

}  // namespace

// Each name must have a matching branch in open_store(), or opening it ends the run.
const std::vector<std::string>& store_names() {
  static const std::vector<std::string> names = {"vuqra", "leveldb", "rocksdb", "sqlite", "lmdb"};
  return names;
}

std::unique_ptr<Store> open_store(std::string_view name, const std::string& dir) {
  // Done for all engines, because SQLite and LMDB do not create the directory themselves. An
  // existing directory is kept with its content, so a fresh store needs a fresh path.
  std::filesystem::create_directories(dir);
  if (name == "vuqra") return std::make_unique<VuqraStore>(dir);
  if (name == "leveldb") return std::make_unique<LevelStore>(dir);
  if (name == "rocksdb") return std::make_unique<RocksStore>(dir);
  if (name == "sqlite") return std::make_unique<SqliteStore>(dir);
  if (name == "lmdb") return std::make_unique<LmdbStore>(dir);
  check(false, "unknown store " + std::string(name));
  // Not reached, since check(false) exits; it gives the function a return value on every path.
  return nullptr;
}

}  // namespace vuqra::bench
