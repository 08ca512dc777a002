#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Work files a killed `lumora --record` left, then damaged on the disk, through the recorder's
next start: every readable frame is offered and saved (Pillow, giflib and ffprobe count them),
or the user is told once that nothing can be read and the files are set aside, never deleted
unread; a save that fails leaves the file it was to replace byte for byte. A save killed in the
middle leaves no temporary file after the next start, and a killed video loses at most half a
second of the trace's recorded time.

Run under tests/support/with_display:
    damaged_work_files_test.py LUMORA TEST_PATTERN [unittest arguments]
"""
import glob
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from lumora_driver import (Lumora, PatternWindow, probe_video, trace_ticks,  # noqa: E402
                           wait_for, xdotool)

LUMORA = PATTERN = ""
PATTERN_GEOMETRY = (200, 150, 160, 120)
GEOMETRY = "160x120+200+150"
MARKER = bytes([0xF9, ord("L"), ord("J"), 0xA7])  # in front of every journal record
OLD_TARGET = bytes(random.Random(7).getrandbits(8) for _ in range(5 * 1024 * 1024))


def journal_records(data):
    """(offset, tag, size) of every whole record of a journal a kill left (its tail may be
    torn)."""
    records, at = [], 0
    while at + 9 <= len(data):
        size = 4 + 1 + 4 + struct.unpack_from("<I", data, at + 5)[0] + 4
        if at + size > len(data):
            break
        records.append((at, chr(data[at + 4]), size))
        at += size
    return records


def flip(path, offset, count):
    with open(path, "r+b") as file:
        file.seek(offset)
        data = bytearray(file.read(count))
        file.seek(offset)
        file.write(bytes(b ^ 0x5A for b in data))


def listed_frames(folder):
    """The frame files an AVI recording folder lists, in order: a kill may come between a frame
    file and its line."""
    with open(os.path.join(folder, "frames.list"), encoding="utf-8") as listing:
        return [os.path.join(folder, line.split("\t")[0])
                for line in listing.read().split("\n")[:-1]]


def packet_times_ms(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "packet=pts_time", "-of", "csv=p=0", path],
                           capture_output=True, text=True, check=True)
    return sorted(round(float(t) * 1000) for t in probe.stdout.split())


class DamagedWorkFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        xdotool("mousemove", 5, 5)
        cls.pattern = PatternWindow(PATTERN, PATTERN_GEOMETRY, 60)

    @classmethod
    def tearDownClass(cls):
        cls.pattern.close()

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        self.work = os.path.join(self.folder, "work")
        self.recordings = os.path.join(self.work, os.environ["DISPLAY"].split(".")[0])
        os.makedirs(self.recordings, mode=0o700)
        os.chmod(self.work, 0o700)
        self.trace = os.path.join(self.folder, "record-trace.txt")
        self.runs = 0

    # --- making and finding work files ------------------------------------------------------
    def ticks(self):
        """(recorded time in microseconds, frames so far) of every tick of the killed --record."""
        return trace_ticks(self.trace)

    def killed_recording(self, extension, ticks, *options, geometry=GEOMETRY):
        """Runs `lumora --record` into a new folder of the work folder until its trace shows
        `ticks` ticks, kills it, and returns that recording folder."""
        if os.path.exists(self.trace):
            os.remove(self.trace)
        before = set(os.listdir(self.recordings))
        process = subprocess.Popen(
            [LUMORA, "--record", geometry, "--duration", "600", "--output",
             os.path.join(self.folder, "never." + extension), *options],
            env=dict(os.environ, LUMORA_TRACE=self.trace, LUMORA_WORK_FOLDER=self.work),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: len(self.ticks()) >= ticks, "%d ticks" % ticks)
        finally:
            process.kill()
            process.wait()
        made = set(os.listdir(self.recordings)) - before - {"damaged"}
        self.assertEqual(len(made), 1, made)
        return os.path.join(self.recordings, made.pop())

    def start(self):
        """A recorder on the work folder, ended with the test; it looks for recordings at once."""
        self.runs += 1
        recorder = Lumora(LUMORA, os.path.join(self.folder, "run%d" % self.runs), copy=False,
                          env={"LUMORA_WORK_FOLDER": self.work})
        self.addCleanup(recorder.close)
        return recorder

    def old_target(self, name):
        """A file of 5 MB at the save's path, as a file the user chose to replace."""
        path = os.path.join(self.folder, name)
        with open(path, "wb") as target:
            target.write(OLD_TARGET)
        return path

    def saved_balloon(self, recorder):
        """The balloon that tells how the save went."""
        return wait_for(lambda: [b for b in recorder.balloons()
                                 if b.startswith(("已保存：", "保存失败"))], "the save's outcome")[0]

    def assert_set_aside(self, folder):
        """Nothing readable: a start tells it once (after setting the folder aside under
        damaged/) and offers no save; the next start neither offers nor tells it again."""
        recorder = self.start()
        try:
            told = wait_for(lambda: [b for b in recorder.balloons()
                                     if b.startswith("无法恢复录像：")], "the balloon that tells it")
            self.assertEqual(len(told), 1, told)
            self.assertIn("unsaved recordings\t1", recorder.lines())
            self.assertEqual(recorder.save_dialogs_opened(), [])
            self.assertNotIn("发现未保存的录像，请保存", recorder.balloons())
            self.assertFalse(os.path.exists(folder))
            self.assertTrue(os.path.isdir(os.path.join(self.recordings, "damaged",
                                                       os.path.basename(folder))))
        finally:
            recorder.close()
        again = self.start()
        try:
            wait_for(lambda: "unsaved recordings\t0" in again.lines(), "the next look")
            self.assertFalse([b for b in again.balloons() if b.startswith("无法恢复录像")])
        finally:
            again.close()

    # --- the tests --------------------------------------------------------------------------
    def test_a_damaged_gif_journal_gives_back_every_intact_frame(self):
        cases = {
            # name: (what the damage does to the journal's records, frames lost)
            "the header": (lambda records: (records[0][0], records[0][2]), 0),
            # 40 bytes, or fewer in a small record, past the fourth frame's length field.
            "a record in the middle": (lambda records: (frames_of(records)[3][0] + 9,
                                                        min(40, frames_of(records)[3][2] - 13)), 1),
            "the last record cut": (None, 1),
        }

        def frames_of(records):
            return [r for r in records if r[1] == "F"]
        for name, (damage, lost) in cases.items():
            with self.subTest(name):
                folder = self.killed_recording("gif", 14, "--interval", "100")
                journal = os.path.join(folder, "frames.journal")
                with open(journal, "rb") as file:
                    records = journal_records(file.read())
                frames = len(frames_of(records))
                if damage:
                    flip(journal, *damage(records))
                else:
                    last = frames_of(records)[-1]
                    os.truncate(journal, last[0] + last[2] // 2)
                recorder = self.start()
                recorder.wait_balloon("发现未保存的录像，请保存")
                saved = os.path.join(self.folder, name.replace(" ", "-") + ".gif")
                recorder.answer_save_dialog(saved)
                self.assertTrue(self.saved_balloon(recorder).startswith("已保存："))
                giftext = subprocess.run(["giftext", saved], capture_output=True, text=True)
                self.assertIn("GIF file terminated normally.", giftext.stdout)
                with Image.open(saved) as gif:
                    self.assertEqual(gif.n_frames, frames - lost)
                    self.assertEqual(gif.size, (160, 120))
                wait_for(lambda: not os.path.exists(folder), "the saved recording's folder to go")
                recorder.close()

    def test_a_damaged_avi_frame_is_skipped_and_told(self):
        def cut(path):
            os.truncate(path, os.path.getsize(path) // 2)

        def noise(path):
            size = os.path.getsize(path)
            with open(path, "wb") as file:
                file.write(random.Random(3).randbytes(size))

        def another_size(path):
            Image.new("RGB", (40, 30), (200, 10, 10)).save(path, "BMP")

        for name, damage in (("cut", cut), ("random bytes", noise), ("another size", another_size)):
            with self.subTest(name):
                folder = self.killed_recording("avi", 8, "--interval", "100")
                frames = listed_frames(folder)
                damage(frames[3])
                recorder = self.start()
                recorder.wait_balloon("发现未保存的录像，请保存")
                saved = self.old_target(name.replace(" ", "-") + ".avi")
                recorder.answer_save_dialog(saved, replacing=True)
                self.assertRegex(self.saved_balloon(recorder),
                                 r"^已保存：.*\.avi（.*），跳过 1 帧损坏的图片$")
                self.assertEqual(int(probe_video(saved)["nb_read_frames"]), len(frames) - 1)
                recorder.close()

    def test_a_damaged_mp4_fragment_costs_that_fragment_only(self):
        folder = self.killed_recording("mp4", 30, "--interval", "100")
        work = os.path.join(folder, "video.mp4")
        whole = os.path.join(self.folder, "whole.mp4")
        shutil.copyfile(work, whole)
        frames = int(probe_video(whole)["nb_read_frames"])
        with open(work, "rb") as file:
            data = file.read()
        fragments = [at - 4 for at in range(len(data)) if data.startswith(b"moof", at)]
        self.assertGreater(len(fragments), 12)
        flip(work, fragments[10], 28)  # the box's size and name, and the next box's
        recorder = self.start()
        recorder.wait_balloon("发现未保存的录像，请保存")
        saved = os.path.join(self.folder, "damaged.mp4")
        recorder.answer_save_dialog(saved)
        self.assertTrue(self.saved_balloon(recorder).startswith("已保存："))
        self.assertEqual(int(probe_video(saved)["nb_read_frames"]), frames - 1)
        # The frames after the damage keep their times.
        self.assertEqual(packet_times_ms(saved)[-1], packet_times_ms(whole)[-1])

    def test_a_frame_list_entry_outside_the_folder_is_refused(self):
        folder = self.killed_recording("avi", 6, "--interval", "100")
        frames = len(listed_frames(folder))
        outside = os.path.join(self.folder, "outside.bmp")
        Image.new("RGB", (160, 120), (1, 2, 3)).save(outside, "BMP")
        with open(os.path.join(folder, "frames.list"), "a", encoding="utf-8") as listing:
            for _ in range(1000):  # one file named again and again is one frame
                listing.write("%s\t9000000\n../outside.bmp\t9000000\n" % outside)
        recorder = self.start()
        recorder.wait_balloon("发现未保存的录像，请保存")
        saved = os.path.join(self.folder, "listed.avi")
        recorder.answer_save_dialog(saved)
        self.assertTrue(self.saved_balloon(recorder).startswith("已保存："))
        self.assertEqual(int(probe_video(saved)["nb_read_frames"]), frames)

    def test_a_failed_save_leaves_the_file_it_was_to_replace(self):
        folder = self.killed_recording("avi", 4, "--interval", "100")
        recorder = self.start()
        recorder.wait_balloon("发现未保存的录像，请保存")
        for frame in listed_frames(folder):  # damaged while the dialog is up
            os.truncate(frame, 100)
        target = self.old_target("kept.avi")
        recorder.answer_save_dialog(target, replacing=True)
        self.assertTrue(self.saved_balloon(recorder).startswith("保存失败："))
        with open(target, "rb") as kept:
            self.assertTrue(kept.read() == OLD_TARGET, "the old file is unchanged")
        self.assertEqual(glob.glob(os.path.join(self.folder, ".lumora-*")), [])
        self.assertTrue(os.path.isdir(folder), "the recording is kept for a later save")

    def test_a_journal_or_video_with_nothing_readable_is_told_and_set_aside(self):
        def noise(folder):
            path = os.path.join(folder, "frames.journal")
            with open(path, "wb") as file:
                file.write(random.Random(5).randbytes(os.path.getsize(path) or 4096))

        def no_cluster(folder):
            # The header of the WebM alone, as a recorder killed before its first cluster left.
            path = os.path.join(folder, "video.webm")
            with open(path, "rb") as file:
                data = file.read()
            os.truncate(path, data.index(bytes([0x1F, 0x43, 0xB6, 0x75])))

        def frames_cut(folder):
            for frame in listed_frames(folder):
                os.truncate(frame, 100)

        for name, extension, damage in (("a journal of noise", "gif", noise),
                                        ("a WebM with no frame", "webm", no_cluster),
                                        ("AVI frame files all cut", "avi", frames_cut)):
            with self.subTest(name):
                folder = self.killed_recording(extension, 6)
                damage(folder)
                self.assert_set_aside(folder)

    def test_a_save_killed_in_the_middle_leaves_no_temporary_file(self):
        # 200 frames of 900 KB: the save writes for a good while after its first frame.
        folder = self.killed_recording("avi", 200, geometry="640x480+0+0")
        listed = len(listed_frames(folder))
        recorder = self.start()
        recorder.wait_balloon("发现未保存的录像，请保存")
        target = os.path.join(self.folder, "target", "killed.avi")
        os.makedirs(os.path.dirname(target))
        recorder.answer_save_dialog(target, wait=False)
        # Killed once the trace shows the first frame written, with most of the file to come.
        wait_for(lambda: [line for line in recorder.lines()
                          if line.startswith("title\t完成进度")], "the save's first frame")
        os.kill(recorder.process.pid, signal.SIGKILL)
        recorder.process.wait()
        left = glob.glob(os.path.join(os.path.dirname(target), ".lumora-*"))
        self.assertEqual(len(left), 1, "the kill came in the middle of the save")
        self.assertFalse(os.path.exists(target))

        again = self.start()
        again.wait_balloon("发现未保存的录像，请保存")
        self.assertFalse(os.path.exists(left[0]), "the temporary file is removed")
        again.answer_save_dialog(target)
        self.assertTrue(self.saved_balloon(again).startswith("已保存："))
        self.assertEqual(int(probe_video(target)["nb_read_frames"]), listed)
        self.assertEqual(os.listdir(os.path.dirname(target)), ["killed.avi"])

    def test_a_killed_video_loses_at_most_half_a_second(self):
        for extension in ("mp4", "webm"):
            with self.subTest(extension):
                self.killed_recording(extension, 40)  # the default interval, 50 ms
                last_tick_ms = self.ticks()[-1][0] // 1000
                recorder = self.start()
                recorder.wait_balloon("发现未保存的录像，请保存")
                saved = os.path.join(self.folder, "killed." + extension)
                recorder.answer_save_dialog(saved)
                wait_for(lambda: os.path.exists(saved), "the saved video")
                kept = packet_times_ms(saved)
                self.assertTrue(kept, "frames were kept")
                self.assertLessEqual(last_tick_ms - kept[-1], 500,
                                     "lost from %d ms to %d ms" % (kept[-1], last_tick_ms))
                recorder.close()


if __name__ == "__main__":
    LUMORA, PATTERN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
