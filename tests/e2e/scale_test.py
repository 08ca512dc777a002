#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The recorder on a scaled desktop: its windows grow by the desktop's scale, while a real drag
still records exactly the root pixels it covered and the ring sits just outside them. The GIF is
read back with Pillow, the screen with ImageMagick's import.

Run under tests/support/with_display:
    scale_test.py LUMORA TEST_PATTERN SCALE [--xft]
The scale reaches the recorder as QT_SCALE_FACTOR, or with --xft as the X resource Xft.dpi
(96 x SCALE), the way a desktop sets it.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

from user_flow import saved_gif_complete, size
from lumora_driver import (Lumora, PatternWindow, WriteCounter, scaled, visible_windows,
                           wait_for, window_geometry, xdotool)

LUMORA = PATTERN = ""
SCALE = 1
XFT = False
# A still pattern (its bar rests at its left edge, outside the rectangle); the rectangle holds
# a corner of each of the four quadrants, which meet at root pixel (220, 200).
PATTERN_GEOMETRY = (100, 100, 240, 200)
REGION = (120, 120, 320, 270)  # left, top, right, bottom: 200 x 150 root pixels
RING_COLOURS = {(0, 255, 0), (128, 224, 0)}


def root_snapshot(folder):
    path = os.path.join(folder, "root.png")
    subprocess.run(["import", "-silent", "-window", "root", path], check=True)
    return Image.open(path).convert("RGB")


class ScaledDesktopTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        # The pattern starts before the scale is set, so it stays in root pixels.
        self.pattern = PatternWindow(PATTERN, PATTERN_GEOMETRY, 0)
        self.addCleanup(self.pattern.close)
        env = {}
        if XFT:
            # Qt reads the resource database once, when it connects to the display.
            resources = "Xft.dpi:\t%d\n" % round(96 * SCALE)
            subprocess.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                            "RESOURCE_MANAGER", resources], check=True)
            self.addCleanup(subprocess.run, ["xprop", "-root", "-remove", "RESOURCE_MANAGER"])
        else:
            env["QT_SCALE_FACTOR"] = str(SCALE)
        self.recorder = Lumora(LUMORA, os.path.join(self.folder, "app"), env=env, scale=SCALE)
        self.addCleanup(self.recorder.close)

    def test_scaled_window_and_exact_recording(self):
        recorder = self.recorder
        recorder.open_main_window()
        self.assertEqual(window_geometry(recorder.main_window())[2:], scaled(Lumora.MAIN_CLIENT_SIZE, SCALE))
        # PNG frames are lossless, so every recorded pixel can be compared; the clicks land on
        # the scaled controls.
        recorder.choose_combo_entry(Lumora.COMPRESSION_FORMAT_COMBO, 1)
        recorder.select_region(REGION)
        xdotool("mousemove", 700, 600)  # the pointer stays out of the frames
        ticks = WriteCounter(recorder.work_folder(), "Temp.png")
        self.addCleanup(ticks.close)
        recorder.key("F5")
        recorder.wait_balloon(Lumora.RECORDING)

        # The ring: 2 root pixels wide, just outside the rectangle.
        left, top, right, bottom = REGION
        ring = wait_for(lambda: visible_windows("RegionFrame"), "the ring")[0]
        self.assertEqual(window_geometry(ring), (left - 2, top - 2, right - left + 4,
                                                 bottom - top + 4))
        screen = root_snapshot(self.folder)
        for point in [(left - 2, top - 2), (left - 1, top + 50), (right + 1, bottom + 1),
                      (left + 50, bottom), (right, top + 50)]:
            self.assertIn(screen.getpixel(point), RING_COLOURS, point)
        for point in [(left - 3, top - 3), (left, top), (right - 1, bottom - 1),
                      (right + 2, bottom + 2)]:
            self.assertEqual(screen.getpixel(point), self.pattern.quadrant_colour(*point), point)

        ticks.wait_beyond(1, "capture ticks")
        recorder.key("F6")
        output = os.path.join(self.folder, "scaled.gif")
        recorder.answer_save_dialog(output)
        wait_for(lambda: saved_gif_complete(output), "the saved GIF")
        with Image.open(output) as gif:
            self.assertEqual(gif.size, size(REGION))
            frame = gif.convert("RGB")
        wrong = [((x, y), frame.getpixel((x, y)))
                 for y in range(frame.height) for x in range(frame.width)
                 if frame.getpixel((x, y)) != self.pattern.quadrant_colour(left + x, top + y)]
        self.assertFalse(wrong, "%d pixels from elsewhere, e.g. %s" % (len(wrong), wrong[:5]))


def main():
    global LUMORA, PATTERN, SCALE, XFT
    parser = argparse.ArgumentParser()
    parser.add_argument("lumora")
    parser.add_argument("pattern")
    parser.add_argument("scale", type=float)
    parser.add_argument("--xft", action="store_true", help="set the scale as Xft.dpi")
    args, rest = parser.parse_known_args()
    LUMORA, PATTERN, SCALE, XFT = args.lumora, args.pattern, args.scale, args.xft
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
