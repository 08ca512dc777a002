# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the real `lumora` executable on a private X display (tests/support/with_display) the
way a user does: real X input events through xdotool (XTEST), windows found by name, size or
owner, and the program's LUMORA_TRACE event log for what the screen does not show (balloon
texts). Shared by the end-to-end tests, the demonstration and the screenshot script.

    from lumora_driver import Lumora, wait_for
    recorder = Lumora(executable, folder)         # a private copy with a work folder beside it
    recorder.select_region((100, 80, 260, 200))   # left, top, right, bottom (right/bottom open)
    recorder.key("F5"); recorder.wait_balloon(Lumora.RECORDING)
"""
import ctypes
import ctypes.util
import glob
import math
import os
import shutil
import struct
import subprocess
import time

TIMEOUT_S = 30


def wait_for(condition, what, timeout_s=TIMEOUT_S, explain=None):
    """Polls `condition` until it gives a true value, which is returned; fails after timeout_s,
    with what `explain()` says about the last state when it is given."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what +
                                 (": %s" % (explain(),) if explain else ""))
        time.sleep(0.03)


def not_worded_for_the_user(texts):
    """The texts that do not lead with the recorder's Chinese words: a path, a codec's or the
    system's English may follow the lead only after "：". The program's name is no English."""
    def chinese_lead(text):
        lead = text.split("：", 1)[0].replace("Lumora", "")
        return ("\u4e00" <= lead[:1] <= "\u9fff"
                and not any(c.isascii() and (c.isalpha() or c == "/") for c in lead))
    return [text for text in texts if not chinese_lead(text)]


def trace_lines(path):
    """The lines of a program's trace file so far; none before it wrote one."""
    try:
        with open(path, encoding="utf-8") as trace:
            return trace.read().splitlines()
    except FileNotFoundError:
        return []


def trace_ticks(path):
    """(recorded time in microseconds, frames so far) of each capture tick a trace tells."""
    return [tuple(map(int, line.split("\t")[1:3])) for line in trace_lines(path)
            if line.startswith("tick\t")]


def scaled(point, scale):
    """A logical point or size in device pixels, rounded as Qt rounds it (half up)."""
    return tuple(int(math.floor(v * scale + 0.5)) for v in point)


def xdotool(*args):
    """Runs xdotool (real XTEST input where it sends input); its output split into words."""
    result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)
    return result.stdout.split()


def probe_video(path):
    """ffprobe's view of a video file: codec_name, pix_fmt, width, height, nb_read_frames (frames
    counted by decoding) and the file's duration, as texts; empty when ffprobe fails."""
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,pix_fmt,width,height,nb_read_frames:format=duration", "-of",
         "default=noprint_wrappers=1", path], capture_output=True, text=True)
    return dict(line.split("=", 1) for line in probe.stdout.split()) if probe.returncode == 0 else {}


def visible_windows(name):
    """Ids of the mapped windows whose name is exactly `name`."""
    return xdotool("search", "--onlyvisible", "--name", "^" + name + "$")


def save_dialogs():
    """Ids of the mapped save dialogs: "保存录象图片", or with a recording's length after it."""
    return xdotool("search", "--onlyvisible", "--name", "^保存录象图片(（[0-9.]+ 秒）)?$")


def window_info(window):
    """xwininfo's fields of a window ("Width", "Map State", "Absolute upper-left X", ...)."""
    text = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    info = {}
    for line in text.splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    return info


def is_tooltip(window):
    """Whether a window says it is a tooltip, as the tray's balloons do (its menu does not)."""
    types = subprocess.run(["xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE"],
                           capture_output=True, text=True).stdout
    return "_NET_WM_WINDOW_TYPE_TOOLTIP" in types


def window_origin(window):
    """Screen position of a window's client area."""
    info = window_info(window)
    return int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])


def window_geometry(window):
    """(x, y, width, height) of a window's client area on the screen."""
    info = window_info(window)
    return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
            int(info["Width"]), int(info["Height"]))


