#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The recorder as a user meets it: the real `lumora` on a private X display with a tray host,
driven by real X input events (xdotool), its files checked by independent tools (Pillow,
giflib's giftext, ffprobe).

Run under tests/support/with_display:
    recorder_gui_test.py LUMORA_EXECUTABLE X_HELPER_EXECUTABLE [unittest arguments]
Every test copies the executable into a folder of its own, so each has its own work folder.
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from lumora_driver import (Lumora, TIMEOUT_S, not_worded_for_the_user,  # noqa: E402
                           probe_video, visible_windows, wait_for, xdotool)

LUMORA = ""
X_HELPER = ""


def gbk(text):
    return text.encode("gbk")


def settings_bytes(recorder):
    with open(recorder.settings_file(), "rb") as settings:
        return settings.read()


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
        folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        self.recorder = Lumora(LUMORA, folder)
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
        recorder.wait_balloon(Lumora.DYNAMIC)
        self.assertFalse(visible_windows("保存录象图片"))
        self.assertFalse(recorder.main_window_viewable())

    def test_hotkeys_work_with_num_lock_on(self):
        recorder = self.start()
        xdotool("key", "Num_Lock")
        try:
            xdotool("key", "F8", "F8")
            recorder.wait_balloon(Lumora.FIXED)
        finally:
            xdotool("key", "Num_Lock")

    def test_f6_before_any_recording_shows_the_window_and_says_nothing_was_recorded(self):
        recorder = self.start()
        xdotool("key", "F6")
        recorder.wait_balloon("还没有加入任何图片")
        wait_for(recorder.main_window_viewable, "the main window")
        self.assertFalse(visible_windows("保存录象图片"), "a save dialog with nothing to save")
        recordings, settings = recorder.work_folders()
        self.assertEqual(os.listdir(recordings), [])
        self.assertEqual(sorted(os.listdir(settings)),
                         sorted(["ScreenRecord.ini", os.path.basename(recordings)]))

    def test_settings_file_after_start_and_exit(self):
        recorder = self.start()
        self.assertEqual(settings_bytes(recorder), gbk("[单帧处理]\r\n压缩格式=JPG格式\r\n"))
        self.assertEqual(recorder.exit_from_tray_menu(), 0)
        self.assertEqual(settings_bytes(recorder),
                         gbk("[单帧处理]\r\n压缩格式=0\r\n是否压缩=真\r\nJPG压缩=75\r\nJPG柔化=0\r\n"))

    def test_choosing_png_writes_the_entry_text_and_the_index_at_the_end(self):
        recorder = self.start()
        recorder.open_main_window()
        # CompressionFormatCombo: group at (7, 38), combo at (105, 32) inside, 88 x 20.
        recorder.choose_combo_entry(Lumora.COMPRESSION_FORMAT_COMBO, 1)
        wait_for(lambda: gbk("压缩格式=PNG格式") in settings_bytes(recorder), "PNG in the file")
        self.assertEqual(settings_bytes(recorder), gbk("[单帧处理]\r\n压缩格式=PNG格式\r\n"))
        # The close box ends the program and writes the settings.
        subprocess.run([X_HELPER, "close", recorder.main_window()], check=True)
        self.assertEqual(recorder.process.wait(timeout=TIMEOUT_S), 0)
        self.assertEqual(settings_bytes(recorder),
                         gbk("[单帧处理]\r\n压缩格式=1\r\n是否压缩=真\r\nJPG压缩=75\r\nJPG柔化=0\r\n"))

    def test_gif_recording_from_the_first_f5_to_a_decodable_file(self):
        from PIL import Image, ImageSequence
        recorder = self.start()
        xdotool("key", "F5")
        wait_for(lambda: "messagebox\t信息：\t请选择录像区域！" in recorder.lines(), "the message")
        box = wait_for(lambda: visible_windows("信息："), "the message box")[0]
        xdotool("windowfocus", "--sync", box)
        xdotool("key", "Return")
        # The overlay that Start opened: a left drag, confirmed with the right button.
        wait_for(lambda: visible_windows("RegionSelector"), "the selection overlay")
        xdotool("mousemove", 100, 80, "mousedown", 1, "mousemove", 180, 140, "mousemove", 260,
                200, "mouseup", 1)
        xdotool("click", 3)
        wait_for(lambda: not visible_windows("RegionSelector"), "the overlay to close")
        xdotool("key", "F5")
        recorder.wait_balloon(Lumora.RECORDING)
        wait_for(lambda: not recorder.main_window_viewable(), "the window to hide")
        # The first tick adds a frame; a moving pointer makes another.
        wait_for(lambda: recorder.frame_times_us(), "the first frame")
        xdotool("mousemove", 150, 150)
        wait_for(lambda: len(recorder.frame_times_us()) >= 2, "the frame of the move")
        xdotool("key", "F6")
        output = os.path.join(recorder.folder, "clip")
        recorder.answer_save_dialog(output)
        path = output + ".gif"  # the default extension of the GIF path
        wait_for(lambda: os.path.exists(path), "the GIF file")
        # The window comes back once the file is in place: its map may lag the file under load.
        wait_for(recorder.main_window_viewable, "the main window back after the save")
        with Image.open(path) as gif:
            self.assertEqual(gif.size, (160, 120))
            self.assertGreaterEqual(gif.n_frames, 2)
            played_ms = sum(frame.info["duration"] for frame in ImageSequence.Iterator(gif))
        # It plays as long as the recorder's trace says it recorded, within one 50 ms tick.
        self.assertAlmostEqual(played_ms, recorder.recorded_us() / 1000, delta=50)
        giftext = subprocess.run(["giftext", path], capture_output=True, text=True)
        self.assertEqual(giftext.returncode, 0, giftext.stderr)
        # "优化GIF体积" is checked by default: the first image uses the global table, the
        # next ones hold only the rectangle that changed.
        first_image = giftext.stdout.split("Image #1:")[1].split("Image #2:")[0]
        self.assertIn("No Image Color Map.", first_image)
        self.assertIn("disposal asis", subprocess.run(["gifsicle", "--info", path],
                                                       capture_output=True, text=True).stdout)

    def record_avi(self, recorder, frames):
        """Chooses AVI and a rectangle in the window, records `frames` frame files, pauses."""
        recorder.open_main_window()
        recorder.click_in_main_window(Lumora.INTERVAL_SLIDER)
        xdotool("key", "End")  # 500 ms per tick
        recorder.click_in_main_window(Lumora.AVI_RADIO)
        recorder.select_region((200, 150, 264, 198))
        xdotool("key", "F5")
        recorder.wait_balloon(Lumora.RECORDING)
        wait_for(lambda: len(recorder.avi_frame_files()) >= frames, "frames")
        xdotool("key", "F5")
        recorder.wait_balloon(Lumora.PAUSED)
        return recorder.avi_frame_files()

    def test_avi_recording_shows_progress_and_removes_its_frame_files(self):
        recorder = self.start()
        frame_files = self.record_avi(recorder, 3)
        self.assertTrue(recorder.main_window_viewable(), "an AVI session keeps the window")
        xdotool("key", "F6")
        output = os.path.join(recorder.folder, "clip")
        recorder.answer_save_dialog(output)
        count = len(frame_files)  # 3, or more when a tick came before the pause
        titles = ["title\t完成进度: %d%%" % (i * 100 // count) for i in range(1, count + 1)]
        # When the writer ends the window has its own (empty) title again.
        titles.append("title\t")
        wait_for(lambda: [l for l in recorder.lines() if l.startswith("title\t")] == titles,
                 "the progress titles")
        wait_for(lambda: not any(os.path.exists(f) for f in frame_files), "the frame files to go")
        size = os.path.getsize(output + ".avi")
        # The size as the balloon rounds it: KB below one MB, one decimal.
        size_text = ("%.1f KB" % (size / 1024)) if size < 1024 * 1024 else (
            "%.1f MB" % (size / 1024 / 1024))
        recorder.wait_balloon("已保存：clip.avi（%s）" % size_text)
        probe = subprocess.run(
            ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,width,height,duration,nb_read_frames", "-of",
             "default=noprint_wrappers=1", output + ".avi"], capture_output=True, text=True)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        fields = dict(line.split("=", 1) for line in probe.stdout.split())
        self.assertEqual((fields["codec_name"], fields["width"], fields["height"]),
                         ("rawvideo", "64", "48"))
        self.assertAlmostEqual(float(fields["duration"]), recorder.recorded_us() / 1e6,
                               delta=0.001, msg="plays as long as it was recorded")
        self.assertEqual(int(fields["nb_read_frames"]), count)

    def test_mp4_and_webm_from_the_window_last_the_recorded_time(self):
        # 高, 中, 低: the quality combo starts at 中; one step down is 低.
        for radio, extension, codec, quality_downs in ((Lumora.MP4_RADIO, "mp4", "h264", 0),
                                                       (Lumora.WEBM_RADIO, "webm", "vp9", 1)):
            with self.subTest(extension=extension):
                if self.recorder:
                    self.recorder.close()
                recorder = self.start()
                recorder.open_main_window()
                recorder.click_in_main_window(radio)
                wait_for(lambda: "format\t" + ("MP4" if codec == "h264" else "WebM")
                         in recorder.lines(), "the format choice")
                if quality_downs:
                    recorder.choose_combo_entry(Lumora.VIDEO_QUALITY_COMBO, quality_downs)
                # An odd size: the video is padded to 66 x 50 for yuv420p.
                recorder.select_region((200, 150, 265, 199))
                xdotool("key", "F5")
                recorder.wait_balloon(Lumora.RECORDING)
                wait_for(lambda: len(recorder.frame_times_us()) >= 4, "frames")
                # A paused stretch: absent from the timeline, which the duration check shows.
                xdotool("key", "F5")
                recorder.wait_balloon(Lumora.PAUSED)
                xdotool("key", "F5")
                recorder.wait_balloon(Lumora.RECORDING, count=2)
                before = len(recorder.frame_times_us())
                wait_for(lambda: len(recorder.frame_times_us()) >= before + 2, "frames after")
                self.assertTrue(recorder.main_window_viewable(), "a video session keeps the window")
                xdotool("key", "F6")
                output = os.path.join(recorder.folder, "clip")
                recorder.answer_save_dialog(output)
                path = output + "." + extension  # the default extension of the kind
                wait_for(lambda: any(b.startswith("已保存：clip." + extension)
                                     for b in recorder.balloons()), "the saved balloon")
                fields = probe_video(path)
                self.assertTrue(fields, "ffprobe reads " + path)
                self.assertEqual((fields["codec_name"], fields["pix_fmt"], fields["width"],
                                  fields["height"]), (codec, "yuv420p", "66", "50"))
                self.assertEqual(int(fields["nb_read_frames"]), len(recorder.frame_times_us()))
                self.assertAlmostEqual(float(fields["duration"]), recorder.recorded_us() / 1e6,
                                       delta=0.0015, msg="plays as long as it was recorded")

    def test_a_failed_avi_write_keeps_the_frame_files(self):
        recorder = self.start()
        frame_files = self.record_avi(recorder, 3)
        for frame in frame_files:  # none the writer can use
            os.truncate(frame, 40)
        xdotool("key", "F6")
        recorder.answer_save_dialog(os.path.join(recorder.folder, "clip"))
        wait_for(lambda: any(b.startswith("保存失败：") for b in recorder.balloons()),
                 "the failure balloon")
        self.assertEqual(not_worded_for_the_user(recorder.balloons()), [])
        self.assertFalse(os.path.exists(os.path.join(recorder.folder, "clip.avi")))
        self.assertTrue(all(os.path.exists(f) for f in frame_files))


if __name__ == "__main__":
    LUMORA, X_HELPER = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
