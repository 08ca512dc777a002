#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The demonstration of scripts/demo: the real recorder records a moving test pattern, once as
GIF (with F8 and back and an annotation) and once as AVI, driven by real X input events, and
the two files are described with ffprobe. Runs under tests/support/with_display.
    demo.py LUMORA TEST_PATTERN OUT_FOLDER"""
import os
import subprocess
import sys
import tempfile

from user_flow import PATTERN_GEOMETRY, record_avi, record_gif
from lumora_driver import Lumora, PatternWindow


def describe(path):
    """Frames, size and duration of a file's video stream, as ffprobe reads them."""
    text = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,width,height,nb_read_frames:format=duration,size", "-of",
         "default=noprint_wrappers=1", path], capture_output=True, text=True, check=True).stdout
    fields = dict(line.split("=", 1) for line in text.split())
    return ("%s: %s, %sx%s, %s frames, %.2f s, %s bytes" %
            (os.path.basename(path), fields["codec_name"], fields["width"], fields["height"],
             fields["nb_read_frames"], float(fields["duration"]), fields["size"]))


def main():
    lumora, pattern_program, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(dir=os.environ["LUMORA_TEST_TMP"])
    pattern = PatternWindow(pattern_program, PATTERN_GEOMETRY, 100)
    try:
        recordings = (("demo.gif", lambda recorder, path: record_gif(recorder, path, ticks=9)),
                      ("demo.avi", lambda recorder, path: record_avi(recorder, path, frames=9)))
        for name, record in recordings:
            print("recording %s ..." % name, flush=True)
            output = os.path.join(out, name)
            if os.path.exists(output):
                os.remove(output)  # the save dialog would ask before replacing it
            recorder = Lumora(lumora, os.path.join(work, name))
            try:
                record(recorder, output)
            finally:
                recorder.close()
    finally:
        pattern.close()
    for name in ("demo.gif", "demo.avi"):
        print(describe(os.path.join(out, name)))


if __name__ == "__main__":
    main()
