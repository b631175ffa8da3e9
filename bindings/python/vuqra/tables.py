"""Tables from Python: filters written as expressions, schemas declared in a line each, and rows
as dicts. Everything here builds the interface's own records (FfiQuery, FfiTableSchema, FfiAgg)
and calls the generated methods; it adds no behaviour of its own.

    users = vuqra.Table(db, "users")
    users.select(where=(vuqra.col("age") > 30) & ~vuqra.col("email").is_null(),
                 order_by=["-age"], limit=10)

Thread-safety: filters, columns and Table objects are immutable once built; a Table is as safe to
share as the database or transaction it calls.
"""

from __future__ import annotations

from typing import Any, Iterable, Mapping, Optional, Sequence, Union

from . import _ffi
from . import search as _search

__all__ = ["Column", "Filter", "Table", "agg", "col", "column", "query", "schema"]


class Filter:
    """A filter over the rows of one table: a comparison or test made from `col(...)`, or a
    combination of filters with `&` (all), `|` (any) and `~` (not). Pass it as `where=`."""

    __slots__ = ("_op", "_column", "_values", "_children")

    def __init__(self, op: str, column: Optional[str] = None, values: Sequence[Any] = (),
                 children: Sequence["Filter"] = ()):
        self._op = op
        self._column = column
        self._values = list(values)
        self._children = list(children)

    def __and__(self, other: "Filter") -> "Filter":
        return _combine("And", self, other)

    def __or__(self, other: "Filter") -> "Filter":
        return _combine("Or", self, other)

    def __invert__(self) -> "Filter":
        return Filter("Not", children=[self])

    def __bool__(self):
        raise TypeError("a filter has no truth value: combine filters with &, | and ~ "
                        "(not `and`, `or`, `not` or chained comparisons)")

    def __repr__(self) -> str:
        if self._children:
            return f"{self._op}({', '.join(map(repr, self._children))})"
        return f"{self._op}({self._column!r}, {self._values!r})"

    def nodes(self) -> list:
        """The filter as the interface's post-order list of FfiExprNode (the root last)."""
        if not self._children:  # one comparison, the common filter: nothing to walk
            return [_ffi.FfiExprNode(_op_of(self._op), self._column, list(self._values), [])]
        out: list = []
        stack = [(self, False)]
        child_indices: list = []  # per finished subtree, its node index, in post-order
        while stack:
            node, expanded = stack.pop()
            if not expanded and node._children:
                stack.append((node, True))
                for child in reversed(node._children):
                    stack.append((child, False))
                continue
            children = []
            if node._children:
                children = child_indices[len(child_indices) - len(node._children):]
                del child_indices[len(child_indices) - len(node._children):]
            out.append(_ffi.FfiExprNode(_op_of(node._op), node._column, list(node._values),
                                        children))
            child_indices.append(len(out) - 1)
        return out


# One instance per operator: they hold no fields, so filters can share them.
_OPS: dict = {}


def _op_of(name: str) -> "_ffi.FfiExprOp":
    op = _OPS.get(name)
    if op is None:
        op = _OPS[name] = getattr(_ffi.FfiExprOp, name)()
    return op


def _combine(op: str, left: Filter, right: Filter) -> Filter:
    if not isinstance(right, Filter):
        return NotImplemented
    children = []
    for part in (left, right):
        # a & b & c is one And over three children, not a nest of pairs.
        children.extend(part._children if part._op == op else [part])
    return Filter(op, children=children)


