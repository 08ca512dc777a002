#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real `lumora` on a GNOME desktop (a private headless mutter, tests/support/with_gnome):
the screen shared through GNOME's screen-cast portal, whose chooser the test answers with clicks
through mutter's remote-desktop API, as a person answers it; what is recorded is a full-screen
window whose colour the test sets; the files read back by Pillow and ffmpeg.

Run under tests/support/with_gnome, lumora_driver.py and gnome_desktop.py staged beside this
script:
    recorder_gnome_test.py LUMORA COLOUR_WINDOW [unittest arguments]
"""
import os
import signal
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, ImageSequence, ImageStat

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from gnome_desktop import GnomeDesktop  # noqa: E402
from lumora_driver import Lumora, probe_video, wait_for  # noqa: E402

LUMORA = COLOUR_WINDOW = ""
# left, top, right, bottom: 200 x 150 at (1000, 500), clear of the chooser in the middle and
# of the recorder's window, which mutter places at the top left.
REGION = (1000, 500, 1200, 650)
GEOMETRY = "200x150+1000+500"
FIRST = ("#c03020", (0xc0, 0x30, 0x20))
SECOND = ("#10e070", (0x10, 0xe0, 0x70))
GIF_TOLERANCE = 8  # the GIF's palette is reduced
VIDEO_TOLERANCE = 12  # MP4 keeps colours as luma and quarter-size chroma
OUT_OF_SIGHT = (1270, 710)  # a pointer the recorder draws in stays out of the rectangle

DESKTOP = None
SCREEN = []  # the colour window


def setUpModule():
    global DESKTOP
    DESKTOP = GnomeDesktop()
    window = subprocess.Popen([COLOUR_WINDOW, FIRST[0]], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, QT_QPA_PLATFORM="wayland"))
    SCREEN.append(window)
    if window.stdout.readline() != "shown %s\n" % FIRST[0]:
        raise AssertionError("no colour window")
    wait_for(lambda: DESKTOP.pixel(*REGION[:2]) == FIRST[1], "the colour window on the screen")


def tearDownModule():
    window = SCREEN.pop()
    window.stdin.close()  # its input ends
    window.wait()
    window.stdout.close()
    DESKTOP.close()


def set_colour(colour):
    """The colour window turns `colour` (a name and its RGB) and the screen shows it."""
    window = SCREEN[0]
    window.stdin.write(colour[0] + "\n")
    window.stdin.flush()
    if window.stdout.readline() != "shown %s\n" % colour[0]:
        raise AssertionError("the colour window ended")
    wait_for(lambda: DESKTOP.pixel(*REGION[:2]) == colour[1], "the new colour on the screen")


def mean_colour(picture):
    return tuple(round(c) for c in ImageStat.Stat(picture.convert("RGB")).mean)


def assert_close(test, colour, wanted, tolerance, what):
    test.assertLessEqual(max(abs(a - b) for a, b in zip(colour, wanted)), tolerance,
                         "%s: %s, not %s" % (what, colour, wanted))


def ticks_of(lines):
    """(recorded time in microseconds, frames so far) of each tick line."""
    return [tuple(map(int, line.split("\t")[1:3])) for line in lines if line.startswith("tick\t")]


def record_a_change(ticks, frames, end):
    """Waits for a first frame, turns the screen `end`, and waits for its frame and a second
    more of recorded time; `ticks` and `frames` read the recorder's trace."""
    wait_for(lambda: frames() >= 1, "a first frame")
    before = frames()
    set_colour(end)
    wait_for(lambda: frames() > before, "a frame of the new colour")
    recorded = ticks()[-1][0]
    wait_for(lambda: ticks()[-1][0] >= recorded + 1000000, "a second more")


