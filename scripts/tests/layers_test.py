#!/usr/bin/env python3
"""The layering check on small trees: each case adds one include to a tree that keeps its floors and
says whether the check must name it."""
import os
import subprocess
import sys
import tempfile
import unittest

LAYERS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "layers.py")

# A tree that keeps its floors: the array tool's floor list, a header in each room an include below
# reaches, and the device interface of the health driver in common/.
TREE = {
    "arraytool/CMakeLists.txt": "foreach(dir IN ITEMS model/commands base model services app)\n",
    "arraytool/model/commands/command.h": "",
    "arraytool/model/drives/drive.h": '#include "model/commands/command.h"\n',
    "arraytool/model/array.h": '#include "drives/drive.h"\n',
    "arraytool/model/tests/fixture.h": "",
    "arraytool/base/paths.h": '#include "model/commands/command.h"\n',
    "arraytool/services/request.h": '#include "model/array.h"\n',
    "common/zasm_ioctl.h": "",
    "platform/sim/model_registry.h": '#include "zasm_ioctl.h"\n',
    "drivers/health/zasm.h": '#include "zasm_ioctl.h"\n',
    "agents/arrayctl/array_model.h": "",
}

CASES = [
    # (file, include line, the check names it)
    ("arraytool/model/rules/x.cpp", '#include "../services/request.h"', True),
    ("arraytool/model/rules/x.cpp", '#include "services/request.h"', True),
    ("arraytool/model/rules/x.cpp", '#include "drives/drive.h"', False),
    ("arraytool/model/rules/x.cpp", '#include "../array.h"', True),
    ("arraytool/model/commands/x.cpp", '#include "model/array.h"', True),
    ("arraytool/model/commands/x.cpp", '#include "command.h"', True),
    ("arraytool/model/tests/x.cpp", '#include "fixture.h"', False),
    ("arraytool/model/drives/x.cpp", '#include "model/tests/fixture.h"', True),
    ("arraytool/base/x.cpp", '#include "model/array.h"', True),
    ("arraytool/services/x.cpp", "#include <model/array.h>", True),
    ("arraytool/services/x.cpp", '#include "array.h"', True),
    ("arraytool/services/x.cpp", '#include "base/paths.h"', False),
    ("arraytool/app/tests/x.cpp", '#include "services/request.h"', False),
    ("agents/nic/x.cpp", '#include "zasm_ioctl.h"', False),
    ("agents/nic/x.cpp", '#include "zasm.h"', True),
    ("agents/nic/x.cpp", '#include "model_registry.h"', True),
    ("agents/nic/tests/x.cpp", '#include "model_registry.h"', False),
    ("drivers/health/x.c", '#include "array_model.h"', True),
    ("common/x.cpp", '#include "array_model.h"', True),
    ("platform/sim/models/x/x.cpp", '#include "zasm.h"', False),
]


class LayersTest(unittest.TestCase):
    def run_check(self, extra):
        with tempfile.TemporaryDirectory(prefix="zrv-layers-") as root:
            for path, text in dict(TREE, **extra).items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            return subprocess.run([sys.executable, LAYERS, "--root", root], capture_output=True, text=True)

    def test_a_tree_that_keeps_its_floors_passes(self):
        result = self.run_check({})
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_include_is_named_exactly_when_it_breaks_a_floor(self):
        for path, line, named in CASES:
            with self.subTest(path=path, include=line):
                result = self.run_check({path: line + "\n"})
                self.assertEqual(result.returncode, 1 if named else 0, result.stdout)
                self.assertEqual(path + ":1:" in result.stdout, named, result.stdout)


if __name__ == "__main__":
    unittest.main()
