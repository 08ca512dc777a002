#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""lumora and lumora-gif: --version names the program, its version and its licence; --version
and --help create nothing, neither beside the program nor in the home folder; each man page
describes exactly the long options the program's --help lists.
    programs_test.py VERSION MAN_FOLDER LUMORA LUMORA_GIF"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

VERSION = MAN_FOLDER = ""
PROGRAMS = []
LICENCE = "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>."


def long_options(text):
    """The long options a text names: "--stop" in a usage, "\\-\\-stop" in a man page."""
    return set(re.findall(r"(?<![\w-])--([a-z][a-z-]*)", text.replace("\\-", "-")))


class ProgramsTest(unittest.TestCase):
    def run_copy(self, program, option):
        """Runs a copy of `program` alone in a folder, with a home folder of its own; returns
        its exit code, output and error output and what both folders then hold."""
        with tempfile.TemporaryDirectory() as tmp:
            folder, home = os.path.join(tmp, "bin"), os.path.join(tmp, "home")
            os.makedirs(folder)
            os.makedirs(home)
            copy = shutil.copy2(program, folder)
            environment = {"PATH": os.environ["PATH"], "HOME": home,
                           "XDG_RUNTIME_DIR": os.path.join(tmp, "runtime")}
            done = subprocess.run([copy, option], capture_output=True, text=True,
                                  env=environment, timeout=30)
            left = sorted(os.listdir(folder)) + sorted(os.listdir(home)) + sorted(os.listdir(tmp))
            return done.returncode, done.stdout, done.stderr, left

    def test_version_and_help_print_and_create_nothing(self):
        for program in PROGRAMS:
            name = os.path.basename(program)
            with self.subTest(program=name):
                code, out, err, left = self.run_copy(program, "--version")
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(out.splitlines()[0], "%s %s" % (name, VERSION))
                self.assertIn(LICENCE, out.splitlines())
                self.assertEqual(left, [name, "bin", "home"])
                code, out, err, left = self.run_copy(program, "--help")
                self.assertEqual((code, err), (0, ""))
                self.assertIn("--version", out)
                self.assertEqual(left, [name, "bin", "home"])

    def test_man_pages_describe_the_options_of_help(self):
        for program in PROGRAMS:
            name = os.path.basename(program)
            with self.subTest(program=name):
                code, usage, _, _ = self.run_copy(program, "--help")
                self.assertEqual(code, 0)
                with open(os.path.join(MAN_FOLDER, name + ".1"), encoding="utf-8") as page:
                    text = page.read()
                self.assertIn("lumora %s" % VERSION, text.splitlines()[0])
                self.assertGreater(len(long_options(usage)), 1)
                self.assertEqual(long_options(text), long_options(usage))


if __name__ == "__main__":
    VERSION, MAN_FOLDER, *PROGRAMS = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
