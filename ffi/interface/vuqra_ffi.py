# The exported interface of libvuqra_ffi: every object, constructor, method, record, enum and
# error a host can reach. tools/gen_ffi.py generates from this file alone the C header, the C++
# argument lifting and result lowering, the checksums, the interface-description symbols and the
# Python host wrapper; nothing of it is written twice by hand.
#
# Adding a method is one method(...) entry below plus its member function on the C++ object
# (same name; arguments by value in declaration order; returns FfiResult<T> when it throws).
#
# Declarations (the generator supplies these names):
#   namespace(name, contract_version=, doc=)
#   record(Name, field(...), ..., doc=)          enum(Name, variant(...), ..., doc=)
#   error(Name, variant(..., display=), ...)     object(Name, cpp_header=, doc=,
#                                                       transaction_scope=False)
#   constructor(Object, name, arg(...), ..., throws=, doc=)
#   method(Object, name, arg(...), ..., returns=, throws=, doc=)
#   field/arg(name, type, doc=, default=)        variant(Name, field(...), ..., doc=)
#   arg(..., path=True): a string naming a file (host wrappers also take path objects)
# Types: u8 i8 u16 i16 u32 i32 u64 i64 f32 f64 bool string bytes, optional<T>, sequence<T>,
# map<string, T>, and declared names. A default is applied by host wrappers when the caller
# omits the argument or field; at the entry point every argument is present.

namespace(
    "vuqra_ffi",
    contract_version=30,
    doc="Vuqra: an embedded multi-model database (tables, graph, search, SQL) in one library.",
)

# ---- values and errors ----------------------------------------------------------------------

enum(
    "FfiPropValue",
    variant("Null", doc="No value."),
    variant("Str", field("value", "string"), doc="UTF-8 text."),
    variant("Int", field("value", "i64"), doc="A signed 64-bit integer."),
    variant("Float", field("value", "f64"), doc="A 64-bit IEEE float; NaN and infinities too."),
    variant("Bool", field("value", "bool")),
    variant("Bytes", field("value", "bytes"), doc="Raw bytes."),
    variant(
        "Timestamp",
        field("value", "i64"),
        doc="Microseconds since 1970-01-01 00:00:00 UTC.",
    ),
    variant(
        "Uuid",
        field("hi", "u64", doc="The first 8 bytes, read big-endian."),
        field("lo", "u64", doc="The last 8 bytes, read big-endian."),
    ),
    variant("List", field("value", "sequence<FfiPropValue>")),
    variant("Map", field("value", "map<string, FfiPropValue>"), doc="Text keys; no order."),
    doc="A dynamically typed value: row columns, properties, parameters and results.",
    host_value=True,
)

error(
    "FfiVuqError",
    variant("Backend", field("message", "string"), display="Storage backend error: {message}"),
    variant("TableNotFound", field("table", "string"), display="Table not found: {table}"),
    variant("NotFound", display="Entity or key not found"),
    variant("Encoding", field("message", "string"), display="Encoding/decoding error: {message}"),
    variant("ReservedTableName", field("table", "string"), display="Reserved table name '{table}'"),
    variant(
        "DatabaseLocked",
        field("path", "string"),
        display="Database '{path}' is already open by another handle or process",
    ),
    variant(
        "DuplicateKey",
        field("table", "string"),
        field("key", "string"),
        display="Duplicate primary key {key} in table '{table}'",
    ),
    variant(
        "SchemaMismatch",
        field("table", "string"),
        field("message", "string"),
        display="Schema mismatch in table '{table}': {message}",
    ),
    variant(
        "ConstraintViolation",
        field("table", "string"),
        field("message", "string"),
        display="Constraint violation in table '{table}': {message}",
    ),
    variant("Corruption", field("message", "string"), display="Data corruption detected: {message}"),
    variant("InvalidQuery", field("message", "string"), display="Invalid query: {message}"),
    variant("DatabaseClosed", display="The database has been closed"),
    variant(
        "TransactionInProgress",
        display="A transaction is open on this database; use it, or commit/roll it back first",
    ),
    variant(
        "TransactionClosed",
        display="The transaction has already been committed or rolled back",
    ),
    variant(
        "TransactionAborted",
        field("message", "string"),
        display="An earlier operation in this transaction failed; roll it back: {message}",
    ),
    variant("InvalidArgument", field("message", "string"), display="Invalid argument: {message}"),
    doc="Every error a constructor or method can report.",
)

# ---- records of the database handle ---------------------------------------------------------

record(
    "FfiLsmOptions",
    field(
        "memtable_flush_bytes",
        "u64",
        doc="Flush the in-memory write buffer to disk once it reaches this size.",
    ),
    field(
        "compaction_trigger_files",
        "u32",
        doc="Compact automatically once this many on-disk sorted tables exist (at least 2).",
    ),
    field(
        "block_size_bytes",
        "optional<u32>",
        default=None,
        doc="Target size of one on-disk block (at least 64); absent means 4096.",
    ),
    field(
        "compression",
        "optional<bool>",
        default=None,
        doc="Compress on-disk blocks with LZ4; absent means true.",
    ),
    doc="Tuning of the on-disk engine.",
)

