# SPDX-License-Identifier: GPL-3.0-or-later
"""The private GNOME desktop of tests/support/with_gnome, worked as a person works it: the pointer
moved and clicked through mutter's org.gnome.Mutter.RemoteDesktop API, the screen watched through
mutter's own org.gnome.Mutter.ScreenCast (read by GStreamer, not by the recorder), and the
screen-cast portal's chooser answered with clicks at its places.

    desktop = GnomeDesktop()
    desktop.answer_chooser(share=True)      # waits for the chooser first
    desktop.move(600, 400)
    desktop.close()
"""
import os
import subprocess
import threading

from gi.repository import Gio, GLib

from lumora_driver import wait_for

REMOTE = "org.gnome.Mutter.RemoteDesktop"
CAST = "org.gnome.Mutter.ScreenCast"
BTN_LEFT = 0x110

# The chooser ("Screen Share") sits at the centre of the screen; its places, from that centre. With
# a permission to keep (the recorder asks for one) no monitor is chosen in advance: the row first,
# then Share, which turns from pale to full blue once a monitor is chosen.
CHOOSER_ROW = (0, 26)
CHOOSER_SHARE = (213, -127)
CHOOSER_SHARE_EDGE = (180, -118)  # inside the button, clear of its word
CHOOSER_CANCEL = (-210, -127)
# Greys that together are the chooser's, none under a button (the pointer may rest on one): the
# title bar, the body's lower corners. A window under the chooser's middle may show one of them.
CHOOSER_GREYS = {(-150, -138): 235, (-256, 120): 250, (250, 140): 250}


def _variant(fmt, args):
    return GLib.Variant(fmt, args) if fmt else None


class GnomeDesktop:
    """A remote-desktop session of mutter (a pointer) and a screen-cast stream of the monitor it
    is tied to: mutter moves the pointer to absolute places only on a monitor so streamed."""

    def __init__(self):
        self.width, self.height = map(int, os.environ["LUMORA_SCREEN_SIZE"].split("x"))
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.remote = self._call(REMOTE, "/org/gnome/Mutter/RemoteDesktop", REMOTE,
                                 "CreateSession")[0]
        remote_id = self._call(REMOTE, self.remote, "org.freedesktop.DBus.Properties", "Get",
                               (REMOTE + ".Session", "SessionId"), "(ss)")[0]
        cast = self._call(CAST, "/org/gnome/Mutter/ScreenCast", CAST, "CreateSession",
                          ({"remote-desktop-session-id": GLib.Variant("s", remote_id)},),
                          "(a{sv})")[0]
        self.stream = self._call(CAST, cast, CAST + ".Session", "RecordMonitor", ("", {}),
                                 "(sa{sv})")[0]
        nodes = []
        subscription = self.bus.signal_subscribe(
            CAST, CAST + ".Stream", "PipeWireStreamAdded", self.stream, None,
            Gio.DBusSignalFlags.NONE, lambda *signal: nodes.append(signal[5].unpack()[0]))
        self._call(REMOTE, self.remote, REMOTE + ".Session", "Start")
        context = GLib.MainContext.default()

        def node_added():
            context.iteration(False)  # the signal's handler runs here
            return nodes

        wait_for(node_added, "mutter's stream of the monitor")
        self.bus.signal_unsubscribe(subscription)
        self._frame = None
        self._frame_lock = threading.Lock()
        self._reader = subprocess.Popen(
            ["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % nodes[0], "always-copy=true", "!",
             "videoconvert", "!", "video/x-raw,format=RGB", "!", "fdsink", "fd=1"],
            stdout=subprocess.PIPE)
        threading.Thread(target=self._read_frames, daemon=True).start()
        wait_for(lambda: self._frame, "a first picture of the screen")

    def _call(self, dest, path, iface, method, args=None, fmt=None):
        return self.bus.call_sync(dest, path, iface, method, _variant(fmt, args), None,
                                  Gio.DBusCallFlags.NONE, -1, None).unpack()

    def _read_frames(self):
        size = self.width * self.height * 3
        while True:
            frame = self._reader.stdout.read(size)
            if len(frame) < size:
                return
            with self._frame_lock:
                self._frame = frame

    def close(self):
        self._call(REMOTE, self.remote, REMOTE + ".Session", "Stop")
        self._reader.terminate()
        self._reader.wait()
        self._reader.stdout.close()

    # --- the screen --------------------------------------------------------------------------
    def pixel(self, x, y):
        """The colour the screen last showed at (x, y); mutter sends a picture when it changes."""
        with self._frame_lock:
            offset = (y * self.width + x) * 3
            return tuple(self._frame[offset:offset + 3])

    # --- the pointer -------------------------------------------------------------------------
    def move(self, x, y):
        self._call(REMOTE, self.remote, REMOTE + ".Session", "NotifyPointerMotionAbsolute",
                   (self.stream, float(x), float(y)), "(sdd)")

    def click(self, x, y):
        self.move(x, y)
        for pressed in (True, False):
            self._call(REMOTE, self.remote, REMOTE + ".Session", "NotifyPointerButton",
                       (BTN_LEFT, pressed), "(ib)")

    def keys(self, *keysyms):
        """Presses the keys in order and lets them go in reverse, as for Control+A."""
        for keysym, pressed in [(k, True) for k in keysyms] + [(k, False) for k in keysyms[::-1]]:
            self._call(REMOTE, self.remote, REMOTE + ".Session", "NotifyKeyboardKeysym",
                       (keysym, pressed), "(ub)")

    # --- the screen-cast portal's chooser ----------------------------------------------------
    def chooser_place(self, offset):
        return self.width // 2 + offset[0], self.height // 2 + offset[1]

    def chooser_shown(self):
        """Whether the chooser is on the screen: its greys at their places."""
        return all(all(abs(c - grey) <= 4 for c in self.pixel(*self.chooser_place(place)))
                   for place, grey in CHOOSER_GREYS.items())

    def share_enabled(self):
        red, _, blue = self.pixel(*self.chooser_place(CHOOSER_SHARE_EDGE))
        return blue > 200 and red < 100

    def answer_chooser(self, share=True):
        """Waits for the chooser, then shares the monitor or cancels. A click the chooser
        misses while it settles is given once more."""
        wait_for(self.chooser_shown, "the screen-cast chooser",
                 explain=lambda: [self.pixel(*self.chooser_place(p)) for p in CHOOSER_GREYS])
        steps = [(CHOOSER_ROW, self.share_enabled, "a monitor to be chosen")] if share else []
        steps.append((CHOOSER_SHARE if share else CHOOSER_CANCEL,
                      lambda: not self.chooser_shown(), "the chooser to close"))
        for place, done, what in steps:
            for attempt in (1, 2):
                self.click(*self.chooser_place(place))
                try:
                    wait_for(done, what, timeout_s=5)
                    break
                except AssertionError:
                    if attempt == 2:
                        raise
