#!/usr/bin/env python3
"""Set-up takes what it fetches beyond the installed release (the deb-src
entry for zlib, the emulator's package) from the archive the machine's own
package sources name, so it works behind a mirror or a caching proxy; and the
set-up scripts name no archive host of their own.

    debian_archive_test.py SOURCE-ROOT
"""
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
HELPER = os.path.join(ROOT, "tools", "debian-archive.sh")
SETUP_SCRIPTS = [os.path.join(ROOT, "tools", "setup.sh"), HELPER] + [
    os.path.join(ROOT, "tools", "ia32", name) for name in sorted(os.listdir(os.path.join(ROOT, "tools", "ia32")))
    if name.endswith(".sh")]


def run_helper(function, apt_lines=None):
    """Runs a function of the helper, with apt-get answering `apt_lines`."""
    with tempfile.TemporaryDirectory() as fake:
        env = dict(os.environ)
        if apt_lines is not None:
            apt = os.path.join(fake, "apt-get")
            with open(apt, "w") as script:
                script.write("#!/bin/sh\ncat <<'EOF'\n" + "\n".join(apt_lines) + "\nEOF\n")
            os.chmod(apt, stat.S_IRWXU)
            env["PATH"] = fake + os.pathsep + env["PATH"]
        done = subprocess.run(["bash", "-c", 'source "$0"; ' + function, HELPER], env=env, capture_output=True,
                              text=True, timeout=60)
        return done.returncode, done.stdout.strip()


class DebianArchive(unittest.TestCase):
    def setUp(self):
        status, self.release = run_helper("kv_debian_codename")
        if status != 0 or not self.release:
            self.skipTest("this machine's release has no code name")

    def test_the_release_s_own_archive_is_taken_from_the_machine_s_sources(self):
        mirror = "http://mirror.lan:3142/debian/"
        lines = [
            "deb http://security.mirror.lan/debian-security/ %s-security" % self.release,
            "deb %s %s-updates" % (mirror, self.release),
            "deb-src %s %s" % (mirror, self.release),
            "deb %s %s" % (mirror, self.release),
        ]
        self.assertEqual(run_helper("kv_debian_archive_uri", lines), (0, mirror))

    def test_sources_without_the_release_s_own_archive_are_said_to_be_so(self):
        lines = ["deb http://security.mirror.lan/debian-security/ %s-security" % self.release]
        status, printed = run_helper("kv_debian_archive_uri", lines)
        self.assertNotEqual(status, 0)
        self.assertEqual(printed, "")


class SetUpNamesNoHost(unittest.TestCase):
    def test_no_set_up_script_names_an_address(self):
        for path in SETUP_SCRIPTS:
            with open(path) as script:
                for number, line in enumerate(script, 1):
                    self.assertIsNone(re.search(r"[a-z]+://", line), "%s:%d names an address" % (path, number))


if __name__ == "__main__":
    unittest.main()
