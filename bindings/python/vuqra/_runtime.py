"""The binding runtime under the generated wrappers: loading the library, the ABI structs, byte
buffers, the call-status protocol, handles, the big-endian boundary codec and the conversion of
the boundary's dynamic value to and from natural Python values.

Thread-safety: every function is reentrant; a Handle guards its own state with a lock.
"""

from __future__ import annotations

import array
import ctypes
import datetime
import importlib
import importlib.machinery
import importlib.util
import math
import operator
import os
import pathlib
import struct
import sys
import threading
import uuid
from types import MappingProxyType
from typing import Any, Callable, Optional

# ---- errors raised by the runtime itself -------------------------------------------------------


class VuqraError(Exception):
    """Base of every error the library reports."""


class InternalError(VuqraError):
    """An unexpected failure inside the library (status code 2), or an argument the library could
    not decode. The library stays usable."""


class LibraryLoadError(ImportError):
    """The library could not be loaded (not found, or not a loadable library)."""


class InterfaceMismatch(ImportError):
    """The loaded library does not implement the interface this wrapper was generated from."""


class ReleasedError(ValueError):
    """A method was called on an object whose handle has been released."""


# ---- ABI structs ---------------------------------------------------------------------------------


class ByteBuffer(ctypes.Structure):
    _fields_ = [
        ("capacity", ctypes.c_uint64),
        ("len", ctypes.c_uint64),
        ("data", ctypes.POINTER(ctypes.c_uint8)),
    ]


class ByteView(ctypes.Structure):
    _fields_ = [("len", ctypes.c_int32), ("data", ctypes.POINTER(ctypes.c_uint8))]


class CallStatus(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int8), ("error_buf", ByteBuffer)]


CALL_SUCCESS, CALL_ERROR, CALL_UNEXPECTED = 0, 1, 2

# ---- loading -----------------------------------------------------------------------------------

_REPO_ROOT = pathlib.Path(__file__).resolve().parents[3]


def find_library(env_var: str, filename: str) -> str:
    """Where to load a library from: the path in `env_var` when set; else beside this package;
    else the repository's default build directory; else the plain name for the system loader."""
    explicit = os.environ.get(env_var)
    if explicit:
        return explicit
    for candidate in (pathlib.Path(__file__).resolve().parent / filename,
                      _REPO_ROOT / "build" / "ffi" / filename,
                      _REPO_ROOT / "build" / "tests" / "ffi" / filename):
        if candidate.exists():
            return str(candidate)
    return filename


