"""Raw bytes through real entry points, as a host binding generator would send them: what the
Python wrapper never produces (invalid UTF-8, over-deep values, lying counts) must be refused
with the argument's name and no crash, and the library must stay usable."""

import ctypes
import unittest

import vuqra_probe
from vuqra import _ffi, _runtime

PROBE = vuqra_probe._lib


def call_echo_values(probe, query: bytes, positional: bytes, named: bytes):
    """(status code, result bytes or status text)."""
    fn = vuqra_probe._fn_Probe_echo_values
    status = _runtime.CallStatus()
    result = fn(probe._clone_handle(), PROBE.to_buffer(query), PROBE.to_buffer(positional),
                PROBE.to_buffer(named), ctypes.byref(status))
    if status.code == 0:
        return 0, PROBE.take_bytes(result)
    return status.code, PROBE.take_bytes(status.error_buf)


def nested_lists(depth: int) -> bytes:
    """positional = [v], v being `depth` Lists nested around one Null."""
    return b"\x00\x00\x00\x01" + b"\x00\x00\x00\x09\x00\x00\x00\x01" * depth + b"\x00\x00\x00\x01"


class BoundaryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.probe = vuqra_probe.Probe.create()

    @classmethod
    def tearDownClass(cls):
        cls.probe.release()

    def test_refusals_name_the_argument(self):
        cases = [
            (b"\xc3\x28", b"\0\0\0\0", b"\0",
             "Failed to convert arg 'query':\ninvalid utf-8 sequence of 1 bytes from index 0"),
            (b"ok\xe2\x82", b"\0\0\0\0", b"\0",
             "Failed to convert arg 'query':\nincomplete utf-8 byte sequence from index 2"),
            (b"q", nested_lists(128), b"\0",
             "Failed to convert arg 'positional':\nFfiPropValue nests deeper than 128 levels"),
            (b"q", nested_lists(100000), b"\0",
             "Failed to convert arg 'positional':\nFfiPropValue nests deeper than 128 levels"),
            (b"q", b"\x7f\xff\xff\xff", b"\0",
             "Failed to convert arg 'positional':\n"
             "not enough bytes remaining in buffer (0 < 4)"),
            (b"q", b"\0\0\0\0", b"\x01\x7f\xff\xff\xff",
             "Failed to convert arg 'named':\nnot enough bytes remaining in buffer (0 < 4)"),
        ]
        for query, positional, named, text in cases:
            with self.subTest(text=text, size=len(positional)):
                code, message = call_echo_values(self.probe, query, positional, named)
                self.assertEqual((code, message.decode()), (2, text))
        self.assertEqual(self.probe.echo_text("still usable"), "still usable")

    def test_deepest_accepted_value(self):
        code, _ = call_echo_values(self.probe, b"q", nested_lists(127), b"\0")
        self.assertEqual(code, 0)

    def test_database_closed_is_encoded_as_its_tag(self):
        status = _runtime.CallStatus()
        vuqra_probe._fn_Probe_closed_engine_read(self.probe._clone_handle(), ctypes.byref(status))
        self.assertEqual(status.code, 1)
        self.assertEqual(PROBE.take_bytes(status.error_buf), b"\x00\x00\x00\x0c")

    def test_is_closed_never_sets_a_status(self):
        engine = _ffi.VuqraEngine.in_memory()
        status = _runtime.CallStatus()
        fn = _ffi._fn_VuqraEngine_is_closed
        for _ in range(2):
            self.assertEqual(fn(engine._clone_handle(), ctypes.byref(status)), 0)
            self.assertEqual(status.code, 0)
        engine.close()
        self.assertEqual(fn(engine._clone_handle(), ctypes.byref(status)), 1)
        self.assertEqual(status.code, 0)
        engine.release()


if __name__ == "__main__":
    unittest.main()
