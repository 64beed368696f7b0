#!/usr/bin/env python3
"""Tests of tools/check-reporter-statics.py on small archives compiled with
the cross compiler: a static with a destructor is refused, kv::Immortal
state passes.

    check_reporter_statics_test.py CXX AR NM SOURCE_ROOT
"""
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("check_reporter_statics",
                                              os.path.join(HERE, "..", "..", "tools", "check-reporter-statics.py"))
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

CXX, AR, NM, ROOT = sys.argv[1:5] if len(sys.argv) >= 5 else ("", "", "", "")


@unittest.skipUnless(CXX, "needs the cross compiler, ar and nm")
class ReporterStatics(unittest.TestCase):
    def problems(self, text):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "EState.cpp")
            with open(source, "w") as out:
                out.write(text)
            target = os.path.join(folder, "EState.cpp.obj")
            subprocess.run([CXX, "-std=c++20", "-O1", "-I", ROOT, "-c", source, "-o", target], check=True)
            library = os.path.join(folder, "core.a")
            subprocess.run([AR, "rcs", library, target], check=True)
            return check.problems(NM, [library])

    def test_a_function_local_string_fails(self):
        found = self.problems("#include <string>\nstd::string& Text() { static std::string text; return text; }\n")
        self.assertEqual(len(found), 1, found)
        self.assertIn("EState.cpp.obj", found[0])

    def test_a_static_with_a_destructor_fails(self):
        found = self.problems("#include <memory>\nstd::unique_ptr<int> g_value;\nint* Value() { return g_value.get(); }\n")
        self.assertEqual(len(found), 1, found)

    def test_immortal_state_passes(self):
        found = self.problems('#include <string>\n#include "platform/Immortal.h"\n'
                              "std::string& Text() { static kv::Immortal<std::string> text; return *text; }\n")
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
