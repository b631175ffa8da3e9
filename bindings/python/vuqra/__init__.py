"""Vuqra: an embedded multi-model database, from Python.

    import vuqra
    with vuqra.open("app.vuq") as db:     # or vuqra.VuqraEngine.in_memory()
        db.create_table(vuqra.schema("users", {"id": "Int", "name": "Str", "age": "Int"}, "id"))
        users = vuqra.Table(db, "users")
        users.insert({"id": 1, "name": "Ann", "age": 31})
        users.select(where=vuqra.col("age") > 30, order_by="-age")   # [{"id": 1, ...}]

The library is found through the VUQRA_LIB environment variable, else beside this package, else in
the repository's build directory; importing fails with LibraryLoadError when it cannot be loaded.
Importing checks that the library implements exactly the interface this wrapper was generated
from (contract version and every checksum).

Values cross naturally: None, bool, int, float, str, bytes, datetime (aware; returned in UTC),
uuid.UUID, list and dict; `Int` and `Timestamp` say what Python cannot (an Int from a bool-like
value, an instant as raw microseconds). Errors are `VuqraError`s: one class per error variant
carrying its fields, and `InternalError` for unexpected failures inside the library.
"""

__version__ = "0.1.0"

from ._ffi import *  # noqa: F401,F403 - the generated interface is the package's interface
from ._ffi import __all__ as _generated_all
from ._ffi import codec  # "compiled" or "python": which codec this process runs

# The interface's records and enums under the names Python code meets them by. The generated
# names (FfiQuery, ...) stay, as aliases of the same classes. FfiDirection is met as Direction
# (vuqra.graph) and FfiColumn as ColumnDef (Column is a column of the table being read).
from ._ffi import (
    FfiAgg as Agg,
    FfiAggFunc as AggFunc,
    FfiAggregateRow as AggregateRow,
    FfiColumn as ColumnDef,
    FfiColumnKind as ColumnKind,
    FfiDbStats as DbStats,
    FfiEdgeInput as EdgeInput,
    FfiEdgeRecord as EdgeRecord,
    FfiExprNode as ExprNode,
    FfiExprOp as ExprOp,
    FfiHubRecord as HubRecord,
    FfiIntegrityReport as IntegrityReport,
    FfiLinkedEdgeInput as LinkedEdgeInput,
    FfiLsmOptions as LsmOptions,
    FfiNeighbor as Neighbor,
    FfiNodeInput as NodeInput,
    FfiNodeRecord as NodeRecord,
    FfiNodeRef as NodeRef,
    FfiOpenOptions as OpenOptions,
    FfiOrder as Order,
    FfiPathResult as PathResult,
    FfiPathStep as PathStep,
    FfiPropertyIndex as PropertyIndex,
    FfiQuery as Query,
    FfiQueryResult as QueryResult,
    FfiRow as Row,
    FfiScoredRow as ScoredRow,
    FfiStorageStats as StorageStats,
    FfiSyncBatch as SyncBatch,
    FfiSyncResult as SyncResult,
    FfiTableCount as TableCount,
    FfiTableRows as TableRows,
    FfiTableSchema as TableSchema,
    FfiTraversalHit as TraversalHit,
    FfiTypedNeighbor as TypedNeighbor,
    FfiVectorIndexInfo as VectorIndexInfo,
    FfiVectorMetric as VectorMetric,
    FfiWeightedPath as WeightedPath,
)
from .graph import Direction, Graph
from .opening import open  # noqa: A004 - vuqra.open opens a database file
from .search import metric, vector
from .tables import Column, Filter, Table, agg, col, column, query, schema
from ._runtime import (
    InterfaceMismatch,
    InternalError,
    Int,
    LibraryLoadError,
    ReleasedError,
    Timestamp,
    VuqraError,
)

__all__ = list(_generated_all) + [
    "Agg",
    "AggFunc",
    "AggregateRow",
    "ColumnDef",
    "ColumnKind",
    "DbStats",
    "EdgeInput",
    "EdgeRecord",
    "ExprNode",
    "ExprOp",
    "HubRecord",
    "IntegrityReport",
    "LinkedEdgeInput",
    "LsmOptions",
    "Neighbor",
    "NodeInput",
    "NodeRecord",
    "NodeRef",
    "OpenOptions",
    "Order",
    "PathResult",
    "PathStep",
    "PropertyIndex",
    "Query",
    "QueryResult",
    "Row",
    "ScoredRow",
    "StorageStats",
    "SyncBatch",
    "SyncResult",
    "TableCount",
    "TableRows",
    "TableSchema",
    "TraversalHit",
    "TypedNeighbor",
    "VectorIndexInfo",
    "VectorMetric",
    "WeightedPath",
    "Column",
    "Direction",
    "Filter",
    "Graph",
    "Table",
    "agg",
    "codec",
    "open",
    "col",
    "column",
    "metric",
    "query",
    "schema",
    "vector",
    "InterfaceMismatch",
    "InternalError",
    "Int",
    "LibraryLoadError",
    "ReleasedError",
    "Timestamp",
    "VuqraError",
    "__version__",
]