class Column:
    """A column of the table being read, by name (a dotted path reaches into List and Map
    values). Comparing it with a value gives a Filter: `col("age") >= 18`, `col("name") == "x"`.
    """

    __slots__ = ("name",)

    def __init__(self, name: str):
        if not isinstance(name, str):
            raise TypeError(f"a column name is a str, got {type(name).__name__}")
        self.name = name

    def _cmp(self, op: str, value) -> Filter:
        return Filter(op, self.name, [value])

    def __eq__(self, value) -> Filter:  # type: ignore[override]
        return self._cmp("Eq", value)

    def __ne__(self, value) -> Filter:  # type: ignore[override]
        return self._cmp("Ne", value)

    def __lt__(self, value) -> Filter:
        return self._cmp("Lt", value)

    def __le__(self, value) -> Filter:
        return self._cmp("Le", value)

    def __gt__(self, value) -> Filter:
        return self._cmp("Gt", value)

    def __ge__(self, value) -> Filter:
        return self._cmp("Ge", value)

    __hash__ = None  # type: ignore[assignment]

    def in_(self, values: Iterable[Any]) -> Filter:
        """The column equals one of `values` (none: matches no row)."""
        return Filter("In", self.name, list(values))

    def is_null(self) -> Filter:
        """The column is Null or absent."""
        return Filter("IsNull", self.name)

    def is_not_null(self) -> Filter:
        """The column holds a value other than Null."""
        return Filter("IsNotNull", self.name)

    def starts_with(self, prefix: str) -> Filter:
        """A string column starts with `prefix`."""
        return Filter("StartsWith", self.name, [prefix])

    def contains(self, value) -> Filter:
        """A List column has an element equal to `value`, a string column contains it as a
        substring, or a Map column has it as a key."""
        return Filter("Contains", self.name, [value])

    def like(self, pattern: str) -> Filter:
        """A string column matches the SQL LIKE `pattern` (`%` any run, `_` one character)."""
        return Filter("Like", self.name, [pattern])

    def ilike(self, pattern: str) -> Filter:
        """`like`, ignoring case."""
        return Filter("ILike", self.name, [pattern])

    def asc(self) -> "_ffi.FfiOrder":
        """This column as an ascending ordering key, for `order_by`."""
        return _ffi.FfiOrder(self.name, False)

    def desc(self) -> "_ffi.FfiOrder":
        """This column as a descending ordering key, for `order_by`."""
        return _ffi.FfiOrder(self.name, True)

    def __repr__(self) -> str:
        return f"col({self.name!r})"


def col(name: str) -> Column:
    """The column `name`, to build filters from: `vuqra.col("age") > 30`."""
    return Column(name)


OrderKey = Union[str, "_ffi.FfiOrder"]


def _order(key: OrderKey) -> "_ffi.FfiOrder":
    if isinstance(key, _ffi.FfiOrder):
        return key
    if isinstance(key, str):
        return _ffi.FfiOrder(key[1:], True) if key.startswith("-") else _ffi.FfiOrder(key, False)
    raise TypeError(f"an ordering key is a column name or col(...).asc()/.desc(), got "
                    f"{type(key).__name__}")


def query(where: Optional[Filter] = None, order_by: Union[OrderKey, Sequence[OrderKey]] = (),
          offset: int = 0, limit: Optional[int] = None,
          columns: Optional[Sequence[str]] = None) -> "_ffi.FfiQuery":
    """An FfiQuery: the rows `where` selects (all without it), ordered by `order_by` (column
    names, "-name" for descending, or `col(name).desc()`), then `offset` rows skipped and at most
    `limit` kept; `columns` limits the columns returned (the primary key always comes back)."""
    if where is not None and not isinstance(where, Filter):
        raise TypeError(f"where= takes a filter made from vuqra.col(...), got "
                        f"{type(where).__name__}")
    if isinstance(order_by, tuple) and not order_by:  # the default: most reads are unordered
        order = []
    else:
        keys = [order_by] if isinstance(order_by, (str, _ffi.FfiOrder)) else list(order_by)
        order = [_order(k) for k in keys]
    return _ffi.FfiQuery(where.nodes() if where is not None else [], order, offset, limit,
                         list(columns) if columns is not None else None)


def _kind(kind) -> "_ffi.FfiColumnKind":
    if isinstance(kind, _ffi.FfiColumnKind):
        return kind
    if isinstance(kind, type) and issubclass(kind, _ffi.FfiColumnKind):
        return kind()
    if isinstance(kind, str):
        variant = getattr(_ffi.FfiColumnKind, kind, None)
        if isinstance(variant, type) and issubclass(variant, _ffi.FfiColumnKind):
            return variant()
    raise ValueError(f"unknown column kind {kind!r}: one of Bool, Int, Float, Str, Bytes, "
                     "Timestamp, Uuid, List, Map")