record(
    "FfiTableCount",
    field("table", "string"),
    field("rows", "u64"),
    doc="The row count of one relational table.",
)

record(
    "FfiStorageStats",
    field("file_bytes", "u64"),
    field("sstable_count", "u32"),
    field("legacy_sstable_count", "u32"),
    field("sstable_bytes", "u64"),
    field("sstable_entries", "u64"),
    field("memtable_entries", "u64"),
    field("memtable_bytes", "u64"),
    field("wal_bytes", "u64"),
    field("reclaimable_bytes", "u64"),
    doc="File-level figures of an on-disk database.",
)

record(
    "FfiDbStats",
    field("nodes", "u64"),
    field("edges", "u64"),
    field("tables", "sequence<FfiTableCount>"),
    field("storage", "optional<FfiStorageStats>", doc="Absent for an in-memory database."),
    doc="Database statistics.",
)

record(
    "FfiIntegrityReport",
    field("sstables_checked", "u32"),
    field("blocks_verified", "u64"),
    field("legacy_blocks_unchecked", "u64"),
    field("entries", "u64"),
    field("wal_records", "u64"),
    doc="The outcome of an integrity check; all zero for an in-memory database.",
)

record(
    "FfiQueryResult",
    field("columns", "sequence<string>"),
    field("rows", "sequence<sequence<FfiPropValue>>", doc="One value per column, in order."),
    field("affected", "u64", doc="Rows inserted, updated or deleted; 0 for queries."),
    doc="The tabular result of a SQL statement or graph query.",
)

# ---- the database handle --------------------------------------------------------------------

object(
    "VuqraEngine",
    cpp_header="ffi/engine.h",
    doc="A database, in memory or on disk. Safe to share between threads.",
)

constructor("VuqraEngine", "in_memory", doc="A new, empty database held in memory.")

method(
    "VuqraEngine",
    "close",
    throws="FfiVuqError",
    doc="Closes the database after the calls in flight; later calls report DatabaseClosed. "
    "Refused while a transaction is open. Closing twice is allowed.",
)

method(
    "VuqraEngine",
    "is_closed",
    returns="bool",
    doc="Whether close has run.",
)

method(
    "VuqraEngine",
    "stats",
    returns="FfiDbStats",
    throws="FfiVuqError",
    doc="Counts the rows of every table and the graph's nodes and edges on one snapshot of the "
    "last committed state, beside an open transaction; an on-disk database adds its storage "
    "figures. Scans everything, so its cost grows with the database.",
)

method(
    "VuqraEngine",
    "verify_integrity",
    returns="FfiIntegrityReport",
    throws="FfiVuqError",
    doc="Re-reads and checks every stored structure; reports Corruption at the first damaged one. "
    "All zero for an in-memory database.",
)

method(
    "VuqraEngine",
    "backup",
    arg("dest", "string", path=True, doc="Path of the new database file; it must not exist yet."),
    throws="FfiVuqError",
    doc="Writes a compacted copy of the last committed state to a new file, beside readers, "
    "writers and an open transaction. Only for an on-disk database.",
)

method(
    "VuqraEngine",
    "compact",
    throws="FfiVuqError",
    doc="Merges the on-disk files into one, reclaiming the space of old versions. "
    "Refused while a transaction is open; nothing to do in memory.",
)

method(
    "VuqraEngine",
    "begin_transaction",
    returns="VuqraTransaction",
    throws="FfiVuqError",
    doc="Opens the explicit write transaction; only one is open at a time. Meanwhile the "
    "database's own writes, compact and close report TransactionInProgress, and its reads see "
    "the last committed state.",
)

# ---- the explicit transaction ---------------------------------------------------------------

object(
    "VuqraTransaction",
    cpp_header="ffi/transaction.h",
    doc="An explicit write transaction: its operations see each other's writes, and nothing is "
    "visible to others until commit. The first failed operation aborts it: later ones report "
    "TransactionAborted until rollback. Releasing it rolls it back. Safe to share between "
    "threads; its operations run one at a time. A with block commits when it succeeds and rolls "
    "back when it raises.",
    transaction_scope=True,
)

method(
    "VuqraTransaction",
    "commit",
    throws="FfiVuqError",
    doc="Publishes every write at once and ends the transaction. An aborted transaction is rolled "
    "back instead and reports TransactionAborted.",
)

method(
    "VuqraTransaction",
    "rollback",
    throws="FfiVuqError",
    doc="Discards every write and ends the transaction. Succeeds in every state.",
)

method(
    "VuqraTransaction",
    "is_active",
    returns="bool",
    doc="Whether the transaction has not ended yet (an aborted one is still active).",
)
