#!/usr/bin/env python3
"""Quickstart: a Vuqra database from Python.

Run it with `bash tools/quickstart.sh`, which builds the library and points the wrapper at it.
"""

import vuqra


def main() -> None:
    # A database held in memory. `with` releases the handle at the end of the block.
    with vuqra.VuqraEngine.in_memory() as db:
        print(f"in-memory database open: {not db.is_closed()}")

        # Closing waits for calls in flight; a second close is harmless.
        db.close()
        db.close()
        print(f"closed: {db.is_closed()}")

    # Errors are exceptions carrying their fields, one class per error variant.
    try:
        raise vuqra.TableNotFoundError("orders")
    except vuqra.VuqraError as e:
        print(f"errors look like this: {type(e).__name__}: {e} (table={e.table!r})")


if __name__ == "__main__":
    main()