def column(name: str, kind, *, nullable: bool = True, unique: bool = False,
           default: Any = None) -> "_ffi.FfiColumn":
    """One column declaration: `kind` is a kind name ("Int", "Str", "Float", "Bool", "Bytes",
    "Timestamp", "Uuid", "List", "Map"); `nullable=False` makes it NOT NULL, `unique=True`
    UNIQUE (Int and Str columns, indexed automatically); `default` is stored when a row omits
    the column (None: no default)."""
    return _ffi.FfiColumn(name, _kind(kind), nullable, unique, default)


def schema(name: str, columns: Union[Sequence["_ffi.FfiColumn"], Mapping[str, str]],
           primary_key: str, *, auto_increment: bool = False,
           indexes: Sequence[str] = ()) -> "_ffi.FfiTableSchema":
    """A table declaration for `create_table` / `ensure_table`. `columns` lists `column(...)`
    declarations, or maps names to kind names ({"id": "Int", "name": "Str"}: all nullable, no
    constraints). `primary_key` names one of them; with `auto_increment` an Int key omitted on
    insert is generated. `indexes` lists columns to index (UNIQUE columns are indexed anyway)."""
    if isinstance(columns, Mapping):
        declared = [column(n, k) for n, k in columns.items()]
    else:
        declared = list(columns)
    return _ffi.FfiTableSchema(name, declared, primary_key, auto_increment, list(indexes))


_AGG_FUNCS = {"count": "Count", "count_column": "CountColumn", "sum": "Sum", "min": "Min",
              "max": "Max", "avg": "Avg"}


def agg(func: str, column_name: Optional[str] = None) -> "_ffi.FfiAgg":
    """An aggregate request for `Table.aggregate` / `aggregate`: `func` is "count" (rows; no
    column), "count_column" (non-null values), "sum", "min", "max" or "avg" over `column_name`."""
    try:
        variant = _AGG_FUNCS[func.lower()]
    except (KeyError, AttributeError):
        raise ValueError(f"unknown aggregate {func!r}: one of {', '.join(_AGG_FUNCS)}") from None
    return _ffi.FfiAgg(getattr(_ffi.FfiAggFunc, variant)(), column_name)


def _as_list(items: Iterable[Any]) -> list:
    """`items` as a list: a list itself, uncopied (the call only reads it, and copying a
    hundred thousand rows touches every one of them twice), anything else collected."""
    return items if type(items) is list else list(items)


