#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Recording without the window: `lumora --record` on a private X display records a moving test
pattern; the files are read back by Pillow, giflib's giftext and ffprobe/ffmpeg. It runs beside
a recorder on a private D-Bus session bus and must leave that recorder alone.

Run under tests/support/with_display and dbus-run-session:
    scripted_recording_test.py LUMORA TEST_PATTERN [unittest arguments]
"""
import os
import re
import select
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

from PIL import Image, ImageSequence

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from lumora_driver import (Lumora, PatternWindow, TIMEOUT_S, probe_video,  # noqa: E402
                           trace_lines, wait_for, xdotool)

LUMORA = PATTERN = ""
# Clear of the window recorder's place (its window opens at 50,50, 287 pixels wide), which one
# test starts while a recording runs.
PATTERN_GEOMETRY = (600, 150, 160, 120)
GEOMETRY = "160x120+600+150"
SUMMARY = re.compile(r"^(?P<path>.+): (?P<frames>\d+) frames, 160x120, (?P<seconds>\d+\.\d\d) s\n$")


def read_until_closed(fd):
    """Everything written into the pipe whose read end is `fd` (opened without waiting), until
    its writer closes it: before a writer comes, the read end is neither readable nor hung up."""
    data = bytearray()
    poller = select.poll()
    poller.register(fd, select.POLLIN)
    while poller.poll(TIMEOUT_S * 1000):
        block = os.read(fd, 65536)
        if not block:
            break
        data += block
    return bytes(data)


def sample_points(pattern):
    """Three points per quadrant, 20 px apart, so that the 8 px bar covers at most one."""
    x0, y0, width, height = PATTERN_GEOMETRY
    for y in (height // 4, 3 * height // 4):
        for x in (width // 4, 3 * width // 4):
            yield pattern.quadrant_colour(x0 + x, y0 + y), [(x + dx, y) for dx in (-20, 0, 20)]


class ScriptedRecordingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        xdotool("mousemove", 5, 5)  # the pointer stays out of the rectangle
        cls.pattern = PatternWindow(PATTERN, PATTERN_GEOMETRY, 60)

    @classmethod
    def tearDownClass(cls):
        cls.pattern.close()

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        # The recording's own folder goes to the display's folder in the work folder; it must
        # be gone afterwards, and nothing may go to TMPDIR.
        self.tmp = os.path.join(self.folder, "tmp")
        os.mkdir(self.tmp)
        self.work = os.path.join(self.folder, "work")
        self.recordings = os.path.join(self.work, os.environ["DISPLAY"].split(".")[0])
        os.makedirs(self.recordings, mode=0o700)
        self.trace = os.path.join(self.folder, "trace.txt")
        self.lumora = LUMORA
        self.env = dict(os.environ, TMPDIR=self.tmp, LUMORA_TRACE=self.trace,
                        LUMORA_WORK_FOLDER=self.work)

    def record(self, output, *options, duration="2", geometry=GEOMETRY):
        return subprocess.Popen([self.lumora, "--record", geometry, "--duration", duration,
                                 "--output", output, *options], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def recording_folders(self):
        """The recording folders in the display's folder of the work folder."""
        return [name for name in os.listdir(self.recordings) if name.startswith("recording-")]

    def finish(self, process, output):
        """Waits for a recording that must succeed; the frames and seconds it reports."""
        out, err = process.communicate(timeout=TIMEOUT_S + 60)
        self.assertEqual((process.returncode, err), (0, ""))
        summary = SUMMARY.match(out)
        self.assertIsNotNone(summary, out)
        self.assertEqual(summary["path"], output)
        self.assertEqual(os.listdir(self.recordings), [], "the recording folder is removed")
        self.assertEqual(os.listdir(self.tmp), [])
        self.assertEqual(sorted(os.listdir(os.path.dirname(output))), [os.path.basename(output)],
                         "no temporary file is left beside the output")
        return int(summary["frames"]), float(summary["seconds"])

    def trace_lines(self):
        return trace_lines(self.trace)

    def recorded_ms(self):
        """How long the recording has run, by its own clock (its last capture tick)."""
        ticks = [int(line.split("\t")[1]) for line in self.trace_lines()
                 if line.startswith("tick\t")]
        return ticks[-1] // 1000 if ticks else -1

    def files(self):
        """Every file and folder under the test's folder but the trace."""
        return sorted(path for root, folders, files in os.walk(self.folder)
                      for path in (os.path.join(root, name) for name in folders + files)
                      if path != self.trace)

    def output_path(self, name):
        """`name` in a folder of its own."""
        folder = os.path.join(self.folder, "out-" + name)
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, name)

    # --- checks of the files --------------------------------------------------------------
    def assert_gif(self, path, frames, seconds):
        giftext = subprocess.run(["giftext", path], capture_output=True, text=True)
        self.assertIn("GIF file terminated normally.", giftext.stdout)
        with Image.open(path) as gif:
            self.assertEqual((gif.size, gif.n_frames), ((160, 120), frames))
            durations = []
            for index, frame in enumerate(ImageSequence.Iterator(gif)):
                durations.append(frame.info["duration"])
                rgb = frame.convert("RGB")
                for colour, row in sample_points(self.pattern):
                    seen = [rgb.getpixel(p) for p in row]
                    self.assertTrue(set(seen) <= {colour, PatternWindow.BAR},
                                    "frame %d: %s, not %s" % (index, seen, colour))
                    self.assertIn(colour, seen, "frame %d" % index)
        # The delays are the frames' times on screen: together the recording's length, give or
        # take the rounding of the summary and the shortest delay (2/100 s) a last frame gets.
        self.assertAlmostEqual(sum(durations) / 1000, seconds, delta=0.031)

    def image_sizes(self, path):
        """The width and height of each of the GIF's images, in order."""
        giftext = subprocess.run(["giftext", path], capture_output=True, text=True).stdout
        return [tuple(map(int, size)) for size in
                re.findall(r"Image Size - Left = \d+, Top = \d+, Width = (\d+), Height = (\d+)\.",
                           giftext)]

    def whole_frames(self, path):
        """How many of the GIF's images cover the whole 160x120 rectangle."""
        giftext = subprocess.run(["giftext", path], capture_output=True, text=True).stdout
        return giftext.count("Image Size - Left = 0, Top = 0, Width = 160, Height = 120.")

    def assert_avi(self, path, frames, seconds):
        probe = subprocess.run(
            ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
             "-show_entries", "stream=codec_name,width,height,r_frame_rate,nb_read_frames",
             "-of", "default=noprint_wrappers=1", path], capture_output=True, text=True)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        fields = dict(line.split("=", 1) for line in probe.stdout.split())
        self.assertEqual((fields["codec_name"], fields["width"], fields["height"]),
                         ("rawvideo", "160", "120"))
        self.assertEqual(int(fields["nb_read_frames"]), frames)
        numerator, denominator = map(int, fields["r_frame_rate"].split("/"))
        # The rate follows the capture: the video lasts as long as the recording, to within
        # the rounding of the rate to whole frames per second.
        rate = numerator / denominator
        self.assertLessEqual(abs(frames / rate - seconds), seconds * 0.5 / rate + 1 / rate)
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                              "rgb24", "-"], capture_output=True, check=True).stdout
        frame_bytes = 160 * 120 * 3
        self.assertEqual(len(raw), frames * frame_bytes)
        for index in range(frames):
            frame = Image.frombytes("RGB", (160, 120),
                                    raw[index * frame_bytes:(index + 1) * frame_bytes])
            for colour, row in sample_points(self.pattern):
                seen = [frame.getpixel(p) for p in row]
                self.assertTrue(set(seen) <= {colour, PatternWindow.BAR}, "frame %d" % index)

    def recorded_us_from_trace(self):
        """The recorded time the recorder reported at its end (paused time left out)."""
        done = [line.split("\t") for line in self.trace_lines() if line.startswith("record\tdone\t")]
        self.assertEqual(len(done), 1, self.trace_lines())
        return int(done[0][3])

    def assert_video(self, path, codec, frames, recorded_us):
        fields = probe_video(path)
        self.assertTrue(fields, "ffprobe reads " + path)
        self.assertEqual((fields["codec_name"], fields["pix_fmt"], fields["width"],
                          fields["height"]), (codec, "yuv420p", "160", "120"))
        self.assertEqual(int(fields["nb_read_frames"]), frames)
        # The last frame is shown until the end: the video lasts the recorded time, to the ms.
        self.assertAlmostEqual(float(fields["duration"]), recorded_us / 1e6, delta=0.0015)
        # Each frame once (a variable-rate file: no frame repeated to fill a fixed rate).
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough",
                              "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True, check=True).stdout
        frame_bytes = 160 * 120 * 3
        self.assertEqual(len(raw), frames * frame_bytes)

        def near(a, b):
            return all(abs(x - y) <= 16 for x, y in zip(a, b))
        for index in range(frames):
            frame = Image.frombytes("RGB", (160, 120),
                                    raw[index * frame_bytes:(index + 1) * frame_bytes])
            for colour, row in sample_points(self.pattern):
                # The bar, with the codec's blur at its edges, spoils at most one of the three.
                seen = [frame.getpixel(p) for p in row]
                self.assertGreaterEqual(sum(near(p, colour) for p in seen), 2,
                                        "frame %d: %s, not %s" % (index, seen, colour))

    def assert_index_in_front(self, path):
        """An MP4 that players start before it is whole: 'moov' comes before 'mdat'."""
        boxes = []
        with open(path, "rb") as mp4:
            while header := mp4.read(8):
                size, kind = int.from_bytes(header[:4], "big"), header[4:].decode("latin-1")
                boxes.append(kind)
                if size == 1:
                    size = int.from_bytes(mp4.read(8), "big") - 8
                mp4.seek(size - 8, os.SEEK_CUR)
        self.assertLess(boxes.index("moov"), boxes.index("mdat"), boxes)
        self.assertNotIn("moof", boxes, "the saved file is not fragmented")

    # --- the tests --------------------------------------------------------------------------
    def test_records_the_pattern_for_the_duration(self):
        for name, options in (("plain.gif", ["--interval", "100"]),
                              ("exact.gif", ["--interval", "100", "--no-optimise"]),
                              ("png.gif", ["--interval", "100", "--png"]),
                              ("video.avi", ["--interval", "100"]),
                              ("VIDEO.AVI", [])):
            with self.subTest(name=name, options=options):
                output = self.output_path(name)
                frames, seconds = self.finish(self.record(output, *options), output)
                self.assertGreaterEqual(seconds, 2.0)
                self.assertLess(seconds, 12.0)
                self.assertGreaterEqual(frames, 2)
                if name.lower().endswith(".gif"):
                    self.assert_gif(output, frames, seconds)
                    # The optimised layout, as the window makes it, sends only the part of a
                    # frame that changed; the exact one every frame whole.
                    whole = self.whole_frames(output)
                    if "--no-optimise" in options:
                        self.assertEqual(whole, frames)
                    else:
                        self.assertLess(whole, frames)
                else:
                    self.assert_avi(output, frames, seconds)

    def test_a_still_scene_with_a_moving_pointer_sends_only_what_changed(self):
        still = PatternWindow(PATTERN, (400, 150, 160, 120), 10**7)  # its bar does not move
        self.addCleanup(still.close)
        output = self.output_path("pointer.gif")
        process = self.record(output, "--interval", "100", duration="600",
                              geometry="160x120+400+150")
        # Each move once the recording has ticked since the last: every move is seen.
        for step in range(1, 6):
            ticked = len([line for line in self.trace_lines() if line.startswith("tick\t")])
            wait_for(lambda: len([line for line in self.trace_lines()
                                  if line.startswith("tick\t")]) > ticked, "a tick")
            xdotool("mousemove", 440 + step * 10, 200 + step * 5)
        wait_for(lambda: self.recorded_ms() >= 1000, "a second of recording")
        process.send_signal(signal.SIGINT)
        frames, _ = self.finish(process, output)
        xdotool("mousemove", 5, 5)
        with Image.open(output) as gif:
            colours = set()
            for frame in ImageSequence.Iterator(gif):
                colours.update(colour for _, colour in frame.convert("RGB").getcolors(1 << 16))
        self.assertGreaterEqual(frames, 3, "the pointer's moves are frames")
        # The window may still be painting as the recording starts; the pointer's frames are not.
        self.assertNotIn((160, 120), self.image_sizes(output)[-3:], "only what changed is sent")
        self.assertIn((255, 255, 255), colours, "the pointer's white stays white")
        self.assertIn(PatternWindow.RED, colours)

    def test_the_interval_option_sets_the_capture_rate(self):
        for interval_ms in (100, 40):
            with self.subTest(interval_ms=interval_ms):
                if os.path.exists(self.trace):
                    os.remove(self.trace)
                output = self.output_path("rate%d.gif" % interval_ms)
                self.finish(self.record(output, "--interval", str(interval_ms)), output)
                ticks = [int(line.split("\t")[1]) for line in self.trace_lines()
                         if line.startswith("tick\t")]
                gaps = sorted(b - a for a, b in zip(ticks, ticks[1:]))
                # The program's own clock: the middle gap between ticks is the interval asked
                # (a busy machine may only make it longer).
                middle_ms = gaps[len(gaps) // 2] / 1000
                self.assertGreaterEqual(middle_ms, interval_ms * 0.8)
                self.assertLessEqual(middle_ms, interval_ms * 1.5)

    def test_mp4_and_webm_by_extension_last_the_recorded_time(self):
        for name, codec in (("video.mp4", "h264"), ("VIDEO.WEBM", "vp9")):
            with self.subTest(name=name):
                if os.path.exists(self.trace):
                    os.remove(self.trace)
                output = self.output_path(name)
                frames, seconds = self.finish(self.record(output, "--interval", "100"), output)
                self.assertGreaterEqual(frames, 2)
                recorded_us = self.recorded_us_from_trace()
                self.assertAlmostEqual(recorded_us / 1e6, seconds, delta=0.006)
                self.assert_video(output, codec, frames, recorded_us)
                if codec == "h264":
                    self.assert_index_in_front(output)

    def test_a_signal_ends_the_recording_and_the_file_is_still_complete(self):
        for number, name in ((signal.SIGINT, "early.gif"), (signal.SIGTERM, "early.avi"),
                             (signal.SIGHUP, "hangup.gif")):
            with self.subTest(signal=number.name):
                if os.path.exists(self.trace):
                    os.remove(self.trace)
                output = self.output_path(name)
                process = self.record(output, duration="600")
                wait_for(lambda: self.recorded_ms() >= 1000, "a second of recording")
                process.send_signal(number)
                frames, seconds = self.finish(process, output)
                self.assertIn("record\tsignal\t%d" % number, self.trace_lines())
                self.assertGreaterEqual(seconds, 1.0)
                self.assertLess(seconds, 600)
                (self.assert_gif if name.endswith(".gif") else self.assert_avi)(
                    output, frames, seconds)

    def test_an_output_that_cannot_be_written_fails_with_exit_1_and_no_file(self):
        blocker = os.path.join(self.folder, "a-file")
        open(blocker, "w").close()
        occupied = self.output_path("taken.gif")
        os.mkdir(occupied)  # a folder of that name: found only when the file is put in place
        for output in (os.path.join(self.folder, "missing", "x.gif"),
                       os.path.join(blocker, "x.avi"), occupied):
            with self.subTest(output=output):
                before = self.files()
                process = self.record(output, duration="0.3")
                out, err = process.communicate(timeout=TIMEOUT_S)
                self.assertEqual((process.returncode, out), (1, ""))
                self.assertTrue(err.startswith("lumora: cannot write " + output), err)
                self.assertEqual(self.files(), before)
                self.assertEqual(self.recording_folders(), [])
        self.assertTrue(os.path.isdir(occupied))

    def test_a_pipe_is_written_when_somebody_reads_it_and_refused_at_once_when_nobody_does(self):
        """A pipe nobody reads once blocked --record for good."""
        pipe = self.output_path("pipe.gif")
        os.mkfifo(pipe)
        process = self.record(pipe, duration="0.3")
        out, err = process.communicate(timeout=TIMEOUT_S)
        self.assertEqual((process.returncode, out), (1, ""))
        self.assertEqual(err, "lumora: cannot write %s: a pipe without a reader\n" % pipe)
        self.assertNotIn("record\tstart", self.trace_lines(), "refused before recording")

        # The reader is there first, as `cat pipe > copy &` would be.
        reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
        received = []
        copying = threading.Thread(target=lambda: received.append(read_until_closed(reader)))
        copying.start()
        try:
            frames, seconds = self.finish(self.record(pipe, "--interval", "100"), pipe)
        finally:
            copying.join(TIMEOUT_S)
            os.close(reader)
        copy = os.path.join(self.folder, "copy.gif")
        with open(copy, "wb") as written:
            written.write(received[0])
        self.assert_gif(copy, frames, seconds)
        self.assertTrue(stat.S_ISFIFO(os.stat(pipe).st_mode))

    def test_a_name_as_long_as_the_file_system_takes_is_written(self):
        """The temporary name once added 7 bytes: names of 249 to 255 bytes failed."""
        folder = os.path.join(self.folder, "long")
        os.mkdir(folder)
        output = os.path.join(folder, "n" * 251 + ".gif")
        frames, seconds = self.finish(self.record(output, "--interval", "100"), output)
        self.assert_gif(output, frames, seconds)

    def test_records_in_the_displays_folder_which_a_recorder_started_meanwhile_leaves_alone(self):
        """The window recorder looks for unsaved recordings at its start: it once took a live
        one for a leftover, offered it and deleted its folder."""
        output = self.output_path("meanwhile.gif")
        # Long enough for any start of the recorder: ended by SIGTERM once it has looked.
        process = self.record(output, duration="600")
        started = wait_for(lambda: [line.split("\t")[1] for line in self.trace_lines()
                                    if line.startswith("recording folder\t")],
                           "the recording folder")
        self.assertEqual(os.path.dirname(started[0]), self.recordings)
        wait_for(lambda: self.recorded_ms() >= 0, "a first frame")
        recorder = Lumora(LUMORA, os.path.join(self.folder, "recorder"),
                          env={"LUMORA_WORK_FOLDER": self.work})
        try:
            self.assertEqual(recorder.work_folder(), self.recordings)
            found = wait_for(lambda: [line for line in recorder.lines()
                                      if line.startswith("unsaved recordings\t")],
                             "the look for unsaved recordings")
            self.assertEqual(found, ["unsaved recordings\t0"])
            self.assertTrue(os.path.isdir(started[0]))
        finally:
            recorder.close()
        process.send_signal(signal.SIGTERM)
        frames, seconds = self.finish(process, output)
        self.assert_gif(output, frames, seconds)

    def test_a_rectangle_off_the_screen_is_a_bad_argument(self):
        width, _ = map(int, xdotool("getdisplaygeometry"))
        output = self.output_path("never.gif")
        process = subprocess.run([self.lumora, "--record", "20x20+%d+0" % (width - 10), "--duration",
                                  "1", "--output", output], capture_output=True, text=True,
                                 env=self.env, timeout=TIMEOUT_S)
        self.assertEqual(process.returncode, 2)
        self.assertIn("does not fit", process.stderr)
        self.assertFalse(os.path.exists(output))

    def test_a_killed_recording_is_offered_at_the_recorders_next_start(self):
        for name in ("killed.gif", "killed.avi", "killed.mp4"):
            with self.subTest(name=name):
                if os.path.exists(self.trace):
                    os.remove(self.trace)
                process = self.record(self.output_path(name), "--interval", "100",
                                      duration="600")
                # Thirty ticks: more frames than the video codec holds back, so that whole
                # fragments are on disk however slowly the machine ticks.
                wait_for(lambda: len([line for line in self.trace_lines()
                                      if line.startswith("tick\t")]) >= 30, "thirty ticks")
                recorder = Lumora(self.lumora, os.path.join(self.folder, "beside-" + name),
                                  copy=False, env={"LUMORA_WORK_FOLDER": self.work})
                try:
                    # Started beside a running --record, the recorder leaves its recording be.
                    wait_for(lambda: "unsaved recordings\t0" in recorder.lines(),
                             "the recorder's look for unsaved recordings")
                finally:
                    recorder.close()
                process.kill()
                process.communicate()
                stored = len([line for line in self.trace_lines() if line.startswith("tick\t")])
                self.assertEqual(len(self.recording_folders()), 1)

                recorder = Lumora(self.lumora, os.path.join(self.folder, "after-" + name),
                                  copy=False, env={"LUMORA_WORK_FOLDER": self.work})
                try:
                    recorder.wait_balloon("发现未保存的录像，请保存")
                    saved = os.path.join(self.folder, "saved-" + name)
                    recorder.answer_save_dialog(saved)
                    wait_for(lambda: os.path.exists(saved), "the saved recording")
                    if name.endswith(".gif"):
                        with Image.open(saved) as gif:
                            self.assertGreaterEqual(gif.n_frames, 1)
                    else:
                        # Every AVI frame the trace saw stored; the frames still in the codec
                        # are lost with a killed video.
                        self.assertGreaterEqual(int(probe_video(saved)["nb_read_frames"]),
                                                1 if name.endswith(".mp4") else stored)
                    wait_for(lambda: self.recording_folders() == [], "the saved folder to go")
                finally:
                    recorder.close()

    def test_runs_beside_the_recorder_without_taking_its_name_or_hotkeys(self):
        recorder = Lumora(LUMORA, os.path.join(self.folder, "recorder"))
        try:
            output = self.output_path("beside.gif")
            frames, seconds = self.finish(self.record(output, duration="1"), output)
            self.assertFalse([line for line in self.trace_lines()
                              if line.startswith(("bus\t", "hotkey\t", "tray\t"))])
            xdotool("key", "F8")  # the recorder still has its hotkeys
            recorder.wait_balloon(Lumora.DYNAMIC)
            shown = subprocess.run([LUMORA, "--show"], capture_output=True, timeout=TIMEOUT_S)
            self.assertEqual(shown.returncode, 0, "the recorder still owns the bus name")
            wait_for(recorder.main_window_viewable, "the recorder's window")
        finally:
            recorder.close()


if __name__ == "__main__":
    LUMORA, PATTERN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
