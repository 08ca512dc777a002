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
    expected_at(x, y); at most 5 are listed."""
    width, height = image.size
    x0, y0, x1, y1 = box or (0, 0, width, height)
    pixels = image.load()
    found = []
    for y in range(max(y0, 0), min(y1, height)):
        for x in range(max(x0, 0), min(x1, width)):
            if pixels[x, y] != expected_at(x, y):
                found.append(((x, y), pixels[x, y], expected_at(x, y)))
                if len(found) >= 5:
                    return found
    return found


class Probe:
    def __init__(self, program, scale=None):
        env = dict(os.environ)
        if scale:
            env["QT_SCALE_FACTOR"] = str(scale)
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


def outline_expected(rect):
    left, top, right, bottom = rect

    def expected(x, y):
        on_vertical = x in (left, right) and top <= y <= bottom
        on_horizontal = y in (top, bottom) and left <= x <= right
        return (0, 0, 0) if on_vertical or on_horizontal else pattern_at(x, y)

    return expected


def test_select(program, scale):
    width, height = screen_size()
    probe = Probe(program, scale)
    wait_for(lambda: visible_windows("ProbeMain"), "the main window")
    with tempfile.TemporaryDirectory(dir=os.environ.get("LUMORA_TEST_TMP")) as folder:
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
                # The frozen screen at 1:1, without dimming and without the main window.
                wrong = mismatches(screen.snapshot(), pattern_at)
                if wrong:
                    fail("overlay does not show the screen 1:1: %s" % wrong)
            middle = ((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)
            xdotool("mousemove", *start, "mousedown", 1, "mousemove", *middle,
                    "mousemove", *end, "mouseup", 1)
            if index == 0:
                # The 1-pixel black outline stays after the release, exactly on the corners.
                expected = outline_expected(corners)
                box = (left - 3, top - 3, right + 4, bottom + 4)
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
        wrong = mismatches(screen.snapshot(), pattern_at, (90, 70, 610, 460))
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
