#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Includes across the layers: a file of one folder that includes a header of a library its
folder does not link fails to compile with "No such file or directory"; one that includes a
header it may use compiles. Each probe is compiled with the exact command of a real source of
that folder, as compile_commands.json records it.

    include_boundaries_test.py SOURCE_DIR BUILD_DIR
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

# (folder of the including file, what it includes, allowed)
CASES = [
    ("imaging", '"platform/screen_x11.h"', False),  # imaging and platform are siblings
    ("platform", '"imaging/bmp.h"', False),
    ("imaging", "<QImage>", False),  # no Qt below the widgets
    ("output/gif", '"output/avi/avi_writer.h"', False),
    ("output/avi", '"output/gif/gif_maker.h"', False),
    ("output/gif", '"shell/recorder_window.h"', False),  # never upwards
    ("annotation", '"capture/capture_tick.h"', False),
    ("capture", '"annotation/annotation_editor.h"', False),
    ("capture", '"shell/settings_file.h"', False),
    ("output", '"capture/capture_tick.h"', False),
    ("tools/lumora-gif", '"platform/trace.h"', False),
    ("platform", '"platform/wayland/screen_wayland.h"', False),  # the X11 side never sees Wayland
    ("platform/wayland", '"imaging/bmp.h"', False),
    ("imaging", '"screen/screen_source.h"', True),
    ("platform", '"screen/region_rect.h"', True),
    ("output/gif", '"imaging/bmp.h"', True),
    ("capture", '"output/gif/gif_maker.h"', True),
    ("shell", '"annotation/annotation_editor.h"', True),
    ("platform/wayland", '"screen/screen_source.h"', True),
    ("output", '"recording/recording_kind.h"', True),
    ("output/gif", '"recording/recording_kind.h"', False),  # the GIF coder knows no kinds
]


def compile_command(entries, source_dir, folder):
    """The command line that compiles a source directly in `folder`, and where it runs."""
    for entry in entries:
        path = os.path.relpath(entry["file"], source_dir)
        if os.path.dirname(path) == folder:
            return shlex.split(entry["command"]), entry["directory"]
    raise SystemExit(f"no source of {folder} in compile_commands.json")


def probe_command(args, probe):
    """`args` with the compiler launcher, the object, the dependency file and the source
    replaced: the probe is only checked, nothing is written."""
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    out = []
    skip = 0
    for arg in args:
        if skip:
            skip -= 1
        elif arg in ("-o", "-MT", "-MF", "-MQ"):
            skip = 1
        elif arg in ("-MD", "-MMD"):
            pass
        elif arg == "-c":
            skip = 1  # the real source follows
        else:
            out.append(arg)
    return out + ["-fsyntax-only", probe]


def main():
    source_dir, build_dir = sys.argv[1:3]
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    failures = []
    with tempfile.TemporaryDirectory(dir=os.environ.get("LUMORA_TEST_TMP")) as tmp:
        for number, (folder, header, allowed) in enumerate(CASES):
            probe = os.path.join(tmp, f"probe{number}.cpp")
            with open(probe, "w") as f:
                f.write(f"#include {header}\n")
            args, directory = compile_command(entries, source_dir, folder)
            result = subprocess.run(probe_command(args, probe), cwd=directory,
                                    capture_output=True, text=True)
            missing = f"{header[1:-1]}: No such file or directory" in result.stderr
            if allowed:
                ok = result.returncode == 0
            else:
                ok = result.returncode != 0 and missing
            verdict = "may include" if allowed else "must not see"
            print(f"{'ok  ' if ok else 'FAIL'} {folder} {verdict} {header}")
            if not ok:
                failures.append(f"{folder} {verdict} {header}; the compiler said "
                                f"(exit {result.returncode}):\n{result.stderr}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
