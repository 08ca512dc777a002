#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""`cmake --install` into a prefix: the programs, the desktop entry, the metainfo, the man pages,
the icons and the D-Bus interface are in place, and the installed recorder, from a read-only
prefix as an ordinary user and from a writable one as root, keeps its settings in
~/.local/state/lumora and its work files in the display's folder there, records a GIF and
writes nothing under the prefix. Runs under with_display.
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

    def record_with_installed_copy(self, launcher=()):
        """Starts the installed recorder with its own choice of folders, records and saves a
        GIF, ends it from the tray; checks the folders it chose and its settings file."""
        run_folder, home = os.path.join(self.tmp, "run"), os.path.join(self.tmp, "home")
        for folder in (run_folder, home):
            os.makedirs(folder)
            if launcher:
                os.chown(folder, NOBODY, NOBODY)
        state = os.path.join(home, ".local", "state", "lumora")
        display = os.environ["DISPLAY"].split(".")[0]
        pattern = PatternWindow(PATTERN, PATTERN_GEOMETRY, 100)
        recorder = None
        try:
            recorder = Lumora(os.path.join(self.prefix, "bin", "lumora"), run_folder,
                              env={"HOME": home}, copy=False, launcher=launcher,
                              xdg_folders=True)
            self.assertEqual(recorder.work_folders(), (os.path.join(state, display), state))
            for folder in recorder.work_folders():
                self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)
            output = os.path.join(run_folder, "installed.gif")
            record_gif(recorder, output, annotate=False, ticks=2)
            self.assertTrue(saved_gif_complete(output))
            self.assertTrue(os.path.isfile(recorder.work_file("Temp.jpg")))
            self.assertEqual(recorder.exit_from_tray_menu(), 0)
            with open(os.path.join(state, "ScreenRecord.ini"), "rb") as settings:
                self.assertEqual(settings.read(), "[单帧处理]\r\n压缩格式=0\r\n是否压缩=真\r\n"
                                 "JPG压缩=75\r\nJPG柔化=0\r\n".encode("gbk"))
        finally:
            if recorder:
                recorder.close()
            pattern.close()

    def test_recorder_runs_from_a_read_only_prefix(self):
        subprocess.run(["chmod", "-R", "a-w", self.prefix], check=True)
        self.assertEqual(tree_writable_bits(self.prefix), [])
        launcher = ()
        if os.getuid() == 0:
            # File modes do not bind root: run the recorder as an ordinary user instead, with
            # a home folder (and a place for the trace and the recording) of its own.
            for folder in (os.environ["XDG_RUNTIME_DIR"], self.tmp):
                os.chown(folder, NOBODY, NOBODY)
            os.chmod(os.environ["LUMORA_TEST_TMP"], 0o711)
            launcher = ("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                        "--clear-groups")
        self.record_with_installed_copy(launcher)
        self.assertEqual(tree_writable_bits(self.prefix), [])
        self.assertEqual(sorted(os.listdir(os.path.join(self.prefix, "bin"))),
                         ["lumora", "lumora-gif"])

    def test_installed_copy_writes_nothing_under_a_writable_prefix(self):
        """The prefix as the recorder's user may write it (as root, the way a package is
        installed, where the test runs as root): only the recorder's own rules keep the prefix
        clean (a folder there would outlive the package that owns the prefix)."""
        # The stamp is as new as the newest thing installed: anything written later is newer.
        stamp = os.path.join(self.tmp, "stamp")
        with open(stamp, "w"):
            pass
        newest = max(os.lstat(os.path.join(base, name)).st_mtime_ns
                     for base, folders, files in os.walk(self.prefix)
                     for name in folders + files + ["."])
        os.utime(stamp, ns=(newest, newest))
        self.record_with_installed_copy()
        written = subprocess.run(["find", self.prefix, "-newer", stamp], capture_output=True,
                                 text=True, check=True).stdout
        self.assertEqual(written, "")


if __name__ == "__main__":
    BUILD, PATTERN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
