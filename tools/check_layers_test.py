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
        ("core/testing/bytes.h", "core/relational/keys.h", True),
        ("core/graph/model.h", "core/relational/keys.h", True),
        ("core/relational/keys.h", "core/lang/lexer.h", True),
        ("core/stats/db_stats.h", "core/relational/catalog.h", False),
        ("core/lang/parse.h", "core/graph/model.h", False),
        ("core/lang/parse.h", "storage-lsm/wal.h", True),
        ("storage-mem/cow_btree.h", "core/result.h", False),
        ("storage-mem/cow_btree.h", "storage-lsm/wal.h", True),
        ("storage-mem/cow_btree.h", "core/relational/keys.h", True),
        ("storage-lsm/memtable.h", "storage-mem/cow_btree.h", False),
        ("storage-lsm/wal.cc", "storage-lsm/testing/fault_env.h", True),
        ("storage-lsm/wal_test.cc", "storage-lsm/testing/fault_env.h", False),
        ("storage-lsm/testing/fault_env.h", "storage-lsm/env.h", False),
        ("storage-mem/cow_btree_test.cc", "storage-lsm/testing/fault_env.h", True),
        ("core/novel/thing.h", "core/result.h", True),  # a folder with no place in LAYERS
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
    def test_clean_then_a_planted_back_arrow_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            for folder in check_layers.CHECKED_FOLDERS:
                shutil.copytree(SOURCE_ROOT / folder, root / folder)
            self.assertEqual(check_layers.faults_in(root), [])
            target = root / "storage-mem" / "cow_btree.h"
            target.write_text(target.read_text(encoding="utf-8") +
                              '#include "storage-lsm/memtable.h"\n', encoding="utf-8")
            self.assertEqual(check_layers.faults_in(root), [
                "storage-mem/cow_btree.h: includes storage-lsm/memtable.h "
                "(storage-mem may not depend on storage-lsm)"
            ])


if __name__ == "__main__":
    unittest.main()
