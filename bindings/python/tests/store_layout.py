"""Test helper: reads the layout of a database file (header slots, the current manifest, a sorted
table's footer) straight from its bytes, so that tests can check what the library wrote and damage
chosen bytes of it."""

import struct
import zlib

HEADER_BYTES = 128
SLOT_BYTES = 64
SLOT_MAGIC = b"VUQRALS1"
TABLE_MAGIC = b"VUQSST02"
TABLE_FOOTER_BYTES = 40
FRAME_HEADER_BYTES = 8


class Slot:
    """One valid header slot."""

    def __init__(self, index, seq, manifest_offset, manifest_len):
        self.index = index
        self.seq = seq
        self.manifest_offset = manifest_offset
        self.manifest_len = manifest_len


class TableRef:
    def __init__(self, generation, offset, length):
        self.generation = generation
        self.offset = offset
        self.length = length


class Manifest:
    def __init__(self, next_sstable_id, tables, wal_region_start):
        self.next_sstable_id = next_sstable_id
        self.tables = tables
        self.wal_region_start = wal_region_start


def slot(data, index):
    """The header slot `index` (0 is A, 1 is B), or None when it is not valid."""
    raw = data[SLOT_BYTES * index:SLOT_BYTES * (index + 1)]
    if len(raw) < SLOT_BYTES or raw[:8] != SLOT_MAGIC:
        return None
    version, seq, manifest_offset, manifest_len = struct.unpack_from(">IQQQ", raw, 8)
    covered = {1: 36, 2: 40}.get(version)
    if covered is None:
        return None
    (stored_crc,) = struct.unpack_from(">I", raw, covered)
    if zlib.crc32(raw[:covered]) != stored_crc:
        return None
    return Slot(index, seq, manifest_offset, manifest_len)


def current_slot(data):
    """The slot a reader takes: the valid one with the higher sequence, A on a tie."""
    valid = [s for s in (slot(data, 0), slot(data, 1)) if s is not None]
    if not valid:
        raise ValueError("neither header slot is valid")
    return max(valid, key=lambda s: (s.seq, -s.index))


def manifest(data):
    """The manifest the current slot names."""
    head = current_slot(data)
    raw = data[head.manifest_offset:head.manifest_offset + head.manifest_len]
    next_id, count = struct.unpack_from("<QQ", raw, 0)
    tables = [TableRef(*struct.unpack_from("<QQQ", raw, 16 + 24 * i)) for i in range(count)]
    (wal_region_start,) = struct.unpack_from("<Q", raw, 16 + 24 * count)
    return Manifest(next_id, tables, wal_region_start)


def table(data, generation):
    """The live sorted table of `generation`."""
    found = [t for t in manifest(data).tables if t.generation == generation]
    if len(found) != 1:
        raise ValueError(f"no live table of generation {generation}")
    return found[0]


def bloom_offset(data, ref):
    """The file offset of a table's Bloom filter record, read from its footer."""
    footer = data[ref.offset + ref.length - TABLE_FOOTER_BYTES:ref.offset + ref.length]
    if footer[32:] != TABLE_MAGIC:
        raise ValueError(f"table of generation {ref.generation} has no footer")
    (relative,) = struct.unpack_from(">Q", footer, 0)
    return ref.offset + relative


def frame_payload_len(data, offset):
    """The payload length of the log frame at `offset`."""
    return struct.unpack_from(">I", data, offset)[0]


def flip_byte(path, offset):
    """Inverts the bits of the byte at `offset` of the file at `path`."""
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)
        f.seek(offset)
        f.write(bytes([byte[0] ^ 0xFF]))
