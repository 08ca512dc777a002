#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""One recorder per display, driven from the command line: the real `lumora` on a private X
display with a tray host and a private D-Bus session bus, real X input events (xdotool), the
saved files read back by Pillow and giflib's giftext.

Run under tests/support/with_display and dbus-run-session:
    command_line_test.py LUMORA_EXECUTABLE X_HELPER_EXECUTABLE INTERFACE_XML [unittest arguments]
"""
import fcntl
import glob
import os
import signal
import subprocess
import sys
import tempfile
import unittest
from xml.etree import ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from lumora_driver import (Lumora, TIMEOUT_S, save_dialogs, trace_lines,  # noqa: E402
                           visible_windows, wait_for, xdotool)

LUMORA = ""
X_HELPER = ""
INTERFACE_XML = ""
SAVING = "正在保存录像，请先完成保存"
SAVING_ERROR = (1, "", "lumora: saving in progress\n")
CONTROL_OPTIONS = [["--start-pause"], ["--stop"], ["--annotate"], ["--region-mode"], ["--show"],
                   ["--quit"], ["--region", "160x120+100+80"]]


def lock_path():
    return os.path.join(os.environ["XDG_RUNTIME_DIR"], "lumora-%s.lock" % os.environ["DISPLAY"])


def lock_held():
    """Whether some process holds the recorder's lock on this display."""
    if not os.path.exists(lock_path()):
        return False
    with open(lock_path(), "rb") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return True
        fcntl.flock(lock, fcntl.LOCK_UN)
        return False


BUS_PATH = "/io/github/lumora/Recorder"
OLD_BUS_PATH = "/Recorder"  # still served for the key bindings and scripts written for it


def bus_state(path=BUS_PATH):
    """The recorder's phase as its bus interface at `path` tells it."""
    reply = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                            "--dest=io.github.lumora.Recorder", path,
                            "io.github.lumora.Recorder.State"], capture_output=True, text=True,
                           timeout=TIMEOUT_S)
    return reply.stdout.strip()


def interface_members(xml):
    """(kind, name, argument types and directions) of every method and signal of the recorder's
    interface in an introspection document."""
    root = ElementTree.fromstring(xml)
    interface = root.find("interface[@name='io.github.lumora.Recorder']")
    if interface is None:
        return set()
    return {(member.tag, member.get("name"),
             tuple((arg.get("type"), arg.get("direction")) for arg in member.findall("arg")))
            for member in interface if member.tag in ("method", "signal")}