def screen_size():
    """(width, height) of the display."""
    width, height = xdotool("getdisplaygeometry")
    return int(width), int(height)


class WriteCounter:
    """Counts the times a file in a folder is closed after writing (inotify IN_CLOSE_WRITE).
    Every capture tick of a compressed GIF recording rewrites Temp.jpg or Temp.png once, so
    this counts ticks without asking the program. The kernel queues an event when the file is
    closed, so a count taken after the program showed a later effect includes every write
    made before it."""

    IN_CLOSE_WRITE = 0x8
    IN_NONBLOCK = 0x800

    def __init__(self, folder, file_name):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self._fd = libc.inotify_init1(self.IN_NONBLOCK)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self._fd, os.fsencode(folder), self.IN_CLOSE_WRITE) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch " + folder)
        self._name = os.fsencode(file_name)
        self._count = 0

    def count(self):
        """Writes seen so far (reads every queued event first)."""
        while True:
            try:
                data = os.read(self._fd, 65536)
            except BlockingIOError:
                return self._count
            offset = 0
            while offset < len(data):
                length = struct.unpack_from("iIII", data, offset)[3]
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
                offset += 16 + length
                self._count += name == self._name

    def wait_beyond(self, count, what, timeout_s=TIMEOUT_S):
        """Waits until more than `count` writes were seen; returns the new count."""
        return wait_for(lambda: self.count() > count and self.count(), what, timeout_s)

    def close(self):
        os.close(self._fd)


