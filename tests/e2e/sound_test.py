#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The desktop's sound in MP4 and WebM: `lumora --record … --audio system` beside a sound server
of the test's own (tests/support/with_sound: PipeWire, WirePlumber, a null sink as the default
output) into which pw-play plays a tone. The files are read back by ffprobe and ffmpeg; the
decoded sound's spectrum is taken here.

Run under tests/support/with_display, dbus-run-session and tests/support/with_sound:
    sound_test.py LUMORA [unittest arguments]
The window's check box is driven by real X input events (xdotool), under a tray host.
"""
import array
import contextlib
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from lumora_driver import Lumora, TIMEOUT_S, wait_for, xdotool  # noqa: E402

LUMORA = ""
TONE_HZ = 880
TONE_AMPLITUDE = 0.5
INTERVAL_S = 0.05  # the default interval between captures
DECODE_RATE = 8000  # the sound is read back at this rate, mono: the tone is well below half


def write_tone(path, seconds):
    """A 48 kHz stereo 16-bit WAV of the tone."""
    rate = 48000
    frames = array.array("h")
    for i in range(int(seconds * rate)):
        value = int(TONE_AMPLITUDE * 32767 * math.sin(2 * math.pi * TONE_HZ * i / rate))
        frames.extend((value, value))
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(frames.tobytes())


def playing_nodes():
    """The names of the applications whose PipeWire streams are running."""
    dump = subprocess.run(["pw-dump"], capture_output=True, text=True, timeout=TIMEOUT_S)
    nodes = [o for o in json.loads(dump.stdout or "[]") if o.get("type", "").endswith(":Node")]
    return {(node.get("info") or {}).get("props", {}).get("application.name")
            for node in nodes if (node.get("info") or {}).get("state") == "running"}


def streams(path):
    """ffprobe's codec type and name of each stream of the file."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                            "stream=codec_type,codec_name", "-of", "json", path],
                           capture_output=True, text=True, check=True)
    return [(s["codec_type"], s["codec_name"]) for s in json.loads(probe.stdout)["streams"]]


def decoded_sound(path):
    """The file's sound decoded by ffmpeg, mono at DECODE_RATE."""
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1",
                              "-ar", str(DECODE_RATE), "-f", "f32le", "-"],
                             capture_output=True, check=True)
    samples = array.array("f")
    samples.frombytes(decoded.stdout)
    return samples


def power_at(samples, frequency):
    """The power of `samples` at one frequency (Goertzel's single DFT bin)."""
    coefficient = 2 * math.cos(2 * math.pi * frequency / DECODE_RATE)
    before = before_that = 0.0
    for sample in samples:
        before, before_that = sample + coefficient * before - before_that, before
    return before * before + before_that * before_that - coefficient * before * before_that


class SoundTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
        tone = os.path.join(cls.folder, "tone.wav")
        write_tone(tone, 60)
        cls.player = subprocess.Popen(["pw-play", tone], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        wait_for(lambda: "pw-play" in playing_nodes(), "the tone playing")

    @classmethod
    def tearDownClass(cls):
        cls.player.kill()
        cls.player.wait()

    def record(self, output, **env):
        """Records 3 s of a small rectangle with the desktop's sound; the run and the trace."""
        trace = output + ".trace"
        run = subprocess.run(
            [LUMORA, "--record", "64x48+0+0", "--duration", "3", "--output", output, "--audio",
             "system"],
            capture_output=True, text=True, timeout=TIMEOUT_S,
            env=dict(os.environ, LUMORA_TRACE=trace,
                     LUMORA_WORK_FOLDER=os.path.join(self.folder, "work"), **env))
        with open(trace, encoding="utf-8") as lines:
            return run, [line.rstrip("\n").split("\t") for line in lines]

    def test_the_sound_is_as_long_as_the_recording_and_holds_the_tone(self):
        for extension, codec in (("mp4", "aac"), ("webm", "opus")):
            with self.subTest(extension):
                output = os.path.join(self.folder, "tone." + extension)
                run, trace = self.record(output)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, "")
                picture = "h264" if extension == "mp4" else "vp9"
                self.assertEqual(sorted(streams(output)), [("audio", codec), ("video", picture)])
                done = next(line for line in trace if line[:2] == ["record", "done"])
                recorded_s = int(done[3]) / 1e6
                self.assert_holds_the_tone(output, recorded_s)
                # Every buffer handed to the encoder left its recorded time, in order.
                times = [int(line[1]) for line in trace if line[0] == "sound"]
                self.assertGreater(len(times), 3 / 0.05)
                self.assertEqual(times, sorted(times))

    def assert_holds_the_tone(self, path, recorded_s):
        """The file's sound lasts the recorded time and is the tone throughout."""
        sound = decoded_sound(path)
        self.assertAlmostEqual(len(sound) / DECODE_RATE, recorded_s, delta=INTERVAL_S)
        # Heard throughout: no stretch of silence put in.
        window = DECODE_RATE // 10
        for start in range(window, int((recorded_s - 0.15) * DECODE_RATE), window):
            part = sound[start:start + window]
            rms = math.sqrt(sum(x * x for x in part) / len(part))
            self.assertGreater(rms, TONE_AMPLITUDE / 5, "at %.1f s" % (start / DECODE_RATE))
        # And it is the tone: the spectrum of half a second before the end peaks there. (Not
        # across a pause: its fades, 5 ms out and in, spread a little of the tone's power.)
        end = int((recorded_s - 0.25) * DECODE_RATE)
        part = sound[end - DECODE_RATE // 2:end]
        spectrum = {f: power_at(part, f) for f in range(80, 4000, 40)}
        self.assertEqual(max(spectrum, key=spectrum.get), TONE_HZ)
        elsewhere = max(p for f, p in spectrum.items() if abs(f - TONE_HZ) > 80)
        self.assertGreater(spectrum[TONE_HZ], 100 * elsewhere)

    def start_in_the_window(self, app, radio, label):
        """A recorder in `app` recording the kind of `radio` with the check box ticked."""
        recorder = Lumora(LUMORA, app)
        self.addCleanup(recorder.close)
        recorder.open_main_window()
        recorder.click_in_main_window(radio)
        wait_for(lambda: "format\t" + label in recorder.lines(), "the format choice")
        recorder.click_in_main_window(Lumora.RECORD_SOUND_CHECK)
        recorder.select_region((200, 150, 264, 198))
        xdotool("key", "F5")
        recorder.wait_balloon(Lumora.RECORDING)
        return recorder

    def test_the_windows_check_box_records_the_sound_of_an_mp4(self):
        recorder = self.start_in_the_window(tempfile.mkdtemp(dir=self.folder), Lumora.MP4_RADIO,
                                            "MP4")
        wait_for(lambda: len(recorder.frame_times_us()) >= 20, "a second of frames")
        # A paused stretch is left out of the sound as of the pictures.
        xdotool("key", "F5")
        recorder.wait_balloon(Lumora.PAUSED)
        xdotool("key", "F5")
        recorder.wait_balloon(Lumora.RECORDING, count=2)
        before = len(recorder.frame_times_us())
        wait_for(lambda: len(recorder.frame_times_us()) >= before + 20, "frames after")
        xdotool("key", "F6")
        output = os.path.join(recorder.folder, "clip")
        recorder.answer_save_dialog(output)
        wait_for(lambda: any(b.startswith("已保存：clip.mp4") for b in recorder.balloons()),
                 "the saved balloon")
        self.assertFalse([b for b in recorder.balloons() if "声音" in b])
        self.assertEqual(sorted(streams(output + ".mp4")),
                         [("audio", "aac"), ("video", "h264")])
        self.assert_holds_the_tone(output + ".mp4", recorder.recorded_us() / 1e6)

    def test_a_killed_recording_keeps_both_streams_up_to_its_last_fragment(self):
        for radio, label, codec in ((Lumora.MP4_RADIO, "MP4", "aac"),
                                    (Lumora.WEBM_RADIO, "WebM", "opus")):
            # A failed MP4 half must not leave its recorder running into the WebM half.
            with self.subTest(label), contextlib.ExitStack() as ending:
                app = tempfile.mkdtemp(dir=self.folder)
                recorder = self.start_in_the_window(app, radio, label)
                recorder.wait_recorded(3_000_000, "three seconds of recording")
                recorder.process.kill()
                recorder.process.wait()
                again = Lumora(LUMORA, app)
                ending.callback(again.close)
                again.wait_balloon("发现未保存的录像，请保存")
                output = os.path.join(app, "recovered." + label.lower())
                again.answer_save_dialog(output)
                wait_for(lambda: os.path.exists(output), "the recovered file",
                         explain=again.balloons)
                self.assertIn(("audio", codec), streams(output))
                # The sound of the whole fragments: at least the first two seconds, the tone.
                sound = decoded_sound(output)
                self.assertGreater(len(sound), 2 * DECODE_RATE)
                part = sound[DECODE_RATE // 2:2 * DECODE_RATE]
                spectrum = {f: power_at(part, f) for f in (TONE_HZ, TONE_HZ // 2, TONE_HZ * 2)}
                self.assertEqual(max(spectrum, key=spectrum.get), TONE_HZ)
                again.close()

    def test_without_a_sound_server_the_recording_is_silent_and_says_so_once(self):
        runtime = tempfile.mkdtemp(dir=self.folder)
        output = os.path.join(self.folder, "silent.mp4")
        run, trace = self.record(output, XDG_RUNTIME_DIR=runtime)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr.count("无法录制声音："), 1, run.stderr)
        self.assertTrue(run.stderr.startswith("lumora: 无法录制声音："), run.stderr)
        self.assertEqual(streams(output), [("video", "h264")])
        self.assertFalse([line for line in trace if line[0] == "sound" and line[1] != "failed"])


if __name__ == "__main__":
    LUMORA = sys.argv.pop(1)
    unittest.main()