def without_bus():
    environment = dict(os.environ)
    environment.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return environment


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.assertIn("DBUS_SESSION_BUS_ADDRESS", os.environ, "run under dbus-run-session")
        self.recorders = []
        self.helpers = []

    def tearDown(self):
        for recorder in self.recorders:
            recorder.close()
        for helper in self.helpers:
            helper.kill()
            helper.wait()

    def folder(self):
        return tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])

    def start(self, **options):
        """A recorder from a copy of its own, ready and on the bus."""
        recorder = Lumora(LUMORA, self.folder(), **options)
        self.recorders.append(recorder)
        return recorder

    def control(self, *arguments, env=None):
        """Runs `lumora ARGUMENTS` as a script would; (exit code, stdout, stderr)."""
        result = subprocess.run([LUMORA, *arguments], capture_output=True, text=True,
                                timeout=TIMEOUT_S, env=env)
        return result.returncode, result.stdout, result.stderr

    def assert_control(self, *arguments):
        self.assertEqual(self.control(*arguments), (0, "", ""), arguments)

    def second_start(self, env=None):
        """Starts another copy from a folder of its own; returns the process and its trace."""
        folder = self.folder()
        trace = os.path.join(folder, "trace.txt")
        process = subprocess.Popen([LUMORA], env=dict(env or os.environ, LUMORA_TRACE=trace, LUMORA_WORK_FILES="1"),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return process, trace

    def start_again(self, recorder):
        """The same copy of the recorder, so the same work folder, with a trace of its own."""
        again = Lumora(os.path.join(recorder.folder, os.path.basename(LUMORA)), self.folder(),
                       copy=False)
        self.recorders.append(again)
        return again

    def record_then_kill(self, recorder):
        """A GIF recording of a still rectangle, killed once its first frame is on disk."""
        self.assert_control("--region", "160x120+100+80")
        self.assert_control("--start-pause")
        recorder.wait_balloon(Lumora.RECORDING)
        wait_for(lambda: recorder.gif_frames_stored() >= 1, "a frame in the journal")
        recorder.process.kill()
        recorder.process.wait()

    @staticmethod
    def unsaved_offered(recorder):
        """How many unsaved recordings the recorder found at its start."""
        found = wait_for(lambda: [line for line in recorder.lines()
                                  if line.startswith("unsaved recordings\t")],
                         "the look for unsaved recordings")
        return int(found[0].split("\t")[1])

    # --- one recorder per display -------------------------------------------------------------
    def test_a_second_start_shows_the_first_window_and_the_first_keeps_its_hotkeys(self):
        first = self.start()
        self.assertFalse(first.main_window_viewable())
        second, trace = self.second_start()
        self.assertEqual(second.wait(timeout=TIMEOUT_S), 0)
        wait_for(first.main_window_viewable, "the first recorder's window")
        self.assertEqual(trace_lines(trace), ["second start\tshown"],
                         "the second start binds no hotkey and makes no window")
        self.assertIsNone(first.process.poll())
        xdotool("key", "F8")
        first.wait_balloon(Lumora.DYNAMIC)

    def test_without_a_session_bus_a_second_start_says_so_and_exits_1(self):
        self.start()
        second, trace = self.second_start(env=without_bus())
        box = wait_for(lambda: visible_windows("信息："), "the message box")[0]
        self.assertIn("messagebox\t信息：\t录像工具已在运行", trace_lines(trace))
        xdotool("windowfocus", "--sync", box)
        xdotool("key", "Return")
        self.assertEqual(second.wait(timeout=TIMEOUT_S), 1)

    def test_a_recorder_killed_with_sigkill_does_not_block_the_next_start(self):
        first = self.start()
        self.assertTrue(lock_held())
        first.process.send_signal(signal.SIGKILL)
        first.process.wait()
        # The lock file stays behind; only the kernel's lock on it went with the process.
        self.assertTrue(os.path.exists(lock_path()))
        self.assertFalse(lock_held())
        following = self.start()
        self.assertIn("bus\tpublished", following.lines())
        self.assert_control("--show")
        wait_for(following.main_window_viewable, "the new recorder's window")

    # --- control of the running recorder ------------------------------------------------------
    def test_the_control_options_drive_a_recording_to_a_saved_gif(self):
        from PIL import Image
        recorder = self.start()
        self.assert_control("--show")
        wait_for(recorder.main_window_viewable, "the window after --show")
        self.assert_control("--region", "160x120+100+80")
        self.assert_control("--start-pause")
        recorder.wait_balloon(Lumora.RECORDING)
        wait_for(lambda: not recorder.main_window_viewable(), "the window to hide")
        wait_for(lambda: visible_windows("RegionFrame"), "the region frame")
        wait_for(lambda: os.path.exists(recorder.work_file("Temp.jpg")), "a capture tick")

        self.assert_control("--region-mode")
        recorder.wait_balloon(Lumora.DYNAMIC)
        self.assert_control("--region-mode")
        recorder.wait_balloon(Lumora.FIXED)

        self.assert_control("--start-pause")
        recorder.wait_balloon(Lumora.PAUSED)
        self.assert_control("--start-pause")
        recorder.wait_balloon(Lumora.RECORDING, 2)

        self.assert_control("--annotate")
        recorder.wait_balloon(Lumora.ANNOTATING)
        editor = recorder.editor()
        subprocess.run([X_HELPER, "close", editor], check=True)
        recorder.wait_balloon(Lumora.RECORDING, 3)  # closing the editor resumes
        frames = len(recorder.frame_times_us())
        xdotool("mousemove", 150, 150)  # the pointer moves: a new frame
        wait_for(lambda: len(recorder.frame_times_us()) > frames, "the frame of the move")

        # --stop returns while the save dialog it opened is still up.
        self.assert_control("--stop")
        wait_for(lambda: visible_windows("保存录象图片"), "the save dialog")
        output = os.path.join(recorder.folder, "clip")
        recorder.answer_save_dialog(output)
        # The last balloons say where the recording went, or why it did not.
        wait_for(lambda: os.path.exists(output + ".gif"), "the GIF file",
                 explain=lambda: recorder.balloons()[-2:])
        with Image.open(output + ".gif") as gif:
            self.assertEqual(gif.size, (160, 120))
            self.assertGreaterEqual(gif.n_frames, 2)
        giftext = subprocess.run(["giftext", output + ".gif"], capture_output=True, text=True)
        self.assertIn("GIF file terminated normally.", giftext.stdout)
        wait_for(lambda: not visible_windows("RegionFrame"), "the region frame to close")

        self.assert_control("--quit")
        self.assertEqual(recorder.process.wait(timeout=TIMEOUT_S), 0)
        with open(recorder.settings_file(), "rb") as settings:
            self.assertIn("JPG柔化=0".encode("gbk"), settings.read(), "--quit writes the settings")
        self.assertEqual(self.control("--show")[0], 1, "the name went with the recorder")

    def test_bad_arguments_exit_2_with_the_usage(self):
        for arguments in (["--region", "160x120"], ["--region", "1x1+0+0"],
                          ["--region", "axb+1+2"], ["--region", "160x120+-5+0"], ["--region"],
                          ["--bogus"], ["--stop", "--start-pause"],
                          ["--record", "10x10+0+0", "--duration", "1", "--output", "x.png"]):
            with self.subTest(arguments=arguments):
                code, out, err = self.control(*arguments)
                self.assertEqual((code, out), (2, ""))
                self.assertIn("Usage:", err)

    def test_options_follow_the_convention(self):
        # The toolkit's own options are the toolkit's: the recorder starts on the X display.
        recorder = self.start(args=("-platform", "xcb"))
        self.assertIn("platform\tx11", recorder.lines())
        self.assert_control("--region=160x120+100+80")
        self.assert_control("-platform", "xcb", "-region", "64x48+10+20")
        wait_for(lambda: [line for line in recorder.lines() if line.startswith("region\t")][1:],
                 "both rectangles")
        self.assertEqual([line for line in recorder.lines() if line.startswith("region\t")],
                         ["region\t100\t80\t260\t200", "region\t10\t20\t74\t68"])
        code, out, err = self.control("--help-all")
        self.assertEqual((code, err), (0, ""))
        self.assertIn("  -platform NAME", out)

    def test_a_rectangle_off_the_screen_is_refused_with_exit_2(self):
        recorder = self.start()
        width, height = map(int, xdotool("getdisplaygeometry"))
        for geometry in ("%dx10+0+0" % (width + 1), "10x10+%d+0" % (width - 9),
                         "10x%d+0+0" % (height + 1)):
            with self.subTest(geometry=geometry):
                code, out, err = self.control("--region", geometry)
                self.assertEqual((code, out), (2, ""))
                self.assertIn("does not fit", err)
        self.assertNotIn("bus\tSetRegion", recorder.lines())
        # The recorder still has no rectangle: Start fails and the recorder asks for one.
        self.assertEqual(self.control("--start-pause")[0], 1)
        wait_for(lambda: "messagebox\t信息：\t请选择录像区域！" in recorder.lines(), "the message")

    def test_extreme_rectangles_on_the_bus_are_refused_like_the_command_line(self):
        """Position plus size once wrapped around in 32 bits and landed on the screen: the
        rectangle was accepted, and every capture then failed."""
        recorder = self.start()
        low, high = -2**31, 2**31 - 1
        for x, y, width, height in ((high, 0, 100, 100), (0, high, 100, 100),
                                    (low, 0, high, 100), (100, 100, high, high),
                                    (high, high, high, high), (0, 0, low, 100)):
            with self.subTest(rectangle=(x, y, width, height)):
                reply = subprocess.run(
                    ["dbus-send", "--session", "--print-reply", "--dest=io.github.lumora.Recorder",
                     "/Recorder", "io.github.lumora.Recorder.SetRegion", "int32:%d" % x,
                     "int32:%d" % y, "int32:%d" % width, "int32:%d" % height],
                    capture_output=True, text=True, timeout=TIMEOUT_S)
                self.assertNotEqual(reply.returncode, 0)
                self.assertIn("io.github.lumora.Recorder.Error.InvalidRegion", reply.stderr)
                self.assertRegex(reply.stderr, "does not fit|smaller than 2x2")
        output = os.path.join(recorder.folder, "never.gif")
        code, _, err = self.control("--record", "100x100+999999999+0", "--duration", "1",
                                    "--output", output)
        self.assertEqual(code, 2)
        self.assertIn("does not fit", err)
        self.assertNotIn("bus\tSetRegion", recorder.lines())
        self.assertEqual(self.control("--start-pause")[0], 1, "the recorder still has no rectangle")

    def test_control_without_a_recorder_exits_1_and_starts_none(self):
        for arguments in CONTROL_OPTIONS:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.control(*arguments), (1, "", "no running recorder\n"))
        self.assertEqual(self.control("--show", env=without_bus()),
                         (1, "", "no running recorder\n"))
        self.assertFalse(lock_held(), "no recorder took the lock")

    def test_help_and_version(self):
        code, out, err = self.control("--help")
        self.assertEqual((code, err), (0, ""))
        for option in ("--start-pause", "--stop", "--annotate", "--region-mode", "--region",
                       "--show", "--quit", "--record"):
            self.assertIn(option, out)
        code, out, err = self.control("--version")
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(out, r"^lumora \d+\.\d+")

    # --- hotkeys and the tray -----------------------------------------------------------------
    def test_hotkeys_held_elsewhere_are_named_in_a_balloon_with_their_commands(self):
        for key in ("F5", "F6"):
            helper = subprocess.Popen([X_HELPER, "grab", key], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
            self.helpers.append(helper)
            self.assertEqual(helper.stdout.readline().strip(), "grabbed")
        recorder = self.start()
        failure = [b for b in recorder.balloons() if "F5、F6" in b]
        self.assertEqual(len(failure), 1, recorder.balloons())
        self.assertIn("lumora --start-pause、lumora --stop", failure[0])
        tips = [line for line in recorder.lines() if line.startswith("tray\t")]
        self.assertTrue(tips[-1].endswith("F7注释 F8固定/动态（F5、F6 不可用）"), tips)
        # What the keys would have done still works from the command line.
        self.assert_control("--region", "64x48+10+10")
        self.assert_control("--start-pause")
        recorder.wait_balloon(Lumora.RECORDING)

    # --- stop means stopped ------------------------------------------------------------------
    def test_nothing_is_recorded_after_stop_whatever_arrives_while_the_save_dialog_is_open(self):
        from PIL import Image, ImageSequence
        recorder = self.start()
        self.assert_control("--region", "160x120+100+80")
        xdotool("key", "F5")
        recorder.wait_balloon(Lumora.RECORDING)
        recorder.wait_recorded(1000000, "a second of recording")
        xdotool("key", "F6")
        wait_for(save_dialogs, "the save dialog")
        self.assertEqual(bus_state(), "saving")
        xdotool("key", "F5", "F5", "F7")
        recorder.wait_balloon(SAVING, 3)
        for _ in range(3):
            self.assert_control("--stop")
        self.assertEqual(self.control("--start-pause"), SAVING_ERROR)
        self.assertEqual(self.control("--annotate"), SAVING_ERROR)
        # Commands run in the order they came: the balloon of this one follows the Stops.
        self.assert_control("--region-mode")
        recorder.wait_balloon(Lumora.DYNAMIC)
        self.assertEqual(len(save_dialogs()), 1, "one save dialog, whatever the Stops")
        self.assertFalse(visible_windows("增加注释"))
        self.assertEqual(bus_state(), "saving")

        output = os.path.join(recorder.folder, "clip")
        recorder.answer_save_dialog(output)
        wait_for(lambda: "save step\tended" in recorder.lines(), "the end of the save step")
        self.assertEqual(bus_state(), "idle")
        lines = recorder.lines()
        clock = [line.split("\t")[1] for line in lines if line.startswith("clock\t")]
        self.assertEqual(clock, ["running", "stopped"], "the clock ran from F5 to F6 only")
        stop = max(index for index, line in enumerate(lines) if line.startswith("clock\t"))
        self.assertFalse([line for line in lines[stop:] if line.startswith("tick\t")])
        # The still rectangle is one frame: it carries the recorded time as its delay.
        with Image.open(output + ".gif") as gif:
            played_ms = sum(frame.info["duration"] for frame in ImageSequence.Iterator(gif))
        self.assertAlmostEqual(played_ms, recorder.recorded_us() / 1000, delta=50)

        recorder.process.kill()
        recorder.process.wait()
        self.assertEqual(self.unsaved_offered(self.start_again(recorder)), 0,
                         "a recording saved whole is not offered again")

    def test_unsaved_recordings_are_each_offered_under_their_start_and_length(self):
        first = self.start()
        self.record_then_kill(first)
        second = self.start_again(first)
        self.assertEqual(self.unsaved_offered(second), 1)
        second.cancel_save_dialog()  # kept for the next start
        self.record_then_kill(second)
        third = self.start_again(first)
        self.assertEqual(self.unsaved_offered(third), 2)
        # A recording folder is named after the local time of its start, YYYYMMDD-HHMMSS.
        stamps = [os.path.basename(path)[len("recording-"):][:15]
                  for path in glob.glob(os.path.join(first.work_folder(), "recording-*"))]
        for number in range(2):
            output = os.path.join(first.folder, "recovered%d" % number)
            third.answer_save_dialog(output)
            wait_for(lambda: os.path.exists(output + ".gif"), "the recovered file")
        opened = third.save_dialogs_opened()
        for title, _ in opened:
            self.assertRegex(title, r"^保存录象图片（[0-9]+\.[0-9] 秒）$")
        self.assertEqual(sorted(name for _, name in opened), sorted(
            "录像-%s-%s-%s-%s.gif" % (stamp[:4], stamp[4:6], stamp[6:8], stamp[9:15])
            for stamp in stamps))
        # The folders go once each file is in place, just after it appears.
        wait_for(lambda: not glob.glob(os.path.join(first.work_folder(), "recording-*")),
                 "both recordings to be let go once saved")

    def test_start_pause_without_a_rectangle_fails_and_the_recorder_asks_for_one(self):
        recorder = self.start()
        self.assertEqual(self.control("--start-pause"), (
            1, "", "lumora: no recording region: choose one with --region WxH+X+Y or in the "
                   "window\n"))
        wait_for(lambda: "messagebox\t信息：\t请选择录像区域！" in recorder.lines(),
                 "the recorder to ask for a rectangle")
        self.assertEqual(bus_state(), "idle")

    def test_the_bus_object_has_its_own_path_the_old_one_and_the_installed_interface(self):
        recorder = self.start()
        self.assertEqual((bus_state(BUS_PATH), bus_state(OLD_BUS_PATH)), ("idle", "idle"))
        introspected = subprocess.run(
            ["gdbus", "introspect", "--session", "--xml", "--dest", "io.github.lumora.Recorder",
             "--object-path", BUS_PATH], capture_output=True, text=True, check=True).stdout
        with open(INTERFACE_XML, encoding="utf-8") as installed:
            expected = interface_members(installed.read())
        self.assertIn(("method", "SetRegion", (("i", "in"),) * 4), expected)
        self.assertEqual(interface_members(introspected), expected)
        # The state's signal comes from both paths, once each.
        monitor = subprocess.Popen(["dbus-monitor", "--session",
                                    "type='signal',interface='io.github.lumora.Recorder'"],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(monitor.wait)
        self.addCleanup(monitor.kill)
        os.set_blocking(monitor.stdout.fileno(), False)
        seen = []

        def changed():
            seen.extend(line for line in iter(monitor.stdout.readline, "") if line)
            return [line for line in seen if "member=StateChanged" in line]

        # The monitor is listening once it has printed its own first signal.
        wait_for(lambda: changed() or seen, "the bus monitor")
        self.assert_control("--region", "64x48+10+10")
        self.assert_control("--start-pause")
        recorder.wait_balloon(Lumora.RECORDING)
        def paths():
            return sorted(line.split("path=")[1].split(";")[0] for line in changed())

        wait_for(lambda: len(paths()) >= 2, "the state's signal on both paths")
        self.assertEqual(paths(), sorted([BUS_PATH, OLD_BUS_PATH]))

    def test_the_tray_tooltip_and_the_bus_follow_the_state(self):
        recorder = self.start()
        self.assertEqual(bus_state(), "idle")
        self.assert_control("--region", "64x48+10+10")
        for option, balloon, tip, state in (
                ("--start-pause", Lumora.RECORDING, "Lumora录像工具：录制中（GIF 64×48）",
                 "recording"),
                ("--start-pause", Lumora.PAUSED, "Lumora录像工具：暂停（GIF 64×48）", "paused")):
            self.assert_control(option)
            recorder.wait_balloon(balloon)
            tips = [line for line in recorder.lines() if line.startswith("tray\t")]
            self.assertEqual(tips[-1], "tray\t" + tip + "\\nF5暂停/开始 F6停止 F7注释 F8固定/动态")
            self.assertEqual(bus_state(), state)


if __name__ == "__main__":
    LUMORA, X_HELPER, INTERFACE_XML = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
