#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Works the annotation editor with real X pointer and key events (xdotool) and checks the
picture it hands back with Pillow and the screen with ImageMagick. Runs under with_display;
with --scale S the editor runs at Qt scale factor S: its controls are S times larger, while
the canvas still shows one frame pixel per device pixel."""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from lumora_driver import (Lumora, scaled, visible_windows, wait_for, window_geometry,  # noqa: E402
                           window_origin, xdotool)

HOST = X_HELPER = None
SCALE = 1
RED = (255, 0, 0)
GREEN = (0, 255, 0)


def pattern_frame(width, height):
    """A frame whose every pixel differs from its neighbours and never holds a mark colour."""
    frame = Image.new("RGB", (width, height))
    frame.putdata([(0, 20 + (x * 7 + y) % 200, 20 + (y * 11 + x * 3) % 200)
                   for y in range(height) for x in range(width)])
    return frame


def with_boxes(frame, boxes):
    """The frame with 1-pixel hollow outlines, both corners included: (corner, corner, colour)."""
    expected = frame.copy()
    pixels = expected.load()
    for a, b, colour in boxes:
        left, right = sorted((a[0], b[0]))
        top, bottom = sorted((a[1], b[1]))
        for x in range(left, right + 1):
            pixels[x, top] = pixels[x, bottom] = colour
        for y in range(top, bottom + 1):
            pixels[left, y] = pixels[right, y] = colour
    return expected


def changed_pixels(picture, reference):
    """(x, y) -> colour of every pixel where picture differs from reference."""
    width, height = picture.size
    got, ref = picture.load(), reference.load()
    return {(x, y): got[x, y] for y in range(height) for x in range(width)
            if got[x, y] != ref[x, y]}


class Editor:
    """One run of the editor host on a pattern frame, driven through the real pointer."""

    def __init__(self, width, height):
        self.dir = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        self.frame = pattern_frame(width, height)
        frame_path = os.path.join(self.dir, "frame.bmp")
        self.frame.save(frame_path, "BMP")
        env = dict(os.environ, QT_SCALE_FACTOR=str(SCALE))
        self.process = subprocess.Popen([HOST, frame_path, self.dir], env=env)
        self.window = wait_for(lambda: visible_windows("增加注释"), "the editor window")[0]
        self.origin = window_origin(self.window)
        self.pan = (0, 0)  # the frame pixel shown at the canvas's top-left corner

    def at(self, client_point):
        """A logical point of the editor's client area on the screen."""
        x, y = scaled(client_point, SCALE)
        return self.origin[0] + x, self.origin[1] + y

    def on_canvas(self, frame_point):
        """Where a frame pixel is on the screen: one device pixel per frame pixel."""
        x, y = self.at(Lumora.EDITOR_CANVAS)
        return x + frame_point[0] - self.pan[0], y + frame_point[1] - self.pan[1]

    def move(self, screen_point):
        xdotool("mousemove", *screen_point)

    def click(self, client_point):
        xdotool("mousemove", *self.at(client_point), "click", 1)

    def drag(self, start, end):
        """A left drag between two screen points."""
        xdotool("mousemove", *start, "mousedown", 1)
        try:
            xdotool("mousemove", *end)
        finally:
            xdotool("mouseup", 1)  # a held button would spoil the next test

    def draw_box(self, a, b):
        self.click(Lumora.EDITOR_BOX_TOOL)
        self.drag(self.on_canvas(a), self.on_canvas(b))

    def type_into(self, client_point, text):
        self.click(client_point)
        xdotool("key", "ctrl+a", "BackSpace")
        xdotool("type", "--delay", 20, text)

    def choose_colour(self, rgb):
        self.click(Lumora.EDITOR_COLOUR_PICKER)
        dialog = wait_for(lambda: visible_windows("Select Color"), "the colour dialog")[0]
        xdotool("windowfocus", "--sync", dialog)
        # The dialog's own mnemonics: Alt+R, Alt+G, Alt+U reach the red, green, blue boxes.
        for mnemonic, value in zip(("alt+r", "alt+g", "alt+u"), rgb):
            xdotool("key", mnemonic, "ctrl+a")
            xdotool("type", value)
        xdotool("key", "Return")
        wait_for(lambda: not visible_windows("Select Color"), "the colour dialog to close")

    def screenshot(self):
        path = os.path.join(self.dir, "screen.png")
        subprocess.run(["import", "-window", "root", path], check=True)
        return Image.open(path).convert("RGB")

    def finish(self):
        """Presses "写好了"; returns the overlay picture and the delay in 1/100 s."""
        self.click(Lumora.EDITOR_DONE)
        self.process.wait(timeout=30)
        with open(os.path.join(self.dir, "overlay.bmp"), "rb") as f:
            header = f.read(54)
        assert header[:2] == b"BM" and int.from_bytes(header[28:30], "little") == 24, \
            "the overlay is no 24-bit BMP"
        overlay = Image.open(os.path.join(self.dir, "overlay.bmp"))
        overlay.load()
        with open(os.path.join(self.dir, "delay.txt")) as f:
            return overlay.convert("RGB"), int(f.read())

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class EditorTestCase(unittest.TestCase):
    def open_editor(self, width=200, height=150):
        editor = Editor(width, height)
        self.addCleanup(editor.stop)
        return editor

    def assertSamePicture(self, picture, expected):
        self.assertEqual(picture.size, expected.size)
        differences = changed_pixels(picture, expected)
        self.assertFalse(differences, f"{len(differences)} pixels differ, e.g. "
                                      f"{sorted(differences.items())[:5]}")


    def assertTextNear(self, changes, corner, colour):
        """Some pixels changed just right of and below corner, all in colour; returns them."""
        near = {p: c for p, c in changes.items()
                if corner[0] <= p[0] < corner[0] + 80 and corner[1] <= p[1] < corner[1] + 30}
        self.assertGreater(len(near), 10, f"no text at {corner}")
        self.assertEqual(set(near.values()), {colour})
        return near


