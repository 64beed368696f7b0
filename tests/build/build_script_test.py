#!/usr/bin/env python3
"""tools/build.sh on a fresh clone: the minizip sources that tools/setup.sh
unpacks are not there yet. The build runs set-up first where it can (as root,
or with sudo that asks no password); elsewhere it stops at once, before
configuring, naming the command to run. Where the sources are there, set-up
is left alone.

    build_script_test.py SOURCE-ROOT
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")


def write_script(path, text):
    with open(path, "w") as script:
        script.write("#!/bin/sh\n" + text)
    os.chmod(path, stat.S_IRWXU)


class FreshClone(unittest.TestCase):
    """A copy of build.sh beside a stand-in set-up, with stand-ins for cmake,
    id and sudo on the path: each writes what it was asked into one log."""

    def run_build(self, sources_there, uid, sudo_status, setup_unpacks=True):
        with tempfile.TemporaryDirectory() as clone:
            os.makedirs(os.path.join(clone, "tools"))
            shutil.copy(os.path.join(ROOT, "tools", "build.sh"), os.path.join(clone, "tools", "build.sh"))
            build = os.path.join(clone, "build")
            minizip = os.path.join(build, "deps", "zlib-src", "contrib", "minizip")
            log = os.path.join(clone, "log")
            unpack = 'mkdir -p "$1/deps/zlib-src/contrib/minizip" && touch "$1/deps/zlib-src/contrib/minizip/zip.c"\n'
            write_script(os.path.join(clone, "tools", "setup.sh"),
                         'echo "setup $*" >> "%s"\n%s' % (log, unpack if setup_unpacks else ""))
            fake = os.path.join(clone, "fake")
            os.makedirs(fake)
            write_script(os.path.join(fake, "cmake"), 'echo "cmake $1" >> "%s"\n' % log)
            write_script(os.path.join(fake, "id"), 'echo %d\n' % uid)
            write_script(os.path.join(fake, "sudo"), 'echo "sudo $*" >> "%s"\nexit %d\n' % (log, sudo_status))
            if sources_there:
                os.makedirs(minizip)
                open(os.path.join(minizip, "zip.c"), "w").close()
            env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"], KV_BUILD=build, KV_JOBS="1")
            done = subprocess.run(["bash", os.path.join(clone, "tools", "build.sh")], env=env, capture_output=True,
                                  text=True, timeout=60, stdin=subprocess.DEVNULL)
            calls = open(log).read().splitlines() if os.path.exists(log) else []
            return done.returncode, [c for c in calls if not c.startswith("sudo")], done.stderr

    def test_set_up_runs_first_where_it_can_and_is_left_alone_where_it_is_not_needed(self):
        cases = [
            # name, sources there, uid, sudo's status, set-up expected
            ("sources already unpacked", True, 1000, 1, False),
            ("fresh clone as root", False, 0, 1, True),
            ("fresh clone with sudo asking no password", False, 1000, 0, True),
        ]
        for name, there, uid, sudo, setup in cases:
            with self.subTest(name):
                status, calls, errors = self.run_build(there, uid, sudo)
                self.assertEqual(status, 0, errors)
                setups = [c for c in calls if c.startswith("setup")]
                self.assertEqual(len(setups), 1 if setup else 0, calls)
                if setup:
                    self.assertTrue(setups[0].endswith(os.sep + "build"), setups[0])
                    self.assertLess(calls.index(setups[0]), calls.index("cmake -S"), "set-up runs before configuring")
                self.assertIn("cmake -S", calls)
                self.assertIn("cmake --build", calls)

    def test_a_fresh_clone_that_cannot_run_set_up_stops_at_once_naming_it(self):
        status, calls, errors = self.run_build(False, 1000, 1)
        self.assertNotEqual(status, 0)
        self.assertEqual(calls, [], "neither set-up nor cmake runs")
        self.assertIn("tools/setup.sh", errors)

    def test_a_set_up_that_leaves_no_sources_stops_the_build_before_configuring(self):
        status, calls, errors = self.run_build(False, 0, 1, setup_unpacks=False)
        self.assertNotEqual(status, 0)
        self.assertEqual([c for c in calls if c.startswith("cmake")], [])
        self.assertIn("tools/setup.sh", errors)


if __name__ == "__main__":
    unittest.main()
