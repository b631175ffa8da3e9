"""Search arguments from Python: query vectors as lists of numbers or float32 buffers, and vector
metrics by name. `Table.search_text` and `Table.search_vector` use them; they add no behaviour of
their own.

    docs = vuqra.Table(db, "docs")
    db.create_vector_index("docs", "emb", vuqra.metric("cosine"))
    docs.search_vector("emb", array("f", [0.1, 0.9]), 5, "cosine")   # [(score, row dict), ...]

Thread-safety: pure functions.
"""

from __future__ import annotations

import sys
from array import array
from typing import Any, Union

from . import _ffi

__all__ = ["metric", "vector"]

MetricLike = Union[str, "_ffi.FfiVectorMetric", type]

_METRICS = {"cosine": "Cosine", "dot": "Dot", "euclidean": "Euclidean"}


def metric(value: MetricLike) -> "_ffi.FfiVectorMetric":
    """The interface's FfiVectorMetric for a name ("cosine", "dot", "euclidean", any case), an
    FfiVectorMetric variant class or an FfiVectorMetric."""
    if isinstance(value, _ffi.FfiVectorMetric):
        return value
    if isinstance(value, type) and issubclass(value, _ffi.FfiVectorMetric):
        return value()
    if isinstance(value, str):
        try:
            return getattr(_ffi.FfiVectorMetric, _METRICS[value.lower()])()
        except KeyError:
            raise ValueError(f"unknown vector metric {value!r}: one of cosine, dot, "
                             "euclidean") from None
    raise TypeError(f"a vector metric is a name or a vuqra.FfiVectorMetric, got "
                    f"{type(value).__name__}")


# Byte-order characters of the struct module that name the other order than this machine's.
_FOREIGN_ORDER = ">!" if sys.byteorder == "little" else "<"


def vector(value: Any) -> list:
    """A query vector as a list of floats: from a list or any iterable of numbers, or from any
    one-dimensional buffer of float32 (array('f'), a float32 NumPy array, a memoryview)."""
    if isinstance(value, (str, bytes, bytearray)):
        raise TypeError(f"a vector is a sequence of numbers or a float32 buffer, got "
                        f"{type(value).__name__}")
    try:
        view = memoryview(value)
    except TypeError:
        return [float(x) for x in value]
    with view:
        if view.format.lstrip("@=<>!") != "f" or view.itemsize != 4 or view.ndim != 1:
            raise TypeError(f"a vector buffer holds one dimension of float32, got format "
                            f"{view.format!r} in {view.ndim} dimension(s)")
        out = array("f")
        out.frombytes(view.tobytes())
        if view.format[0] in _FOREIGN_ORDER:
            out.byteswap()
    return out.tolist()


def vector_argument(value: Any) -> Any:
    """`vector(value)`, except that a buffer of float32 in this machine's order is passed on as a
    view of its own: both codecs read such a buffer in place, element by element, to the same
    bytes the list would give."""
    if isinstance(value, (str, bytes, bytearray)):
        return vector(value)
    try:
        view = memoryview(value)
    except TypeError:
        return vector(value)
    if view.format == "f" and view.ndim == 1:
        return view
    view.release()
    return vector(value)