class CommandLineRun:
    """`lumora --record` of REGION into `output`, with its trace, in `folder`. Runs that share
    the folder share the work folder, where the desktop's permission is kept."""

    def __init__(self, test, folder, output):
        self.trace = os.path.join(folder, "trace-%s.txt" % os.path.basename(output))
        log = open(os.path.join(folder, "record-%s.log" % os.path.basename(output)), "wb")
        test.addCleanup(log.close)
        self.process = subprocess.Popen(
            [LUMORA, "--record", GEOMETRY, "--duration", "120", "--output", output],
            env=dict(os.environ, QT_QPA_PLATFORM="wayland", LUMORA_TRACE=self.trace,
                     HOME=folder, LUMORA_WORK_FOLDER=os.path.join(folder, "work")),
            stdout=log, stderr=subprocess.STDOUT)
        test.addCleanup(self.process.wait)
        test.addCleanup(lambda: self.process.poll() is None and self.process.kill())

    def ticks(self):
        """The ticks so far of a run that goes on."""
        if self.process.poll() is not None:
            raise AssertionError("lumora --record ended with %d" % self.process.returncode)
        return self.traced_ticks()

    def traced_ticks(self):
        try:
            with open(self.trace, encoding="utf-8") as lines:
                return ticks_of(lines.read().splitlines())
        except FileNotFoundError:
            return []

    def frames(self):
        ticks = self.ticks()
        return ticks[-1][1] if ticks else 0

    def record(self, end):
        """Records until the screen turned `end`, then ends the run as Ctrl+C does; the recorded
        time of its last tick."""
        record_a_change(self.ticks, self.frames, end)
        self.process.send_signal(signal.SIGINT)
        if self.process.wait(timeout=60) != 0:
            raise AssertionError("lumora --record ended with %d" % self.process.returncode)
        return self.traced_ticks()[-1][0]