class BoxTest(EditorTestCase):
    def test_window_is_scaled(self):
        editor = self.open_editor()
        self.assertEqual(window_geometry(editor.window)[2:], scaled((512, 328), SCALE))

    def test_box_outline_lands_at_canvas_pixels_in_pen_colour(self):
        # Corners as dragged: down-right, up-left, and a one-pixel-high line.
        for start, end in [((20, 30), (120, 90)), ((150, 120), (60, 10)), ((5, 70), (190, 70))]:
            with self.subTest(start=start, end=end):
                editor = self.open_editor()
                editor.draw_box(start, end)
                overlay, delay_cs = editor.finish()
                self.assertSamePicture(overlay, with_boxes(editor.frame, [(start, end, RED)]))
                self.assertEqual(delay_cs, 500)

    def test_box_is_on_screen_before_done(self):
        editor = self.open_editor()
        editor.draw_box((10, 10), (100, 60))
        def corners_red():
            screen = editor.screenshot()
            return all(screen.getpixel(editor.on_canvas(p)) == RED
                       for p in [(10, 10), (100, 10), (10, 60), (100, 60), (55, 60)])
        wait_for(corners_red, "the box on the screen")
        inside = editor.screenshot().getpixel(editor.on_canvas((55, 35)))
        self.assertEqual(inside, editor.frame.getpixel((55, 35)), "the box is not hollow")

    def test_one_box_per_tool_selection(self):
        editor = self.open_editor()
        editor.draw_box((10, 10), (50, 50))
        # The tool is unchecked by the release: this drag pans (the picture fits, so nothing
        # moves) and draws nothing.
        editor.drag(editor.on_canvas((100, 100)), editor.on_canvas((150, 130)))
        overlay, _ = editor.finish()
        self.assertSamePicture(overlay, with_boxes(editor.frame, [((10, 10), (50, 50), RED)]))

    def test_colour_change_between_boxes_keeps_first_colour(self):
        editor = self.open_editor()
        editor.draw_box((10, 10), (80, 60))
        editor.choose_colour(GREEN)
        editor.draw_box((90, 70), (180, 140))
        overlay, _ = editor.finish()
        self.assertSamePicture(overlay, with_boxes(
            editor.frame, [((10, 10), (80, 60), RED), ((90, 70), (180, 140), GREEN)]))


class TextTest(EditorTestCase):
    def place_text(self, editor, text, path):
        """Text tool, type, let the text follow the pointer along path, press at its end."""
        editor.click(Lumora.EDITOR_TEXT_TOOL)
        editor.type_into(Lumora.EDITOR_TEXT_EDIT, text)
        for point in path:
            editor.move(editor.on_canvas(point))
        xdotool("click", 1)

    def test_text_follows_pointer_and_is_fixed_by_press(self):
        editor = self.open_editor()
        self.place_text(editor, "WM", [(20, 20), (60, 90)])
        editor.move(editor.on_canvas((120, 30)))  # after the press the text stays put
        overlay, _ = editor.finish()
        changes = changed_pixels(overlay, editor.frame)
        near = self.assertTextNear(changes, (60, 90), RED)
        self.assertEqual(changes, near, "text left at an earlier or later pointer position")

    def test_text_in_chosen_colour(self):
        editor = self.open_editor()
        editor.choose_colour(GREEN)
        self.place_text(editor, "WM", [(30, 40)])
        overlay, _ = editor.finish()
        changes = changed_pixels(overlay, editor.frame)
        self.assertEqual(changes, self.assertTextNear(changes, (30, 40), GREEN))


