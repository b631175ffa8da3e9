#!/usr/bin/env python3
"""The cost of calls through the Python wrapper: one trivial call (is_closed: clone + call +
status check), the same through bare ctypes, and decoding a 1,000-row query result.

Run against a built tree:  PYTHONPATH=bindings/python:tests/ffi/probe \\
    VUQRA_LIB=build/ffi/libvuqra_ffi.so VUQRA_PROBE_LIB=build/tests/ffi/libvuqra_probe.so \\
    /usr/bin/python3 bench/ffi_call_bench.py
"""

import ctypes
import timeit

import vuqra
from vuqra import _ffi, _runtime


def per_call(stmt, number: int) -> float:
    """Best of five runs, in microseconds per call."""
    return min(timeit.repeat(stmt, number=number, repeat=5)) / number * 1e6


def main() -> None:
    db = vuqra.VuqraEngine.in_memory()
    print(f"is_closed through the wrapper:      {per_call(db.is_closed, 200_000):7.2f} us")

    handle = db._clone_handle()
    clone, is_closed = _ffi.VuqraEngine._clone_fn, _ffi._fn_VuqraEngine_is_closed
    status = _runtime.CallStatus()
    ref = ctypes.byref(status)

    def bare():
        is_closed(clone(handle, ref), ref)

    print(f"clone + is_closed through ctypes:   {per_call(bare, 200_000):7.2f} us")
    _ffi.VuqraEngine._free_fn(handle, ref)
    db.release()

    try:
        import vuqra_probe
    except ImportError:
        return
    probe = vuqra_probe.Probe.create()
    rows = [[i, f"name-{i}", i * 0.5, ["a", "b"], {"rank": i % 7, "ok": i % 2 == 0}]
            for i in range(1000)]
    encoded = _runtime.encode(_ffi._w_FfiQueryResult, _ffi.FfiQueryResult(
        ["id", "name", "score", "tags", "meta"], rows, 0))
    decode_us = per_call(lambda: _runtime.decode(_ffi._r_FfiQueryResult, encoded), 20)
    encode_us = per_call(lambda: _runtime.encode(
        _ffi._w_FfiQueryResult, _ffi.FfiQueryResult(["a"], rows, 0)), 20)
    print(f"1,000-row result, Python encode:    {encode_us / 1000:7.2f} ms")
    print(f"1,000-row result, Python decode:    {decode_us / 1000:7.2f} ms")
    probe.release()


if __name__ == "__main__":
    main()
