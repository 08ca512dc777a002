#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Soak run: the real recorder records changing 1280 x 720 content for N minutes as GIF and
then for N minutes as AVI (500 ms per frame), driven by real X input events. Samples the
recorder's memory (VmRSS) beside what the recording holds on disk (the GIF journal, the AVI
frame files) over time, reports the peak (VmHWM) against the size of the saved file, and checks
that ffmpeg decodes both files completely. Runs under with_display --size 1400x900.
    soak.py LUMORA TEST_PATTERN OUT_FOLDER MINUTES"""
import glob
import os
import subprocess
import sys
import tempfile
import time

from user_flow import saved_gif_complete
from lumora_driver import Lumora, PatternWindow, wait_for, xdotool

REGION = (0, 0, 1280, 720)
SAMPLE_S = 10


def memory_kib(pid):
    """VmRSS and VmHWM of a process in KiB."""
    with open("/proc/%d/status" % pid) as status:
        fields = dict(line.split(":", 1) for line in status)
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


def stored_bytes(work_folder):
    """What the recording folders in the work folder hold on disk."""
    return sum(os.path.getsize(os.path.join(folder, name))
               for folder in glob.glob(os.path.join(work_folder, "recording-*"))
               for name in os.listdir(folder))


def decode_check(path):
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough",
                             "-enc_time_base", "-1", "-f", "null", "-"],
                            capture_output=True, text=True)
    return "decodes completely" if result.returncode == 0 and not result.stderr else \
        "DECODE ERRORS: " + result.stderr[:300]


def frame_count(path):
    return subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                           "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path],
                          capture_output=True, text=True).stdout.strip()


def record(recorder, minutes, output, avi):
    """Records for `minutes`, sampling memory and the bytes stored on disk; stops, saves,
    returns (samples, peak KiB)."""
    recorder.open_main_window()
    if avi:
        recorder.click_in_main_window(Lumora.INTERVAL_SLIDER)
        recorder.key("End")  # 500 ms per tick keeps the frame files within a few GB
        recorder.click_in_main_window(Lumora.AVI_RADIO)
    recorder.select_region(REGION)
    xdotool("mousemove", 700, 800)
    recorder.key("F5")
    recorder.wait_balloon(Lumora.RECORDING)
    samples = []
    start = time.monotonic()
    while time.monotonic() - start < minutes * 60:
        samples.append((round(time.monotonic() - start), *memory_kib(recorder.process.pid),
                        stored_bytes(recorder.work_folder())))
        # A soak run lasts a set time by design.
        time.sleep(max(0, min(SAMPLE_S, minutes * 60 - (time.monotonic() - start))))
    recorder.key("F6")
    recorder.answer_save_dialog(output)
    if avi:
        wait_for(lambda: not recorder.avi_frame_files(), "the AVI to be written", 3600)
    else:
        wait_for(lambda: saved_gif_complete(output), "the GIF to be written", 600)
    peak = memory_kib(recorder.process.pid)[1]
    return samples, peak


def main():
    lumora, pattern_program, out = sys.argv[1:4]
    minutes = float(sys.argv[4])
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
    pattern = PatternWindow(pattern_program, (0, 0, 1280, 720), 100)
    try:
        for kind in ("gif", "avi"):
            output = os.path.join(out, "soak." + kind)
            if os.path.exists(output):
                os.remove(output)
            recorder = Lumora(lumora, os.path.join(work, kind))
            try:
                started = time.monotonic()
                samples, peak = record(recorder, minutes, output, kind == "avi")
                elapsed = time.monotonic() - started
            finally:
                recorder.close()
            size = os.path.getsize(output)
            start_kib = samples[0][1]
            print("%s: %.1f min recorded (%.0f s with saving), %s frames, file %.1f MiB, "
                  "peak memory (VmHWM) %.1f MiB, growth over the start %.1f MiB = %.2f x file; "
                  "%s" % (kind.upper(), minutes, elapsed, frame_count(output), size / 2**20,
                          peak / 1024, (peak - start_kib) / 1024, (peak - start_kib) * 1024 / size,
                          decode_check(output)), flush=True)
            every = max(1, len(samples) // 12)
            print("  over time (s: VmRSS MiB / stored on disk MiB): " + ", ".join(
                "%d: %.0f / %.1f" % (t, rss / 1024, stored / 2**20)
                for t, rss, _, stored in samples[::every] + samples[-1:]), flush=True)
    finally:
        pattern.close()


if __name__ == "__main__":
    main()
