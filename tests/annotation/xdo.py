"""Small helpers for the annotation GUI tests: xdotool calls and waiting for conditions."""
import subprocess
import time


def xdo(*args):
    """Runs xdotool (real XTEST input where it sends input) and returns its output."""
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True,
                          text=True).stdout


def search(*args):
    """Window ids that xdotool search finds (none is no error)."""
    return subprocess.run(["xdotool", "search", *args], capture_output=True,
                          text=True).stdout.split()


def geometry(window):
    """(x, y, width, height) of a window on the screen."""
    fields = dict(line.split("=", 1) for line in
                  xdo("getwindowgeometry", "--shell", window).split())
    return int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"])


def wait_for(condition, what, timeout_s=30):
    """Polls condition until it gives a true value, which it returns; fails after timeout_s."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")
