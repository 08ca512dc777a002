#!/usr/bin/python3
"""End to end: a GIF recording of a known window, F7, a box drawn in the editor, "写好了",
F6 and the save dialog; the saved GIF (read with Pillow) holds the annotated frame with its
display time, and frames recorded after it. Runs under with_display.
    e2e_annotate.py LUMORA TEST_PATTERN"""
import os
import shutil
import subprocess
import sys

from PIL import Image, ImageSequence

from xdo import geometry, search, wait_for, xdo

TMP = os.environ["LUMORA_TEST_TMP"]
# The recorded window and the rectangle chosen inside it (screen pixels, right/bottom open).
PATTERN = (600, 400, 200, 160)
REGION = (610, 410, 770, 530)
# A box in the lower half of the rectangle, over the pattern's blue and yellow quadrants.
BOX = ((10, 80), (150, 110))
MAIN_WINDOW = (50, 50)
SELECT_REGION_BUTTON = (153, 15)
EDITOR_BOX_TOOL = (52, 21)
EDITOR_DONE = (52, 188)
EDITOR_CANVAS = (96, 8)
BALLOON_RUNNING = "balloon\t提示\t当前状态：录制中 F5"
BALLOON_ANNOTATING = "balloon\t提示\t当前状态：添加注释\\r\\n当前状态：暂停"


def trace_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def main_window_visible(pid):
    return any(geometry(w)[:2] == MAIN_WINDOW
               for w in search("--onlyvisible", "--pid", str(pid)))


def near(colour, reference, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, reference))


def red(colour):
    return near(colour, (255, 0, 0))


# The pattern's colours in the lower half, and its moving bar.
BLUE, YELLOW, BAR = (48, 64, 208), (240, 208, 0), (240, 240, 240)