class Library:
    """One loaded library of one namespace: its entry points and its buffer functions."""

    def __init__(self, env_var: str, filename: str, namespace: str):
        path = find_library(env_var, filename)
        try:
            self.cdll = ctypes.CDLL(path)
        except OSError as e:
            explicit = os.environ.get(env_var)
            hint = "" if explicit else f"; set {env_var} to the path of {filename}"
            raise LibraryLoadError(
                f"cannot load {path} ({env_var}={explicit or '<not set>'}): {e}{hint}") from None
        self.path = path
        self.namespace = namespace
        self._alloc = self.declare(f"ffi_{namespace}_buffer_from_bytes", [ByteView], ByteBuffer)
        self._free = self.declare(f"ffi_{namespace}_buffer_free", [ByteBuffer], None)

    def declare(self, name: str, argtypes: list, restype, status: bool = True):
        try:
            fn = getattr(self.cdll, name)
        except AttributeError:
            raise InterfaceMismatch(f"the library has no entry point {name}") from None
        fn.argtypes = argtypes + ([ctypes.POINTER(CallStatus)] if status else [])
        fn.restype = restype
        return fn

    def check_contract(self, version: int) -> None:
        fn = self.declare(f"ffi_{self.namespace}_contract_version", [], ctypes.c_uint32,
                          status=False)
        found = fn()
        if found != version:
            raise InterfaceMismatch(
                f"{self.namespace}: the library implements contract version {found}, "
                f"this wrapper expects {version}")

    def check_checksums(self, expected: dict) -> None:
        wrong = []
        for symbol, value in expected.items():
            found = self.declare(symbol, [], ctypes.c_uint16, status=False)()
            if found != value:
                wrong.append(f"{symbol} (library {found}, wrapper {value})")
        if wrong:
            raise InterfaceMismatch(
                f"{self.namespace}: the library does not match this wrapper; "
                f"checksums differ for: {', '.join(wrong)}")

    # -- buffers --

    def to_buffer(self, data: bytes) -> ByteBuffer:
        """A library-owned buffer holding a copy of `data` (passed as an argument, which hands it
        back to the library)."""
        if len(data) > 0x7FFFFFFF:
            raise ValueError("an argument is larger than the boundary's 2 GiB limit")
        if not isinstance(data, bytes):
            data = bytes(data)
        # The library copies the bytes into a buffer of its own, so it may read them in place:
        # a bytes object lends its storage without a copy and outlives this call.
        raw = ctypes.c_char_p(data) if data else None
        view = ByteView(len(data), ctypes.cast(raw, ctypes.POINTER(ctypes.c_uint8)))
        status = CallStatus()
        buf = self._alloc(view, ctypes.byref(status))
        self._check(status, None)
        return buf

    def take_bytes(self, buf: ByteBuffer) -> bytes:
        """The bytes of a buffer the library handed out, which is then freed."""
        data = ctypes.string_at(buf.data, buf.len) if buf.len else b""
        status = CallStatus()
        self._free(buf, ctypes.byref(status))
        self._check(status, None)
        return data

    # -- calls --

    def invoke(self, target: Optional["Handle"], fn, read_error: Optional[Callable],
               prepared: list):
        """Calls a constructor (target None) or a method of `target` with prepared arguments:
        bytes travel in a new library buffer, numbers by value. The buffers and the handle clone
        are made last, after every argument converted, and are given back if one cannot be made,
        so a failing argument never leaks a reference."""
        buffers, args = [], []
        try:
            for a in prepared:
                if isinstance(a, bytes):
                    buffers.append(self.to_buffer(a))
                    args.append(buffers[-1])
                else:
                    args.append(a)
            if target is not None:
                args.insert(0, target._clone_handle())
        except BaseException:
            for buf in buffers:
                self.take_bytes(buf)
            raise
        return self.call(fn, read_error, *args)

    def call(self, fn, read_error: Optional[Callable], *args):
        """Calls an entry point and turns a failure in its status into an exception."""
        status = CallStatus()
        result = fn(*args, ctypes.byref(status))
        if status.code != CALL_SUCCESS:
            self._check(status, read_error)
        return result

    def _check(self, status: CallStatus, read_error: Optional[Callable]) -> None:
        if status.code == CALL_SUCCESS:
            return
        data = self.take_bytes(status.error_buf)
        if status.code == CALL_ERROR and read_error is not None:
            reader = Reader(data)
            error = read_error(reader)
            reader.finish()
            raise error
        raise InternalError(data.decode("utf-8", errors="replace"))


# ---- the compiled codec -------------------------------------------------------------------------

CODEC_ENV = "VUQRA_CODEC"


def _import_extension(name: str, library_path: str):
    """The extension module `name`: installed in the package, else built beside the library."""
    try:
        return importlib.import_module(name)
    except ImportError:
        pass
    folder = pathlib.Path(library_path).parent
    leaf = name.rsplit(".", 1)[1]
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        candidate = folder / (leaf + suffix)
        if candidate.is_file():
            spec = importlib.util.spec_from_file_location(name, candidate)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            return module
    raise ImportError(f"no compiled codec {name} installed or beside {library_path}")


def select_codec(name: str, library: Library, digest: str, namespace: dict):
    """The compiled codec bound to `library` and the wrapper's `namespace`, or None for the
    wrapper's own Python code. VUQRA_CODEC=python chooses the Python code; =compiled requires
    the compiled codec (ImportError without it); unset takes the compiled one when it imports
    and was generated from the same interface (`digest`)."""
    wanted = os.environ.get(CODEC_ENV, "")
    if wanted == "python":
        return None
    if wanted not in ("", "compiled"):
        raise ImportError(f"{CODEC_ENV}={wanted}: expected compiled or python")
    try:
        module = _import_extension(name, library.path)
        if getattr(module, "interface", None) != digest:
            raise ImportError(f"{name} was generated from another interface "
                              f"({getattr(module, 'interface', None)}, wrapper {digest})")
        module.bind(library.cdll._handle, namespace)
        return module
    except ImportError:
        if wanted == "compiled":
            raise
        return None


# ---- handles -----------------------------------------------------------------------------------


