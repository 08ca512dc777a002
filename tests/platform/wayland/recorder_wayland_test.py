#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real `lumora` on a Wayland desktop (a private headless sway, tests/support/with_wayland):
the screen shared through the desktop's screen-cast portal, driven by the command line, by
sway's own seat pointer and keys (swaymsg, wtype); the files read back by Pillow and ffmpeg.

Run under tests/support/with_wayland with the portal backend, lumora_driver.py staged beside
this script:
    recorder_wayland_test.py LUMORA VIRTUAL_POINTER [unittest arguments]
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, ImageSequence

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from lumora_driver import Lumora, not_worded_for_the_user, trace_ticks, wait_for  # noqa: E402

LUMORA = POINTER = ""
REGION = (100, 100, 300, 250)  # left, top, right, bottom: 200 x 150 at (100, 100)
FIRST = ("#c03020", (0xc0, 0x30, 0x20))
SECOND = ("#10e070", (0x10, 0xe0, 0x70))
GIF_TOLERANCE = 8
TICK_CS = 5  # the interval slider's default: a capture every 50 ms


def swaymsg(*args):
    result = subprocess.run(["swaymsg", *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("swaymsg %s: %s%s" % (args, result.stdout, result.stderr))
    return result.stdout


def views():
    """Every window sway shows, with its name, rectangle, focus and full-screen state."""
    found = []

    def walk(node):
        if node.get("type") in ("con", "floating_con") and node.get("pid"):
            found.append(node)
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            walk(child)

    walk(json.loads(swaymsg("-t", "get_tree", "--raw")))
    return found


def focused_view(title):
    """The window whose title holds `title` once it is shown and has the keyboard."""
    return next((v for v in views() if title in (v.get("name") or "") and v.get("focused")),
                None)


def nudge_until(condition, what):
    """Switches between the workspace and an empty one until `condition` holds: each switch
    repaints the whole output (the background stays), and the desktop sends a frame only when
    its screen changes. It may also pass over the last picture of a burst of changes, such as
    the grey and the new colour of a background change; later frames carry the new colour."""
    switches = []

    def nudged():
        switches.append(None)
        swaymsg("workspace", "2" if len(switches) % 2 else "1")
        return condition()

    try:
        return wait_for(nudged, what)
    finally:
        swaymsg("workspace", "1")


def shown_views():
    return [(v.get("name"), v["rect"], v.get("focused")) for v in views()]


def tell_pointer(line):
    pointer = DEVICES[1]
    pointer.stdin.write(line + "\n")
    pointer.stdin.flush()
    if pointer.stdout.readline() != "ok\n":
        raise AssertionError("the virtual pointer ended")


def cursor(*command):
    """A `swaymsg seat seat0 cursor` command, ended as a pointer frame."""
    swaymsg("seat", "seat0", "cursor", *command)
    tell_pointer("frame")


def drag_pointer_to(x, y, layout):
    """Moves the pointer while a button is held, as a device does: sway's `cursor set` moves no
    window's pointer then. `layout` is the desktop's size in logical pixels."""
    tell_pointer("move %d %d %d %d" % (x, y, *layout))


def pointer_at(x, y):
    cursor("set", str(x), str(y))


def click(x, y, button="button1"):
    pointer_at(x, y)
    cursor("press", button)
    cursor("release", button)


def set_background(colour):
    swaymsg("output", "HEADLESS-1", "bg", colour, "solid_color")


def wtype(*args):
    subprocess.run(["wtype", *args], check=True)


DEVICES = []


def setUpModule():
    """Gives the headless desktop a keyboard and a pointer for the whole run, as a user's
    desktop has. Without them the seat offers windows neither, and a window binds its keyboard
    only when one appears: the keys of a wtype that brings the first keyboard may come before
    the window listens."""
    keyboard = subprocess.Popen(["wtype", "-s", "86400000", "-k", "Shift_L"])
    pointer = subprocess.Popen([POINTER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True)
    DEVICES.extend([keyboard, pointer])
    if pointer.stdout.readline() != "ready\n":
        raise AssertionError("no virtual pointer")
    both = 3  # wl_seat capabilities: pointer 1, keyboard 2
    wait_for(lambda: json.loads(swaymsg("-t", "get_seats", "--raw"))[0]["capabilities"] == both,
             "a keyboard and a pointer on the seat")


def tearDownModule():
    keyboard, pointer = DEVICES
    keyboard.terminate()
    pointer.stdin.close()  # its input ends
    for device in DEVICES:
        device.wait()
    pointer.stdout.close()


class WaylandRecorder(Lumora):
    """The recorder on the Wayland desktop; its window positions come from sway."""

    BINDING_HINT = ("此桌面不允许程序注册全局热键。\\r\\n请在桌面的键盘设置中绑定："
                    "F5：lumora --start-pause，F6：lumora --stop，F7：lumora --annotate，"
                    "F8：lumora --region-mode")

    def __init__(self, folder, env=None):
        # Without the toolkit's own title bars sway's rectangles are the client areas. The
        # folder is the recorder's home: its save dialog opens there.
        super().__init__(LUMORA, folder, env=dict(QT_QPA_PLATFORM="wayland",
                                                  QT_WAYLAND_DISABLE_WINDOWDECORATION="1",
                                                  HOME=folder, **(env or {})))
        self.executable = os.path.join(folder, os.path.basename(LUMORA))

    def control(self, *args):
        """Runs `lumora ARGS` beside the recorder; its exit code and what it printed."""
        result = subprocess.run([self.executable, *args], capture_output=True, text=True,
                                timeout=60)
        return result.returncode, result.stderr

    def choose_avi(self):
        """Clicks the AVI radio button through sway's seat pointer until the recorder says it
        records AVI: a window that has just appeared may still be moved by the desktop or miss
        a first click, and a second click on the radio button changes nothing."""

        def chosen():
            window = next((v for v in views()
                           if v["pid"] == self.process.pid and v["name"] == "lumora"), None)
            if window and window["window_rect"]["width"] == Lumora.MAIN_CLIENT_SIZE[0]:
                # The client area's place: the container's, plus the window's offset in it.
                click(window["rect"]["x"] + window["window_rect"]["x"] + Lumora.AVI_RADIO[0],
                      window["rect"]["y"] + window["window_rect"]["y"] + Lumora.AVI_RADIO[1])
            return "format\tAVI" in self.lines()

        wait_for(chosen, "the AVI format to be chosen", explain=shown_views)

    def answer_save_dialog(self, path):
        """Types the name of `path`, a file in the recorder's folder, into the save dialog
        "保存录象图片" of a recorder's first save (it opens in that folder, its proposed name
        selected) and confirms it. A name without a slash: a typed slash would open the
        dialog's completer, a popup that takes the keyboard on Wayland."""
        if os.path.dirname(path) != self.folder:
            raise AssertionError("%s is not in the recorder's folder" % path)
        wait_for(lambda: focused_view("保存录象图片"), "the save dialog", explain=shown_views)
        wtype(os.path.basename(path))
        wtype("-k", "Return")
        wait_for(lambda: os.path.exists(path) and not focused_view("保存录象图片"),
                 "the recording to be saved",
                 explain=lambda: (shown_views(), self.lines()[-5:],
                                  os.listdir(os.path.dirname(path))))


class RecorderOnWayland(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        pointer_at(1900, 1060)  # a pointer the desktop draws in stays out of the region
        set_background(FIRST[0])
        self.recorder = WaylandRecorder(self.folder)
        self.addCleanup(self.recorder.close)

    def record(self, output):
        """Records REGION while the background turns from the first colour to the second,
        driven by the command line; the save dialog is answered with `output`."""
        recorder = self.recorder
        left, top, right, bottom = REGION
        self.assertEqual(recorder.control("--region", "%dx%d+%d+%d" % (
            right - left, bottom - top, left, top)), (0, ""))
        wait_for(lambda: REGION in recorder.regions(), "the region")
        self.assertEqual(recorder.control("--start-pause")[0], 0)
        recorder.wait_balloon(Lumora.RECORDING)
        # Neither a bar nor a notification server here: the window stays in sight and its
        # title tells the state.
        window = wait_for(lambda: next((v for v in views() if v["pid"] == recorder.process.pid
                                        and v["name"] == "Lumora录像工具 — 录制中"), None),
                          "the state in the window's title", explain=shown_views)
        shown = window["rect"]
        self.assertTrue(shown["x"] >= right or shown["x"] + shown["width"] <= left
                        or shown["y"] >= bottom or shown["y"] + shown["height"] <= top,
                        "the window covers the rectangle: %s" % shown)
        nudge_until(lambda: recorder.frames() >= 1, "a first frame")
        frames = recorder.frames()
        set_background(SECOND[0])
        nudge_until(lambda: recorder.frames() > frames, "a frame of the new background")
        recorded = recorder.ticks()[-1][0]
        nudge_until(lambda: any(t >= recorded + 1000000 for t, _ in recorder.ticks()),
                    "a second more")
        self.assertEqual(recorder.control("--stop")[0], 0)
        recorder.answer_save_dialog(output)

    def assert_colour(self, picture, colour, what, tolerance=0):
        """Every pixel of `picture` is `colour`, each channel within `tolerance`."""
        colours = [c for _, c in picture.convert("RGB").getcolors(maxcolors=4096)]
        self.assertEqual(len(colours), 1, what)
        self.assertLessEqual(max(abs(a - b) for a, b in zip(colours[0], colour)), tolerance,
                             "%s: %s" % (what, colours[0]))

    def test_gif_of_a_background_change(self):
        self.assertIn("platform\twayland", self.recorder.lines())
        self.assertIn(WaylandRecorder.BINDING_HINT, self.recorder.balloons())
        output = os.path.join(self.folder, "change.gif")
        self.record(output)
        with Image.open(output) as gif:
            self.assertEqual(gif.size, (200, 150))
            frames = [(f.copy(), f.info["duration"]) for f in ImageSequence.Iterator(gif)]
        self.assertGreaterEqual(len(frames), 2)
        # The GIF's palette is reduced: a colour may move by a few steps.
        self.assert_colour(frames[0][0], FIRST[1], "the first frame", GIF_TOLERANCE)
        self.assert_colour(frames[-1][0], SECOND[1], "the last frame", GIF_TOLERANCE)
        # Pillow gives the delays in milliseconds; they add up to the recorder's own time.
        delays_cs = [duration // 10 for _, duration in frames]
        self.assertAlmostEqual(sum(delays_cs), self.recorder.recorded_us() / 10000,
                               delta=TICK_CS)

    def test_a_refused_chooser_is_asked_again(self):
        """The user refuses the desktop's chooser: the recorder says so, and the next command
        that needs the screen asks again, in the same run."""
        refusal = os.path.join(os.environ["LUMORA_TEST_TMP"], "refuse-chooser")
        open(refusal, "w", encoding="utf-8").close()
        left, top, right, bottom = REGION
        status, message = self.recorder.control("--region", "%dx%d+%d+%d" % (
            right - left, bottom - top, left, top))
        self.assertEqual(status, 2, message)
        self.assertIn("无法开始屏幕录制：", message)
        self.assertFalse(os.path.exists(refusal), "the chooser was not asked")
        output = os.path.join(self.folder, "again.gif")
        self.record(output)
        with Image.open(output) as gif:
            self.assertEqual(gif.size, (200, 150))
            self.assertGreaterEqual(gif.n_frames, 2)

    def test_avi_of_a_background_change(self):
        self.recorder.choose_avi()
        output = os.path.join(self.folder, "change.avi")
        self.record(output)
        probe = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=width,height,nb_read_frames,avg_frame_rate", "-of", "json", output],
            capture_output=True, text=True, check=True).stdout)["streams"][0]
        self.assertEqual((probe["width"], probe["height"]), (200, 150))
        count = int(probe["nb_read_frames"])
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", output, "-f", "rawvideo",
                              "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
        self.assertEqual(len(raw), count * 200 * 150 * 3)
        frame_bytes = 200 * 150 * 3
        first = Image.frombytes("RGB", (200, 150), raw[:frame_bytes])
        last = Image.frombytes("RGB", (200, 150), raw[-frame_bytes:])
        self.assert_colour(first, FIRST[1], "the first frame")
        self.assert_colour(last, SECOND[1], "the last frame")
        # The AVI plays as long as it was recorded.
        numerator, denominator = map(int, probe["avg_frame_rate"].split("/"))
        self.assertAlmostEqual(count * denominator / numerator,
                               self.recorder.recorded_us() / 1e6, delta=0.1)

    def test_compositor_key_binding_starts_a_recording(self):
        recorder = self.recorder
        self.assertEqual(recorder.control("--region", "200x150+100+100"), (0, ""))
        swaymsg("--", "bindsym", "F5", "exec", recorder.executable, "--start-pause")
        self.addCleanup(swaymsg, "unbindsym", "F5")
        wtype("-k", "F5")
        recorder.wait_balloon(Lumora.RECORDING)
        self.assertIn("bus\tStartPause", recorder.lines())
        nudge_until(lambda: recorder.frames() >= 1, "a first frame")


class DragOnTheOverlay(unittest.TestCase):
    """The overlay shows the shared screen and maps a drag to its pixels exactly, at the
    desktop's scale 1 and 2 (sway's pointer moves in logical pixels, the stream's are the
    output's own)."""

    def test_drag_gives_the_exact_rectangle(self):
        for scale in (1, 2):
            with self.subTest(scale=scale):
                swaymsg("output", "HEADLESS-1", "scale", str(scale))
                self.addCleanup(swaymsg, "output", "HEADLESS-1", "scale", "1")
                recorder = WaylandRecorder(tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"]))
                try:
                    self.drag(recorder, scale)
                finally:
                    recorder.close()

    def drag(self, recorder, scale):
        # A first start without a rectangle fails, asks for one, then opens the overlay.
        self.assertEqual(recorder.control("--start-pause")[0], 1)
        wait_for(lambda: focused_view("信息："), "the request for a rectangle")
        wtype("-k", "Return")
        overlay = wait_for(
            lambda: next((v for v in views()
                          if v.get("name") == "RegionSelector" and v["fullscreen_mode"]), None),
            "the full-screen overlay", explain=shown_views)
        self.assertEqual((overlay["rect"]["width"], overlay["rect"]["height"]),
                         (1920 // scale, 1080 // scale))
        pointer_at(130, 70)
        cursor("press", "button1")
        drag_pointer_to(290, 215, (1920 // scale, 1080 // scale))
        cursor("release", "button1")
        click(290, 215, "button3")
        wait_for(recorder.regions, "the selection to end")
        self.assertEqual(recorder.regions(), [(130 * scale, 70 * scale, 290 * scale, 215 * scale)])


NOTIFICATIONS = "org.freedesktop.Notifications"


def start_daemons(test, folder, commands):
    """Starts each desktop daemon of `commands` (its bus name: its command) for the time of
    `test`, its output in folder/desktop.log, and waits until each has taken its name."""
    log = open(os.path.join(folder, "desktop.log"), "ab")
    test.addCleanup(log.close)
    for command in commands.values():
        daemon = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
        test.addCleanup(daemon.wait)
        test.addCleanup(daemon.terminate)
    wait_for(lambda: all(map(bus_name_taken, commands)), " and ".join(commands))


def bus_name_taken(name):
    """Whether a program owns `name` on the session bus."""
    reply = subprocess.run(["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                            "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner",
                            name], capture_output=True, text=True)
    return "true" in reply.stdout


def notifications():
    """The notifications mako shows, newest first: (id, body, actions)."""
    listed = subprocess.run(["makoctl", "list"], capture_output=True, text=True)
    if listed.returncode != 0:
        return []  # mako may take its bus name before it answers on it
    listed = json.loads(listed.stdout)
    return [(n["id"]["data"], n["body"]["data"], n["actions"]["data"]) for n in listed["data"][0]]


def screen_pixel(x, y):
    """The colour the desktop shows at (x, y), menus and the bar included."""
    shot = subprocess.run(["grim", "-g", "%d,%d 1x1" % (x, y), "-t", "ppm", "-"],
                          capture_output=True, check=True).stdout
    return tuple(shot[-3:])


class TrayAndNotifications(unittest.TestCase):
    """A desktop with a StatusNotifierItem host (waybar) and a notification server (mako), as a
    sway, KDE Plasma or GNOME desktop with the AppIndicator extension has: a click on the icon
    shows the window, the host shows the menu and its "退出" ends the recorder, and every balloon
    reaches the user as a notification; the saved file's opens the folder."""

    # The bar is 30 pixels high, its tray at the left; the recorder's is its only icon.
    BAR = '{"layer": "top", "height": 30, "modules-left": ["tray"], "tray": {"icon-size": 20}}'
    STYLE = "* { font-family: sans-serif; font-size: 12px; padding: 0; margin: 0; border: none; }"
    ICON = (10, 15)
    # The host opens the menu at the pointer: "显示", then "退出", 16 pixels apart.
    EXIT_ITEM = (40, 38)

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        for name, text in (("bar.json", self.BAR), ("bar.css", self.STYLE)):
            with open(os.path.join(self.folder, name), "w", encoding="utf-8") as out:
                out.write(text)
        start_daemons(self, self.folder, {
            "org.kde.StatusNotifierWatcher": ["waybar", "-c", os.path.join(self.folder, "bar.json"),
                                              "-s", os.path.join(self.folder, "bar.css")],
            NOTIFICATIONS: ["mako"]})
        # A stand-in file manager: the recorder opens a folder through xdg-open.
        tools = os.path.join(self.folder, "bin")
        os.makedirs(tools)
        self.opened = os.path.join(self.folder, "opened.txt")
        with open(os.path.join(tools, "xdg-open"), "w", encoding="utf-8") as opener:
            opener.write('#!/bin/sh\necho "$@" >> %s\n' % self.opened)
        os.chmod(os.path.join(tools, "xdg-open"), 0o755)
        pointer_at(1900, 1060)
        set_background(FIRST[0])
        self.recorder = WaylandRecorder(os.path.join(self.folder, "run"),
                                        env={"PATH": tools + ":" + os.environ["PATH"]})
        self.addCleanup(self.recorder.close)

    def bodies(self):
        return [body for _, body, _ in notifications()]

    def main_window(self):
        return next((v for v in views()
                     if v["pid"] == self.recorder.process.pid and v["name"] == "lumora"), None)

    def test_the_icon_answers_every_balloon_is_a_notification_and_the_menu_quits(self):
        recorder = self.recorder
        wait_for(lambda: Lumora.WELCOME in self.bodies(), "the welcome notification")
        self.assertIsNone(self.main_window(), "the recorder starts in the tray")

        # One click: the host activates the icon once, and the window shows.
        def clicked():
            click(*self.ICON)
            return self.main_window()

        wait_for(clicked, "the window shown by a click on the icon", explain=shown_views)
        self.assertIn("tray activated\tclick", recorder.lines())
        self.assertNotIn("tray activated\tdouble-click", recorder.lines())

        output = os.path.join(recorder.folder, "clip.gif")
        self.assertEqual(recorder.control("--region", "200x150+100+100"), (0, ""))
        self.assertEqual(recorder.control("--start-pause")[0], 0)
        wait_for(lambda: Lumora.RECORDING in self.bodies(), "the recording's notification")
        nudge_until(lambda: recorder.frames() >= 1, "a first frame")
        self.assertEqual(recorder.control("--stop")[0], 0)
        recorder.answer_save_dialog(output)
        saved = wait_for(lambda: [n for n in notifications() if n[1].startswith("已保存：clip.gif")],
                         "the saved file's notification")[0]
        self.assertIn("default", saved[2])
        # Every balloon so far reached the user with its own text.
        for balloon in recorder.balloons():
            self.assertIn(balloon.replace("\\r\\n", "\n"), self.bodies())

        subprocess.run(["makoctl", "invoke", "-n", str(saved[0]), "default"], check=True)

        def opened():
            with open(self.opened, encoding="utf-8") as lines:
                return lines.read()

        # The stand-in makes its file before it writes the line.
        wait_for(lambda: os.path.exists(self.opened) and opened(), "the folder to be opened")
        self.assertEqual(opened(), "file://%s\n" % recorder.folder)

        # A host that asks the item to show its menu itself gets its answer at once.
        item = subprocess.run(
            ["gdbus", "call", "--session", "-d", "org.kde.StatusNotifierWatcher", "-o",
             "/StatusNotifierWatcher", "-m", "org.freedesktop.DBus.Properties.Get",
             "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"],
            capture_output=True, text=True, check=True).stdout.split("'")[1]
        service, path = item.split("/", 1)
        answer = subprocess.run(["gdbus", "call", "--session", "--timeout", "10", "-d", service,
                                 "-o", "/" + path, "-m", "org.kde.StatusNotifierItem.ContextMenu",
                                 "0", "0"], capture_output=True, text=True)
        self.assertEqual((answer.returncode, answer.stdout.strip()), (0, "()"), answer.stderr)

        # A right click: the host asks for the menu and shows it; "退出" ends the recorder.
        background = screen_pixel(*self.EXIT_ITEM)
        click(*self.ICON, "button3")
        wait_for(lambda: screen_pixel(*self.EXIT_ITEM) != background, "the menu on screen")
        self.assertIn("tray menu\tasked", recorder.lines())
        click(*self.EXIT_ITEM)
        wait_for(lambda: recorder.process.poll() is not None, "the recorder to end")
        self.assertEqual(recorder.process.returncode, 0)


class NotificationsWithoutATray(unittest.TestCase):
    """A notification server but no tray (sway without a bar): the window shows at start, and
    every balloon still reaches the user as a notification."""

    def test_balloons_are_notifications_and_the_window_shows(self):
        folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        start_daemons(self, folder, {NOTIFICATIONS: ["mako"]})
        recorder = WaylandRecorder(folder)
        self.addCleanup(recorder.close)
        wait_for(lambda: any(v["pid"] == recorder.process.pid for v in views()),
                 "the window shown at start", explain=shown_views)
        self.assertEqual(recorder.control("--region", "200x150+100+100"), (0, ""))
        self.assertEqual(recorder.control("--region-mode"), (0, ""))

        dynamic = Lumora.DYNAMIC.replace("\\r\\n", "\n")

        def every_balloon_shown():
            shown = [body for _, body, _ in notifications()]
            balloons = [text.replace("\\r\\n", "\n") for text in recorder.balloons()]
            return (any(text.startswith(dynamic) for text in balloons)
                    and all(text in shown for text in balloons) and balloons)

        balloons = wait_for(every_balloon_shown, "the notifications",
                            explain=lambda: (notifications(), recorder.balloons()))
        self.assertEqual(balloons[0], Lumora.WELCOME, balloons)

        # A recording's start and its saved file reach the user the same way.
        self.assertEqual(recorder.control("--start-pause")[0], 0)
        wait_for(lambda: Lumora.RECORDING in [body for _, body, _ in notifications()],
                 "the recording's notification", explain=notifications)
        nudge_until(lambda: recorder.frames() >= 1, "a first frame")
        self.assertEqual(recorder.control("--stop")[0], 0)
        recorder.answer_save_dialog(os.path.join(recorder.folder, "told.gif"))
        wait_for(lambda: any(body.startswith("已保存：told.gif") for _, body, _ in notifications()),
                 "the saved file's notification", explain=notifications)


class RecordFromTheCommandLine(unittest.TestCase):
    """`lumora --record` on a Wayland desktop records through the screen-cast portal."""

    def test_a_gif_of_a_background_change_ended_by_sigint(self):
        folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        trace = os.path.join(folder, "trace.txt")
        output = os.path.join(folder, "recorded.gif")
        pointer_at(1900, 1060)
        set_background(FIRST[0])
        left, top, right, bottom = REGION
        log = open(os.path.join(folder, "record.log"), "wb")
        self.addCleanup(log.close)
        process = subprocess.Popen(
            [LUMORA, "--record", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
             "--duration", "120", "--output", output],
            env=dict(os.environ, QT_QPA_PLATFORM="wayland", LUMORA_TRACE=trace, HOME=folder,
                     LUMORA_WORK_FOLDER=os.path.join(folder, "work")),
            stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(process.wait)
        self.addCleanup(lambda: process.poll() is None and process.kill())

        def ticks():
            """(recorded time in microseconds, frames so far) of each tick so far."""
            if process.poll() is not None:
                raise AssertionError("lumora --record ended with %d" % process.returncode)
            return trace_ticks(trace)

        def frames():
            return ticks()[-1][1] if ticks() else 0

        nudge_until(lambda: frames() >= 1, "a first frame")
        before = frames()
        set_background(SECOND[0])
        nudge_until(lambda: frames() > before, "a frame of the new background")
        # The desktop may show its own grey between two backgrounds: a second more of
        # recorded time ends on the new one.
        recorded = ticks()[-1][0]
        nudge_until(lambda: ticks()[-1][0] >= recorded + 1000000, "a second more")
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=60), 0)
        with Image.open(output) as gif:
            self.assertEqual(gif.size, (right - left, bottom - top))
            colours = [frame.convert("RGB").getpixel((100, 75))
                       for frame in ImageSequence.Iterator(gif)]
        for colour, wanted in ((colours[0], FIRST[1]), (colours[-1], SECOND[1])):
            self.assertLessEqual(max(abs(a - b) for a, b in zip(colour, wanted)), GIF_TOLERANCE,
                                 (wanted, colours))


class WithoutAPortal(unittest.TestCase):
    """A desktop without a screen-cast portal: the user is told what to install, and the
    recorder goes on answering."""

    def test_start_says_what_is_missing(self):
        folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        recorder = WaylandRecorder(folder)
        self.addCleanup(recorder.close)
        # No rectangle yet: the command fails, and the recorder looks for the screen first.
        self.assertEqual(recorder.control("--start-pause")[0], 1)
        box = wait_for(lambda: [line.split("\t") for line in recorder.lines()
                                if line.startswith("messagebox\t")], "the message box")[0]
        self.assertTrue(box[2].startswith("无法开始屏幕录制："), box)
        self.assertIn("xdg-desktop-portal", box[2])
        self.assertEqual(not_worded_for_the_user([box[2]]), [])
        wait_for(lambda: focused_view("错误："), "the message box on screen")
        wtype("-k", "Return")
        wait_for(lambda: not focused_view("错误："), "the message box to close")
        # A region given from outside meets the same answer; nothing was recorded.
        status, message = recorder.control("--region", "200x150+100+100")
        self.assertEqual(status, 2)
        self.assertIn("无法开始屏幕录制：", message)
        self.assertEqual(recorder.control("--show"), (0, ""))
        self.assertEqual(recorder.ticks(), [])
        self.assertIsNone(recorder.process.poll())


if __name__ == "__main__":
    LUMORA, POINTER = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
