"""The property graph from Python: directions as an enum, nodes and edges created from plain
tuples and dicts, and paths as lists of node ids. Everything here calls the generated methods of
the database with the interface's own records; it adds no behaviour of its own.

    g = vuqra.Graph(db)
    ann, bob = g.create_nodes([("Person", {"name": "Ann"}), ("Person", {"name": "Bob"})])
    g.create_edge(ann, "knows", bob)
    g.neighbors(ann, vuqra.Direction.OUT)       # [FfiTypedNeighbor(node_id=2, ...)]
    g.shortest_path(ann, bob)                   # [1, 2]
    g.sync_batch(nodes=[("Doc", {"title": "a"})], linked_edges=[(0, "by", g.existing(ann))],
                 rows={"docs": [{"id": 1, "text": "..."}]})   # one atomic write

Thread-safety: a Graph holds nothing but its database and is as safe to share as it is.
"""

from __future__ import annotations

import enum
from typing import Any, Iterable, Mapping, Optional, Sequence, Tuple, Union

from . import _ffi

__all__ = ["Direction", "Graph"]


class Direction(enum.Enum):
    """Which edges of a node a walk follows: OUT (to their targets), IN (back to their sources)
    or BOTH (the outgoing ones first)."""

    OUT = "Out"
    IN = "In"
    BOTH = "Both"


DirectionLike = Union[Direction, str, "_ffi.FfiDirection"]


def _ffi_direction(value: DirectionLike) -> "_ffi.FfiDirection":
    """The interface's FfiDirection for a Direction, a name ("out", "in", "both", any case) or an
    FfiDirection."""
    if isinstance(value, _ffi.FfiDirection):
        return value
    if isinstance(value, str):
        try:
            value = Direction[value.upper()]
        except KeyError:
            raise ValueError(f"unknown direction {value!r}: one of out, in, both") from None
    if not isinstance(value, Direction):
        raise TypeError(f"a direction is a vuqra.Direction, got {type(value).__name__}")
    return getattr(_ffi.FfiDirection, value.value)()


NodeLike = Union[Tuple[str, Mapping[str, Any]], Tuple[str], "_ffi.FfiNodeInput"]
EdgeLike = Union[Tuple[int, str, int], Tuple[int, str, int, Mapping[str, Any]],
                 "_ffi.FfiEdgeInput"]


def _items(item, position: int, what: str, shapes: str, sizes: Tuple[int, ...]) -> tuple:
    """The parts of one tuple a caller gave at `position` of a list, refused unless it is a tuple
    (or list) of one of `sizes`: extra parts would otherwise be dropped without a word."""
    if isinstance(item, (str, bytes)) or not isinstance(item, (tuple, list)):
        raise TypeError(f"{what} at position {position}: expected {shapes}, got "
                        f"{type(item).__name__}")
    if len(item) not in sizes:
        raise TypeError(f"{what} at position {position}: expected {shapes}, got a tuple of "
                        f"{len(item)}")
    return tuple(item)


def _node_input(node: NodeLike, position: int) -> "_ffi.FfiNodeInput":
    if isinstance(node, _ffi.FfiNodeInput):
        return node
    label, *rest = _items(node, position, "node", "(label,) or (label, properties)", (1, 2))
    return _ffi.FfiNodeInput(label, dict(rest[0]) if rest else {})


_EDGE_SHAPES = "(source, type, target) or (source, type, target, properties)"


def _edge_input(edge: EdgeLike, position: int) -> "_ffi.FfiEdgeInput":
    if isinstance(edge, _ffi.FfiEdgeInput):
        return edge
    source, edge_type, target, *rest = _items(edge, position, "edge", _EDGE_SHAPES, (3, 4))
    return _ffi.FfiEdgeInput(source, edge_type, target, dict(rest[0]) if rest else {})


NodeRefLike = Union[int, "_ffi.FfiNodeRef"]
LinkedEdgeLike = Union[Tuple[NodeRefLike, str, NodeRefLike],
                       Tuple[NodeRefLike, str, NodeRefLike, Mapping[str, Any]],
                       "_ffi.FfiLinkedEdgeInput"]
