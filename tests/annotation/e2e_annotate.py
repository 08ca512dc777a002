#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End to end: a GIF recording of a known window, larger than the editor's canvas, F7, the
canvas scrolled to the frame's bottom-right corner, a box drawn there, "写好了", F6 and the
save dialog; the saved GIF (read with Pillow) holds the annotated frame with its display time,
and frames recorded after it. Runs under with_display.
    e2e_annotate.py LUMORA TEST_PATTERN"""
import os
import sys

from PIL import Image, ImageSequence

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from lumora_driver import Lumora, PatternWindow, wait_for, xdotool  # noqa: E402

TMP = os.environ["LUMORA_TEST_TMP"]
# The recorded window and the rectangle chosen inside it (screen pixels, right/bottom open).
PATTERN = (500, 300, 560, 420)
REGION = (510, 310, 1050, 710)
# The canvas shows 408 x 312 pixels of the 540 x 400 frame: scrolled to the bottom-right
# corner it shows the frame from this pixel on.
PAN = (540 - 408, 400 - 312)
# A box near the frame's bottom-right corner, beyond what the canvas shows unscrolled, over the
# pattern's yellow quadrant.
BOX = ((380, 330), (520, 385))


def near(colour, reference, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, reference))


def red(colour):
    return near(colour, (255, 0, 0))


def main():
    lumora, pattern_program = sys.argv[1], sys.argv[2]
    output = os.path.join(TMP, "annotated.gif")
    pattern = PatternWindow(pattern_program, PATTERN, 100)
    recorder = None
    try:
        recorder = Lumora(lumora, os.path.join(TMP, "app"))
        recorder.select_region(REGION)

        recorder.key("F5")
        recorder.wait_balloon(Lumora.RECORDING)
        # Annotate a recorded frame: wait for the first tick that added one.
        wait_for(lambda: recorder.frame_times_us(), "the first frame")
        recorder.annotate(BOX, pan=PAN)

        # A pointer move inside the rectangle makes the next tick add a frame whatever the
        # pattern does.
        annotated_frames = len(recorder.frame_times_us())
        xdotool("mousemove", REGION[0] + 20, REGION[1] + 20)
        wait_for(lambda: len(recorder.frame_times_us()) > annotated_frames + 1,
                 "frames after the annotation")

        recorder.key("F6")
        recorder.answer_save_dialog(output)
        wait_for(lambda: os.path.exists(output) and open(output, "rb").read()[-1:] == b";",
                 "the saved GIF")
    finally:
        if recorder:
            recorder.close()
        pattern.close()

    gif = Image.open(output)
    frames = [(frame.info.get("duration"), frame.convert("RGB"))
              for frame in ImageSequence.Iterator(gif)]
    width, height = REGION[2] - REGION[0], REGION[3] - REGION[1]
    assert gif.size == (width, height), f"GIF of {gif.size}, recorded {width}x{height}"
    annotated = [i for i, (duration, _) in enumerate(frames) if duration == 5000]
    assert len(annotated) == 1, f"frame durations {[d for d, _ in frames]}"
    index = annotated[0]
    picture = frames[index][1]
    (left, top), (right, bottom) = BOX
    outline = ([(x, y) for x in range(left, right + 1) for y in (top, bottom)] +
               [(x, y) for y in range(top, bottom + 1) for x in (left, right)])
    not_red = [p for p in outline if not red(picture.getpixel(p))]
    assert not not_red, f"outline pixels not red: {not_red[:5]}"
    inside = [(x, y) for x in range(left + 1, right) for y in range(top + 1, bottom)]
    assert not any(red(picture.getpixel(p)) for p in inside), "the box is not hollow"
    # Inside the box the recorded frame shows through: the pattern's blue and yellow halves
    # (frames are JPEG-compressed by default, so edges of the moving bar blur).
    def shows_pattern(p):
        colour = picture.getpixel(p)
        return (near(colour, pattern.quadrant_colour(REGION[0] + p[0], REGION[1] + p[1]))
                or near(colour, PatternWindow.BAR))
    matching = [p for p in inside if shows_pattern(p)]
    assert len(matching) >= 0.9 * len(inside), \
        f"only {len(matching)} of {len(inside)} pixels inside the box show the recorded frame"
    assert index >= 1, "the annotated frame is not the frame after a recorded one"
    assert not any(red(frames[index - 1][1].getpixel(p)) for p in outline), \
        "the box appears before the annotated frame"
    assert index + 1 < len(frames), "no frame recorded after the annotation"
    print(f"ok: frame {index} of {len(frames)} annotated, shown 5 s")


if __name__ == "__main__":
    main()