class ClearTest(EditorTestCase):
    def test_clear_removes_marks(self):
        editor = self.open_editor()
        editor.draw_box((20, 20), (100, 100))
        editor.click(Lumora.EDITOR_CLEAR)
        overlay, _ = editor.finish()
        self.assertSamePicture(overlay, editor.frame)

    def test_clear_during_text_placement_brings_back_snapshot_marks(self):
        editor = self.open_editor()
        box = ((20, 20), (100, 100), RED)
        editor.draw_box(box[0], box[1])
        editor.click(Lumora.EDITOR_TEXT_TOOL)
        editor.type_into(Lumora.EDITOR_TEXT_EDIT, "WM")
        editor.move(editor.on_canvas((120, 110)))  # takes the snapshot, box included
        editor.click(Lumora.EDITOR_CLEAR)                         # the plain frame again
        editor.move(editor.on_canvas((110, 30)))   # back to the snapshot, text drawn here
        xdotool("click", 1)
        overlay, _ = editor.finish()
        changes = changed_pixels(overlay, with_boxes(editor.frame, [box]))
        self.assertEqual(changes, self.assertTextNear(changes, (110, 30), RED))


class HandOverTest(EditorTestCase):
    def test_display_seconds_read_from_edit(self):
        for text, delay_cs in [("2.5", 200), ("abc", 0), ("12", 1200)]:
            with self.subTest(text=text):
                editor = self.open_editor()
                editor.type_into(Lumora.EDITOR_SECONDS, text)
                overlay, got = editor.finish()
                self.assertEqual(got, delay_cs)
                self.assertSamePicture(overlay, editor.frame)

    def test_close_hands_nothing_over(self):
        editor = self.open_editor()
        editor.draw_box((20, 20), (60, 60))
        subprocess.run([X_HELPER, "close", editor.window], check=True)
        editor.process.wait(timeout=30)
        self.assertEqual(sorted(os.listdir(editor.dir)), ["closed", "frame.bmp"])


class PanTest(EditorTestCase):
    def test_large_picture_is_dragged_with_no_tool(self):
        # The group shows 408 x 312 logical pixels of the frame; a frame 192 x 138 pixels
        # larger may be moved by that much, no further, and never right of or below its corner.
        shown = scaled((408, 320 - 8), SCALE)
        for drag, pan in [((-150, -100), (150, 100)), ((-400, -220), (192, 138)),
                          ((80, 60), (0, 0))]:
            with self.subTest(drag=drag):
                editor = self.open_editor(shown[0] + 192, shown[1] + 138)
                start = editor.on_canvas((300, 200))
                editor.drag(start, (start[0] + drag[0], start[1] + drag[1]))
                editor.pan = pan
                # A box drawn where the user now sees frame pixels 250..350 lands there.
                editor.draw_box((250, 200), (350, 280))
                overlay, _ = editor.finish()
                self.assertSamePicture(
                    overlay, with_boxes(editor.frame, [((250, 200), (350, 280), RED)]))

    def test_a_picked_tool_still_reaches_the_whole_frame(self):
        # With the box tool in hand, the wheel (Shift for across, or the sideways wheel) and a
        # middle-button drag scroll the canvas, as far as the frame's bottom-right corner and
        # no further; the box then drawn there lands on those frame pixels.
        shown = scaled((408, 320 - 8), SCALE)
        width, height = shown[0] + 192, shown[1] + 138
        step = Lumora.EDITOR_WHEEL_STEP

        def wheel(editor):
            # 3 notches down reach 144 > 138 rows; 5 across with Shift reach 240 > 192.
            xdotool("click", "--repeat", 3, 5, "keydown", "shift", "click", "--repeat", 5, 5,
                    "keyup", "shift")

        def sideways_wheel(editor):
            # One notch too far each way, then back by one: the canvas stops at the corner.
            xdotool("click", "--repeat", 4, 5, "click", "--repeat", 5, 7, "click", 4,
                    "click", 6)
            editor.expected_back = (step, step)

        def middle_drag(editor):
            start = editor.on_canvas((300, 200))
            xdotool("mousedown", 2, "mousemove", start[0] - 400, start[1] - 300, "mouseup", 2)

        for name, scroll in [("wheel", wheel), ("sideways wheel", sideways_wheel),
                             ("middle drag", middle_drag)]:
            with self.subTest(scroll=name):
                editor = self.open_editor(width, height)
                editor.expected_back = (0, 0)
                editor.click(Lumora.EDITOR_BOX_TOOL)
                editor.move(editor.on_canvas((300, 200)))
                scroll(editor)
                editor.pan = (192 - editor.expected_back[0], 138 - editor.expected_back[1])
                corner = (width - 1 - editor.expected_back[0], height - 1 - editor.expected_back[1])
                box = ((corner[0] - 90, corner[1] - 60), (corner[0] - 5, corner[1] - 5))
                editor.drag(editor.on_canvas(box[0]), editor.on_canvas(box[1]))
                overlay, _ = editor.finish()
                self.assertSamePicture(overlay, with_boxes(editor.frame, [(*box, RED)]))


def main():
    global HOST, X_HELPER, SCALE
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--x-helper", required=True, help="closes a window like a close box")
    parser.add_argument("--scale", type=float, default=1, help="Qt scale factor of the editor")
    args, rest = parser.parse_known_args()
    HOST, X_HELPER, SCALE = args.host, args.x_helper, args.scale
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
