#!/usr/bin/python3
"""The recorder as a user meets it: the real `lumora` on a private X display with a tray host,
driven by real X input events (xdotool), its files checked by independent tools (Pillow,
giflib's giftext, ffprobe).

Run under tests/support/with_display:
    recorder_gui_test.py LUMORA_EXECUTABLE X_HELPER_EXECUTABLE [unittest arguments]
Every test copies the executable into a folder of its own, so each has its own work folder.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

LUMORA = ""
X_HELPER = ""
TIMEOUT_S = 20


def wait_for(condition, what, timeout_s=TIMEOUT_S):
    """Polls `condition` until it gives a true value, which is returned; fails after the timeout."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def xdotool(*args):
    result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)
    return result.stdout.split()


def visible_windows(name):
    return xdotool("search", "--onlyvisible", "--name", "^" + name + "$")


def window_info(window):
    text = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    info = {}
    for line in text.splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    return info


def gbk(text):
    return text.encode("gbk")


class Recorder:
    """One run of the recorder in a folder of its own, with its trace file."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        shutil.copy(LUMORA, self.folder)
        self.trace = os.path.join(self.folder, "trace.txt")
        self.log = open(os.path.join(self.folder, "lumora.log"), "wb")
        environment = dict(os.environ, LUMORA_TRACE=self.trace)
        self.process = subprocess.Popen([os.path.join(self.folder, "lumora")], env=environment,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: "ready" in self.lines(), "the recorder to be ready")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.log.close()

    def lines(self):
        try:
            with open(self.trace, encoding="utf-8") as trace:
                return trace.read().splitlines()
        except FileNotFoundError:
            return []

    def balloons(self):
        return [line.split("\t")[2] for line in self.lines() if line.startswith("balloon\t")]

    def wait_balloon(self, text, count=1):
        wait_for(lambda: self.balloons().count(text) >= count, "the balloon " + text)

    def work_file(self, name):
        return os.path.join(self.folder, "temp", name)

    def settings_bytes(self):
        with open(self.work_file("ScreenRecord.ini"), "rb") as settings:
            return settings.read()

    def windows(self):
        return xdotool("search", "--pid", self.process.pid)

    def main_window(self):
        def find():
            for window in self.windows():
                info = window_info(window)
                if info.get("Width") == "287" and info.get("Height") == "332":
                    return window
            return None
        return wait_for(find, "the main window")

    def main_window_viewable(self):
        return window_info(self.main_window()).get("Map State") == "IsViewable"

    def tray_icon(self):
        trayer = xdotool("search", "--class", "trayer")
        tree = subprocess.run(["xwininfo", "-tree", "-id", trayer[0]], capture_output=True,
                              text=True).stdout
        for window in self.windows():
            if hex(int(window)) in tree:
                return window
        return None

    def open_main_window(self):
        icon = wait_for(self.tray_icon, "the tray icon")
        xdotool("mousemove", "--window", icon, 8, 8, "click", "--repeat", 2, "--delay", 80, 1)
        wait_for(self.main_window_viewable, "the main window to show")

    def click_in_main_window(self, x, y, button=1):
        xdotool("mousemove", "--window", self.main_window(), x, y, "click", button)

    def select_region(self, left, top, right, bottom):
        overlay = wait_for(lambda: visible_windows("RegionSelector"), "the selection overlay")
        xdotool("mousemove", left, top, "mousedown", 1, "mousemove", (left + right) // 2,
                (top + bottom) // 2, "mousemove", right, bottom, "mouseup", 1)
        xdotool("click", 3)
        wait_for(lambda: not visible_windows("RegionSelector"), "the overlay to close")
        return overlay

    def answer_save_dialog(self, path):
        dialog = wait_for(lambda: visible_windows("保存录象图片"), "the save dialog")[0]
        xdotool("windowfocus", "--sync", dialog)
        xdotool("key", "ctrl+a")
        xdotool("type", "--delay", 5, path)
        xdotool("key", "Return")
        wait_for(lambda: not visible_windows("保存录象图片"), "the save dialog to close")

    def cancel_save_dialog(self):
        dialog = wait_for(lambda: visible_windows("保存录象图片"), "the save dialog")[0]
        xdotool("windowfocus", "--sync", dialog)
        xdotool("key", "Escape")
        wait_for(lambda: not visible_windows("保存录象图片"), "the save dialog to close")

    def exit_from_tray_menu(self):
        icon = wait_for(self.tray_icon, "the tray icon")
        xdotool("mousemove", "--window", icon, 8, 8, "click", 3)
        wait_for(lambda: len(self.lines()) > 0 and self.menu_open(), "the tray menu")
        xdotool("key", "Down", "Down", "Return")
        return self.process.wait(timeout=TIMEOUT_S)

    def menu_open(self):
        # The pop-up menu is the one viewable override-redirect window of the recorder that is
        # neither the tray icon nor a balloon: it holds "显示" and "退出" one above the other.
        for window in self.windows():
            info = window_info(window)
            if info.get("Map State") == "IsViewable" and info.get("Override Redirect State") == "yes":
                if int(info.get("Height", "0")) > int(info.get("Width", "0")) / 4:
                    return True
        return False


class RecorderTest(unittest.TestCase):
    def setUp(self):
        self.helpers = []
        self.recorder = None

    def tearDown(self):
        if self.recorder:
            self.recorder.close()
        for helper in self.helpers:
            helper.kill()
            helper.wait()

    def start(self):
        self.recorder = Recorder()
        return self.recorder

    def hold_key(self, key):
        helper = subprocess.Popen([X_HELPER, "grab", key], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.helpers.append(helper)
        self.assertEqual(helper.stdout.readline().strip(), "grabbed")

    def test_starts_hidden_in_the_tray_with_a_welcome_and_four_hotkeys(self):
        recorder = self.start()
        self.assertFalse(recorder.main_window_viewable())
        self.assertIsNotNone(wait_for(recorder.tray_icon, "the icon embedded in the tray"))
        self.assertIn("balloon\t提示\t欢迎使用 Lumora录像工具", recorder.lines())
        hotkeys = [line for line in recorder.lines() if line.startswith("hotkey\t")]
        self.assertEqual(hotkeys, ["hotkey\tF5\t33001", "hotkey\tF6\t33002",
                                   "hotkey\tF7\t33003", "hotkey\tF8\t33004"])

    def test_a_key_held_by_another_client_is_skipped_and_keeps_its_number(self):
        self.hold_key("F6")
        recorder = self.start()
        hotkeys = [line for line in recorder.lines() if line.startswith("hotkey\t")]
        self.assertEqual(hotkeys, ["hotkey\tF5\t33001", "hotkey\tF6\t0",
                                   "hotkey\tF7\t33003", "hotkey\tF8\t33004"])
        # F6 goes to the other client: no Stop, so no window and no save dialog. F8 after it
        # reaches the recorder, which proves the recorder had the chance to act on F6 first.
        xdotool("key", "F6", "F8")
        recorder.wait_balloon("当前状态：动态窗口录制（F8）\\r\\n若固定窗口录制请按（F8）")
        self.assertFalse(visible_windows("保存录象图片"))
        self.assertFalse(recorder.main_window_viewable())

    def test_hotkeys_work_with_num_lock_on(self):
        recorder = self.start()
        xdotool("key", "Num_Lock")
        try:
            xdotool("key", "F8", "F8")
            recorder.wait_balloon("当前状态：固定窗口录制（F8）\\r\\n若动态窗口录制请按（F8）")
        finally:
            xdotool("key", "Num_Lock")

    def test_f6_before_any_recording_shows_the_window_and_the_save_dialog(self):
        recorder = self.start()
        xdotool("key", "F6")
        wait_for(lambda: visible_windows("保存录象图片"), "the save dialog")
        self.assertTrue(recorder.main_window_viewable())
        recorder.cancel_save_dialog()
        self.assertEqual(os.listdir(recorder.work_file("")), ["ScreenRecord.ini"])

    def test_settings_file_after_start_and_exit(self):
        recorder = self.start()
        self.assertEqual(recorder.settings_bytes(), gbk("[单帧处理]\r\n压缩格式=JPG格式\r\n"))
        self.assertEqual(recorder.exit_from_tray_menu(), 0)
        self.assertEqual(recorder.settings_bytes(),
                         gbk("[单帧处理]\r\n压缩格式=0\r\n是否压缩=真\r\nJPG压缩=75\r\nJPG柔化=0\r\n"))

    def test_choosing_png_writes_the_entry_text_and_the_index_at_the_end(self):
        recorder = self.start()
        recorder.open_main_window()
        # CompressionFormatCombo: group at (7, 38), combo at (105, 32) inside, 88 x 20.
        recorder.click_in_main_window(7 + 105 + 40, 38 + 32 + 10)
        xdotool("key", "Down", "Return")
        wait_for(lambda: gbk("压缩格式=PNG格式") in recorder.settings_bytes(), "PNG in the file")
        self.assertEqual(recorder.settings_bytes(), gbk("[单帧处理]\r\n压缩格式=PNG格式\r\n"))
        # The close box ends the program and writes the settings.
        subprocess.run([X_HELPER, "close", recorder.main_window()], check=True)
        self.assertEqual(recorder.process.wait(timeout=TIMEOUT_S), 0)
        self.assertEqual(recorder.settings_bytes(),
                         gbk("[单帧处理]\r\n压缩格式=1\r\n是否压缩=真\r\nJPG压缩=75\r\nJPG柔化=0\r\n"))

    def test_gif_recording_from_the_first_f5_to_a_decodable_file(self):
        from PIL import Image
        recorder = self.start()
        xdotool("key", "F5")
        wait_for(lambda: "messagebox\t信息：\t请选择录像区域！" in recorder.lines(), "the message")
        box = wait_for(lambda: visible_windows("信息："), "the message box")[0]
        xdotool("windowfocus", "--sync", box)
        xdotool("key", "Return")
        recorder.select_region(100, 80, 260, 200)
        xdotool("key", "F5")
        recorder.wait_balloon("当前状态：录制中 F5")
        wait_for(lambda: not recorder.main_window_viewable(), "the window to hide")
        # Every tick in the default JPEG mode rewrites Temp.jpg; a moving pointer makes frames.
        wait_for(lambda: os.path.exists(recorder.work_file("Temp.jpg")), "a capture tick")
        first_tick = os.stat(recorder.work_file("Temp.jpg")).st_mtime_ns
        xdotool("mousemove", 150, 150)
        wait_for(lambda: os.stat(recorder.work_file("Temp.jpg")).st_mtime_ns != first_tick,
                 "a second capture tick")
        xdotool("key", "F6")
        output = os.path.join(recorder.folder, "clip")
        recorder.answer_save_dialog(output)
        path = output + ".gif"  # the default extension of the GIF path
        wait_for(lambda: os.path.exists(path), "the GIF file")
        self.assertTrue(recorder.main_window_viewable())
        with Image.open(path) as gif:
            self.assertEqual(gif.size, (160, 120))
            self.assertGreaterEqual(gif.n_frames, 2)
            self.assertEqual(gif.info.get("duration"), 500)  # the first frame's delay: 50 cs
        giftext = subprocess.run(["giftext", path], capture_output=True)
        self.assertEqual(giftext.returncode, 0, giftext.stderr)

    def record_avi(self, recorder, frames):
        """Chooses AVI and a rectangle in the window, records `frames` frame files, pauses."""
        recorder.open_main_window()
        # IntervalSlider (group (7, 38), slider (70, 101), 131 x 24): End gives 500 ms per tick.
        recorder.click_in_main_window(7 + 70 + 65, 38 + 101 + 12)
        xdotool("key", "End")
        recorder.click_in_main_window(8 + 8 + 8, 171 + 35 + 8)  # AviRadio
        recorder.click_in_main_window(122 + 31, 15)  # SelectRegionButton
        recorder.select_region(200, 150, 264, 198)
        wait_for(recorder.main_window_viewable, "the window after the selection")
        xdotool("key", "F5")
        recorder.wait_balloon("当前状态：录制中 F5")
        wait_for(lambda: os.path.exists(recorder.work_file("Temp%d.bmp" % frames)), "frames")
        xdotool("key", "F5")
        recorder.wait_balloon("当前状态：暂停 F5")
        return sorted(name for name in os.listdir(recorder.work_file(""))
                      if name.startswith("Temp") and name[4:-4].isdigit())

    def test_avi_recording_shows_progress_and_removes_its_frame_files(self):
        recorder = self.start()
        frame_files = self.record_avi(recorder, 3)
        self.assertTrue(recorder.main_window_viewable(), "an AVI session keeps the window")
        xdotool("key", "F6")
        output = os.path.join(recorder.folder, "clip")
        recorder.answer_save_dialog(output)
        count = len(frame_files)
        titles = ["title\t完成进度: %d%%" % (i * 100 // count) for i in range(1, count + 1)]
        wait_for(lambda: [l for l in recorder.lines() if l.startswith("title\t")] == titles,
                 "the progress titles")
        if count == 3:
            self.assertEqual(titles[-3:], ["title\t完成进度: 33%", "title\t完成进度: 66%",
                                           "title\t完成进度: 100%"])
        wait_for(lambda: not any(os.path.exists(recorder.work_file(f)) for f in frame_files),
                 "the frame files to go")
        probe = subprocess.run(
            ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of",
             "default=noprint_wrappers=1", output + ".avi"], capture_output=True, text=True)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        fields = dict(line.split("=", 1) for line in probe.stdout.split())
        self.assertEqual((fields["codec_name"], fields["width"], fields["height"]),
                         ("rawvideo", "64", "48"))
        self.assertEqual(fields["r_frame_rate"], "3/1")
        self.assertEqual(int(fields["nb_read_frames"]), count)

    def test_a_failed_avi_write_keeps_the_frame_files(self):
        recorder = self.start()
        frame_files = self.record_avi(recorder, 3)
        os.remove(recorder.work_file("Temp2.bmp"))
        xdotool("key", "F6")
        recorder.answer_save_dialog(os.path.join(recorder.folder, "clip"))
        wait_for(lambda: any(b.startswith("保存失败：") for b in recorder.balloons()),
                 "the failure balloon")
        kept = [f for f in frame_files if f != "Temp2.bmp"]
        self.assertTrue(all(os.path.exists(recorder.work_file(f)) for f in kept))


if __name__ == "__main__":
    LUMORA, X_HELPER = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
