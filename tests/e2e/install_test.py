#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""`cmake --install` into a prefix that is then made read-only: the programs, the desktop entry,
the metainfo, the man pages, the icons and the D-Bus interface are in place, and the installed
recorder starts, keeps its work folder and settings under ~/.cache/lumora/temp and records a GIF
there. Runs under with_display.
    install_test.py BUILD_FOLDER TEST_PATTERN"""
import os
import stat
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

from user_flow import PATTERN_GEOMETRY, record_gif, saved_gif_complete
from lumora_driver import Lumora, PatternWindow

BUILD = PATTERN = ""
NOBODY = 65534


def tree_writable_bits(folder):
    """Paths under folder (itself included) that still have a write bit."""
    found = []
    for base, folders, files in os.walk(folder):
        for path in [base] + [os.path.join(base, name) for name in files]:
            if os.lstat(path).st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH):
                found.append(path)
    return found


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        self.prefix = os.path.join(self.tmp, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", self.prefix], check=True,
                       capture_output=True)

    def tearDown(self):
        subprocess.run(["chmod", "-R", "u+w", self.prefix], check=True)

    def test_installed_files(self):
        for program in ("lumora", "lumora-gif"):
            path = os.path.join(self.prefix, "bin", program)
            self.assertTrue(os.access(path, os.X_OK), path)
        app_id = "io.github.lumora.Recorder"
        with open(os.path.join(self.prefix, "share/applications", app_id + ".desktop")) as entry:
            lines = entry.read().splitlines()
        for line in ("Exec=lumora", "Icon=lumora", "Exec=lumora --start-pause",
                     "Exec=lumora --stop"):
            self.assertIn(line, lines)
        for path in ("share/metainfo/%s.metainfo.xml" % app_id,
                     "share/dbus-1/interfaces/%s.xml" % app_id,
                     "share/man/man1/lumora.1.gz", "share/man/man1/lumora-gif.1.gz",
                     "share/icons/hicolor/scalable/apps/lumora.svg",
                     "share/icons/hicolor/symbolic/apps/lumora-symbolic.svg",
                     "share/doc/lumora/copyright", "share/doc/lumora/changelog.gz"):
            self.assertGreater(os.path.getsize(os.path.join(self.prefix, path)), 0, path)
        for pixels in (16, 32, 48, 64, 128):
            path = os.path.join(self.prefix, "share/icons/hicolor/%dx%d/apps/lumora.png"
                                % (pixels, pixels))
            with Image.open(path) as icon:
                self.assertEqual(icon.size, (pixels, pixels), path)

    def test_recorder_runs_from_a_read_only_prefix(self):
        subprocess.run(["chmod", "-R", "a-w", self.prefix], check=True)
        self.assertEqual(tree_writable_bits(self.prefix), [])
        launcher = ()
        if os.getuid() == 0:
            # File modes do not bind root: run the recorder as an ordinary user instead, with
            # a home folder (and a place for the trace and the recording) of its own.
            for folder in (os.environ["HOME"], os.environ["XDG_RUNTIME_DIR"], self.tmp):
                os.chown(folder, NOBODY, NOBODY)
            os.chmod(os.environ["LUMORA_TEST_TMP"], 0o711)
            launcher = ("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                        "--clear-groups")
        run_folder = os.path.join(self.tmp, "run")
        os.makedirs(run_folder)
        if launcher:
            os.chown(run_folder, NOBODY, NOBODY)
        cache_work_folder = os.path.join(os.environ["HOME"], ".cache", "lumora", "temp")
        pattern = PatternWindow(PATTERN, PATTERN_GEOMETRY, 100)
        recorder = None
        try:
            recorder = Lumora(os.path.join(self.prefix, "bin", "lumora"), run_folder,
                              copy=False, launcher=launcher, work_folder=cache_work_folder)
            self.assertFalse(os.path.exists(os.path.join(self.prefix, "bin", "temp")))
            self.assertTrue(os.path.isfile(os.path.join(cache_work_folder, "ScreenRecord.ini")))
            output = os.path.join(run_folder, "installed.gif")
            record_gif(recorder, output, annotate=False, ticks=2)
            self.assertTrue(saved_gif_complete(output))
            self.assertTrue(os.path.isfile(os.path.join(cache_work_folder, "Temp.jpg")))
            self.assertEqual(recorder.exit_from_tray_menu(), 0)
            with open(os.path.join(cache_work_folder, "ScreenRecord.ini"), "rb") as settings:
                self.assertEqual(settings.read(), "[单帧处理]\r\n压缩格式=0\r\n是否压缩=真\r\n"
                                 "JPG压缩=75\r\nJPG柔化=0\r\n".encode("gbk"))
        finally:
            if recorder:
                recorder.close()
            pattern.close()
        self.assertEqual(tree_writable_bits(self.prefix), [])
        self.assertEqual(sorted(os.listdir(os.path.join(self.prefix, "bin"))),
                         ["lumora", "lumora-gif"])


if __name__ == "__main__":
    BUILD, PATTERN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
