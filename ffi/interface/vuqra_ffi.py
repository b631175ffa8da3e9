# The exported interface of libvuqra_ffi: every object, constructor, method, record, enum and
# error a host can reach. tools/gen_ffi.py generates from this file alone the C header, the C++
# argument lifting and result lowering, the checksums, the interface-description symbols and the
# Python host wrapper; nothing of it is written twice by hand.
#
# Adding a method is one method(...) entry below plus its member function on the C++ object
# (same name; arguments by value in declaration order; returns FfiResult<T> when it throws).
# A large, flat result may instead come back already written in the boundary encoding,
# FfiResult<Encoded<T>> (ffi/runtime/encoded.h, declared with encoded=True); the entry point hands
# those bytes over as they are. A method the transaction has too is declared once, on the database,
# and named again where it stands in the transaction's list with shared_methods(...); the
# generator then writes both member functions (ffi/generated/shared_methods.cc) as forwards to
# one implementation over the object, methods::name(self, ...), unless forwarded=False.
#
# Declarations (the generator supplies these names):
#   namespace(name, contract_version=, doc=)
#   record(Name, field(...), ..., doc=)          enum(Name, variant(...), ..., doc=)
#   error(Name, variant(..., display=), ...)     object(Name, cpp_header=, doc=,
#                                                       transaction_scope=False, cpp_const=False)
#   constructor(Object, name, arg(...), ..., throws=, doc=)
#   method(Object, name, arg(...), ..., returns=, throws=, doc=, encoded=False)
#   shared_methods(Object, FromObject, name, ..., doc=None (FromObject's), lift_into={arg: Tag},
#                  forwarded=True)
#   field/arg(name, type, doc=, default=)        variant(Name, field(...), ..., doc=)
#   arg(..., path=True): a string naming a file (host wrappers also take path objects)
#   arg(..., lift_into=Tag): the library lifts the argument straight into a core input through the
#                            codec tag Tag of ffi/convert/core_lift.h (same bytes; the member
#                            function takes Codec<Tag>::Cpp)
#   object(..., cpp_const=True): the C++ object's member functions are const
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
    "FfiOpenOptions",
    field(
        "tuning",
        "optional<FfiLsmOptions>",
        default=None,
        doc="Tuning of the on-disk engine, as open_with_options takes it; absent means open's.",
    ),
    field(
        "recover",
        "bool",
        default=False,
        doc="Open a file whose log the open refuses (damage that later commits follow): the "
        "log's bytes from the damage on are first copied into a new file beside the store file, "
        "<file>.cut-<n> where <file> is the file the path leads to once symbolic links are "
        "followed (never replacing one), then cut off, and what stands before them opens. "
        "Changes nothing where the open would succeed.",
    ),
    doc="How open_configured opens a database file.",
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

# ---- tables: records of the table methods ---------------------------------------------------

enum(
    "FfiExprOp",
    variant("Eq"),
    variant("Ne"),
    variant("Lt"),
    variant("Le"),
    variant("Gt"),
    variant("Ge"),
    variant("In", doc="`column` is one of `values`."),
    variant("IsNull"),
    variant("IsNotNull"),
    variant("StartsWith", doc="`column` (a string) starts with `values[0]` (a string)."),
    variant("And", doc="All of `children`."),
    variant("Or", doc="Any of `children`."),
    variant("Not", doc="Negation of `children[0]`."),
    variant(
        "Contains",
        doc="A List `column` has an element equal to `values[0]`, a string `column` contains it "
        "as a substring, or a map `column` has it as a key.",
    ),
    variant("Like", doc="String `column` matches the SQL LIKE pattern `values[0]`."),
    variant("ILike", doc="Case-insensitive `Like`."),
    doc="The operator of one filter node.",
)

enum(
    "FfiAggFunc",
    variant("Count", doc="Number of rows (no column)."),
    variant("CountColumn", doc="Number of rows where the column is non-null."),
    variant("Sum"),
    variant("Min"),
    variant("Max"),
    variant("Avg"),
    doc="An aggregate function.",
)

enum(
    "FfiColumnKind",
    variant("Bool"),
    variant("Int"),
    variant("Float"),
    variant("Str"),
    variant("Bytes"),
    variant("Timestamp"),
    variant("Uuid"),
    variant("List"),
    variant("Map"),
    doc="The declared kind of a table column.",
)

