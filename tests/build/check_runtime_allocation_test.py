#!/usr/bin/env python3
"""Tests of tools/check-runtime-allocation.py on small archives compiled for
each case with the cross compiler: what it must refuse on the crash path,
and what it lets pass.

    check_runtime_allocation_test.py CXX AR NM
"""
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("check_runtime_allocation",
                                              os.path.join(HERE, "..", "..", "tools", "check-runtime-allocation.py"))
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

CXX, AR, NM = sys.argv[1:4] if len(sys.argv) >= 4 else ("", "", "")


def compile_objects(folder, sources):
    """One object per (object name, C++ text), in `folder`."""
    paths = []
    for object_name, text in sources.items():
        source = os.path.join(folder, object_name + ".cpp")
        with open(source, "w") as out:
            out.write(text)
        target = os.path.join(folder, object_name)
        subprocess.run([CXX, "-std=c++20", "-O1", "-c", source, "-o", target], check=True)
        paths.append(target)
    return paths


def archive(path, objects):
    subprocess.run([AR, "rcs", path] + objects, check=True)
    return path


RUNTIME = {"SpinLock.cpp.obj": "int Spin(volatile long* flag) { return *flag; }\n"}
PLATFORM = {"ProgramPhase.cpp.obj": "namespace kv { bool InUnitInitialization() noexcept { return false; } }\n"}
CLEAN_CAPTURE = {
    "ECaptureHooks.cpp.obj": "namespace kv { bool InUnitInitialization() noexcept; }\n"
                             "bool Hook() { return kv::InUnitInitialization(); }\n",
}


@unittest.skipUnless(CXX, "needs the cross compiler, ar and nm")
class CapturePath(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        root = cls.folder.name
        cls.runtime = archive(os.path.join(root, "runtime.a"), compile_objects(root, RUNTIME))
        cls.platform = archive(os.path.join(root, "platform.a"), compile_objects(root, PLATFORM))
        # The other capture objects, empty, so that only each case's own speaks.
        checked = list(check.CAPTURE_OBJECTS) + list(check.LEAK_CATCHER_OBJECTS)
        others = {name: f"int Unused{index};\n" for index, name in enumerate(checked) if name not in PLATFORM}
        cls.others = dict(zip(others, compile_objects(root, others)))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def problems(self, core):
        with tempfile.TemporaryDirectory() as folder:
            own = dict(zip(core, compile_objects(folder, core)))
            objects = [own.get(name, path) for name, path in self.others.items()]
            objects += [path for name, path in own.items() if name not in self.others]
            core_archive = archive(os.path.join(folder, "core.a"), objects)
            return check.check_capture(NM, [self.runtime, core_archive, self.platform])

    def test_a_clean_capture_path_passes(self):
        self.assertEqual(self.problems(CLEAN_CAPTURE), [])

    def test_a_new_planted_in_a_capture_object_fails(self):
        core = {"ECaptureHooks.cpp.obj": "int* Hook() { return new int(1); }\n"}
        problems = self.problems(core)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("ECaptureHooks.cpp.obj", problems[0])
        self.assertIn("operator new", problems[0])

    def test_the_leak_catcher_may_take_the_c_heap_and_nothing_else(self):
        core = {"ELeaks.cpp.obj": "#include <cstdlib>\n"
                                  "void* Get(unsigned size) { return std::malloc(size); }\n"
                                  "int* Planted() { return new int(1); }\n"}
        problems = self.problems(core)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("ELeaks.cpp.obj", problems[0])
        self.assertIn("operator new", problems[0])

    def test_a_call_into_an_unchecked_object_fails_and_a_listed_hand_over_passes(self):
        core = {
            "ECaptureHooks.cpp.obj": "namespace kv::crashreport { int Helper(); int CurrentOspreyLogOptions(); }\n"
                                     "int Hook() { return kv::crashreport::Helper(); }\n"
                                     "int Options() { return kv::crashreport::CurrentOspreyLogOptions(); }\n",
            "ECommon.cpp.obj": "namespace kv::crashreport { int Helper() { return 1; }\n"
                               "int CurrentOspreyLogOptions() { return 2; } }\n",
        }
        problems = self.problems(core)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("calls kv::crashreport::Helper() in ECommon.cpp.obj", problems[0])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