class GnomeRecorder(Lumora):
    """The recorder's window on the GNOME desktop, driven by `lumora` commands beside it."""

    RETURN = 0xff0d

    def __init__(self, folder):
        super().__init__(LUMORA, folder, env=dict(QT_QPA_PLATFORM="wayland", HOME=folder))
        self.executable = os.path.join(folder, os.path.basename(LUMORA))

    def control(self, *args, chooser=None):
        """Runs `lumora ARGS` beside the recorder; its exit code and what it printed. With a
        `chooser`, the desktop's chooser is answered meanwhile: shared when true, else
        cancelled."""
        process = subprocess.Popen([self.executable, *args], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        if chooser is not None:
            DESKTOP.answer_chooser(share=chooser)
        _, printed = process.communicate(timeout=60)
        return process.returncode, printed

    def stop_and_save(self):
        """--stop, and the save dialog's proposed name taken with Return; the saved file. A
        dialog not yet shown misses the key: it is pressed again until the save step ends."""
        if self.control("--stop")[0] != 0:
            raise AssertionError("--stop failed")
        dialog = wait_for(lambda: [line.split("\t") for line in self.lines()
                                   if line.startswith("save dialog\t")], "the save dialog")[0]
        path = os.path.join(self.folder, dialog[2])

        def saved():
            DESKTOP.keys(self.RETURN)
            try:
                return wait_for(lambda: "save step\tended" in self.lines(), "the save step to end",
                                timeout_s=3)
            except AssertionError:
                return False

        wait_for(saved, "the recording to be saved")
        if not os.path.exists(path):
            raise AssertionError("nothing saved as " + path)
        return path


class FirstUseThenSavedPermission(unittest.TestCase):
    """A first recording asks through GNOME's chooser; the next, a new run of the recorder,
    shares the screen through the permission the first kept, with no chooser."""

    def test_gif_through_the_chooser_then_mp4_through_the_saved_permission(self):
        folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        DESKTOP.move(*OUT_OF_SIGHT)
        set_colour(FIRST)
        gif = os.path.join(folder, "first.gif")
        first = CommandLineRun(self, folder, gif)
        DESKTOP.answer_chooser(share=True)
        first.record(SECOND)
        with Image.open(gif) as picture:
            self.assertEqual(picture.size, (200, 150))
            frames = [frame.convert("RGB") for frame in ImageSequence.Iterator(picture)]
        self.assertGreaterEqual(len(frames), 2)
        assert_close(self, mean_colour(frames[0]), FIRST[1], GIF_TOLERANCE, "the first frame")
        assert_close(self, mean_colour(frames[-1]), SECOND[1], GIF_TOLERANCE, "the last frame")

        # Nobody answers a chooser now: a recording shows that none was asked.
        mp4 = os.path.join(folder, "second.mp4")
        second = CommandLineRun(self, folder, mp4)
        last_tick_us = second.record(FIRST)
        self.assertFalse(DESKTOP.chooser_shown())
        fields = probe_video(mp4)
        self.assertEqual((fields["codec_name"], fields["width"], fields["height"]),
                         ("h264", "200", "150"))
        count = int(fields["nb_read_frames"])
        self.assertGreaterEqual(count, 2)
        # The run ends between two ticks: its last frame is shown less than a tick longer.
        self.assertGreaterEqual(float(fields["duration"]), last_tick_us / 1e6 - 0.001)
        self.assertLess(float(fields["duration"]), last_tick_us / 1e6 + 0.1)
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", mp4, "-fps_mode", "passthrough",
                              "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True, check=True).stdout
        frame_bytes = 200 * 150 * 3
        self.assertEqual(len(raw), count * frame_bytes)
        first_frame = Image.frombytes("RGB", (200, 150), raw[:frame_bytes])
        last_frame = Image.frombytes("RGB", (200, 150), raw[-frame_bytes:])
        assert_close(self, mean_colour(first_frame), SECOND[1], VIDEO_TOLERANCE, "the first frame")
        assert_close(self, mean_colour(last_frame), FIRST[1], VIDEO_TOLERANCE, "the last frame")


def last_gif_frame(path):
    with Image.open(path) as gif:
        for frame in ImageSequence.Iterator(gif):
            last = frame.convert("RGB")
    return last


class MetadataCursor(unittest.TestCase):
    """GNOME gives the pointer as metadata: in F8's dynamic mode the rectangle follows the
    pointer the desktop moves, and the recorder draws its arrow at the pointer."""

    def test_the_rectangle_follows_the_pointer_and_the_arrow_is_drawn_at_it(self):
        DESKTOP.move(*OUT_OF_SIGHT)
        set_colour(FIRST)
        recorder = GnomeRecorder(tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"]))
        self.addCleanup(recorder.close)
        self.assertEqual(recorder.control("--region", GEOMETRY, chooser=True), (0, ""))
        self.assertEqual(recorder.control("--region-mode"), (0, ""))
        recorder.wait_balloon(Lumora.DYNAMIC)
        self.assertEqual(recorder.control("--start-pause")[0], 0)
        recorder.wait_balloon(Lumora.RECORDING)
        wait_for(lambda: recorder.frames() >= 1, "a first frame")

        pointer = (600, 600)  # far from the rectangle: it must move to hold it

        def holds_pointer(region):
            left, top, right, bottom = region
            return left < pointer[0] < right and top < pointer[1] < bottom

        DESKTOP.move(*pointer)
        wait_for(lambda: holds_pointer(recorder.regions()[-1]), "the rectangle to follow the "
                 "pointer", explain=recorder.regions)

        def ticks_since_the_last_move():
            lines = recorder.lines()
            moved = max(i for i, line in enumerate(lines) if line.startswith("region\t"))
            return len(ticks_of(lines[moved:]))

        # Each tick records where the rectangle stands when it begins: two ticks after the last
        # move, the rectangle is at rest.
        wait_for(lambda: ticks_since_the_last_move() >= 2, "the rectangle at rest")
        rest = recorder.regions()[-1]
        left, top, right, bottom = rest
        self.assertEqual((right - left, bottom - top), (200, 150))
        # The rectangle's moves over a flat picture are frames too: the arrow's place in them
        # moved. The last frame shows the rectangle at rest.
        last = last_gif_frame(recorder.stop_and_save())
        # The arrow's tip is its one black pixel, with the window's colour left of it and
        # above it.
        tip = (pointer[0] - left, pointer[1] - top)
        self.assertEqual(last.getpixel(tip), (0, 0, 0))
        for beside in ((tip[0] - 1, tip[1]), (tip[0], tip[1] - 1)):
            assert_close(self, last.getpixel(beside), FIRST[1], GIF_TOLERANCE, "beside the tip")
        # Away from the arrow the frame is the window's.
        assert_close(self, last.getpixel((tip[0] - 40, tip[1] - 40)), FIRST[1], GIF_TOLERANCE,
                     "away from the arrow")


class AfterACancel(unittest.TestCase):
    """The user cancels GNOME's chooser: the recorder says so, and the next command that needs
    the screen asks again, in the same run, and records."""

    def test_a_cancelled_chooser_is_asked_again_and_records(self):
        DESKTOP.move(*OUT_OF_SIGHT)
        set_colour(FIRST)
        recorder = GnomeRecorder(tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"]))
        self.addCleanup(recorder.close)
        status, message = recorder.control("--region", GEOMETRY, chooser=False)
        self.assertEqual(status, 2, message)
        self.assertIn("无法开始屏幕录制：", message)
        self.assertIn("屏幕共享已被取消。", message)
        self.assertEqual(recorder.ticks(), [])

        self.assertEqual(recorder.control("--region", GEOMETRY, chooser=True), (0, ""))
        self.assertEqual(recorder.regions(), [REGION])
        self.assertEqual(recorder.control("--start-pause")[0], 0)
        recorder.wait_balloon(Lumora.RECORDING)
        record_a_change(recorder.ticks, recorder.frames, SECOND)
        last = last_gif_frame(recorder.stop_and_save())
        self.assertEqual(last.size, (200, 150))
        assert_close(self, mean_colour(last), SECOND[1], GIF_TOLERANCE, "the last frame")


if __name__ == "__main__":
    LUMORA, COLOUR_WINDOW = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