RowsLike = Union[Mapping[str, Iterable[Mapping[str, Any]]],
                 Iterable[Union[Tuple[str, Iterable[Mapping[str, Any]]], "_ffi.FfiTableRows"]]]


def _node_ref(ref: NodeRefLike) -> "_ffi.FfiNodeRef":
    """An int is the position of a node of the same batch; a stored node is named by an
    FfiNodeRef (Graph.existing(id))."""
    if isinstance(ref, _ffi.FfiNodeRef):
        return ref
    if isinstance(ref, bool) or not isinstance(ref, int):
        raise TypeError("a linked edge endpoint is the int position of a node of the batch or "
                        f"Graph.existing(id), got {type(ref).__name__}")
    return _ffi.FfiNodeRef.New(ref)


def _linked_edge_input(edge: LinkedEdgeLike, position: int) -> "_ffi.FfiLinkedEdgeInput":
    if isinstance(edge, _ffi.FfiLinkedEdgeInput):
        return edge
    source, edge_type, target, *rest = _items(edge, position, "linked edge", _EDGE_SHAPES,
                                              (3, 4))
    return _ffi.FfiLinkedEdgeInput(_node_ref(source), edge_type, _node_ref(target),
                                   dict(rest[0]) if rest else {})


def _table_rows(rows: Optional[RowsLike]) -> list:
    if rows is None:
        return []
    entries = rows.items() if isinstance(rows, Mapping) else rows
    out = []
    for position, entry in enumerate(entries):
        if isinstance(entry, _ffi.FfiTableRows):
            out.append(entry)
            continue
        if not isinstance(rows, Mapping):
            entry = _items(entry, position, "rows entry", "(table, rows)", (2,))
        table, table_rows = entry
        out.append(_ffi.FfiTableRows(table, [dict(r) for r in table_rows]))
    return out


def _types(edge_types: Optional[Iterable[str]]) -> Optional[list]:
    return list(edge_types) if edge_types is not None else None