record(
    "FfiExprNode",
    field("op", "FfiExprOp"),
    field("column", "optional<string>", default=None),
    field("values", "sequence<FfiPropValue>", default=[]),
    field("children", "sequence<u32>", default=[], doc="0-based indices of earlier nodes."),
    doc="One node of a filter. A filter is a list of nodes in post-order: each node's `children` "
    "are indices of earlier nodes, the last node is the root, and every node must be used "
    "exactly once.",
)

record(
    "FfiOrder",
    field("column", "string"),
    field("descending", "bool", default=False),
    doc="One ordering key of a query.",
)

record(
    "FfiQuery",
    field(
        "filter",
        "sequence<FfiExprNode>",
        default=[],
        doc="Post-order node list; empty means no filter.",
    ),
    field("order_by", "sequence<FfiOrder>", default=[], doc="Applied in list order."),
    field("offset", "u64", default=0),
    field("limit", "optional<u64>", default=None),
    field(
        "columns",
        "optional<sequence<string>>",
        default=None,
        doc="Projection; `None` returns every column.",
    ),
    doc="Which rows of a table to read, in which order, and which of their columns.",
)

record(
    "FfiAgg",
    field("func", "FfiAggFunc"),
    field("column", "optional<string>", default=None),
    doc="One aggregate request.",
)

record(
    "FfiAggregateRow",
    field(
        "group",
        "sequence<FfiPropValue>",
        doc="The group's key values, in the order of the group-by columns.",
    ),
    field(
        "values",
        "sequence<FfiPropValue>",
        doc="One per requested aggregate, in request order.",
    ),
    doc="One output row of an aggregation.",
)

record(
    "FfiRow",
    field("pk", "FfiPropValue", doc="The row's primary-key value."),
    field(
        "values",
        "map<string, FfiPropValue>",
        doc="The row's other columns, by name in ascending byte order; never the primary key.",
    ),
    doc="One stored row.",
    host_row=True,
)

record(
    "FfiColumn",
    field("name", "string"),
    field("kind", "FfiColumnKind"),
    field("nullable", "bool", default=True),
    field("unique", "bool", default=False),
    field("default_value", "optional<FfiPropValue>", default=None),
    doc="One declared column of a table.",
)

record(
    "FfiTableSchema",
    field("name", "string", doc="The table name."),
    field(
        "columns",
        "sequence<FfiColumn>",
        doc="In declaration order, the primary-key column among them.",
    ),
    field("primary_key", "string", doc="The name of the primary-key column."),
    field("auto_increment", "bool", default=False, doc="Primary key generated on insert."),
    field(
        "indexed_columns",
        "sequence<string>",
        default=[],
        doc="Secondary indexes (UNIQUE columns are indexed automatically).",
    ),
    doc="The declaration of a table.",
)

# ---- graph: records of the graph methods ----------------------------------------------------

enum(
    "FfiDirection",
    variant("Out", doc="Follow edges from the node to their targets."),
    variant("In", doc="Follow edges from their targets back to their sources."),
    variant("Both", doc="Follow edges either way: the outgoing ones first."),
    doc="Which edges of a node a walk follows.",
)

enum(
    "FfiNodeRef",
    variant("Existing", field("id", "u64"), doc="A node that is already stored."),
    variant(
        "New",
        field("index", "u32"),
        doc="The node at this 0-based position in the same batch's `nodes`.",
    ),
    doc="An endpoint of an edge created together with its nodes.",
)

record(
    "FfiNodeRecord",
    field("id", "u64"),
    field("label", "string"),
    field("properties", "map<string, FfiPropValue>", doc="No order."),
    doc="A stored node.",
)

record(
    "FfiEdgeRecord",
    field("id", "u64"),
    field("from", "u64", doc="The source node."),
    field("to", "u64", doc="The target node."),
    field("edge_type", "string"),
    field("properties", "map<string, FfiPropValue>", doc="No order."),
    doc="A stored edge.",
)

record(
    "FfiNodeInput",
    field("label", "string"),
    field("properties", "map<string, FfiPropValue>"),
    doc="A node to create.",
)

record(
    "FfiEdgeInput",
    field("from", "u64"),
    field("edge_type", "string"),
    field("to", "u64"),
    field("properties", "map<string, FfiPropValue>"),
    doc="A directed edge to create from node `from` to node `to`, both already stored.",
)

record(
    "FfiLinkedEdgeInput",
    field("from", "FfiNodeRef"),
    field("edge_type", "string"),
    field("to", "FfiNodeRef"),
    field("properties", "map<string, FfiPropValue>", default={}),
    doc="An edge of a batch whose endpoints may be nodes created by the same batch.",
)