class Handle:
    """An exported object held through one reference of its handle. Every call passes a fresh
    clone (the call consumes it); the wrapper's own reference goes with `release`, a `with` block
    or garbage collection. Objects come from their constructors and methods, never from a raw
    handle: `_from_handle` is the wrapper's own."""

    _library: Library
    _clone_fn: Any
    _free_fn: Any
    _how_to_get: str  # what to call instead of the class itself

    def __init__(self, *args, **kwargs):
        raise TypeError(f"{type(self).__name__}() cannot be called directly: {self._how_to_get}")

    @classmethod
    def _from_handle(cls, handle: int):
        """Takes over one reference of `handle`, as a constructor or method returned it."""
        self = cls.__new__(cls)
        self._handle = handle
        self._lock = threading.Lock()
        return self

    def _clone_handle(self) -> int:
        with self._lock:
            if self._handle is None:
                raise ReleasedError(f"this {type(self).__name__} has been released")
            return self._library.call(self._clone_fn, None, self._handle)

    def release(self) -> None:
        """Drops this object's reference now (the object goes once nothing else holds it)."""
        with self._lock:
            handle, self._handle = self._handle, None
        if handle is not None:
            self._library.call(self._free_fn, None, handle)

    def __copy__(self):
        # A copy is a second owner, so it takes a reference of its own (sharing the wrapper's
        # one would free it twice).
        return type(self)._from_handle(self._clone_handle())

    def __reduce__(self):
        raise TypeError(f"a {type(self).__name__} names an object inside this process; it cannot "
                        "be pickled or deep-copied (copy.copy shares it)")

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.release()

    def __del__(self):
        if "_handle" not in self.__dict__:  # refused by __init__: never held a reference
            return
        try:
            self.release()
        except Exception:  # noqa: BLE001 - at interpreter shutdown the library may be gone
            pass


class TransactionScope(Handle):
    """A handle on a transaction whose with block ends it: commit when the block succeeds,
    rollback when it raises (the block's exception then goes on). A block that already committed
    or rolled back ends quietly. A failed commit raises its error. The object stays usable as an
    ended transaction (is_active() is False) until released."""

    def __exit__(self, exc_type, exc, tb) -> None:
        if self._handle is None or not self.is_active():
            return
        if exc_type is None:
            self.commit()
        else:
            self.rollback()


# ---- the boundary codec ------------------------------------------------------------------------

_I32_MAX = 0x7FFFFFFF


class DecodeError(InternalError):
    """Bytes from the library that do not decode (a wrapper/library mismatch)."""


class Reader:
    """Reads one result. With a `row_key`, every host row in it (a FfiRow) decodes as one dict:
    the primary key under `row_key`, then the other columns."""

    def __init__(self, data: bytes, row_key: Any = None):
        self.data = data
        self.pos = 0
        self.row_key = row_key

    def take(self, n: int) -> bytes:
        end = self.pos + n
        if end > len(self.data):
            raise DecodeError(f"not enough bytes remaining in buffer "
                              f"({len(self.data) - self.pos} < {n})")
        out = self.data[self.pos:end]
        self.pos = end
        return out

    def unpack(self, fmt: struct.Struct):
        end = self.pos + fmt.size
        if end > len(self.data):
            raise DecodeError(f"not enough bytes remaining in buffer "
                              f"({len(self.data) - self.pos} < {fmt.size})")
        (value,) = fmt.unpack_from(self.data, self.pos)
        self.pos = end
        return value

    def length(self) -> int:
        n = self.unpack(_I32)
        if n < 0:
            raise DecodeError("out of range integral type conversion attempted")
        return n

    def finish(self) -> None:
        if self.pos != len(self.data):
            raise DecodeError(f"junk data left in buffer after lifting "
                              f"(count: {len(self.data) - self.pos})")


class Writer:
    def __init__(self):
        self.parts = []

    def pack(self, fmt: struct.Struct, value) -> None:
        self.parts.append(fmt.pack(value))

    def raw(self, data: bytes) -> None:
        self.parts.append(data)

    def length(self, n: int) -> None:
        if n > _I32_MAX:
            raise ValueError(f"{n} elements or bytes exceed the boundary's limit of {_I32_MAX}")
        self.parts.append(_I32.pack(n))

    def getvalue(self) -> bytes:
        return b"".join(self.parts)