class Lumora:
    """One run of the recorder from a private copy of its executable, with its trace file."""

    # Balloon texts as the trace writes them (CR LF as the four characters \r\n).
    WELCOME = "欢迎使用 Lumora录像工具"
    RECORDING = "当前状态：录制中 F5"
    PAUSED = "当前状态：暂停 F5"
    ANNOTATING = "当前状态：添加注释\\r\\n当前状态：暂停"
    DYNAMIC = "当前状态：动态窗口录制（F8）\\r\\n若固定窗口录制请按（F8）"
    FIXED = "当前状态：固定窗口录制（F8）\\r\\n若动态窗口录制请按（F8）"

    # Centres of the main window's controls in its client area (group origin + control centre).
    SELECT_REGION_BUTTON = (122 + 31, 15)
    SIMPLE_MODE_CHECK = (7 + 9 + 8, 38 + 16 + 8)
    COMPRESS_FRAME_CHECK = (7 + 9 + 8, 38 + 36 + 8)
    COMPRESSION_FORMAT_COMBO = (7 + 105 + 40, 38 + 32 + 10)
    INTERVAL_SLIDER = (7 + 70 + 65, 38 + 101 + 12)
    GIF_RADIO = (8 + 8 + 8, 171 + 15 + 8)
    AVI_RADIO = (8 + 8 + 8, 171 + 35 + 8)
    OPTIMIZE_GIF_CHECK = (8 + 16 + 8, 290 + 16 + 8)
    MP4_RADIO = (8 + 8 + 8, 334 + 16 + 8)
    WEBM_RADIO = (8 + 72 + 8, 334 + 16 + 8)
    VIDEO_QUALITY_COMBO = (8 + 184 + 30, 334 + 14 + 10)
    RECORD_SOUND_CHECK = (8 + 8 + 8, 334 + 38 + 8)
    MAIN_CLIENT_SIZE = (287, 442)

    # Centres of the annotation editor's controls in its client area.
    EDITOR_BOX_TOOL = (52, 21)
    EDITOR_TEXT_TOOL = (52, 45)
    EDITOR_TEXT_EDIT = (56, 66)
    EDITOR_COLOUR_PICKER = (48, 116)
    EDITOR_CLEAR = (48, 156)
    EDITOR_DONE = (52, 188)
    EDITOR_SECONDS = (32, 216)
    # Top-left of the canvas in the client area before any pan: group at (96, 0), canvas at
    # (0, 8) in it.
    EDITOR_CANVAS = (96, 8)

    def __init__(self, executable, folder, env=None, copy=True, launcher=(), xdg_folders=False,
                 scale=1, args=()):
        """Starts the recorder (a copy in `folder` unless copy is false, through the `launcher`
        command words if any, with the command-line words `args`) and waits until it is ready;
        its output goes to folder/lumora.log, its trace to folder/trace.txt. Its work folder
        (LUMORA_WORK_FOLDER) is "work" beside the executable, so that a start of the same copy
        finds the recordings of the last, unless `env` names one or `xdg_folders` leaves the
        recorder its own choice in the user's state folder. `scale` is the desktop scale the
        recorder is expected to take from its environment: the control positions above are
        multiplied by it."""
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.scale = scale
        if copy:
            shutil.copy2(executable, folder)
            executable = os.path.join(folder, os.path.basename(executable))
        self.trace = os.path.join(folder, "trace.txt")
        self.log = open(os.path.join(folder, "lumora.log"), "wb")
        # The work files (Temp.jpg, Temp.png) are written only on this debug switch; the tests
        # read what each tick encoded from them.
        environment = dict(os.environ, LUMORA_TRACE=self.trace, LUMORA_WORK_FILES="1")
        if not xdg_folders:
            environment["LUMORA_WORK_FOLDER"] = os.path.join(os.path.dirname(executable), "work")
        environment.update(env or {})
        self.process = subprocess.Popen([*launcher, executable, *args], env=environment,
                                        stdout=self.log,
                                        stderr=subprocess.STDOUT)
        wait_for(lambda: "ready" in self.lines() or self.process.poll() is not None,
                 "the recorder to be ready")
        if self.process.poll() is not None:
            raise AssertionError("lumora ended at start with %d" % self.process.returncode)

    def close(self):
        """Ends the process if it still runs."""
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.log.close()

    # --- what the program tells -------------------------------------------------------------
    def lines(self):
        return trace_lines(self.trace)

    def balloons(self):
        return [line.split("\t")[2] for line in self.lines() if line.startswith("balloon\t")]

    def wait_balloon(self, text, count=1, timeout_s=TIMEOUT_S):
        """Waits until the balloon `text` was shown at least `count` times in this run."""
        wait_for(lambda: self.balloons().count(text) >= count, "the balloon " + text, timeout_s)

    def ticks(self):
        """(recorded time in microseconds, frames so far) of every capture tick, in order."""
        return trace_ticks(self.trace)

    def frames(self):
        """The frames recorded so far, as the last tick said."""
        ticks = self.ticks()
        return ticks[-1][1] if ticks else 0

    def regions(self):
        """(left, top, right, bottom) of every rectangle the recorder took, in order."""
        return [tuple(map(int, line.split("\t")[1:5])) for line in self.lines()
                if line.startswith("region\t")]

    def stored_frames(self):
        """The GIF frames the encoding worker has stored so far, as its trace last said."""
        counts = [int(line.split("\t")[2]) for line in self.lines()
                  if line.startswith("gif\tstored\t")]
        return counts[-1] if counts else 0

    def frame_times_us(self):
        """The recorded time of each tick that added a frame."""
        times, frames = [], 0
        for recorded_us, count in self.ticks():
            times += [recorded_us] * (count - frames)
            frames = count
        return times

    def gif_frames_stored(self):
        """The GIF frames the encoding worker has stored (journalled) so far; the tick lines
        count the queued ones too."""
        stored = [int(line.split("\t")[2]) for line in self.lines()
                  if line.startswith("gif\tstored\t")]
        return stored[-1] if stored else 0

    def recorded_us(self):
        """The recorded time when the capture timer last started or stopped (paused time left
        out): after Stop, the length of the recording."""
        clock = [line for line in self.lines() if line.startswith("clock\t")]
        return int(clock[-1].split("\t")[2]) if clock else 0

    def wait_recorded(self, recorded_us, what):
        """Waits for a tick at or beyond `recorded_us` of recorded time."""
        wait_for(lambda: any(t >= recorded_us for t, _ in self.ticks()), what)

    def work_folders(self):
        """(this display's folder of recordings and work files, the settings folder), as the
        recorder chose them at its start."""
        for line in self.lines():
            if line.startswith("work folder\t"):
                return tuple(line.split("\t")[1:3])
        raise AssertionError("the recorder told no work folder")

    def work_folder(self):
        return self.work_folders()[0]

    def settings_file(self):
        return os.path.join(self.work_folders()[1], "ScreenRecord.ini")

    def avi_frame_files(self):
        """Paths of the AVI frame files waiting in the recording folders, in frame order."""
        frames = []
        for folder in glob.glob(os.path.join(self.work_folder(), "recording-*")):
            frames += [os.path.join(folder, name) for name in os.listdir(folder)
                       if name.startswith("Temp") and name[4:-4].isdigit()
                       and name.endswith(".bmp")]
        return sorted(frames, key=lambda path: int(os.path.basename(path)[4:-4]))

    def work_file(self, name):
        return os.path.join(self.work_folder(), name)

    # --- windows ----------------------------------------------------------------------------
    def windows(self):
        return xdotool("search", "--pid", self.process.pid)

    def device(self, point):
        """A logical point or size of the recorder's windows in device pixels."""
        return scaled(point, self.scale)

    def main_window(self):
        size = tuple(map(str, self.device(self.MAIN_CLIENT_SIZE)))

        def find():
            for window in self.windows():
                info = window_info(window)
                if (info.get("Width"), info.get("Height")) == size:
                    return window
            return None
        return wait_for(find, "the main window")

    def main_window_viewable(self):
        return window_info(self.main_window()).get("Map State") == "IsViewable"

    def tray_icon(self):
        """The recorder's window embedded in the tray host, or None."""
        # The tray host has several top-level windows; the icon sits in its panel.
        tree = "".join(subprocess.run(["xwininfo", "-tree", "-id", host], capture_output=True,
                                      text=True).stdout
                       for host in xdotool("search", "--class", "trayer"))
        for window in self.windows():
            if hex(int(window)) in tree:
                return window
        return None

    def open_main_window(self):
        """Double-click on the tray icon: the main window shows."""
        if self.main_window_viewable():
            return
        icon = wait_for(self.tray_icon, "the tray icon")
        xdotool("mousemove", *self._free_point_of(icon), "click", "--repeat", 2, "--delay", 80, 1)
        wait_for(self.main_window_viewable, "the main window to show")

    def click_in_main_window(self, point, button=1):
        """Clicks at a logical point of the main window's client area."""
        xdotool("mousemove", "--window", self.main_window(), *self.device(point), "click",
                button)

    def choose_combo_entry(self, combo_point, downs):
        """Opens a drop-down list of the main window and picks the entry `downs` below."""
        self.click_in_main_window(combo_point)
        xdotool("key", *(["Down"] * downs), "Return")

    def key(self, *keys):
        """Presses keys as the user does (global hotkeys reach the recorder from anywhere)."""
        xdotool("key", *keys)

    # --- the commands as the user works them ------------------------------------------------
    def select_region(self, rect, before_release=None):
        """"选择区域" in the main window, a left drag from (left, top) to (right, bottom) on the
        overlay, confirmed with the right button. before_release runs while the left button is
        still down (the screenshot script takes the overlay there)."""
        self.open_main_window()
        self.click_in_main_window(self.SELECT_REGION_BUTTON)
        wait_for(lambda: visible_windows("RegionSelector"), "the selection overlay")
        left, top, right, bottom = rect
        xdotool("mousemove", left, top, "mousedown", 1, "mousemove", (left + right) // 2,
                (top + bottom) // 2, "mousemove", right, bottom)
        if before_release:
            before_release()
        xdotool("mouseup", 1)
        xdotool("click", 3)
        wait_for(lambda: not visible_windows("RegionSelector"), "the overlay to close")
        wait_for(self.main_window_viewable, "the main window after the selection")

    def editor(self):
        return wait_for(lambda: visible_windows("增加注释"), "the annotation editor")[0]

    # Device pixels the editor's canvas scrolls for one notch of the wheel.
    EDITOR_WHEEL_STEP = 48

    def annotate(self, box, text=None, text_at=None, seconds=None, before_done=None,
                 pan=(0, 0)):
        """F7, a box from box[0] to box[1] and `text` at text_at (frame pixels) unless text is
        None, the display time in seconds unless None (the editor's 5 s stay), "写好了"; waits
        until the recording runs again. With a `pan`, the frame pixel the canvas shows at its
        top-left corner once scrolled to the frame's bottom-right corner, the canvas is
        scrolled there with the wheel after the box tool is picked."""
        resumed = self.balloons().count(self.RECORDING) + 1
        self.key("F7")
        self.wait_balloon(self.ANNOTATING)
        editor = self.editor()
        ox, oy = window_origin(editor)

        def at(point):
            x, y = self.device(point)
            return ox + x, oy + y

        def on_canvas(point):
            # The canvas shows one frame pixel per device pixel.
            x, y = at(self.EDITOR_CANVAS)
            return x + point[0] - pan[0], y + point[1] - pan[1]

        xdotool("mousemove", *at(self.EDITOR_BOX_TOOL), "click", 1)
        if pan != (0, 0):
            # Down with the wheel, right with the sideways wheel (buttons 5 and 7); further
            # than the frame reaches, where the canvas stops.
            notches = [-(-p // self.EDITOR_WHEEL_STEP) for p in pan]
            inside = (pan[0] + 100, pan[1] + 100)  # well inside the canvas, before it scrolls
            xdotool("mousemove", *on_canvas(inside), "click", "--repeat", notches[1], 5,
                    "click", "--repeat", notches[0], 7)
        xdotool("mousemove", *on_canvas(box[0]), "mousedown", 1, "mousemove",
                *on_canvas(box[1]), "mouseup", 1)
        if text is not None:
            xdotool("mousemove", *at(self.EDITOR_TEXT_TOOL), "click", 1)
            xdotool("mousemove", *at(self.EDITOR_TEXT_EDIT), "click", 1)
            xdotool("type", "--delay", 20, text)
            # The text follows the pointer over the canvas until a press fixes it.
            xdotool("mousemove", *on_canvas((text_at[0] - 1, text_at[1] - 1)), "mousemove",
                    *on_canvas(text_at), "click", 1)
        if seconds is not None:
            xdotool("mousemove", *at(self.EDITOR_SECONDS), "click", 1)
            xdotool("key", "ctrl+a")
            xdotool("type", "--delay", 20, str(seconds))
        if before_done:
            before_done(editor)
        xdotool("mousemove", *at(self.EDITOR_DONE), "click", 1)
        self.wait_balloon(self.RECORDING, resumed)
        wait_for(lambda: not visible_windows("增加注释"), "the editor to close")

    def answer_save_dialog(self, path, replacing=False, wait=True):
        """Types `path` into the save dialog "保存录象图片" and confirms it; `replacing` an
        existing file, confirms that too. Waits for the dialog to close, unless `wait` is
        false."""
        dialog = wait_for(save_dialogs, "the save dialog")[0]
        xdotool("windowfocus", "--sync", dialog)
        xdotool("key", "ctrl+a")
        xdotool("type", "--delay", 5, path)
        xdotool("key", "Return")
        if replacing:
            # The question whether to replace the file comes in a box of the dialog's title.
            question = wait_for(lambda: [w for w in save_dialogs() if w != dialog],
                                "the question whether to replace the file")[0]
            xdotool("windowfocus", "--sync", question)
            xdotool("key", "alt+y")
        if wait:
            wait_for(lambda: dialog not in save_dialogs(), "the save dialog to close")

    def cancel_save_dialog(self):
        """Leaves the save dialog with Escape."""
        dialog = wait_for(save_dialogs, "the save dialog")[0]
        xdotool("windowfocus", "--sync", dialog)
        xdotool("key", "Escape")
        wait_for(lambda: dialog not in save_dialogs(), "the save dialog to close")

    def save_dialogs_opened(self):
        """(title, proposed file name) of every save dialog opened in this run, in order."""
        return [tuple(line.split("\t")[1:3]) for line in self.lines()
                if line.startswith("save dialog\t")]

    def exit_from_tray_menu(self):
        """Tray menu "退出"; returns the exit code."""
        icon = wait_for(self.tray_icon, "the tray icon")
        # The icon and a balloon are override-redirect windows too: the menu is one that was
        # not shown before the click and is no balloon (one saying "saved" may come up late).
        shown_before = set(self._popups()) | {icon}
        xdotool("mousemove", *self._free_point_of(icon), "click", 3)
        menu = wait_for(lambda: next((popup for popup in set(self._popups()) - shown_before
                                      if not is_tooltip(popup)), None), "the tray menu")
        # A click on the lower of its two items: a key sent before the menu has taken the
        # keyboard would go elsewhere, a click goes to the window under the pointer.
        info = window_info(menu)
        left, top = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])
        xdotool("mousemove", left + int(info["Width"]) // 2, top + int(info["Height"]) * 3 // 4,
                "click", 1)
        try:
            return self.process.wait(timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            raise AssertionError("lumora did not exit after 退出; its trace ends with %r"
                                 % (self.lines()[-8:],)) from None

    def _free_point_of(self, icon):
        """A screen point of the tray icon that no balloon covers: a balloon's arrow points at
        the icon's middle and its box may lie over part of the icon, and a press there would only
        close the balloon. The tray stands at the screen's bottom, so balloons come up above the
        middle: the lower part comes first, where even a balloon that shows up just as the press
        goes out (the one saying "saved", say) cannot take it."""
        x, y = window_origin(icon)
        candidates = [(x + dx, y + dy)
                      for dx, dy in ((11, 18), (3, 18), (18, 18), (8, 8), (3, 3), (18, 3))]

        def uncovered():
            covers = []
            for popup in self._popups():
                info = window_info(popup)
                if popup == icon or "Width" not in info:
                    continue  # the icon itself, or a popup gone since it was listed
                left, top = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])
                covers.append((left, top, left + int(info["Width"]), top + int(info["Height"])))
            return next((point for point in candidates
                         if not any(left <= point[0] < right and top <= point[1] < bottom
                                    for left, top, right, bottom in covers)), None)
        return wait_for(uncovered, "a point of the tray icon that no balloon covers")

    def _popups(self):
        """The recorder's viewable override-redirect windows: menus, balloons, the tray icon."""
        popups = []
        for window in self.windows():
            info = window_info(window)
            if (info.get("Map State") == "IsViewable"
                    and info.get("Override Redirect State") == "yes"):
                popups.append(window)
        return popups


class PatternWindow:
    """lumora-test-pattern: four flat quadrants and a white bar moving 8 px per period."""

    RED, GREEN, BLUE, YELLOW = (224, 32, 32), (32, 160, 64), (48, 64, 208), (240, 208, 0)
    BAR = (240, 240, 240)

    def __init__(self, executable, geometry, period_ms):
        self.geometry = geometry  # x, y, width, height
        self.process = subprocess.Popen([executable, *map(str, geometry), str(period_ms)])
        wait_for(lambda: visible_windows("lumora-test-pattern"), "the pattern window")

    def quadrant_colour(self, x, y):
        """The colour of the quadrant under screen point (x, y)."""
        px, py, width, height = self.geometry
        right, bottom = x - px >= width // 2, y - py >= height // 2
        return [[self.RED, self.GREEN], [self.BLUE, self.YELLOW]][bottom][right]

    def close(self):
        self.process.kill()
        self.process.wait()