record(
    "FfiTableRows",
    field("table", "string"),
    field("rows", "sequence<map<string, FfiPropValue>>"),
    doc="Rows to upsert into one table as part of a batch.",
)

record(
    "FfiSyncBatch",
    field("nodes", "sequence<FfiNodeInput>"),
    field("edges", "sequence<FfiEdgeInput>"),
    field("rows", "sequence<FfiTableRows>", default=[]),
    field("linked_edges", "sequence<FfiLinkedEdgeInput>", default=[]),
    doc="Graph nodes, edges and table rows to ingest in one atomic transaction.",
)

record(
    "FfiSyncResult",
    field("node_ids", "sequence<u64>"),
    field("edge_ids", "sequence<u64>"),
    field(
        "row_pks",
        "sequence<sequence<FfiPropValue>>",
        doc="The primary keys of the batch's `rows`, one list per table entry.",
    ),
    doc="What a batch created.",
)

record(
    "FfiNeighbor",
    field("node_id", "u64"),
    field("edge_id", "u64"),
    doc="A neighbour and the edge leading to it.",
)

record(
    "FfiTypedNeighbor",
    field("node_id", "u64"),
    field("edge_id", "u64"),
    field("edge_type", "string"),
    doc="A neighbour, the edge leading to it and that edge's type.",
)

record(
    "FfiTraversalHit",
    field("node_id", "u64"),
    field("depth", "u32", doc="Hops from the start; 0 for the start."),
    field("via_edge_id", "optional<u64>", doc="The edge it was reached by; absent for the start."),
    field("parent_id", "optional<u64>", doc="The node it was reached from; absent for the start."),
    doc="One node reached by a breadth-first traversal.",
)

record(
    "FfiPathStep",
    field("node_id", "u64"),
    field(
        "via_edge_id",
        "optional<u64>",
        doc="The edge from the previous step's node; absent for the first step.",
    ),
    field("edge_type", "optional<string>", doc="That edge's type; absent for the first step."),
    doc="One step of a path.",
)

record(
    "FfiPathResult",
    field("steps", "sequence<FfiPathStep>", doc="Start first, target last."),
    field("node_ids", "sequence<u64>", doc="The node of every step, in order."),
    field("edge_ids", "sequence<u64>", doc="The edge of every step but the first, in order."),
    doc="A path from its start to its target.",
)

record(
    "FfiWeightedPath",
    field("path", "FfiPathResult"),
    field("cost", "f64", doc="The sum of the path's edge weights."),
    doc="A lowest-cost path and its total cost.",
)

record(
    "FfiHubRecord",
    field("node_id", "u64"),
    field("degree", "u64"),
    doc="A node and its degree.",
)

record(
    "FfiPropertyIndex",
    field("label", "string"),
    field("property", "string"),
    doc="An index on `property` of the nodes labelled `label`.",
)

# ---- search: records of the search methods --------------------------------------------------

enum(
    "FfiVectorMetric",
    variant("Cosine", doc="Cosine similarity, highest first."),
    variant("Dot", doc="Dot product, highest first."),
    variant("Euclidean", doc="Euclidean distance, lowest first."),
)

record(
    "FfiScoredRow",
    field("row", "FfiRow"),
    field("score", "f64"),
    doc="A search hit: the row and its score (BM25 for text; for vectors the cosine similarity, "
    "dot product or Euclidean distance).",
)

record(
    "FfiVectorIndexInfo",
    field("column", "string"),
    field("metric", "FfiVectorMetric"),
    field("m", "u32"),
    field("ef_construction", "u32"),
    field("dimensions", "optional<u32>", doc="`None` while the index is empty."),
    field("vectors", "u64"),
    doc="An approximate (HNSW) vector index over one column.",
)

# ---- the database handle --------------------------------------------------------------------

object(
    "VuqraEngine",
    cpp_header="ffi/objects/engine.h",
    cpp_const=True,
    doc="A database, in memory or on disk. Safe to share between threads.",
)

constructor("VuqraEngine", "in_memory", doc="A new, empty database held in memory.")

constructor(
    "VuqraEngine",
    "open",
    arg("path", "string", path=True, doc="The database file; created with its missing directories."),
    throws="FfiVuqError",
    doc="Opens the database file at path with the default tuning, creating it when missing and "
    "recovering the commits of an earlier run. DatabaseLocked while another handle or process "
    "has it open.",
)

constructor(
    "VuqraEngine",
    "open_with_options",
    arg("path", "string", path=True, doc="The database file; created with its missing directories."),
    arg("options", "FfiLsmOptions", doc="Tuning of the on-disk engine."),
    throws="FfiVuqError",
    doc="As open, with the given tuning: compaction_trigger_files below 2 counts as 2, "
    "block_size_bytes below 64 as 64; absent fields take block_size_bytes 4096 and compression on.",
)