_U8, _I8 = struct.Struct(">B"), struct.Struct(">b")
_U16, _I16 = struct.Struct(">H"), struct.Struct(">h")
_U32, _I32 = struct.Struct(">I"), struct.Struct(">i")
_U64, _I64 = struct.Struct(">Q"), struct.Struct(">q")
_F32, _F64 = struct.Struct(">f"), struct.Struct(">d")
_NUMBERS = {"u8": _U8, "i8": _I8, "u16": _U16, "i16": _I16, "u32": _U32, "i32": _I32,
            "u64": _U64, "i64": _I64, "f32": _F32, "f64": _F64}
_RANGES = {"u8": (0, 0xFF), "i8": (-0x80, 0x7F), "u16": (0, 0xFFFF), "i16": (-0x8000, 0x7FFF),
           "u32": (0, 0xFFFFFFFF), "i32": (-0x80000000, 0x7FFFFFFF),
           "u64": (0, 0xFFFFFFFFFFFFFFFF), "i64": (-0x8000000000000000, 0x7FFFFFFFFFFFFFFF)}


def number_reader(kind: str) -> Callable:
    fmt = _NUMBERS[kind]
    return lambda r: r.unpack(fmt)


def number_writer(kind: str) -> Callable:
    fmt = _NUMBERS[kind]
    if kind in ("f32", "f64"):
        return lambda w, v: w.pack(fmt, float(v))
    lo, hi = _RANGES[kind]

    def write(w, v):
        w.pack(fmt, check_int(v, kind, lo, hi))

    return write


def check_int(v, kind: str, lo: int, hi: int) -> int:
    if isinstance(v, bool) or not isinstance(v, int):
        raise TypeError(f"expected an int for {kind}, got {type(v).__name__}")
    if not lo <= v <= hi:
        raise OverflowError(f"{v} does not fit {kind}")
    return v


def _argument_error(where: str, e: Exception) -> Exception:
    """The same kind of error, its text prefixed with the call and argument ("backup(dest): ")."""
    text = f"{where}: {e}"
    try:
        return type(e)(text)
    except TypeError:  # an error class that takes more than a text, as UnicodeEncodeError
        return next(kind(text) for kind in (OverflowError, TypeError, ValueError)
                    if isinstance(e, kind))


def check_arg_int(v, kind: str, where: str) -> int:
    """A top-level integer argument, passed by value; `where` names it ("method(arg)")."""
    lo, hi = _RANGES[kind]
    try:
        return check_int(v, kind, lo, hi)
    except (TypeError, OverflowError) as e:
        raise _argument_error(where, e) from None


def read_bool(r: Reader) -> bool:
    b = r.unpack(_U8)
    if b > 1:
        raise DecodeError("unexpected byte for Boolean")
    return b == 1


def write_bool(w: Writer, v) -> None:
    if not isinstance(v, bool):
        raise TypeError(f"expected a bool, got {type(v).__name__}")
    w.pack(_U8, 1 if v else 0)


def read_string(r: Reader) -> str:
    return r.take(r.length()).decode("utf-8")


def write_string(w: Writer, v) -> None:
    if not isinstance(v, str):
        raise TypeError(f"expected a str, got {type(v).__name__}")
    data = v.encode("utf-8")
    w.length(len(data))
    w.raw(data)


def read_bytes(r: Reader) -> bytes:
    return r.take(r.length())


def write_bytes(w: Writer, v) -> None:
    if not isinstance(v, (bytes, bytearray, memoryview)):
        raise TypeError(f"expected bytes, got {type(v).__name__}")
    data = bytes(v)
    w.length(len(data))
    w.raw(data)


def optional_reader(inner: Callable) -> Callable:
    def read(r):
        tag = r.unpack(_U8)
        if tag > 1:
            raise DecodeError("unexpected tag byte for Option")
        return inner(r) if tag == 1 else None

    return read


def optional_writer(inner: Callable) -> Callable:
    def write(w, v):
        if v is None:
            w.pack(_U8, 0)
        else:
            w.pack(_U8, 1)
            inner(w, v)

    return write


def sequence_reader(inner: Callable) -> Callable:
    return lambda r: [inner(r) for _ in range(r.length())]


def sequence_writer(inner: Callable) -> Callable:
    def write(w, v):
        if isinstance(v, (str, bytes, dict)):
            raise TypeError(f"expected a sequence, got {type(v).__name__}")
        items = list(v)
        w.length(len(items))
        for item in items:
            inner(w, item)

    return write