def main():
    lumora, pattern = sys.argv[1], sys.argv[2]
    app_dir = os.path.join(TMP, "app")
    os.makedirs(app_dir)
    shutil.copy2(lumora, app_dir)
    trace = os.path.join(TMP, "trace.txt")
    output = os.path.join(TMP, "annotated.gif")
    children = [subprocess.Popen([pattern, *map(str, PATTERN), "100"])]
    try:
        wait_for(lambda: search("--onlyvisible", "--name", "^lumora-test-pattern$"),
                 "the pattern window")
        recorder = subprocess.Popen([os.path.join(app_dir, "lumora")],
                                    env={**os.environ, "LUMORA_TRACE": trace})
        children.append(recorder)
        wait_for(lambda: "ready" in trace_lines(trace), "the recorder to start")

        # Tray icon double-click: the main window comes back.
        icon = wait_for(lambda: [w for w in search("--onlyvisible", "--pid", str(recorder.pid))
                                 if geometry(w)[1] >= 760], "the tray icon")[0]
        x, y, w, h = geometry(icon)
        xdo("mousemove", x + w // 2, y + h // 2, "click", "--repeat", "2", "--delay", "100", "1")
        wait_for(lambda: main_window_visible(recorder.pid), "the main window")

        # "选择区域": drag the rectangle on the overlay, confirm with the right button.
        xdo("mousemove", MAIN_WINDOW[0] + SELECT_REGION_BUTTON[0],
            MAIN_WINDOW[1] + SELECT_REGION_BUTTON[1], "click", "1")
        wait_for(lambda: [w for w in search("--onlyvisible", "--pid", str(recorder.pid))
                          if geometry(w)[2:] == (1280, 800)], "the selection overlay")
        xdo("mousemove", REGION[0], REGION[1], "mousedown", "1",
            "mousemove", REGION[2], REGION[3], "mouseup", "1", "click", "3")
        wait_for(lambda: main_window_visible(recorder.pid), "the main window after selection")

        frame_file = os.path.join(app_dir, "temp", "Temp.bmp")
        xdo("key", "F5")
        wait_for(lambda: trace_lines(trace).count(BALLOON_RUNNING) == 1, "the recording")
        # Every tick rewrites the single-frame capture file: annotate a recorded frame.
        wait_for(lambda: os.path.exists(frame_file), "the first capture tick")
        xdo("key", "F7")
        wait_for(lambda: BALLOON_ANNOTATING in trace_lines(trace), "the annotation balloon")
        editor = wait_for(lambda: search("--onlyvisible", "--name", "^增加注释$"), "the editor")[0]
        ex, ey, _, _ = geometry(editor)
        xdo("mousemove", ex + EDITOR_BOX_TOOL[0], ey + EDITOR_BOX_TOOL[1], "click", "1")
        canvas = (ex + EDITOR_CANVAS[0], ey + EDITOR_CANVAS[1])
        xdo("mousemove", canvas[0] + BOX[0][0], canvas[1] + BOX[0][1], "mousedown", "1",
            "mousemove", canvas[0] + BOX[1][0], canvas[1] + BOX[1][1], "mouseup", "1")
        xdo("mousemove", ex + EDITOR_DONE[0], ey + EDITOR_DONE[1], "click", "1")
        wait_for(lambda: trace_lines(trace).count(BALLOON_RUNNING) == 2, "the recording to resume")
        wait_for(lambda: not search("--onlyvisible", "--name", "^增加注释$"), "the editor to go")

        # A pointer move inside the rectangle makes the next tick add a frame whatever the
        # pattern does; every tick rewrites the single-frame capture file.
        xdo("mousemove", REGION[0] + 20, REGION[1] + 20)
        ticks = []
        def more_ticks():
            ticks.append(os.stat(frame_file).st_mtime_ns)
            return len(set(ticks)) >= 4
        wait_for(more_ticks, "capture ticks after the annotation")

        xdo("key", "F6")
        dialog = wait_for(lambda: search("--onlyvisible", "--name", "^保存录象图片$"),
                          "the save dialog")[0]
        xdo("windowfocus", "--sync", dialog)
        xdo("key", "ctrl+a")
        xdo("type", "--delay", "10", output)
        xdo("key", "Return")
        wait_for(lambda: os.path.exists(output) and open(output, "rb").read()[-1:] == b";",
                 "the saved GIF")
    finally:
        for child in reversed(children):
            child.kill()
            child.wait()

    gif = Image.open(output)
    frames = [(frame.info.get("duration"), frame.convert("RGB"))
              for frame in ImageSequence.Iterator(gif)]
    width, height = REGION[2] - REGION[0], REGION[3] - REGION[1]
    assert gif.size == (width, height), f"GIF of {gif.size}, recorded {width}x{height}"
    annotated = [i for i, (duration, _) in enumerate(frames) if duration == 5000]
    assert len(annotated) == 1, f"frame durations {[d for d, _ in frames]}"
    index = annotated[0]
    picture = frames[index][1]
    (left, top), (right, bottom) = BOX
    outline = ([(x, y) for x in range(left, right + 1) for y in (top, bottom)] +
               [(x, y) for y in range(top, bottom + 1) for x in (left, right)])
    not_red = [p for p in outline if not red(picture.getpixel(p))]
    assert not not_red, f"outline pixels not red: {not_red[:5]}"
    inside = [(x, y) for x in range(left + 1, right) for y in range(top + 1, bottom)]
    assert not any(red(picture.getpixel(p)) for p in inside), "the box is not hollow"
    # Inside the box the recorded frame shows through: the pattern's blue and yellow halves
    # (frames are JPEG-compressed by default, so edges of the moving bar blur).
    split_x = PATTERN[0] + PATTERN[2] // 2 - REGION[0]
    matching = [p for p in inside if near(picture.getpixel(p), BLUE if p[0] < split_x else YELLOW)
                or near(picture.getpixel(p), BAR)]
    assert len(matching) >= 0.9 * len(inside), \
        f"only {len(matching)} of {len(inside)} pixels inside the box show the recorded frame"
    assert index >= 1, "the annotated frame is not the frame after a recorded one"
    assert not any(red(frames[index - 1][1].getpixel(p)) for p in outline), \
        "the box appears before the annotated frame"
    assert index + 1 < len(frames), "no frame recorded after the annotation"
    print(f"ok: frame {index} of {len(frames)} annotated, shown 5 s")


if __name__ == "__main__":
    main()