constructor(
    "VuqraEngine",
    "open_configured",
    arg("path", "string", path=True, doc="The database file; created with its missing directories."),
    arg("options", "FfiOpenOptions", doc="The tuning, and whether to recover a refused log."),
    throws="FfiVuqError",
    doc="As open_with_options with options.tuning (open when absent); with options.recover set, "
    "a log the open would refuse is cut at its damage, its cut bytes kept beside the file.",
)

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
    "sql",
    arg("query", "string", doc="One SQL statement; trailing semicolons are allowed."),
    arg("positional", "sequence<FfiPropValue>", default=[], doc="Values of ? placeholders, in order."),
    arg("named", "optional<map<string, FfiPropValue>>", default=None, doc="Values of :name placeholders."),
    returns="FfiQueryResult",
    throws="FfiVuqError",
    encoded=True,
    doc="Runs one SQL statement. A SELECT reads one snapshot of the last committed state, beside "
    "an open transaction; any other statement runs in a write transaction of its own, committed "
    "when it succeeds, and is refused with TransactionInProgress while a transaction is open.",
)

method(
    "VuqraEngine",
    "graph_query",
    arg("query", "string", doc="One read-only MATCH ... RETURN graph query."),
    arg("positional", "sequence<FfiPropValue>", default=[], doc="Values of ?, ?N and $N placeholders."),
    arg("named", "optional<map<string, FfiPropValue>>", default=None, doc="Values of $name placeholders."),
    returns="FfiQueryResult",
    throws="FfiVuqError",
    encoded=True,
    doc="Runs one read-only graph query on one snapshot of the last committed state, beside an "
    "open transaction.",
)

method(
    "VuqraEngine",
    "begin_transaction",
    returns="VuqraTransaction",
    throws="FfiVuqError",
    doc="Opens the explicit write transaction; only one is open at a time. Meanwhile the "
    "database's own writes, compact and close report TransactionInProgress, and its reads see "
    "the last committed state. Releasing the database (leaving its with block) while the "
    "transaction is open keeps the store, and a file's lock, until the transaction ends.",
)

# ---- tables on the database handle: each write in one storage write transaction, each read on
# one snapshot of the last commit ----

method(
    "VuqraEngine",
    "create_table",
    arg("schema", "FfiTableSchema"),
    returns="bool",
    throws="FfiVuqError",
    doc="Registers a table. Returns `false` if an identical definition already exists; fails if a different one does (use `ensure_table` to migrate).",
)

method(
    "VuqraEngine",
    "ensure_table",
    arg("schema", "FfiTableSchema"),
    throws="FfiVuqError",
    doc="Creates the table, or migrates the existing one to `schema` (columns, constraints and indexes; existing rows are backfilled/validated).",
)

method(
    "VuqraEngine",
    "drop_table",
    arg("name", "string"),
    returns="bool",
    throws="FfiVuqError",
    doc="Deletes a table and all its rows; returns whether it existed.",
)

method(
    "VuqraEngine",
    "list_tables",
    returns="sequence<FfiTableSchema>",
    throws="FfiVuqError",
    doc="The declaration of every table, in table-name order.",
)

method(
    "VuqraEngine",
    "table_schema",
    arg("name", "string"),
    returns="optional<FfiTableSchema>",
    throws="FfiVuqError",
    doc="The declaration of a table, or `None` when no table has that name.",
)

method(
    "VuqraEngine",
    "create_index",
    arg("table", "string"),
    arg("column", "string"),
    throws="FfiVuqError",
    doc="Adds a (backfilled) secondary index.",
)

method(
    "VuqraEngine",
    "drop_index",
    arg("table", "string"),
    arg("column", "string"),
    throws="FfiVuqError",
    doc="Removes the secondary index of a column. Dropping the index of a UNIQUE column also drops its UNIQUE constraint, silently; a column without an index is left as it is.",
)

method(
    "VuqraEngine",
    "insert",
    arg("table", "string"),
    arg("values", "map<string, FfiPropValue>", lift_into="CoreRow"),
    returns="FfiPropValue",
    throws="FfiVuqError",
    doc="Inserts a row; returns its primary key (generated for auto-increment tables). Fails with `DuplicateKey` if the key is taken.",
)

