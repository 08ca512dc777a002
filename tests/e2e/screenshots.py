#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Screenshots of the real windows for the README, taken on a private X display while the
recorder is driven by real X input events: the main window, the overlay while dragging (with
its hint at the top of the screen), the ring around a recording, the annotation editor and the
save dialog. Runs under with_display.
    screenshots.py LUMORA TEST_PATTERN OUT_FOLDER"""
import os
import subprocess
import sys
import tempfile

from user_flow import BOX, PATTERN_GEOMETRY, REGION, TEXT, TEXT_AT, centre
from lumora_driver import Lumora, PatternWindow, WriteCounter, visible_windows, wait_for, xdotool

MARGIN = 24


def shoot(path, window="root", crop=None):
    """One PNG of a window (or a part of the screen) with ImageMagick's import."""
    command = ["import", "-window", str(window)]
    if crop:
        left, top, right, bottom = crop
        command += ["-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage"]
    subprocess.run(command + [path], check=True)
    print("wrote " + path)


def around(rect, margin=MARGIN):
    return rect[0] - margin, rect[1] - margin, rect[2] + margin, rect[3] + margin


def main():
    lumora, pattern_program, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    pattern = PatternWindow(pattern_program, PATTERN_GEOMETRY, 100)
    # The display's private home with a Pictures folder, which the first GIF save proposes.
    os.makedirs(os.path.join(os.environ["HOME"], "Pictures"), exist_ok=True)
    recorder = Lumora(lumora, tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"]))
    try:
        recorder.open_main_window()
        shoot(os.path.join(out, "main-window.png"), recorder.main_window())

        def while_dragging():
            xdotool("mousemove", REGION[2] - 1, REGION[3] - 1, "mousemove", *REGION[2:])
            # From the top of the screen, where the hint stands, to below the size readout.
            left, _, right, bottom = around(
                PATTERN_GEOMETRY[:2] + (PATTERN_GEOMETRY[0] + PATTERN_GEOMETRY[2],
                                        PATTERN_GEOMETRY[1] + PATTERN_GEOMETRY[3]))
            shoot(os.path.join(out, "overlay-dragging.png"),
                  crop=(left - 60, 0, right + 160, bottom))
        recorder.select_region(REGION, before_release=while_dragging)

        xdotool("mousemove", *centre(REGION))
        ticks = WriteCounter(recorder.work_folder(), "Temp.jpg")
        recorder.key("F5")
        recorder.wait_balloon(Lumora.RECORDING)
        wait_for(lambda: visible_windows("RegionFrame"), "the ring around the rectangle")
        ticks.wait_beyond(1, "capture ticks")
        shoot(os.path.join(out, "recording-ring.png"), crop=around(REGION))
        ticks.close()

        recorder.annotate(BOX, TEXT, TEXT_AT, 2, before_done=lambda editor: shoot(
            os.path.join(out, "annotation-editor.png"), editor))
        recorder.key("F5")
        recorder.wait_balloon(Lumora.PAUSED)

        recorder.key("F6")
        dialog = wait_for(lambda: visible_windows("保存录象图片"), "the save dialog")[0]
        shoot(os.path.join(out, "save-dialog.png"), dialog)
        recorder.answer_save_dialog(os.path.join(recorder.folder, "clip.gif"))
        wait_for(lambda: any(b.startswith("已保存：clip.gif") for b in recorder.balloons()),
                 "the save balloon")
    finally:
        recorder.close()
        pattern.close()


if __name__ == "__main__":
    main()
