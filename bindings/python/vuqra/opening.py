"""vuqra.open: a database file, with the on-disk engine's tuning as keyword arguments."""

from ._ffi import FfiLsmOptions, FfiOpenOptions, VuqraEngine

# What `open` uses for a tuning field the caller leaves out.
_DEFAULTS = {
    "memtable_flush_bytes": 16 * 1024 * 1024,
    "compaction_trigger_files": 16,
    "block_size_bytes": None,
    "compression": None,
}


def open(path, *, recover=False, **options) -> VuqraEngine:  # noqa: A001 - vuqra.open
    """Opens the database file at `path` (a str or an os.PathLike), creating it and its missing
    directories when missing and recovering what earlier runs committed. Keyword arguments tune
    the on-disk engine: memtable_flush_bytes, compaction_trigger_files (at least 2),
    block_size_bytes (at least 64) and compression. Raises DatabaseLockedError while another
    handle or process has the file open.

    recover=True opens a file whose log the open refuses with CorruptionError (damage that later
    commits follow): the log's bytes from the damage on are first copied into a new file beside
    the store file, `<file>.cut-<n>` (never replacing one), then cut off, and the commits before
    the damage open. `<file>` is the file `path` leads to (os.path.realpath(path)), not `path`
    where a symbolic link is on the way; the CorruptionError names it. Where the open would
    succeed it changes nothing.

    Leaving `with vuqra.open(path) as db:` releases this handle, but a transaction begun on it and
    still open keeps the database, and so the file's lock, until it is committed, rolled back or
    released: end transactions inside the block.
    """
    unknown = sorted(set(options) - set(_DEFAULTS))
    if unknown:
        raise TypeError(f"open(): unknown option {', '.join(unknown)}")
    tuning = FfiLsmOptions(**{**_DEFAULTS, **options}) if options else None
    if recover:
        return VuqraEngine.open_configured(path, FfiOpenOptions(tuning, True))
    if tuning is None:
        return VuqraEngine.open(path)
    return VuqraEngine.open_with_options(path, tuning)