class Table:
    """One table of a database (`VuqraEngine`) or of an open transaction (`VuqraTransaction`),
    with rows as dicts: each row dict holds the primary key under its column name beside the
    other columns. Every call goes to the owner, so in a transaction it sees the transaction's
    own writes.

    `primary_key` is looked up from the database when not given (a transaction cannot look it
    up: pass it, or use `Table(db, name).within(tx)`)."""

    __slots__ = ("owner", "name", "primary_key")

    def __init__(self, owner, name: str, primary_key: Optional[str] = None):
        if primary_key is None:
            if not hasattr(owner, "table_schema"):
                raise TypeError("give primary_key= for a table of a transaction")
            declared = owner.table_schema(name)
            if declared is None:
                raise _ffi.TableNotFoundError(name)
            primary_key = declared.primary_key
        self.owner = owner
        self.name = name
        self.primary_key = primary_key

    def within(self, transaction) -> "Table":
        """The same table inside `transaction`."""
        return Table(transaction, self.name, self.primary_key)

    def _rows_of(self, method: str):
        """The owner's form of `method` that decodes rows as dicts; the owner's own error when it
        has no such method (a transaction cannot search)."""
        found = getattr(self.owner, f"_{method}_rows", None)
        return found if found is not None else getattr(self.owner, method)

    def insert(self, row: Mapping[str, Any]) -> Any:
        """Inserts one row; returns its primary key (generated when the table auto-increments and
        the row has none). DuplicateKeyError when the key is taken."""
        return self.owner.insert(self.name, row)

    def upsert(self, row: Mapping[str, Any]) -> Any:
        """Inserts one row or replaces the row with its primary key; returns the key."""
        return self.owner.upsert(self.name, row)

    def insert_many(self, rows: Iterable[Mapping[str, Any]]) -> list:
        """Inserts rows in one write (all or none); returns their keys in row order."""
        return self.owner.insert_many(self.name, _as_list(rows))

    def upsert_many(self, rows: Iterable[Mapping[str, Any]]) -> list:
        """Inserts or replaces rows in one write; returns their keys in row order."""
        return self.owner.upsert_many(self.name, _as_list(rows))

    def get(self, pk) -> Optional[dict]:
        """The row with primary key `pk`, or None."""
        # The rows of these reads come decoded as dicts, the key under its column's name.
        return self.owner._get_row_rows(self.primary_key, self.name, pk)

    def select(self, where: Optional[Filter] = None,
               order_by: Union[OrderKey, Sequence[OrderKey]] = (), offset: int = 0,
               limit: Optional[int] = None, columns: Optional[Sequence[str]] = None) -> list:
        """The matching rows as a list of dicts (see `query` for the arguments)."""
        return self.owner._select_rows(self.primary_key, self.name,
                                       query(where, order_by, offset, limit, columns))

    def count(self, where: Optional[Filter] = None) -> int:
        """How many rows `where` selects (every row without it)."""
        return self.owner.count(self.name, query(where))

    def update(self, values: Mapping[str, Any], where: Optional[Filter] = None) -> int:
        """Sets the columns in `values` on every row `where` selects; returns how many changed."""
        return self.owner.update_rows(self.name, query(where), values)

    def delete(self, where: Optional[Filter] = None) -> int:
        """Deletes every row `where` selects (every row without it!); returns how many."""
        return self.owner.delete_rows(self.name, query(where))

    def aggregate(self, *aggregates: "_ffi.FfiAgg", group_by: Sequence[str] = (),
                  where: Optional[Filter] = None) -> list:
        """Aggregates over the rows `where` selects, per group of `group_by` values: a list of
        tuples, the group's values then one value per request. Without group_by, exactly one
        tuple. Only on a database, not inside a transaction."""
        rows = self.owner.aggregate(self.name, query(where), list(group_by), list(aggregates))
        return [tuple(r.group) + tuple(r.values) for r in rows]

    def search_text(self, column: str, text: str, limit: int, match_all: bool = False,
                    where: Optional[Filter] = None) -> list:
        """Up to `limit` rows whose full-text indexed `column` best matches `text` (BM25), as
        (score, row dict) pairs, best first. `word*` matches a prefix; `match_all` requires every
        word; `where` filters the rows. Only on a database, not inside a transaction."""
        hits = self._rows_of("search_text")(self.primary_key, self.name, column, text, limit,
                                            match_all, query(where).filter)
        return [(h.score, h.row) for h in hits]

    def search_vector(self, column: str, vector: Any, limit: int, metric: _search.MetricLike,
                      where: Optional[Filter] = None, exact: bool = False,
                      ef_search: Optional[int] = None) -> list:
        """The `limit` rows whose embedding in `column` is nearest to `vector` (a list of numbers
        or a float32 buffer) under `metric` ("cosine", "dot", "euclidean"), as (score, row dict)
        pairs, nearest first. Uses the column's vector index when it has one for `metric`
        (`ef_search` trades speed for recall) unless `exact` forces a full scan; `where` filters
        the rows. Only on a database, not inside a transaction."""
        hits = self._rows_of("search_vector")(self.primary_key, self.name, column,
                                              _search.vector_argument(vector), limit,
                                              _search.metric(metric), query(where).filter, exact,
                                              ef_search)
        return [(h.score, h.row) for h in hits]

    def __repr__(self) -> str:
        return f"Table({self.name!r}, primary_key={self.primary_key!r})"
