#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The work folder is the user's own and no way in: links planted at every name of the work
folder that can be foreseen (the settings file, the old write proof, the work files, and in a
recording's folder the frame files, the frame list and the markers) lead nowhere through a
recording and its save; two recorders on two displays offer only their own leftovers; a work
folder another user may write into is refused with a message, and the cache folder used.

Run under tests/support/with_display:
    work_folder_test.py LUMORA TEST_PATTERN [unittest arguments]
"""
import contextlib
import os
import stat
import subprocess
import sys
import tempfile
import unittest

from user_flow import PATTERN_GEOMETRY, start_recording
from lumora_driver import Lumora, PatternWindow, probe_video, wait_for

LUMORA = PATTERN = ""
NOBODY = 65534
VICTIM = b"another user's file\n"
FRAMES_AHEAD = 40  # links planted at the names of this many frames to come


def display_folder(display):
    return display.split(".")[0]


def start_second_display():
    """A second private X server (no tray); (its process, its display name)."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "640x480x24",
                               "-nolisten", "tcp"], pass_fds=(write,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read, "rb") as number:
        display = number.readline().decode().strip()
    if not display:
        server.kill()
        raise AssertionError("the second Xvfb did not start")
    return server, ":" + display


def recording_folders(recorder):
    return [line.split("\t")[1] for line in recorder.lines()
            if line.startswith("recording folder\t")]


def unsaved_offered(recorder):
    found = wait_for(lambda: [line for line in recorder.lines()
                              if line.startswith("unsaved recordings\t")],
                     "the look for unsaved recordings")
    return int(found[0].split("\t")[1])


class WorkFolderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pattern = PatternWindow(PATTERN, PATTERN_GEOMETRY, 100)

    @classmethod
    def tearDownClass(cls):
        cls.pattern.close()

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        self.work = os.path.join(self.folder, "work")
        self.victim = os.path.join(self.folder, "victim")
        with open(self.victim, "wb") as victim:
            victim.write(VICTIM)
        os.chmod(self.victim, 0o600)

    def start(self, name, ending=None, **env):
        """A recorder from a copy of its own, ended with the test or, when given, with the
        `ending` exit stack (a subtest's: one recorder a display at a time)."""
        recorder = Lumora(LUMORA, os.path.join(self.folder, name),
                          env=dict({"LUMORA_WORK_FOLDER": self.work}, **env))
        (ending.callback if ending else self.addCleanup)(recorder.close)
        return recorder

    def plant(self, folder, *names):
        for name in names:
            os.symlink(self.victim, os.path.join(folder, name))

    def assert_victim_unchanged(self):
        with open(self.victim, "rb") as victim:
            self.assertEqual(victim.read(), VICTIM)
        self.assertEqual(stat.S_IMODE(os.stat(self.victim).st_mode), 0o600)

    def record(self, recorder, avi, while_recording=lambda folder: None):
        """Records the pattern (AVI or GIF) and stops; `while_recording` gets the recording's
        folder once the recording runs. Returns the number of frames the trace saw."""
        start_recording(recorder, avi=avi)
        folder = wait_for(lambda: recording_folders(recorder), "the recording folder")[-1]
        while_recording(folder)
        frames = len(recorder.frame_times_us())
        wait_for(lambda: len(recorder.frame_times_us()) >= frames + 6, "frames after the links")
        recorder.key("F6")
        return len(recorder.frame_times_us())

    def test_no_planted_link_is_followed_through_a_recording_and_its_save(self):
        display = display_folder(os.environ["DISPLAY"])
        recordings = os.path.join(self.work, display)
        os.makedirs(recordings, mode=0o700)
        os.chmod(self.work, 0o700)
        self.plant(self.work, "ScreenRecord.ini")
        # The work files have fixed names (written only on the test switch, off here).
        self.plant(recordings, "Temp.bmp", "Temp.jpg", "Temp.png", "screencast-permission")
        for avi in (True, False):
            with self.subTest("AVI" if avi else "GIF"), contextlib.ExitStack() as ending:
                recorder = self.start("avi" if avi else "gif", ending, LUMORA_WORK_FILES="0")
                self.assertEqual(recorder.work_folders(), (recordings, self.work))
                probe = ".lumora-probe-%d" % recorder.process.pid  # the old write proof's name
                if not os.path.lexists(os.path.join(recordings, probe)):
                    self.plant(recordings, probe)

                def plant_in(folder):
                    frames = len(recorder.frame_times_us())
                    # The names to come: a link at the frame list or the journal, made at
                    # the start, would end the recording (the unit tests plant those).
                    names = [probe, "saved", "declined", "continues"]
                    names += ["Temp%d.bmp" % number
                              for number in range(frames + 2, frames + 2 + FRAMES_AHEAD)]
                    self.plant(folder, *(name for name in names
                                         if not os.path.lexists(os.path.join(folder, name))))

                self.record(recorder, avi, plant_in)
                output = os.path.join(self.folder, "saved." + ("avi" if avi else "gif"))
                recorder.answer_save_dialog(output)
                wait_for(lambda: os.path.exists(output), "the saved file")
                self.assertGreater(int(probe_video(output).get("nb_read_frames", "0")), 0)
                self.assertEqual(recorder.exit_from_tray_menu(), 0)
                self.assert_victim_unchanged()
                settings = os.path.join(self.work, "ScreenRecord.ini")
                self.assertFalse(os.path.islink(settings), "the link is replaced by a file")
                with open(settings, "rb") as written:
                    self.assertEqual(written.read(), "[单帧处理]\r\n压缩格式=0\r\n是否压缩=真\r\n"
                                     "JPG压缩=75\r\nJPG柔化=0\r\n".encode("gbk"))
                os.remove(settings)
                self.plant(self.work, "ScreenRecord.ini")

    def test_two_recorders_on_two_displays_offer_only_their_own_leftovers(self):
        server, second = start_second_display()
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        first = self.start("first")
        self.record_then_kill(first)
        first.close()
        leftover = recording_folders(first)[-1]

        # On the other display.
        other = self.start("other", DISPLAY=second)
        self.assertEqual(other.work_folder(), os.path.join(self.work, display_folder(second)))
        self.assertEqual(unsaved_offered(other), 0)
        self.assertTrue(os.path.isdir(leftover), "the other display's leftover is not touched")

        other.close()
        again = self.start("again")
        self.assertEqual(again.work_folder(), first.work_folder())
        self.assertEqual(unsaved_offered(again), 1)
        again.wait_balloon("发现未保存的录像，请保存")
        output = os.path.join(self.folder, "recovered.gif")
        again.answer_save_dialog(output)
        wait_for(lambda: os.path.exists(output), "the recovered file")
        self.assertGreater(int(probe_video(output).get("nb_read_frames", "0")), 0)

    def record_then_kill(self, recorder):
        start_recording(recorder, avi=False)
        wait_for(lambda: recorder.gif_frames_stored() >= 2, "frames in the journal")
        recorder.process.kill()
        recorder.process.wait()

    def test_a_work_folder_others_may_write_into_is_refused_and_the_cache_used(self):
        cases = [("writable by others", lambda folder: os.chmod(folder, 0o777),
                  "is writable by other users")]
        if os.getuid() == 0:
            cases.append(("owned by another user",
                          lambda folder: os.chown(folder, NOBODY, NOBODY),
                          "is owned by another user"))
        for name, spoil, reason in cases:
            with self.subTest(name), contextlib.ExitStack() as ending:
                work = os.path.join(self.folder, name.replace(" ", "-"))
                cache = os.path.join(self.folder, name.replace(" ", "-") + "-cache")
                os.makedirs(work, mode=0o700)
                spoil(work)
                recorder = self.start(name.replace(" ", "-") + "-run", ending,
                                      LUMORA_WORK_FOLDER=work, XDG_CACHE_HOME=cache)
                fallback = os.path.join(cache, "lumora")
                display = display_folder(os.environ["DISPLAY"])
                self.assertEqual(recorder.work_folders(),
                                 (os.path.join(fallback, display), fallback))
                refused = [line for line in recorder.lines()
                           if line.startswith("work folder refused\t")]
                self.assertEqual(refused, ["work folder refused\t%s %s" % (work, reason)])
                # The trace writes the balloon's line break as \r\n.
                recorder.wait_balloon("工作文件夹不可用，改用：%s\\r\\n%s %s" % (fallback, work, reason))
                with open(os.path.join(recorder.folder, "lumora.log"), encoding="utf-8") as log:
                    self.assertIn("lumora: the work folder is refused (%s %s); using %s"
                                  % (work, reason, fallback), log.read())
                self.assertEqual(os.listdir(work), [], "nothing is written into it")
                for folder in recorder.work_folders():
                    self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
                self.assertTrue(os.path.isfile(os.path.join(fallback, "ScreenRecord.ini")))


if __name__ == "__main__":
    LUMORA, PATTERN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
