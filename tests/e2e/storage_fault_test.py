# SPDX-License-Identifier: GPL-3.0-or-later
"""Work-folder faults in the middle of a recording. The real recorder runs as an ordinary user
on a private X display (file modes do not bind root) and records a moving test pattern; the
test makes its work folder read-only for a while, deletes it, or fills it. The user is told
where something went wrong, and the saved file holds every frame the trace saw stored, the last
one showing the pattern.

Run as root under tests/support/with_display:
    storage_fault_test.py LUMORA TEST_PATTERN [unittest arguments]
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

from user_flow import PATTERN_GEOMETRY, REGION, size, start_recording
from lumora_driver import (Lumora, PatternWindow, not_worded_for_the_user, trace_lines,
                           trace_ticks, wait_for)

LUMORA = PATTERN = ""
NOBODY = 65534
MOVED = "工作文件夹无法写入，改用："
FRAMES_LOST = "帧随之丢失"
FRAMES_PER_STEP = 3  # frames stored before the fault, during it and after it


def chown_nobody(*paths):
    for path in paths:
        os.chown(path, NOBODY, NOBODY)


def fill(folder):
    """Writes a file into `folder` until its file system is full."""
    filler = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT | os.O_APPEND)
    try:
        while os.write(filler, b"\0" * 65536) > 0:
            pass
    except OSError:
        pass  # full
    finally:
        os.close(filler)


def remove_tree(folder):
    """Deletes `folder`; false when the recorder wrote into it meanwhile (tried again)."""
    try:
        shutil.rmtree(folder)
        return True
    except FileNotFoundError:
        return True
    except OSError:
        return False


def last_frame(path, out):
    """The last frame of a GIF or AVI file as an RGB picture, decoded by ffmpeg."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-sseof", "-1", "-i", path, "-update", "1",
                    "-frames:v", "999999", out], check=True)
    with Image.open(out) as picture:
        return picture.convert("RGB")


def frame_count(path):
    return int(subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_read_frames", "-of", "csv=p=0", path],
        capture_output=True, text=True, check=True).stdout.strip())