method(
    "VuqraEngine",
    "upsert",
    arg("table", "string"),
    arg("values", "map<string, FfiPropValue>", lift_into="CoreRow"),
    returns="FfiPropValue",
    throws="FfiVuqError",
    doc="Inserts a row or replaces the one with the same primary key.",
)

method(
    "VuqraEngine",
    "insert_many",
    arg("table", "string"),
    arg("rows", "sequence<map<string, FfiPropValue>>", lift_into="CoreRowStream"),
    returns="sequence<FfiPropValue>",
    throws="FfiVuqError",
    encoded=True,
    doc="Inserts rows in one write; returns their primary keys in row order. One failing row writes none.",
)

method(
    "VuqraEngine",
    "upsert_many",
    arg("table", "string"),
    arg("rows", "sequence<map<string, FfiPropValue>>", lift_into="CoreRowStream"),
    returns="sequence<FfiPropValue>",
    throws="FfiVuqError",
    encoded=True,
    doc="Inserts or replaces rows in one write; returns their primary keys in row order.",
)

method(
    "VuqraEngine",
    "get_row",
    arg("table", "string"),
    arg("pk", "FfiPropValue"),
    returns="optional<FfiRow>",
    throws="FfiVuqError",
    encoded=True,
    doc="The row with this primary key, or `None`.",
)

method(
    "VuqraEngine",
    "select",
    arg("table", "string"),
    arg("query", "FfiQuery"),
    returns="sequence<FfiRow>",
    throws="FfiVuqError",
    encoded=True,
    doc="The rows matching `query`, ordered, paged and projected as it says.",
)

method(
    "VuqraEngine",
    "count",
    arg("table", "string"),
    arg("query", "FfiQuery"),
    returns="u64",
    throws="FfiVuqError",
    doc="How many rows match `query` (its order, offset, limit and projection do not change it).",
)

method(
    "VuqraEngine",
    "aggregate",
    arg("table", "string"),
    arg("query", "FfiQuery"),
    arg("group_by", "sequence<string>"),
    arg("aggregates", "sequence<FfiAgg>"),
    returns="sequence<FfiAggregateRow>",
    throws="FfiVuqError",
    doc="`GROUP BY group_by` aggregates over the rows matching `query`. With no `group_by`, returns exactly one row.",
)

method(
    "VuqraEngine",
    "update_rows",
    arg("table", "string"),
    arg("query", "FfiQuery"),
    arg("set", "map<string, FfiPropValue>"),
    returns="u64",
    throws="FfiVuqError",
    doc="Sets the columns in `set` on every row matching `query`; returns how many rows changed.",
)

method(
    "VuqraEngine",
    "delete_rows",
    arg("table", "string"),
    arg("query", "FfiQuery"),
    returns="u64",
    throws="FfiVuqError",
    doc="Deletes every row matching `query`; returns how many were removed.",
)

# ---- graph on the database handle: each write in one storage write transaction (refused while a
# transaction is open), each read on one snapshot of the last commit ----

method(
    "VuqraEngine",
    "create_node",
    arg("label", "string"),
    arg("properties", "map<string, FfiPropValue>"),
    returns="u64",
    throws="FfiVuqError",
    doc="Creates a node; returns its id. Ids start at 1 and are never reused once deleted.",
)

method(
    "VuqraEngine",
    "create_edge",
    arg("from", "u64"),
    arg("edge_type", "string"),
    arg("to", "u64"),
    arg("properties", "map<string, FfiPropValue>"),
    returns="u64",
    throws="FfiVuqError",
    doc="Creates a directed edge between two stored nodes; returns its id. NotFound when either "
    "node is missing.",
)

method(
    "VuqraEngine",
    "create_nodes_bulk",
    arg("nodes", "sequence<FfiNodeInput>", lift_into="CoreNodeInputs"),
    returns="sequence<u64>",
    throws="FfiVuqError",
    doc="Creates nodes in one write; returns their consecutive ids in input order.",
)

method(
    "VuqraEngine",
    "create_edges_bulk",
    arg("edges", "sequence<FfiEdgeInput>", lift_into="CoreEdgeInputs"),
    returns="sequence<u64>",
    throws="FfiVuqError",
    doc="Creates edges in one write; returns their consecutive ids in input order. An edge with a "
    "missing endpoint fails with NotFound and writes none.",
)

method(
    "VuqraEngine",
    "update_node_properties",
    arg("id", "u64"),
    arg("set", "map<string, FfiPropValue>"),
    arg("unset", "sequence<string>"),
    throws="FfiVuqError",
    doc="Removes the properties named in `unset`, then sets those in `set` (so a key in both "
    "keeps its `set` value). NotFound for a missing node.",
)

