#!/usr/bin/env python3
"""The layer check against planted includes: every back or sideways arrow fails, every allowed one
passes, and an arrow planted in a copy of the real tree is caught. Standard-library unittest."""
import importlib.util
import pathlib
import shutil
import tempfile
import unittest

TOOLS = pathlib.Path(__file__).resolve().parent
SOURCE_ROOT = TOOLS.parent
_spec = importlib.util.spec_from_file_location("check_layers", TOOLS / "check_layers.py")
check_layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_layers)


def tree_with(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


class PlantedIncludes(unittest.TestCase):
    # (file, header it includes, whether the check must fail)
    CASES = [
        ("core/value.h", "core/result.h", False),
        ("core/value.h", "core/graph/model.h", True),
        ("core/value.h", "storage-mem/cow_btree.h", True),
        ("core/testing/bytes.h", "core/relational/schema/keys.h", True),
        ("core/graph/model.h", "core/relational/schema/keys.h", True),
        ("core/relational/schema/keys.h", "core/lang/lexer.h", True),
        ("core/stats/db_stats.h", "core/relational/schema/catalog.h", False),
        ("core/lang/parse.h", "core/graph/model.h", False),
        ("core/lang/parse.h", "storage-lsm/log/wal.h", True),
        ("storage-mem/cow_btree.h", "core/result.h", False),
        ("storage-mem/cow_btree.h", "storage-lsm/log/wal.h", True),
        ("storage-mem/cow_btree.h", "core/relational/schema/keys.h", True),
        ("storage-lsm/db/memtable.h", "storage-mem/cow_btree.h", False),
        ("storage-lsm/log/wal.cc", "storage-lsm/testing/fault_env.h", True),
        ("storage-lsm/log/wal_test.cc", "storage-lsm/testing/fault_env.h", False),
        ("storage-lsm/testing/fault_env.h", "storage-lsm/env/env.h", False),
        ("storage-mem/cow_btree_test.cc", "storage-lsm/testing/fault_env.h", True),
        # inside the on-disk engine: env, then table and log side by side, then db
        ("storage-lsm/env/file.h", "core/result.h", False),
        ("storage-lsm/env/file.h", "storage-lsm/table/sstable_format.h", True),
        ("storage-lsm/env/posix_env.h", "storage-lsm/log/wal.h", True),
        ("storage-lsm/env/file.h", "storage-mem/cow_btree.h", True),
        ("storage-lsm/table/sstable_handle.h", "storage-lsm/env/file.h", False),
        ("storage-lsm/table/sst_cursor.h", "storage-lsm/log/wal.h", True),
        ("storage-lsm/table/sst_cursor.h", "storage-lsm/db/merge_iter.h", True),
        ("storage-lsm/table/sstable_handle.h", "storage-mem/cow_btree.h", True),
        ("storage-lsm/log/wal.h", "storage-lsm/env/file.h", False),
        ("storage-lsm/log/container.h", "storage-lsm/table/sstable_handle.h", True),
        ("storage-lsm/log/wal.cc", "storage-lsm/db/lsm_storage_backend.h", True),
        ("storage-lsm/db/lsm_storage_backend.h", "storage-lsm/log/wal.h", False),
        ("storage-lsm/db/fresh_container.h", "storage-lsm/table/sstable_handle.h", False),
        ("storage-lsm/db/lsm_read.cc", "storage-lsm/testing/lsm_test_util.h", True),
        ("storage-lsm/testing/fault_env.h", "storage-lsm/db/lsm_storage_backend.h", False),
        # the engine's tests are one program over every layer of it
        ("storage-lsm/table/block_cache_test.cc", "storage-lsm/db/lsm_storage_backend.h", False),
        ("storage-lsm/env/posix_env_test.cc", "storage-lsm/testing/fault_env.h", False),
        ("storage-lsm/wal.h", "core/result.h", True),  # directly in storage-lsm/: no layer
        ("storage-lsm/novel/thing.h", "storage-lsm/env/file.h", True),  # not a known layer
        ("core/novel/thing.h", "core/result.h", True),  # a folder with no place in LAYERS
        # inside relational: schema, rows, the two index kinds, db, query, search, then ddl and txn
        ("core/relational/schema/catalog.h", "core/relational/schema/table_def_codec.h", False),
        ("core/relational/schema/keys.h", "core/relational/rows/row.h", True),
        ("core/relational/schema/catalog.h", "core/relational/rows/row_reader.h", True),
        ("core/relational/rows/row_reader.h", "core/relational/schema/schema.h", False),
        ("core/relational/rows/expr.h", "core/relational/db/read.h", True),
        ("core/relational/rows/row.h", "core/relational/fulltext/tokenizer.h", True),
        ("core/relational/rows/row_codec.h", "core/relational/ann/hnsw.h", True),
        ("core/relational/ann/hnsw.h", "core/relational/rows/row.h", False),
        ("core/relational/query/plan.h", "core/relational/rows/expr.h", False),
        ("core/relational/loose.h", "core/result.h", True),  # no file at relational's root
        ("storage-mem/cow_btree.h", "core/relational/rows/row.h", True),
        ("core/relational/schema/catalog.h", "core/relational/db/read.h", True),
        ("core/relational/schema/keys.h", "core/relational/search/retain.h", True),
        ("core/relational/fulltext/fulltext_index.h", "core/relational/schema/keys.h", False),
        ("core/relational/fulltext/fulltext_index.h", "core/relational/ann/registry.h", True),
        ("core/relational/ann/hnsw.h", "core/relational/fulltext/tokenizer.h", True),
        ("core/relational/ann/registry.h", "core/relational/db/write.h", True),
        ("core/relational/db/write.h", "core/relational/fulltext/fulltext_hook.h", False),
        ("core/relational/db/write.h", "core/relational/ann/vector_hook.h", False),
        ("core/relational/db/read.h", "core/relational/query/query.h", True),
        ("core/relational/query/plan.h", "core/relational/db/read.h", False),
        ("core/relational/query/plan.h", "core/relational/search/scored_row.h", True),
        ("core/relational/search/text_search.h", "core/relational/query/query.h", False),
        ("core/relational/search/vector_search.h", "core/relational/ann/hnsw.h", False),
        ("core/relational/search/retain.h", "core/relational/ddl/table_ddl.h", True),
        ("core/relational/ddl/table_ddl.h", "core/relational/search/retain.h", False),
        ("core/relational/ddl/table_ddl.h", "core/relational/txn/views.h", True),
        ("core/relational/txn/views.h", "core/relational/search/text_search.h", False),
        ("core/relational/txn/views.h", "core/relational/ddl/migrate.h", True),
        ("core/relational/novel/thing.h", "core/relational/schema/keys.h", True),  # unknown layer
        ("core/graph/model.h", "core/relational/db/read.h", True),
        ("core/stats/db_stats.h", "core/relational/txn/views.h", False),
        ("core/lang/sql/exec.h", "core/relational/ddl/migrate.h", False),
        # the boundary library: runtime on the base alone, then convert, then objects
        ("ffi/runtime/frame.h", "ffi/runtime/lift.h", False),
        ("ffi/runtime/worker.h", "core/db.h", False),
        ("ffi/runtime/byte_buffer.h", "ffi/generated/vuqra_ffi.h", False),
        ("ffi/runtime/error.h", "ffi/generated/ffi_types.h", False),
        ("ffi/runtime/codec.h", "ffi/convert/types.h", True),
        ("ffi/runtime/lift.h", "ffi/objects/engine.h", True),
        ("ffi/runtime/worker.h", "core/relational/rows/row.h", True),
        ("ffi/runtime/worker.h", "storage-mem/mem_storage.h", True),
        ("ffi/runtime/frame.cc", "ffi/testing/raw_bytes.h", True),
        ("ffi/generated/ffi_types.h", "ffi/convert/types.h", True),  # the generated types: runtime
        ("ffi/convert/types.h", "ffi/runtime/codec.h", False),
        ("ffi/convert/table_ops.h", "core/relational/query/select.h", False),
        ("ffi/convert/open_options.h", "storage-lsm/db/lsm_options.h", False),
        ("ffi/convert/graph_ops.h", "ffi/objects/graph_methods.h", True),
        ("ffi/convert/types.cc", "ffi/testing/prop_values.h", True),
        ("ffi/objects/engine.h", "ffi/convert/core_lift.h", False),
        ("ffi/objects/transaction.h", "ffi/runtime/worker.h", False),
        ("ffi/objects/engine.h", "storage-lsm/db/lsm_storage_backend.h", False),
        ("ffi/objects/engine.h", "storage-lsm/testing/fault_env.h", True),
        ("ffi/objects/engine.cc", "ffi/testing/engine_kinds.h", True),
        ("ffi/generated/entry_points.cc", "ffi/objects/engine.h", False),
        ("ffi/testing/engine_kinds.h", "ffi/objects/engine.h", False),
        # the boundary's tests are one program over every layer of it
        ("ffi/runtime/worker_test.cc", "storage-mem/mem_storage.h", False),
        ("ffi/runtime/frame_test.cc", "ffi/testing/raw_bytes.h", False),
        ("ffi/convert/types_test.cc", "ffi/objects/engine.h", False),
        ("ffi/engine.h", "core/result.h", True),  # directly in ffi/: no layer
        ("ffi/novel/thing.h", "ffi/runtime/codec.h", True),  # not a known layer
        ("core/value.h", "ffi/runtime/codec.h", True),
        ("storage-lsm/db/lsm_read.h", "ffi/runtime/codec.h", True),
    ]

    def test_each_include(self):
        for source, header, fails in self.CASES:
            with self.subTest(source=source, header=header):
                with tempfile.TemporaryDirectory() as tmp:
                    root = pathlib.Path(tmp)
                    tree_with(root, {source: f'#include "{header}"\n', header: ""})
                    faults = check_layers.faults_in(root)
                    self.assertEqual(bool(faults), fails, faults)
                    if fails:
                        self.assertTrue(all(f.startswith(source) for f in faults), faults)


class RealTree(unittest.TestCase):
    # (file to plant in, header it then includes, the one fault expected)
    PLANTED = [
        ("core/relational/schema/schema.h", "core/relational/rows/row.h",
         "core/relational/schema/schema.h: includes core/relational/rows/row.h "
         "(relational/schema may not depend on relational/rows)"),
        ("storage-mem/cow_btree.h", "storage-lsm/db/memtable.h",
         "storage-mem/cow_btree.h: includes storage-lsm/db/memtable.h "
         "(storage-mem may not depend on storage-lsm/db)"),
        ("storage-lsm/table/sstable_handle.h", "storage-lsm/db/read_snapshot.h",
         "storage-lsm/table/sstable_handle.h: includes storage-lsm/db/read_snapshot.h "
         "(storage-lsm/table may not depend on storage-lsm/db)"),
        ("storage-lsm/log/container.h", "storage-lsm/table/sstable_handle.h",
         "storage-lsm/log/container.h: includes storage-lsm/table/sstable_handle.h "
         "(storage-lsm/log may not depend on storage-lsm/table)"),
        ("storage-lsm/env/file.h", "storage-lsm/log/wal.h",
         "storage-lsm/env/file.h: includes storage-lsm/log/wal.h "
         "(storage-lsm/env may not depend on storage-lsm/log)"),
        ("core/relational/schema/catalog.h", "core/relational/search/retain.h",
         "core/relational/schema/catalog.h: includes core/relational/search/retain.h "
         "(relational/schema may not depend on relational/search)"),
        ("core/relational/ann/hnsw.h", "core/relational/fulltext/tokenizer.h",
         "core/relational/ann/hnsw.h: includes core/relational/fulltext/tokenizer.h "
         "(relational/ann may not depend on relational/fulltext)"),
        ("ffi/runtime/codec.h", "ffi/convert/types.h",
         "ffi/runtime/codec.h: includes ffi/convert/types.h "
         "(ffi/runtime may not depend on ffi/convert)"),
        ("ffi/runtime/frame.h", "ffi/objects/engine.h",
         "ffi/runtime/frame.h: includes ffi/objects/engine.h "
         "(ffi/runtime may not depend on ffi/objects)"),
        ("ffi/convert/table_records.h", "ffi/objects/transaction.h",
         "ffi/convert/table_records.h: includes ffi/objects/transaction.h "
         "(ffi/convert may not depend on ffi/objects)"),
    ]

    def test_clean_then_a_planted_back_arrow_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            for folder in check_layers.CHECKED_FOLDERS:
                shutil.copytree(SOURCE_ROOT / folder, root / folder)
            self.assertEqual(check_layers.faults_in(root), [])
            for source, header, fault in self.PLANTED:
                with self.subTest(source=source, header=header):
                    target = root / source
                    clean = target.read_text(encoding="utf-8")
                    target.write_text(clean + f'#include "{header}"\n', encoding="utf-8")
                    self.assertEqual(check_layers.faults_in(root), [fault])
                    target.write_text(clean, encoding="utf-8")


if __name__ == "__main__":
    unittest.main()