def f32_sequence_writer() -> Callable:
    """sequence_writer(number_writer("f32")), taking a one-dimensional buffer of float32 in this
    machine's order (array('f'), a float32 NumPy array, a memoryview) in one copy. A buffer with
    a NaN goes element by element: passing through a Python float may change a NaN's bits."""
    items = sequence_writer(number_writer("f32"))

    def write(w, v):
        if not isinstance(v, (str, bytes, dict, list, tuple)):
            try:
                view = memoryview(v)
            except TypeError:
                view = None
            if view is not None:
                with view:
                    if view.format == "f" and view.ndim == 1 and view.itemsize == 4:
                        floats = array.array("f", view.tobytes())
                        if not math.isnan(sum(floats)):
                            if sys.byteorder == "little":
                                floats.byteswap()
                            w.length(len(floats))
                            w.raw(floats.tobytes())
                            return
        items(w, v)

    return write


def map_reader(inner: Callable) -> Callable:
    def read(r):
        out = {}
        for _ in range(r.length()):
            key = read_string(r)
            out[key] = inner(r)
        return out

    return read


def map_writer(inner: Callable) -> Callable:
    def write(w, v):
        if not hasattr(v, "items"):
            raise TypeError(f"expected a mapping, got {type(v).__name__}")
        items = list(v.items())
        w.length(len(items))
        for key, value in items:
            write_string(w, key)
            inner(w, value)

    return write


EMPTY_MAP = MappingProxyType({})

# ---- natural values ------------------------------------------------------------------------------

# The boundary's dynamic value (FfiPropValue) maps onto Python values:
#   Null None, Str str, Int int, Float float, Bool bool, Bytes bytes, Timestamp datetime (UTC,
#   aware), Uuid uuid.UUID, List list, Map dict.
# Int and Timestamp wrappers say what Python cannot: an Int from a bool-like or index-like object,
# a Timestamp as raw microseconds (also what decoding gives for instants datetime cannot hold).
_VALUE_TAGS = {"Null": 1, "Str": 2, "Int": 3, "Float": 4, "Bool": 5, "Bytes": 6,
               "Timestamp": 7, "Uuid": 8, "List": 9, "Map": 10}
MAX_VALUE_DEPTH = 128  # as deep as the library accepts
_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


class Int(int):
    """An explicit Int value: Int(True) is the integer 1, not a Bool."""

    def __new__(cls, value):
        return super().__new__(cls, operator.index(value))

    def __repr__(self) -> str:
        return f"Int({int(self)})"


class Timestamp:
    """A Timestamp as microseconds since 1970-01-01 00:00:00 UTC (any i64, also instants outside
    what datetime can hold)."""

    __slots__ = ("micros",)

    def __init__(self, micros: int):
        self.micros = check_int(micros, "i64", *_RANGES["i64"])

    @classmethod
    def from_datetime(cls, value: datetime.datetime) -> "Timestamp":
        return cls(datetime_micros(value))

    def to_datetime(self) -> datetime.datetime:
        """The instant as an aware UTC datetime (OverflowError outside years 1 to 9999)."""
        return _EPOCH + datetime.timedelta(microseconds=self.micros)

    def __eq__(self, other) -> bool:
        return isinstance(other, Timestamp) and other.micros == self.micros

    def __hash__(self) -> int:
        return hash(("Timestamp", self.micros))

    def __repr__(self) -> str:
        return f"Timestamp({self.micros})"


def datetime_micros(value: datetime.datetime) -> int:
    if value.tzinfo is None or value.tzinfo.utcoffset(value) is None:
        raise ValueError("a naive datetime has no defined instant: give it a tzinfo "
                         "(datetime.timezone.utc for UTC)")
    delta = value - _EPOCH
    return (delta.days * 86400 + delta.seconds) * 1_000_000 + delta.microseconds


def check_value_tags(tags: dict) -> None:
    """Called by the generated wrapper: the runtime's value tags must be the interface's."""
    if tags != _VALUE_TAGS:
        raise InterfaceMismatch(f"the value variants changed: {tags} vs {_VALUE_TAGS}")