method(
    "VuqraEngine",
    "update_edge_properties",
    arg("id", "u64"),
    arg("set", "map<string, FfiPropValue>"),
    arg("unset", "sequence<string>"),
    throws="FfiVuqError",
    doc="As update_node_properties, for an edge.",
)

method(
    "VuqraEngine",
    "delete_node",
    arg("id", "u64"),
    throws="FfiVuqError",
    doc="Deletes a node with every edge touching it; a missing node is no error.",
)

method(
    "VuqraEngine",
    "delete_edge",
    arg("id", "u64"),
    returns="bool",
    throws="FfiVuqError",
    doc="Deletes an edge; returns whether it existed.",
)

method(
    "VuqraEngine",
    "cascade_delete",
    arg("root", "u64"),
    arg("containment_edge", "string"),
    returns="sequence<u64>",
    throws="FfiVuqError",
    doc="Deletes the root and every node reachable from it over outgoing `containment_edge` "
    "edges; returns their ids, root first, in breadth-first order. NotFound for a missing root.",
)

method(
    "VuqraEngine",
    "create_node_index",
    arg("label", "string"),
    arg("property", "string"),
    returns="bool",
    throws="FfiVuqError",
    doc="Indexes `property` (Int and Str values) of the nodes labelled `label`, filling it from "
    "the stored nodes; false when the index already exists.",
)

method(
    "VuqraEngine",
    "drop_node_index",
    arg("label", "string"),
    arg("property", "string"),
    returns="bool",
    throws="FfiVuqError",
    doc="Removes a node property index; returns whether it existed.",
)

method(
    "VuqraEngine",
    "rebuild_graph_indexes",
    throws="FfiVuqError",
    doc="Rebuilds the label index and every node property index from the stored nodes.",
)

method(
    "VuqraEngine",
    "get_node",
    arg("id", "u64"),
    returns="optional<FfiNodeRecord>",
    throws="FfiVuqError",
    doc="The node, or `None`.",
)

method(
    "VuqraEngine",
    "get_edge",
    arg("id", "u64"),
    returns="optional<FfiEdgeRecord>",
    throws="FfiVuqError",
    doc="The edge, or `None`.",
)

method(
    "VuqraEngine",
    "neighbors",
    arg("node", "u64"),
    arg("direction", "FfiDirection"),
    arg("edge_type", "optional<string>", doc="Only edges of this type; `None`: every type."),
    returns="sequence<FfiTypedNeighbor>",
    throws="FfiVuqError",
    encoded=True,
    doc="The node's edges with the node at their other end: by type (shorter type names first), "
    "then neighbour id, then edge id; for Both the outgoing edges, then the incoming ones, so a "
    "self-loop shows twice. A missing node has none.",
)

method(
    "VuqraEngine",
    "neighbors_in",
    arg("node", "u64"),
    arg("edge_type", "string"),
    returns="sequence<FfiNeighbor>",
    throws="FfiVuqError",
    doc="The sources of the node's incoming edges of `edge_type`, by source id, then edge id.",
)

method(
    "VuqraEngine",
    "neighbors_out",
    arg("node", "u64"),
    arg("edge_type", "string"),
    returns="sequence<FfiNeighbor>",
    throws="FfiVuqError",
    doc="The targets of the node's outgoing edges of `edge_type`, by target id, then edge id.",
)

method(
    "VuqraEngine",
    "degree",
    arg("node", "u64"),
    arg("direction", "FfiDirection"),
    arg("edge_type", "optional<string>", doc="Only edges of this type; `None`: every type."),
    returns="u64",
    throws="FfiVuqError",
    doc="How many entries `neighbors` lists for the same arguments (a self-loop counts twice "
    "under Both); 0 for a missing node.",
)

method(
    "VuqraEngine",
    "nodes_by_label",
    arg("label", "string"),
    returns="sequence<u64>",
    throws="FfiVuqError",
    doc="The ids of the nodes labelled `label`, ascending.",
)

method(
    "VuqraEngine",
    "count_nodes",
    arg("label", "string"),
    returns="u64",
    throws="FfiVuqError",
    doc="How many nodes are labelled `label`.",
)

method(
    "VuqraEngine",
    "find_nodes",
    arg("label", "string"),
    arg("property", "string"),
    arg("value", "FfiPropValue"),
    returns="sequence<u64>",
    throws="FfiVuqError",
    doc="The ids of the nodes labelled `label` whose `property` equals `value` (Int 1 and "
    "Float 1.0 differ), ascending; through the node property index when there is one.",
)