class WorkFolderFaultTest(unittest.TestCase):
    # Each fault: what the test does to the work folder (and undoes), whether it mounts a
    # small file system there first, and what the user is told for a GIF and an AVI recording
    # (None: nothing is lost and there is nothing to tell).
    FAULTS = {
        # A GIF recording's work files move; its journal, open already, stays where it is.
        "read-only": dict(mount=False, gif=MOVED, avi=MOVED),
        # The journal is written again into the folder made again; AVI frame files go with the
        # folder, and the user hears how many.
        "deleted": dict(mount=False, gif=None, avi=FRAMES_LOST),
        "full": dict(mount=True, gif=MOVED, avi=MOVED),
    }

    def setUp(self):
        if os.getuid() != 0:
            self.skipTest("needs root: the recorder runs as an ordinary user the faults bind")
        self.folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        chown_nobody(self.folder, os.environ["HOME"], os.environ["XDG_RUNTIME_DIR"])
        os.chmod(os.environ["LUMORA_TEST_TMP"], 0o711)
        self.pattern = PatternWindow(PATTERN, PATTERN_GEOMETRY, 100)
        self.addCleanup(self.pattern.close)

    def mount_small_file_system(self, folder):
        result = subprocess.run(["mount", "-t", "tmpfs", "-o",
                                 "size=16m,mode=0755,uid=%d,gid=%d" % (NOBODY, NOBODY),
                                 "tmpfs", folder], capture_output=True, text=True)
        if result.returncode != 0:
            self.skipTest("cannot mount a small file system here: " + result.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", folder])

    def start_fault(self, fault, work):
        if fault == "read-only":
            subprocess.run(["chmod", "-R", "a-w", work], check=True)
        elif fault == "deleted":
            wait_for(lambda: remove_tree(work), "the work folder to be deleted")
        else:
            fill(work)

    def end_fault(self, fault, work):
        if fault == "read-only":
            subprocess.run(["chmod", "-R", "u+w", work], check=True)
        elif fault == "full":
            os.remove(os.path.join(work, "filler"))

    def stored(self, recorder):
        # A tick counts the GIF frames it queued; the encoding worker tells when one is stored.
        stored = recorder.gif_frames_stored()
        if stored:
            return stored
        ticks = recorder.ticks()
        return ticks[-1][1] if ticks else 0

    def wait_stored(self, recorder, count, what):
        wait_for(lambda: self.stored(recorder) >= count, what)

    def start_recorder(self, app, work, cache):
        # A cache folder of its own: a recording left there is not offered to the next case.
        recorder = Lumora(LUMORA, app, env={"LUMORA_WORK_FOLDER": work, "XDG_CACHE_HOME": cache},
                          launcher=("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                                    "--clear-groups"))
        self.addCleanup(recorder.close)
        return recorder

    def record_through(self, fault, avi):
        """Records before, during and after the fault; returns the recorder, still recording,
        the folder of its run, and the frames stored before the fault."""
        app = os.path.join(self.folder, fault + ("-avi" if avi else "-gif"))
        work, cache = os.path.join(app, "temp"), os.path.join(app, "cache")
        os.makedirs(work)
        os.makedirs(cache)
        chown_nobody(app, work, cache)
        if self.FAULTS[fault]["mount"]:
            self.mount_small_file_system(work)
        recorder = self.start_recorder(app, work, cache)
        start_recording(recorder, avi=avi)
        self.wait_stored(recorder, FRAMES_PER_STEP, "frames before the fault")

        before = self.stored(recorder)
        self.start_fault(fault, work)
        told = self.FAULTS[fault]["avi" if avi else "gif"]
        if told:
            wait_for(lambda: any(told in text for text in recorder.balloons()),
                     "the user to be told", explain=recorder.balloons)
        if fault == "deleted" and not avi:
            wait_for(lambda: any(line.startswith("journal\trestored") for line in
                                 recorder.lines()), "the journal to be written again")
        self.wait_stored(recorder, self.stored(recorder) + FRAMES_PER_STEP,
                         "frames during the fault")
        self.end_fault(fault, work)
        self.wait_stored(recorder, self.stored(recorder) + FRAMES_PER_STEP,
                         "frames after the fault")
        return recorder, app, before

    def save(self, recorder, app, avi):
        output = app + (".avi" if avi else ".gif")
        recorder.answer_save_dialog(output)
        wait_for(lambda: os.path.exists(output), "the saved file")
        return output

    def test_every_stored_frame_is_saved_through_a_work_folder_fault(self):
        for fault in self.FAULTS:
            for avi in (False, True):
                with self.subTest(fault=fault, kind="AVI" if avi else "GIF"):
                    recorder, app, before = self.record_through(fault, avi)
                    recorder.key("F6")
                    output = self.save(recorder, app, avi)
                    stored = self.stored(recorder)
                    # A deleted folder takes its AVI frame files with it: those are not stored.
                    lost = before if fault == "deleted" and avi else 0
                    self.assertGreaterEqual(stored, before - lost + 2 * FRAMES_PER_STEP)
                    self.assertEqual(frame_count(output), stored)
                    if not self.FAULTS[fault]["avi" if avi else "gif"]:
                        self.assertEqual(recorder.balloons().count(Lumora.RECORDING), 1,
                                         recorder.balloons())
                        self.assertFalse([b for b in recorder.balloons() if "失败" in b])
                    self.assertEqual(not_worded_for_the_user(recorder.balloons()), [])
                    self.assert_shows_the_pattern(
                        last_frame(output, os.path.join(self.folder, "last.png")))
                    recorder.close()

    def test_lumora_record_through_a_full_work_folder_writes_every_frame(self):
        """`lumora --record` keeps its frames where the window does, and goes on in the cache
        work folder as the window does when its work folder fills up."""
        app = os.path.join(self.folder, "record-full")
        work, cache = os.path.join(app, "work"), os.path.join(app, "cache")
        os.makedirs(work)
        os.makedirs(cache)
        chown_nobody(app, work, cache)
        self.mount_small_file_system(work)
        trace = os.path.join(app, "trace.txt")
        output = os.path.join(app, "full.avi")
        x, y, width, height = PATTERN_GEOMETRY
        process = subprocess.Popen(
            ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", LUMORA,
             "--record", "%dx%d+%d+%d" % (width, height, x, y), "--duration", "600",
             "--interval", "100", "--output", output],
            env=dict(os.environ, LUMORA_WORK_FOLDER=work, XDG_CACHE_HOME=cache,
                     LUMORA_TRACE=trace),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(process.kill)


        def stored():
            ticks = trace_ticks(trace)
            return ticks[-1][1] if ticks else 0

        wait_for(lambda: stored() >= FRAMES_PER_STEP, "frames before the fault")
        fill(work)
        wait_for(lambda: any(line.startswith("recording folder\t" + cache) for line in trace_lines(trace)),
                 "the recording to go on in the cache folder")
        before = stored()
        wait_for(lambda: stored() >= before + FRAMES_PER_STEP, "frames after the fault")
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, err)
        self.assertIn("going on in " + cache, err)
        self.assertEqual(frame_count(output), stored(), "every frame the trace saw stored")

    def test_a_recording_killed_after_it_moved_is_offered_once_with_every_frame(self):
        for avi in (False, True):
            with self.subTest("AVI" if avi else "GIF"):
                recorder, app, _ = self.record_through("full", avi)
                recorder.process.kill()
                recorder.process.wait()
                stored = self.stored(recorder)
                again = self.start_recorder(app, os.path.join(app, "temp"),
                                            os.path.join(app, "cache"))
                again.wait_balloon("发现未保存的录像，请保存")
                output = self.save(again, app, avi)
                # Every frame the trace saw stored, and at most the one the kill cut short.
                self.assertIn(frame_count(output), (stored, stored + 1))
                self.assert_shows_the_pattern(
                    last_frame(output, os.path.join(self.folder, "last.png")))
                again.close()
                self.assertEqual(again.balloons().count("发现未保存的录像，请保存"), 1,
                                 "one recording, found once in both folders")

    def test_a_video_recording_whose_folder_was_deleted_is_offered_after_a_kill(self):
        """The encoder went on in its work file with no name: a kill once lost every frame."""
        for name, radio in (("mp4", Lumora.MP4_RADIO), ("webm", Lumora.WEBM_RADIO)):
            with self.subTest(name):
                app = os.path.join(self.folder, "deleted-" + name)
                work, cache = os.path.join(app, "temp"), os.path.join(app, "cache")
                os.makedirs(work)
                os.makedirs(cache)
                chown_nobody(app, work, cache)
                recorder = self.start_recorder(app, work, cache)
                start_recording(recorder, kind_radio=radio)
                self.wait_stored(recorder, FRAMES_PER_STEP, "frames before the deletion")
                self.start_fault("deleted", work)
                wait_for(lambda: any(line.startswith("video\trestored") for line in
                                     recorder.lines()), "the work file to be written again")
                # Past what a kill may lose: the frames inside the codec and the muxer.
                self.wait_stored(recorder, self.stored(recorder) + FRAMES_PER_STEP + 4,
                                 "frames after the deletion")
                recorder.process.kill()
                recorder.process.wait()
                stored = self.stored(recorder)
                again = self.start_recorder(app, work, cache)
                again.wait_balloon("发现未保存的录像，请保存")
                output = app + "." + name
                again.answer_save_dialog(output)
                wait_for(lambda: os.path.exists(output), "the saved file")
                # Every frame but those a kill may lose (as the encoder's own tests count).
                self.assertGreaterEqual(frame_count(output), stored - 4)
                self.assert_shows_the_pattern(
                    last_frame(output, os.path.join(self.folder, "last.png")))
                again.close()

    def assert_shows_the_pattern(self, frame):
        """Each quadrant of the rectangle shows its pattern colour (give or take the JPEG work
        file and the GIF palette) somewhere along a row, clear of the pointer and the bar."""
        self.assertEqual(frame.size, size(REGION))
        width, height = size(REGION)
        for y in (height // 4, 3 * height // 4):
            for x in (width // 4, 3 * width // 4):
                colour = self.pattern.quadrant_colour(REGION[0] + x, REGION[1] + y)
                row = [frame.getpixel((x + dx, y)) for dx in (-20, 0, 20)]
                self.assertTrue(any(max(abs(a - b) for a, b in zip(pixel, colour)) <= 48
                                    for pixel in row), "%s at %d,%d: %s" % (colour, x, y, row))


if __name__ == "__main__":
    LUMORA, PATTERN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