class Graph:
    """The property graph of one database (`VuqraEngine`), or of an open transaction
    (`VuqraTransaction`), which offers the writes, node, edge and neighbors but no degree, walks
    or paths. Nodes and edges come back as the interface's small records (FfiNodeRecord: id,
    label, properties; FfiEdgeRecord: id, from_, to, edge_type, properties), properties as
    dicts."""

    __slots__ = ("db",)

    def __init__(self, db: "_ffi.VuqraEngine"):
        self.db = db

    # -- writes --

    def create_node(self, label: str, properties: Optional[Mapping[str, Any]] = None) -> int:
        """Creates a node; returns its id."""
        return self.db.create_node(label, dict(properties or {}))

    def create_edge(self, source: int, edge_type: str, target: int,
                    properties: Optional[Mapping[str, Any]] = None) -> int:
        """Creates an edge from `source` to `target`; returns its id."""
        return self.db.create_edge(source, edge_type, target, dict(properties or {}))

    def create_nodes(self, nodes: Iterable[NodeLike]) -> list:
        """Creates nodes, given as (label,) or (label, properties), in one write; returns their
        ids in order. A tuple of another length, or a bare str, raises TypeError naming its
        position."""
        return self.db.create_nodes_bulk([_node_input(n, i) for i, n in enumerate(nodes)])

    def create_edges(self, edges: Iterable[EdgeLike]) -> list:
        """Creates edges, given as (source, type, target) or (source, type, target, properties),
        in one write; returns their ids in order. One missing endpoint writes none."""
        return self.db.create_edges_bulk([_edge_input(e, i) for i, e in enumerate(edges)])

    def update_node(self, node_id: int, set: Optional[Mapping[str, Any]] = None,  # noqa: A002
                    unset: Sequence[str] = ()) -> None:
        """Removes the properties named in `unset`, then sets those in `set`."""
        self.db.update_node_properties(node_id, dict(set or {}), list(unset))

    def update_edge(self, edge_id: int, set: Optional[Mapping[str, Any]] = None,  # noqa: A002
                    unset: Sequence[str] = ()) -> None:
        """Removes the properties named in `unset`, then sets those in `set`."""
        self.db.update_edge_properties(edge_id, dict(set or {}), list(unset))

    @staticmethod
    def existing(node_id: int) -> "_ffi.FfiNodeRef":
        """A stored node as an endpoint of a linked edge of `sync_batch`."""
        return _ffi.FfiNodeRef.Existing(node_id)

    def sync_batch(self, nodes: Iterable[NodeLike] = (), edges: Iterable[EdgeLike] = (),
                   linked_edges: Iterable[LinkedEdgeLike] = (),
                   rows: Optional[RowsLike] = None) -> "_ffi.FfiSyncResult":
        """Writes nodes, edges and table rows in one transaction: all of it or, on the first
        error, none of it.

        `nodes` and `edges` are given as for create_nodes and create_edges; `linked_edges` as
        (source, type, target) or (source, type, target, properties), where an int endpoint is
        the position of a node in `nodes` and `Graph.existing(id)` a stored node; `rows` maps a
        table name to its row dicts, or is a list of (table, rows) pairs when a table comes
        more than once. Rows are upserted by primary key. Returns FfiSyncResult: node_ids in
        order, edge_ids (the plain edges, then the linked ones) and row_pks, one list per
        table entry."""
        return self.db.sync_batch(_ffi.FfiSyncBatch(
            [_node_input(n, i) for i, n in enumerate(nodes)],
            [_edge_input(e, i) for i, e in enumerate(edges)], _table_rows(rows),
            [_linked_edge_input(e, i) for i, e in enumerate(linked_edges)]))

    # -- reads --

    def node(self, node_id: int) -> Optional["_ffi.FfiNodeRecord"]:
        """The node, or None."""
        return self.db.get_node(node_id)

    def edge(self, edge_id: int) -> Optional["_ffi.FfiEdgeRecord"]:
        """The edge, or None."""
        return self.db.get_edge(edge_id)

    def neighbors(self, node_id: int, direction: DirectionLike = Direction.BOTH,
                  edge_type: Optional[str] = None) -> list:
        """The node's neighbours as FfiTypedNeighbor (node_id, edge_id, edge_type)."""
        return self.db.neighbors(node_id, _ffi_direction(direction), edge_type)

    def degree(self, node_id: int, direction: DirectionLike = Direction.BOTH,
               edge_type: Optional[str] = None) -> int:
        """How many entries `neighbors` would list."""
        return self.db.degree(node_id, _ffi_direction(direction), edge_type)

    # -- walks --

    def traverse(self, start: int, direction: DirectionLike = Direction.OUT, max_depth: int = 1,
                 edge_types: Optional[Iterable[str]] = None,
                 node_label: Optional[str] = None) -> list:
        """Breadth-first hits (FfiTraversalHit: node_id, depth, via_edge_id, parent_id), the
        start first."""
        return self.db.traverse(start, _ffi_direction(direction), max_depth, _types(edge_types),
                                node_label)

    def shortest_path(self, start: int, target: int, direction: DirectionLike = Direction.OUT,
                      edge_types: Optional[Iterable[str]] = None) -> Optional[list]:
        """The node ids of a path with the fewest edges, start first; None without one."""
        found = self.db.find_shortest_path(start, target, _ffi_direction(direction),
                                           _types(edge_types))
        return list(found.node_ids) if found is not None else None

    def weighted_path(self, start: int, target: int, weight_property: str,
                      default_weight: float = 1.0, direction: DirectionLike = Direction.OUT,
                      edge_types: Optional[Iterable[str]] = None) -> Optional[Tuple[list, float]]:
        """(node ids, total cost) of a path of lowest total weight; None without one."""
        found = self.db.find_weighted_path(start, target, _ffi_direction(direction),
                                           _types(edge_types), weight_property,
                                           float(default_weight))
        return (list(found.path.node_ids), found.cost) if found is not None else None

    def top_hubs(self, k: int, direction: DirectionLike = Direction.BOTH,
                 label: Optional[str] = None) -> list:
        """(node id, degree) of the k nodes of highest degree among the nodes labelled `label`
        (every node without it), in ASCENDING order: the highest degree last."""
        return [(h.node_id, h.degree)
                for h in self.db.top_hubs(k, _ffi_direction(direction), label)]

    def __repr__(self) -> str:
        return f"Graph({self.db!r})"