method(
    "VuqraEngine",
    "list_node_indexes",
    returns="sequence<FfiPropertyIndex>",
    throws="FfiVuqError",
    doc="Every node property index, by label then property (shorter names first).",
)

method(
    "VuqraEngine",
    "traverse",
    arg("start", "u64"),
    arg("direction", "FfiDirection"),
    arg("max_depth", "u32"),
    arg(
        "edge_types",
        "optional<sequence<string>>",
        doc="Only edges of these types; `None`: every type; empty: no edge.",
    ),
    arg(
        "node_label",
        "optional<string>",
        doc="Only nodes with this label are reported and walked through (the start always is).",
    ),
    returns="sequence<FfiTraversalHit>",
    throws="FfiVuqError",
    encoded=True,
    doc="Breadth-first from `start` up to `max_depth` hops: each node once, in discovery order, "
    "the start first (also when it does not exist).",
)

method(
    "VuqraEngine",
    "find_shortest_path",
    arg("start", "u64"),
    arg("target", "u64"),
    arg("direction", "FfiDirection"),
    arg(
        "edge_types",
        "optional<sequence<string>>",
        doc="Only edges of these types; `None`: every type.",
    ),
    returns="optional<FfiPathResult>",
    throws="FfiVuqError",
    doc="A path with the fewest edges, or `None`.",
)

method(
    "VuqraEngine",
    "find_weighted_path",
    arg("start", "u64"),
    arg("target", "u64"),
    arg("direction", "FfiDirection"),
    arg(
        "edge_types",
        "optional<sequence<string>>",
        doc="Only edges of these types; `None`: every type.",
    ),
    arg("weight_property", "string"),
    arg("default_weight", "f64", doc="The weight of an edge without a numeric `weight_property`."),
    returns="optional<FfiWeightedPath>",
    throws="FfiVuqError",
    doc="A path of lowest total weight, or `None`. An edge weighs its `weight_property` when that "
    "is an Int or a Float, else `default_weight`; every weight met must be finite and >= 0 "
    "(Encoding otherwise).",
)

method(
    "VuqraEngine",
    "top_hubs",
    arg("k", "u32"),
    arg("direction", "FfiDirection"),
    arg(
        "edge_type",
        "optional<string>",
        doc="Despite its name, a NODE LABEL: only nodes with this label are ranked; edges of "
        "every type are counted.",
    ),
    returns="sequence<FfiHubRecord>",
    throws="FfiVuqError",
    encoded=True,
    doc="The k nodes of highest degree, in ASCENDING order of (degree, node id): the highest "
    "last. A node joins a full ranking only with a degree strictly above the lowest held.",
)

# ---- batch ingestion on the database handle only: one storage write transaction (refused while a
# transaction is open) for the graph part and the rows together ----

method(
    "VuqraEngine",
    "sync_batch",
    arg("batch", "FfiSyncBatch", lift_into="CoreSyncBatch"),
    returns="FfiSyncResult",
    throws="FfiVuqError",
    doc="Creates the batch's nodes (consecutive ids, in order), then its edges (the plain ones, "
    "then the linked ones, whose New endpoints name the batch's nodes by position), then upserts "
    "each row entry into its table. All of it commits together, or on the first error none of "
    "it does.",
)

# ---- search on the database handle only: index writes in one storage write transaction (refused
# while a transaction is open), listings and searches on one snapshot of the last commit ----

method(
    "VuqraEngine",
    "create_fulltext_index",
    arg("table", "string"),
    arg("column", "string"),
    returns="bool",
    throws="FfiVuqError",
    doc="Builds a full-text (BM25) index over a text column, backfilling existing rows; `false` "
    "if it already exists.",
)

method(
    "VuqraEngine",
    "drop_fulltext_index",
    arg("table", "string"),
    arg("column", "string"),
    returns="bool",
    throws="FfiVuqError",
)

method(
    "VuqraEngine",
    "list_fulltext_indexes",
    arg("table", "string"),
    returns="sequence<string>",
    throws="FfiVuqError",
)

method(
    "VuqraEngine",
    "create_vector_index",
    arg("table", "string"),
    arg("column", "string"),
    arg("metric", "FfiVectorMetric"),
    arg("m", "u32", default=16),
    arg("ef_construction", "u32", default=200),
    returns="bool",
    throws="FfiVuqError",
    doc="Builds an approximate (HNSW) vector index over a list/bytes embedding column for "
    "`metric`, backfilling existing rows; `false` if the column already has one.",
)

