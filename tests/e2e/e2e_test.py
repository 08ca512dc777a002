#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The whole recorder as a user meets it: the real `lumora` records a known moving test pattern
on a private X display, driven by real X input events; the files it leaves are read back by
independent decoders (giflib's giftext, Pillow, ImageMagick, ffprobe/ffmpeg).

Run under tests/support/with_display:
    e2e_test.py LUMORA TEST_PATTERN [unittest arguments]
"""
import contextlib
import glob
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, ImageSequence

from user_flow import (BOX, DISPLAY_S, PATTERN_GEOMETRY, REGION, TEXT_AT, record_avi,
                       record_gif, size, start_recording)
from lumora_driver import Lumora, PatternWindow, wait_for, xdotool

LUMORA = PATTERN = ""
ANNOTATION_RED = (240, 0, 0)  # the editor's red (255, 0, 0) after the 4-bit reduction
TICK_CS = 5  # the interval slider's default: a capture every 50 ms


def gbk(text):
    return text.encode("gbk")


def settings_bytes(compression_format):
    return gbk("[单帧处理]\r\n压缩格式=%d\r\n是否压缩=真\r\nJPG压缩=75\r\nJPG柔化=0\r\n"
               % compression_format)


def run(*command):
    result = subprocess.run(command, capture_output=True)
    if result.returncode != 0:
        raise AssertionError("%s failed: %s" % (command[0], result.stderr.decode(errors="replace")))
    return result.stdout.decode()


def reduced(colour):
    """A colour as the GIF's popularity palette keeps it: each channel cut to its top 4 bits."""
    return tuple(channel >> 4 << 4 for channel in colour)


def sample_points(pattern_colour):
    """Points of the rectangle in each quadrant of the pattern, clear of the pointer drawn at
    the rectangle's centre, 20 px apart so the 8 px bar covers at most one of a row."""
    width, height = size(REGION)
    points = []
    for y in (height // 4, 3 * height // 4):
        for x0 in (width // 4, 3 * width // 4):
            row = [(x0 + dx, y) for dx in (-20, 0, 20)]
            colour = pattern_colour(REGION[0] + x0, REGION[1] + y)
            points.append((colour, row))
    return points


def ffprobe_stream(path):
    """codec, size, duration and decoded frame count of the first video stream."""
    text = run("ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
               "-show_entries", "stream=codec_name,width,height,duration,nb_read_frames",
               "-of", "default=noprint_wrappers=1", path)
    return dict(line.split("=", 1) for line in text.split())


def ffmpeg_decode_errors(path):
    """What ffmpeg says when it decodes every frame of the file: nothing for a sound file.
    Frames keep their own times in the file's own time base: in a guessed frame rate's, two
    frames of a real-time GIF with uneven delays can round to one slot, which the null output
    reports as an error of the file."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough",
                             "-enc_time_base", "-1", "-f", "null", "-"],
                            capture_output=True, text=True)
    return result.stderr if result.returncode == 0 else "exit %d: %s" % (result.returncode,
                                                                           result.stderr)


def giftext_facts(path):
    """Screen size, frame delays and frame count as giflib reads them."""
    text = run("giftext", path)
    screen = next(line for line in text.splitlines() if "Screen Size" in line)
    width = int(screen.split("Width = ")[1].split(",")[0])
    height = int(screen.split("Height = ")[1].rstrip("."))
    delays = [int(line.split(":")[1]) for line in text.splitlines() if "DelayTime:" in line]
    images = sum(line.startswith("Image #") for line in text.splitlines())
    assert "GIF file terminated normally." in text, text[-200:]
    return (width, height), delays, images


def gif_extensions(path):
    """(label, data) of every extension block of a GIF file, in file order, found by walking
    its block structure: header, global table, then extensions and images up to the trailer."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:6] == b"GIF89a", "not a GIF89a file"

    def skip_table(offset, flags):
        return offset + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)

    def sub_blocks(offset):
        content = b""
        while data[offset]:
            content += data[offset + 1:offset + 1 + data[offset]]
            offset += 1 + data[offset]
        return content, offset + 1

    offset = skip_table(13, data[10])
    extensions = []
    while data[offset] != 0x3B:
        if data[offset] == 0x21:
            label = data[offset + 1]
            content, offset = sub_blocks(offset + 2)
            extensions.append((label, content))
        elif data[offset] == 0x2C:
            offset = skip_table(offset + 10, data[offset + 9]) + 1  # + LZW minimum code size
            _, offset = sub_blocks(offset)
        else:
            raise AssertionError("unknown block %02x at %d" % (data[offset], offset))
    assert offset == len(data) - 1, "bytes after the trailer"
    return extensions


def jpeg_frame_kind(path):
    """The first start-of-frame marker of a JPEG file (0xC0 baseline, 0xC2 progressive)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"\xff\xd8", "not a JPEG file"
    offset = 2
    while offset + 4 <= len(data):
        assert data[offset] == 0xFF, "broken marker chain"
        marker = data[offset + 1]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            return marker
        offset += 2 + int.from_bytes(data[offset + 2:offset + 4], "big")
    raise AssertionError("no start-of-frame marker")


def png_interlace_method(path):
    """The IHDR interlace byte: 0 none, 1 Adam7."""
    with open(path, "rb") as f:
        data = f.read(33)
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", "not a PNG file"
    return data[28]


class EndToEndTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        self.pattern = PatternWindow(PATTERN, PATTERN_GEOMETRY, 100)
        self.addCleanup(self.pattern.close)
        self.recorder = Lumora(LUMORA, os.path.join(self.folder, "app"))
        self.addCleanup(self.recorder.close)

    def assert_decodes_completely(self, path):
        self.assertEqual(ffmpeg_decode_errors(path), "", path)

    def assert_plays_as_recorded(self, delays, annotated=None, typed_cs=0):
        """The delays add up to the recorded time of the recorder's own trace, within one tick;
        an annotated frame shows for its typed time instead of its time on screen."""
        self.assertTrue(all(d >= 2 for d in delays), delays)
        expected_us = self.recorder.recorded_us()
        if annotated is not None:
            times = self.recorder.frame_times_us()
            expected_us += typed_cs * 10000 - (times[annotated + 1] - times[annotated])
        self.assertAlmostEqual(sum(delays), expected_us / 10000, delta=TICK_CS)

    def assert_gif_container(self, path):
        """Size, frame count, loop and comment agree across giflib, Pillow, ImageMagick and
        ffprobe; returns the delays in 1/100 s and the frames as RGB pictures."""
        (width, height), delays, images = giftext_facts(path)
        self.assertEqual((width, height), size(REGION))
        self.assertEqual(images, len(delays))
        with Image.open(path) as gif:
            self.assertEqual(gif.size, size(REGION))
            self.assertEqual(gif.info.get("loop"), 0, "no endless-loop extension")
            frames = [frame.convert("RGB") for frame in ImageSequence.Iterator(gif)]
        self.assertEqual(len(frames), images)
        # The looping extension (endless) first, the animation comment in GBK at the end.
        extensions = gif_extensions(path)
        self.assertEqual(extensions[0], (0xFF, b"NETSCAPE2.0\x01\x00\x00"))
        self.assertEqual(extensions[-1], (0xFE, gbk("屏幕录像")))
        self.assertEqual([label for label, _ in extensions[1:-1]], [0xF9] * images)
        pages = run("identify", "-format", "%T %W %H\n", path).split("\n")[:-1]
        self.assertEqual(pages, ["%d %d %d" % (d, width, height) for d in delays])
        probe = ffprobe_stream(path)
        self.assertEqual((probe["codec_name"], int(probe["width"]), int(probe["height"])),
                         ("gif", width, height))
        self.assert_decodes_completely(path)
        return delays, frames

    def test_gif_with_f8_and_an_annotation(self):
        output = os.path.join(self.folder, "demo.gif")
        # Simple mode with the pointer resting inside the rectangle: every tick adds a frame,
        # whole, in the exact layout's colours.
        record_gif(self.recorder, output, simple_mode=True, exact_layout=True)
        delays, frames = self.assert_gif_container(output)

        # Each frame shows for its time on screen, the annotated one for its display time; the
        # frames after it count from the resume. The annotated frame is the first one added
        # after the editor opened, as the recorder's trace tells.
        lines = self.recorder.lines()
        editor_at = lines.index("balloon\t提示\t" + Lumora.ANNOTATING)
        annotated = [int(l.split("\t")[2]) for l in lines[:editor_at] if l.startswith("tick\t")][-1]
        self.assertEqual(delays[annotated], DISPLAY_S * 100)
        self.assertGreater(len(delays), annotated + 1, "no frame after the annotation")
        self.assert_plays_as_recorded(delays, annotated, DISPLAY_S * 100)

        (left, top), (right, bottom) = BOX
        outline = ([(x, y) for x in range(left, right + 1) for y in (top, bottom)] +
                   [(x, y) for y in range(top + 1, bottom) for x in (left, right)])
        picture = frames[annotated]
        self.assertEqual({picture.getpixel(p) for p in outline}, {ANNOTATION_RED})
        text_area = [(x, y) for x in range(TEXT_AT[0], TEXT_AT[0] + 40)
                     for y in range(TEXT_AT[1], TEXT_AT[1] + 14)]
        self.assertGreater(sum(picture.getpixel(p) == ANNOTATION_RED for p in text_area), 10,
                           "no text in the annotated frame")
        for index in (annotated - 1, annotated + 1):
            self.assertNotIn(ANNOTATION_RED, {frames[index].getpixel(p) for p in outline},
                             "the box on frame %d" % index)

        self.assertEqual(jpeg_frame_kind(self.recorder.work_file("Temp.jpg")), 0xC0)
        self.assertEqual(self.recorder.exit_from_tray_menu(), 0)
        with open(self.recorder.settings_file(), "rb") as settings:
            self.assertEqual(settings.read(), settings_bytes(0))

    def test_png_frames_keep_the_pattern_colours(self):
        output = os.path.join(self.folder, "png.gif")
        record_gif(self.recorder, output, png=True, annotate=False, frames=2)
        delays, frames = self.assert_gif_container(output)
        # The pointer rests, so a tick adds a frame only when the bar has moved; the frames'
        # times on screen still add up to the recording.
        self.assert_plays_as_recorded(delays)
        self.assertGreaterEqual(len(frames), 2)
        # Lossless PNG frames: the flat quadrants come through the 4-bit bins unchanged.
        bar = reduced(PatternWindow.BAR)
        for index, frame in enumerate(frames):
            for colour, row in sample_points(self.pattern.quadrant_colour):
                seen = [frame.getpixel(p) for p in row]
                self.assertEqual(reduced(colour), colour)
                self.assertTrue(set(seen) <= {colour, bar}, "frame %d: %s, not %s" %
                                (index, seen, colour))
                self.assertIn(colour, seen, "frame %d" % index)

        self.assertEqual(png_interlace_method(self.recorder.work_file("Temp.png")), 1)
        with Image.open(self.recorder.work_file("Temp.png")) as png:
            self.assertEqual((png.size, png.mode, png.info.get("interlace")),
                             (size(REGION), "RGB", 1))
            png.load()
        self.assertEqual(self.recorder.exit_from_tray_menu(), 0)
        with open(self.recorder.settings_file(), "rb") as settings:
            self.assertEqual(settings.read(), settings_bytes(1))

    def test_avi_holds_every_frame_unchanged(self):
        output = os.path.join(self.folder, "demo.avi")
        frame_count = record_avi(self.recorder, output)
        width, height = size(REGION)
        probe = ffprobe_stream(output)
        self.assertEqual((probe["codec_name"], int(probe["width"]), int(probe["height"])),
                         ("rawvideo", width, height))
        self.assertAlmostEqual(float(probe["duration"]), self.recorder.recorded_us() / 1e6,
                               delta=0.001, msg="plays as long as it was recorded")
        self.assertEqual(int(probe["nb_read_frames"]), frame_count)
        self.assert_decodes_completely(output)
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", output, "-f", "rawvideo",
                              "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
        self.assertEqual(len(raw), frame_count * width * height * 3)
        bar = PatternWindow.BAR
        frame_bytes = width * height * 3
        for index in range(frame_count):
            frame = Image.frombytes("RGB", (width, height),
                                    raw[index * frame_bytes:(index + 1) * frame_bytes])
            for colour, row in sample_points(self.pattern.quadrant_colour):
                seen = [frame.getpixel(p) for p in row]
                self.assertTrue(set(seen) <= {colour, bar}, "frame %d: %s" % (index, seen))
                self.assertIn(colour, seen, "frame %d" % index)


class RecoveryTest(unittest.TestCase):
    """A recorder killed in the middle of a recording: the next start offers what it recorded."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        self.pattern = PatternWindow(PATTERN, PATTERN_GEOMETRY, 100)
        self.addCleanup(self.pattern.close)

    def record_then_kill(self, app, avi):
        recorder = Lumora(LUMORA, app)
        self.addCleanup(recorder.close)
        start_recording(recorder, avi=avi)
        wait_for(lambda: len(recorder.frame_times_us()) >= 4, "frames before the kill")
        recorder.process.kill()
        recorder.process.wait()
        # GIF frames still queued for the encoding worker at the kill never reached the journal.
        return len(recorder.frame_times_us()) if avi else recorder.gif_frames_stored()

    def test_a_killed_recording_is_offered_at_the_next_start(self):
        for avi in (False, True):
            # A failed GIF half must not leave its recorder running into the AVI half.
            with self.subTest("AVI" if avi else "GIF"), contextlib.ExitStack() as ending:
                app = os.path.join(self.folder, "avi" if avi else "gif")
                frames_seen = self.record_then_kill(app, avi)
                again = Lumora(LUMORA, app)
                ending.callback(again.close)
                again.wait_balloon("发现未保存的录像，请保存")
                output = os.path.join(self.folder, "recovered.avi" if avi else "recovered.gif")
                again.answer_save_dialog(output)
                wait_for(lambda: os.path.exists(output), "the recovered file")
                probe = ffprobe_stream(output)
                self.assertEqual((int(probe["width"]), int(probe["height"])), size(REGION))
                # Every frame the trace saw stored, and at most the one the kill cut short.
                self.assertIn(int(probe["nb_read_frames"]), (frames_seen, frames_seen + 1))
                self.assertEqual(ffmpeg_decode_errors(output), "")
                again.close()
                self.assertFalse(glob.glob(os.path.join(again.work_folder(), "recording-*")),
                                 "the saved recording is let go")

    def test_a_killed_video_recording_is_offered_and_decodes_up_to_its_last_fragment(self):
        for radio, name, work_file in ((Lumora.MP4_RADIO, "recovered.mp4", "video.mp4"),
                                       (Lumora.WEBM_RADIO, "recovered.webm", "video.webm")):
            with self.subTest(name):
                app = os.path.join(self.folder, "app-" + name)
                recorder = Lumora(LUMORA, app)
                self.addCleanup(recorder.close)
                recorder.open_main_window()
                recorder.click_in_main_window(radio)
                recorder.select_region(REGION)
                recorder.key("F5")
                recorder.wait_balloon(Lumora.RECORDING)
                # Three seconds of recording: the first fragments are on disk by then.
                recorder.wait_recorded(3_000_000, "three seconds of recording")
                folders = glob.glob(os.path.join(recorder.work_folder(), "recording-*"))
                self.assertEqual(len(folders), 1)
                self.assertTrue(os.path.exists(os.path.join(folders[0], work_file)))
                recorder.process.kill()
                recorder.process.wait()
                frames_seen = len(recorder.frame_times_us())

                again = Lumora(LUMORA, app)
                self.addCleanup(again.close)
                again.wait_balloon("发现未保存的录像，请保存")
                output = os.path.join(self.folder, name)
                again.answer_save_dialog(output)
                wait_for(lambda: os.path.exists(output), "the recovered file")
                probe = ffprobe_stream(output)
                self.assertEqual((int(probe["width"]), int(probe["height"])), size(REGION))
                # Whole fragments only: at least the first second, never more than was captured.
                self.assertGreaterEqual(int(probe["nb_read_frames"]), 10)
                self.assertLessEqual(int(probe["nb_read_frames"]), frames_seen)
                self.assertEqual(ffmpeg_decode_errors(output), "")
                again.close()
                self.assertFalse(glob.glob(os.path.join(again.work_folder(), "recording-*")),
                                 "the saved recording is let go")


class RealTimeTest(unittest.TestCase):
    """Recordings of a still pattern: what the file plays is what the screen showed, for as
    long as the recorder's own trace says it recorded."""
    GEOMETRY = (40, 40, 240, 180)
    REGION = (60, 60, 260, 200)

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        self.pattern = PatternWindow(PATTERN, self.GEOMETRY, 0)
        self.addCleanup(self.pattern.close)
        self.recorder = Lumora(LUMORA, os.path.join(self.folder, "app"))
        self.addCleanup(self.recorder.close)

    def test_still_move_still_gives_the_times_on_screen_and_the_tip_on_the_pointer(self):
        recorder = self.recorder
        recorder.open_main_window()
        recorder.click_in_main_window(Lumora.COMPRESS_FRAME_CHECK)  # exact pixels
        recorder.select_region(self.REGION)
        xdotool("mousemove", 500, 500)  # outside the rectangle, still
        recorder.key("F5")
        recorder.wait_balloon(Lumora.RECORDING)
        recorder.wait_recorded(2000000, "2 s of stillness")
        pointer = (100, 110)
        xdotool("mousemove", *pointer)
        wait_for(lambda: len(recorder.frame_times_us()) >= 2, "the frame of the move")
        moved_us = recorder.frame_times_us()[1]
        recorder.wait_recorded(moved_us + 1000000, "1 s of stillness after the move")
        recorder.key("F6")
        output = os.path.join(self.folder, "still.gif")
        recorder.answer_save_dialog(output)
        wait_for(lambda: os.path.exists(output), "the saved GIF")

        stopped_us = recorder.recorded_us()
        with Image.open(output) as gif:
            frames = [frame.convert("RGB") for frame in ImageSequence.Iterator(gif)]
            delays = [frame.info["duration"] // 10 for frame in ImageSequence.Iterator(gif)]
        self.assertEqual(len(frames), 2, delays)
        self.assertGreaterEqual(delays[0], 200)
        self.assertAlmostEqual(delays[0], moved_us / 10000, delta=1)
        self.assertGreaterEqual(delays[1], 100)
        self.assertAlmostEqual(delays[1], (stopped_us - moved_us) / 10000, delta=1)
        self.assertAlmostEqual(sum(delays), stopped_us / 10000, delta=TICK_CS)
        played_s = float(run("ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                             "csv=p=0", output))
        self.assertAlmostEqual(played_s, sum(delays) / 100, delta=0.005, msg="ffprobe's length")
        # The arrow's tip is its one black pixel with the background left and above it.
        tip = (pointer[0] - self.REGION[0], pointer[1] - self.REGION[1])
        background = reduced(self.pattern.quadrant_colour(*pointer))
        last = frames[-1]
        self.assertEqual(last.getpixel(tip), (0, 0, 0))
        self.assertEqual(last.getpixel((tip[0] - 1, tip[1])), background)
        self.assertEqual(last.getpixel((tip[0], tip[1] - 1)), background)

    def test_avi_plays_as_long_as_it_was_recorded(self):
        output = os.path.join(self.folder, "still.avi")
        frame_count = record_avi(self.recorder, output, region=self.REGION)
        probe = ffprobe_stream(output)
        self.assertEqual(int(probe["nb_read_frames"]), frame_count)
        self.assertAlmostEqual(float(probe["duration"]), self.recorder.recorded_us() / 1e6,
                               delta=0.001)

    def test_a_click_without_a_drag_keeps_the_previous_rectangle(self):
        recorder = self.recorder
        recorder.select_region(self.REGION)
        chosen = "region\t%d\t%d\t%d\t%d" % self.REGION
        self.assertEqual([l for l in recorder.lines() if l.startswith("region\t")], [chosen])
        recorder.select_region((150, 150, 150, 150))
        recorder.wait_balloon("未选择区域：沿用上次的录制区域")
        self.assertEqual([l for l in recorder.lines() if l.startswith("region\t")],
                         [chosen, chosen])


if __name__ == "__main__":
    LUMORA, PATTERN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