def write_value(w: Writer, v, depth: int = 1) -> None:
    if depth > MAX_VALUE_DEPTH:
        raise ValueError(f"a value nests deeper than {MAX_VALUE_DEPTH} levels")
    if v is None:
        w.pack(_I32, 1)
    elif isinstance(v, bool):
        w.pack(_I32, 5)
        w.pack(_U8, 1 if v else 0)
    elif isinstance(v, int):
        w.pack(_I32, 3)
        w.pack(_I64, check_int(int(v), "i64", *_RANGES["i64"]))
    elif isinstance(v, float):
        w.pack(_I32, 4)
        w.pack(_F64, v)
    elif isinstance(v, str):
        w.pack(_I32, 2)
        write_string(w, v)
    elif isinstance(v, (bytes, bytearray, memoryview)):
        w.pack(_I32, 6)
        write_bytes(w, v)
    elif isinstance(v, Timestamp):
        w.pack(_I32, 7)
        w.pack(_I64, v.micros)
    elif isinstance(v, datetime.datetime):
        w.pack(_I32, 7)
        w.pack(_I64, check_int(datetime_micros(v), "i64", *_RANGES["i64"]))
    elif isinstance(v, uuid.UUID):
        w.pack(_I32, 8)
        w.raw(v.bytes)
    elif isinstance(v, (list, tuple)):
        w.pack(_I32, 9)
        w.length(len(v))
        for item in v:
            write_value(w, item, depth + 1)
    elif isinstance(v, dict):
        w.pack(_I32, 10)
        w.length(len(v))
        for key, item in v.items():
            if not isinstance(key, str):
                raise TypeError(f"map keys must be str, got {type(key).__name__}")
            write_string(w, key)
            write_value(w, item, depth + 1)
    else:
        raise TypeError(f"cannot convert {type(v).__name__} to a database value")


def _timestamp_value(micros: int):
    try:
        return _EPOCH + datetime.timedelta(microseconds=micros)
    except OverflowError:
        return Timestamp(micros)


def read_value(r: Reader, depth: int = 1):
    if depth > MAX_VALUE_DEPTH:
        raise DecodeError(f"FfiPropValue nests deeper than {MAX_VALUE_DEPTH} levels")
    tag = r.unpack(_I32)
    if tag == 1:
        return None
    if tag == 2:
        return read_string(r)
    if tag == 3:
        return r.unpack(_I64)
    if tag == 4:
        return r.unpack(_F64)
    if tag == 5:
        return read_bool(r)
    if tag == 6:
        return read_bytes(r)
    if tag == 7:
        return _timestamp_value(r.unpack(_I64))
    if tag == 8:
        return uuid.UUID(bytes=r.take(16))
    if tag == 9:
        return [read_value(r, depth + 1) for _ in range(r.length())]
    if tag == 10:
        out = {}
        for _ in range(r.length()):
            key = read_string(r)
            out[key] = read_value(r, depth + 1)
        return out
    raise DecodeError(f"Invalid FfiPropValue enum value: {tag}")


def read_row(r: Reader, key) -> dict:
    """A host row as one dict: its key value under `key`, then its other columns in order."""
    out = {key: read_value(r)}
    for _ in range(r.length()):
        name = read_string(r)
        out[name] = read_value(r)
    return out


# ---- arguments and results -----------------------------------------------------------------------


def encode(write: Callable, value, where: str = "") -> bytes:
    """One value in the boundary encoding; `where` names the argument ("method(arg)") in
    errors."""
    w = Writer()
    try:
        write(w, value)
    except (TypeError, ValueError, OverflowError) as e:
        if not where:
            raise
        raise _argument_error(where, e) from None
    return w.getvalue()


def encode_text(value, where: str) -> bytes:
    """A top-level string argument: its UTF-8 bytes alone."""
    if not isinstance(value, str):
        raise TypeError(f"{where}: expected a str, got {type(value).__name__}")
    return value.encode("utf-8")


def encode_path(value, where: str) -> bytes:
    """A top-level path argument: a str or an os.PathLike, as its UTF-8 bytes."""
    if not isinstance(value, (str, os.PathLike)):
        raise TypeError(f"{where}: expected str or os.PathLike, got {type(value).__name__}")
    path = os.fspath(value)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    return path.encode("utf-8")


def decode(read: Callable, data: bytes, row_key: Any = None):
    """One result from its encoding, which must hold exactly one value; with `row_key`, its rows
    as dicts (see Reader)."""
    r = Reader(data, row_key)
    value = read(r)
    r.finish()
    return value


def check_arg_float(value, where: str) -> float:
    try:
        return float(value)
    except (TypeError, ValueError) as e:
        raise _argument_error(where, e) from None


def check_arg_bool(value, where: str) -> int:
    if not isinstance(value, bool):
        raise TypeError(f"{where}: expected a bool, got {type(value).__name__}")
    return 1 if value else 0