method(
    "VuqraEngine",
    "drop_vector_index",
    arg("table", "string"),
    arg("column", "string"),
    returns="bool",
    throws="FfiVuqError",
)

method(
    "VuqraEngine",
    "list_vector_indexes",
    arg("table", "string"),
    returns="sequence<FfiVectorIndexInfo>",
    throws="FfiVuqError",
)

method(
    "VuqraEngine",
    "search_text",
    arg("table", "string"),
    arg("column", "string"),
    arg("query", "string"),
    arg("limit", "u32"),
    arg("match_all", "bool", default=False),
    arg("filter", "sequence<FfiExprNode>", default=[]),
    returns="sequence<FfiScoredRow>",
    throws="FfiVuqError",
    encoded=True,
    doc="Up to `limit` rows whose `column` best matches `query` (BM25). `word*` is a prefix "
    "match; `match_all` requires every word.",
)

method(
    "VuqraEngine",
    "search_vector",
    arg("table", "string"),
    arg("column", "string"),
    arg("vector", "sequence<f32>"),
    arg("limit", "u32"),
    arg("metric", "FfiVectorMetric"),
    arg("filter", "sequence<FfiExprNode>", default=[]),
    arg("exact", "bool", default=False),
    arg("ef_search", "optional<u32>", default=None),
    returns="sequence<FfiScoredRow>",
    throws="FfiVuqError",
    encoded=True,
    doc="The `limit` rows whose embedding in `column` (a list of numbers, or bytes of "
    "little-endian f32s) is nearest to `vector`. Uses the column's vector index when it has one "
    "for `metric` (approximate; `ef_search` trades speed for recall), unless `exact` forces a "
    "full scan.",
)

# ---- the explicit transaction ---------------------------------------------------------------

object(
    "VuqraTransaction",
    cpp_header="ffi/objects/transaction.h",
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

# ---- the database's methods the transaction has too: declared once above (the same arguments,
# result and error); here each takes its place in the transaction's list, with the transaction's
# own text where it differs. The generator forwards both objects' member functions to one
# implementation (ffi/objects/table_methods.h, ffi/objects/graph_methods.h) unless
# forwarded=False ----

shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "sql",
    forwarded=False,
    doc="Runs one SQL statement of any kind inside the transaction: a SELECT sees its pending "
    "writes, and other statements' writes stay pending until commit.",
)

shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "graph_query",
    forwarded=False,
    doc="Runs one read-only graph query inside the transaction; it sees the transaction's own "
    "writes and adds none.",
)

# ---- tables inside the transaction: run on its worker, seeing its own writes ----

shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "count",
    "select",
    "get_row",
    "create_table",
    "ensure_table",
    "drop_table",
    "insert",
    "upsert",
    doc="",
)

# The rows arrive whole (lifted before the call), so a malformed one fails before the worker runs.
shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "insert_many",
    "upsert_many",
    doc="",
    lift_into={"rows": "CoreRows"},
)

shared_methods("VuqraTransaction", "VuqraEngine", "update_rows", "delete_rows", doc="")

# ---- graph inside the transaction: run on its worker, seeing its own writes; a failed read
# aborts the transaction like a failed write ----

shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "create_node",
    doc="Creates a node; returns its id. Ids handed out by a transaction that is rolled back are "
    "handed out again.",
)

shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "create_edge",
    doc="Creates a directed edge between two nodes (nodes created earlier in this transaction "
    "count); returns its id. NotFound when either node is missing.",
)

shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "create_nodes_bulk",
    doc="Creates nodes; returns their consecutive ids in input order.",
)

shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "create_edges_bulk",
    doc="Creates edges; returns their consecutive ids in input order. NotFound at the first edge "
    "with a missing endpoint.",
)

shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "update_node_properties",
    doc="Removes the properties named in `unset`, then sets those in `set`. NotFound for a "
    "missing node.",
)

shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "update_edge_properties",
    "delete_node",
    "delete_edge",
)

shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "get_node",
    doc="The node as this transaction sees it, or `None`.",
)

shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "get_edge",
    doc="The edge as this transaction sees it, or `None`.",
)

shared_methods("VuqraTransaction", "VuqraEngine", "nodes_by_label")

shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "find_nodes",
    doc="The ids of the nodes labelled `label` whose `property` equals `value`, ascending.",
)

shared_methods(
    "VuqraTransaction",
    "VuqraEngine",
    "neighbors",
    doc="The node's edges with the node at their other end, as the database's `neighbors` "
    "lists them, over this transaction's writes.",
)
