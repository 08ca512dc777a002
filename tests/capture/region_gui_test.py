# SPDX-License-Identifier: GPL-3.0-or-later
"""Display tests of the region selection overlay and the region frame.

Run under tests/support/with_display:  region_gui_test.py PROBE MODE [SCALE]
MODE is "select" or "frame"; SCALE is the probe's Qt scale factor (1 when left out), under
which every position and size checked here stays in root pixels. The probe shows a backdrop
whose every root pixel has a known colour; the screen is read back with ImageMagick's import
and Pillow, and the input is real X events from xdotool.
"""
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from lumora_driver import (screen_size, visible_windows, wait_for, window_geometry,  # noqa: E402
                           xdotool)

TIMEOUT_S = 20
PALE_GREEN = (128, 224, 0)  # 0x00E080 as a Windows colour value
PURE_GREEN = (0, 255, 0)
# The overlay's labels (size readout, hint) stand on this plate, a colour the pattern never has
# (its blue is at least 100), dimmed or not; their text is white.
LABEL_PLATE = (32, 32, 32)
# Rows at the top of the screen that the hint may take, at any scale tested.
HINT_BAND = 130


def pattern_at(x, y):
    return (x % 256, y % 256, 100 + ((x // 256) * 37 + (y // 256) * 53) % 156)


PROBES = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    for probe in PROBES:
        probe.kill()
    sys.exit(1)


class Screen:
    def __init__(self, folder):
        self.path = os.path.join(folder, "root.png")

    def snapshot(self):
        subprocess.run(["import", "-silent", "-window", "root", self.path], check=True)
        return Image.open(self.path).convert("RGB")


def mismatches(image, expected_at, box=None):
    """Pixels of `image` (within box = (x0, y0, x1, y1), exclusive) that differ from
    expected_at(x, y), a colour or a Dimmed one; at most 5 are listed."""
    width, height = image.size
    x0, y0, x1, y1 = box or (0, 0, width, height)
    pixels = image.load()
    found = []
    for y in range(max(y0, 0), min(y1, height)):
        for x in range(max(x0, 0), min(x1, width)):
            expected = expected_at(x, y)
            if not (expected.matches(pixels[x, y]) if isinstance(expected, Dimmed)
                    else pixels[x, y] == expected):
                found.append(((x, y), pixels[x, y], expected))
                if len(found) >= 5:
                    return found
    return found


class Dimmed:
    """A colour as the overlay shows it outside the rectangle: clearly darker, each channel
    at a little over half of its value."""

    def __init__(self, colour):
        self.colour = colour

    def matches(self, pixel):
        return all(abs(p - c * 145 / 255) <= 2 for p, c in zip(pixel, self.colour))

    def __repr__(self):
        return "dimmed %s" % (self.colour,)


def count_pixels(image, box, wanted):
    """How many pixels of `image` within box satisfy wanted(pixel)."""
    pixels = image.load()
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if wanted(pixels[x, y]))


def is_white(pixel):
    return min(pixel) >= 200


class Probe:
    def __init__(self, program, scale=None, trace=None):
        env = dict(os.environ)
        if scale:
            env["QT_SCALE_FACTOR"] = str(scale)
        if trace:
            env["LUMORA_TRACE"] = trace
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        PROBES.append(self)
        self.expect("ready")

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def expect(self, prefix, timeout_s=TIMEOUT_S):
        deadline = time.monotonic() + timeout_s
        while True:
            try:
                line = self.lines.get(timeout=max(deadline - time.monotonic(), 0.01))
            except queue.Empty:
                fail("no answer starting with %r" % prefix)
            if line.startswith(prefix):
                return line

    def ask(self, command, prefix):
        self.send(command)
        return self.expect(prefix)

    def region(self):
        return tuple(int(v) for v in self.ask("region", "region").split()[1:5])

    def kill(self):
        self.process.kill()

    def close(self):
        self.send("quit")
        self.process.wait(timeout=TIMEOUT_S)


def open_overlay(probe):
    probe.send("select")
    overlay = wait_for(lambda: visible_windows("RegionSelector"), "the overlay")[0]
    if visible_windows("ProbeMain"):
        fail("the main window is visible while the overlay is open")
    return overlay


def confirm(probe):
    xdotool("click", 3)
    line = probe.expect("region")
    probe.last_answer = line
    values = [int(v) for v in line.split()[1:5]]
    if " visible 1 " not in line:
        fail("the main window was not shown again: " + line)
    return tuple(values)


def on_edge(rect, x, y):
    left, top, right, bottom = rect
    return (x in (left, right) and top <= y <= bottom) or (y in (top, bottom) and left <= x <= right)


def selection_expected(rect):
    """The shown rectangle: a black outline on its corners, white just outside it, the screen
    1:1 inside and dimmed beyond."""
    left, top, right, bottom = rect
    outer = (left - 1, top - 1, right + 1, bottom + 1)

    def expected(x, y):
        if on_edge(rect, x, y):
            return (0, 0, 0)
        if on_edge(outer, x, y):
            return (255, 255, 255)
        if left < x < right and top < y < bottom:
            return pattern_at(x, y)
        return Dimmed(pattern_at(x, y))

    return expected


def readout_box(corner, scale):
    """Where the size readout stands when the pointer is at `corner`: below right of it."""
    s = float(scale or 1)
    x, y = corner
    return (x + int(10 * s), y + int(10 * s), x + int(80 * s), y + int(40 * s))


def test_select(program, scale):
    width, height = screen_size()
    folder_holder = tempfile.TemporaryDirectory(dir=os.environ.get("LUMORA_TEST_TMP"))
    trace = os.path.join(folder_holder.name, "trace.txt")
    probe = Probe(program, scale, trace)
    wait_for(lambda: visible_windows("ProbeMain"), "the main window")
    with folder_holder as folder:
        screen = Screen(folder)
        # Odd corners: a scaled Qt must still report exact root pixels.
        corners = (101, 81, 301, 201)
        left, top, right, bottom = corners
        drags = {
            "top-left to bottom-right": ((left, top), (right, bottom)),
            "bottom-right to top-left": ((right, bottom), (left, top)),
            "top-right to bottom-left": ((right, top), (left, bottom)),
            "bottom-left to top-right": ((left, bottom), (right, top)),
        }
        for index, (name, (start, end)) in enumerate(drags.items()):
            overlay = open_overlay(probe)
            if window_geometry(overlay) != (0, 0, width, height):
                fail("overlay geometry %s, not the whole screen" % (window_geometry(overlay),))
            if index == 0:
                # The hint stands at the top once the overlay has painted; below it the frozen
                # screen at 1:1, without the main window.
                top_band = (0, 0, width, HINT_BAND)

                def shows_hint():
                    image = screen.snapshot()
                    return (count_pixels(image, top_band, lambda p: p == LABEL_PLATE) >= 500 and
                            count_pixels(image, top_band, is_white) >= 30 and image)

                image = wait_for(shows_hint, "the hint at the top of the screen")
                wrong = mismatches(image, pattern_at, (0, HINT_BAND, width, height))
                if wrong:
                    fail("overlay does not show the screen 1:1: %s" % wrong)
            middle = ((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)
            xdotool("mousemove", *start, "mousedown", 1, "mousemove", *middle, "mousemove", *end)
            if index == 0:
                # While dragging: the size beside the pointer, the outside dimmed.
                readout = readout_box(end, scale)
                wait_for(lambda: count_pixels(screen.snapshot(), readout,
                                              lambda p: p == LABEL_PLATE) > 200,
                         "the size readout beside the pointer")
                image = screen.snapshot()
                if count_pixels(image, readout, is_white) < 10:
                    fail("the size readout has no text")
                wrong = mismatches(image, lambda x, y: Dimmed(pattern_at(x, y)),
                                   (600, 400, 700, 500))
                if wrong:
                    fail("the outside of the rectangle is not dimmed: %s" % wrong)
                wait_for(lambda: "selection\t200 × 120" in open(trace, encoding="utf-8").read(),
                         "the readout's text")
            xdotool("mouseup", 1)
            if index == 0:
                # The outline stays after the release, exactly on the corners, black inside
                # white; inside the screen 1:1, outside dimmed.
                expected = selection_expected(corners)
                box = (left - 4, top - 4, right + 5, bottom + 5)
                wait_for(lambda: not mismatches(screen.snapshot(), expected, box),
                         "the outline of the dragged rectangle",
                         explain=lambda: mismatches(screen.snapshot(), expected, box))
            region = confirm(probe)
            if region != corners:
                fail("%s gave %s, expected %s" % (name, region, corners))

        # A later opening without a drag confirms the previous drag; moving without a pressed
        # button draws nothing.
        open_overlay(probe)
        xdotool("mousemove", 500, 400, "mousemove", 600, 450)
        wrong = mismatches(screen.snapshot(), pattern_at, (90, HINT_BAND, 610, 460))
        if wrong:
            fail("pointer moves without a drag drew something: %s" % wrong)
        if confirm(probe) != corners:
            fail("a right-click alone did not confirm the previous drag")

        # Press and release at one point, or a drag of 1 px: nothing to record, so the
        # previous rectangle stays and the selection says it was too small.
        for release in ((151, 141), (152, 180)):
            open_overlay(probe)
            xdotool("mousemove", 151, 141, "mousedown", 1, "mousemove", *release, "mouseup", 1)
            if confirm(probe) != corners:
                fail("a click without a drag to %s replaced the rectangle" % (release,))
            if not probe.last_answer.endswith("too-small"):
                fail("the selection did not say it was too small: " + probe.last_answer)

        # Esc leaves the overlay with the rectangle as it was, and its drag does not count: a
        # right-click alone in the next opening confirms the earlier rectangle.
        open_overlay(probe)
        xdotool("mousemove", 400, 300, "mousedown", 1, "mousemove", 450, 340,
                "mousemove", 500, 380, "mouseup", 1)
        wait_for(lambda: "selection\t100 × 80" in open(trace, encoding="utf-8").read(),
                 "the new drag")
        xdotool("key", "Escape")
        line = probe.expect("region")
        if line != "region %d %d %d %d visible 1 closed" % corners:
            fail("Esc changed the region or kept the main window hidden: " + line)
        open_overlay(probe)
        if confirm(probe) != corners:
            fail("the drag of an opening left with Esc was confirmed later")
    probe.close()


def ring_expected(frame, colour):
    x0, y0, w, h = frame

    def expected(x, y):
        inside = x0 + 2 <= x < x0 + w - 2 and y0 + 2 <= y < y0 + h - 2
        return pattern_at(x, y) if inside else colour

    return expected


def test_frame(program, scale):
    width, height = screen_size()
    probe = Probe(program, scale)
    region = (101, 81, 301, 201)
    probe.ask("frame %d %d %d %d" % region, "frame-open")
    frame = wait_for(lambda: visible_windows("RegionFrame"), "the region frame")[0]
    outer = (region[0] - 2, region[1] - 2, region[2] - region[0] + 4, region[3] - region[1] + 4)
    if window_geometry(frame) != outer:
        fail("frame geometry %s, expected %s" % (window_geometry(frame), outer))

    with tempfile.TemporaryDirectory(dir=os.environ.get("LUMORA_TEST_TMP")) as folder:
        screen = Screen(folder)
        box = (outer[0] - 3, outer[1] - 3, outer[0] + outer[2] + 3, outer[1] + outer[3] + 3)

        # The ring, 2 pixels wide just outside the region, in both colours in turn; the inside
        # shows what lies below; around it nothing else is drawn.
        def ring_in(colour):
            image = screen.snapshot()
            ring_and_inside = ring_expected(outer, colour)

            def expected(x, y):
                on_window = outer[0] <= x < outer[0] + outer[2] and \
                    outer[1] <= y < outer[1] + outer[3]
                return ring_and_inside(x, y) if on_window else pattern_at(x, y)

            return not mismatches(image, expected, box)

        wait_for(lambda: ring_in(PURE_GREEN), "the ring in pure green")
        wait_for(lambda: ring_in(PALE_GREEN), "the ring in the paler green")

        # A frame captured from the region holds no ring pixel.
        path = os.path.join(folder, "capture.bmp")
        if probe.ask("capture " + path, "captured") != "captured OK":
            fail("capture failed")
        captured = Image.open(path).convert("RGB")
        if captured.size != (region[2] - region[0], region[3] - region[1]):
            fail("captured size %s" % (captured.size,))
        wrong = mismatches(captured, lambda x, y: pattern_at(x + region[0], y + region[1]))
        if wrong:
            fail("the capture holds foreign pixels (ring?): %s" % wrong)

    # The inside is click-through, the ring is not.
    xdotool("mousemove", outer[0], 150, "click", 1)
    xdotool("mousemove", 200, 150, "click", 1)
    if probe.expect("backdrop-click") != "backdrop-click 200 150":
        fail("a click on the ring reached the window below, or the inside was not click-through")

    # Dynamic mode: the frame follows the pointer to the screen's edges.
    probe.ask("dynamic 1", "ok")
    w, h = outer[2], outer[3]
    moves = [
        ((0, 150), lambda g: g[0] == -2, lambda r: r[0] == 0),
        ((width - 1, 150), lambda g: g[0] == width - w + 2, lambda r: r[2] == width),
        ((640, 0), lambda g: g[1] == -2, lambda r: r[1] == 0),
        ((640, height - 1), lambda g: g[1] == height - h + 2, lambda r: r[3] == height),
    ]
    for pointer, window_ok, region_ok in moves:
        xdotool("mousemove", *pointer)
        wait_for(lambda: window_ok(window_geometry(frame)),
                 "the frame at the edge for %s" % (pointer,))
        wait_for(lambda: region_ok(probe.region()), "the region at the edge for %s" % (pointer,))
        r = probe.region()
        if (r[2] - r[0], r[3] - r[1]) != (region[2] - region[0], region[3] - region[1]):
            fail("following changed the size: %s" % (r,))
    probe.ask("dynamic 0", "ok")

    # Stop hides the ring; the end of the save step destroys it and clears both flags.
    probe.ask("stop", "ok")
    wait_for(lambda: not visible_windows("RegionFrame"), "the frame to hide")
    if probe.ask("state", "state") != "state 1 0 open":
        fail("hidden frame state")
    probe.ask("savedone", "ok")
    wait_for(lambda: probe.ask("state", "state") == "state 0 0 closed", "the frame to close")
    probe.close()


def main():
    program, mode = sys.argv[1], sys.argv[2]
    scale = sys.argv[3] if len(sys.argv) > 3 else None
    tests = {"select": test_select, "frame": test_frame}
    if mode not in tests:
        fail("unknown mode " + mode)
    try:
        tests[mode](program, scale)
    except AssertionError as error:  # a wait that timed out
        fail(str(error))
    print("PASS %s at scale %s" % (mode, scale or 1))


if __name__ == "__main__":
    main()
