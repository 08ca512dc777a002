# SPDX-License-Identifier: GPL-3.0-or-later
"""The recorder worked end to end as a user does, shared by the end-to-end test and scripts/demo:
a rectangle chosen on the overlay, F5, F8 and back, F7 with a box and a text, F6 and the save
dialog; once as GIF and once as AVI. Runs under tests/support/with_display."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from lumora_driver import Lumora, WriteCounter, wait_for, xdotool  # noqa: E402

# The moving test pattern and the rectangle recorded inside it (right/bottom open).
PATTERN_GEOMETRY = (400, 300, 240, 180)
REGION = (420, 320, 620, 460)
# The annotation: a box and a text in canvas pixels, shown for DISPLAY_S seconds.
BOX = ((12, 84), (88, 124))
TEXT = "Lumora"
TEXT_AT = (110, 96)
DISPLAY_S = 2


def centre(rect):
    return (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2


def size(rect):
    return rect[2] - rect[0], rect[3] - rect[1]


def saved_gif_complete(path):
    """The file exists and ends with the GIF trailer."""
    if not os.path.exists(path):
        return False
    with open(path, "rb") as gif:
        gif.seek(0, os.SEEK_END)
        if gif.tell() == 0:
            return False
        gif.seek(-1, os.SEEK_END)
        return gif.read(1) == b";"


def record_gif(recorder, output, *, simple_mode=False, png=False, annotate=True,
               region=REGION, ticks=4, exact_layout=False, frames=0):
    """A GIF recording of `region` saved to `output`. With simple_mode the pointer rests inside
    the rectangle, so every tick adds a frame; exact_layout unchecks "优化GIF体积"; the recording
    stops once `frames` frames are stored too (a busy machine may repaint the pattern later than
    the ticks come). Returns the capture ticks counted in the work folder: (before the
    annotation editor opened, in all)."""
    recorder.open_main_window()
    if exact_layout:
        recorder.click_in_main_window(Lumora.OPTIMIZE_GIF_CHECK)
    if simple_mode:
        recorder.click_in_main_window(Lumora.SIMPLE_MODE_CHECK)
    if png:
        recorder.choose_combo_entry(Lumora.COMPRESSION_FORMAT_COMBO, 1)
    recorder.select_region(region)
    xdotool("mousemove", *centre(region))
    counter = WriteCounter(recorder.work_folder(), "Temp.png" if png else "Temp.jpg")
    try:
        recorder.key("F5")
        recorder.wait_balloon(Lumora.RECORDING)
        wait_for(lambda: not recorder.main_window_viewable(), "the main window to hide")
        counter.wait_beyond(ticks // 2, "the first capture ticks")
        # Dynamic mode and back while recording: with the pointer in the middle of the
        # rectangle the frame keeps its place.
        recorder.key("F8")
        recorder.wait_balloon(Lumora.DYNAMIC)
        counter.wait_beyond(counter.count(), "a tick in dynamic mode")
        recorder.key("F8")
        recorder.wait_balloon(Lumora.FIXED)
        counter.wait_beyond(ticks, "more capture ticks")
        ticks_before_editor = None
        if annotate:
            def note_ticks(_editor):
                nonlocal ticks_before_editor
                ticks_before_editor = counter.count()
            recorder.annotate(BOX, TEXT, TEXT_AT, DISPLAY_S, before_done=note_ticks)
            xdotool("mousemove", *centre(region))
            counter.wait_beyond(counter.count() + ticks, "ticks after the annotation")
        wait_for(lambda: recorder.stored_frames() >= frames, "%d stored frames" % frames)
        recorder.key("F6")
        recorder.answer_save_dialog(output)
        wait_for(lambda: saved_gif_complete(output), "the saved GIF")
        return ticks_before_editor, counter.count()
    finally:
        counter.close()


def start_recording(recorder, *, avi=False, kind_radio=None):
    """Starts a GIF or an AVI recording (or the kind of the radio button `kind_radio`) of REGION
    with F5, from the main window."""
    recorder.open_main_window()
    if avi:
        kind_radio = Lumora.AVI_RADIO
    if kind_radio:
        recorder.click_in_main_window(kind_radio)
    recorder.select_region(REGION)
    recorder.key("F5")
    recorder.wait_balloon(Lumora.RECORDING)


def record_avi(recorder, output, *, region=REGION, frames=4):
    """An AVI recording of `region` saved to `output`; returns the number of frame files the
    recording wrote (all of them go into the AVI)."""
    recorder.open_main_window()
    recorder.click_in_main_window(Lumora.AVI_RADIO)
    recorder.select_region(region)
    xdotool("mousemove", *centre(region))
    recorder.key("F5")
    recorder.wait_balloon(Lumora.RECORDING)
    recorder.key("F8")
    recorder.wait_balloon(Lumora.DYNAMIC)
    recorder.key("F8")
    recorder.wait_balloon(Lumora.FIXED)
    wait_for(lambda: len(recorder.avi_frame_files()) >= frames, "the AVI frame files")
    recorder.key("F5")
    recorder.wait_balloon(Lumora.PAUSED)
    written = recorder.avi_frame_files()
    recorder.key("F6")
    recorder.answer_save_dialog(output)
    wait_for(lambda: not recorder.avi_frame_files(), "the frame files to be removed")
    wait_for(lambda: os.path.exists(output), "the saved AVI")
    return len(written)
