// SPDX-License-Identifier: GPL-3.0-or-later
// A second X client for the recorder's GUI tests.
//   lumora_x_helper grab F6     grabs F6 on the root window, prints "grabbed", then holds the
//                               grab until its standard input closes or it is killed
//   lumora_x_helper close WINDOW asks WINDOW to close, as a window manager's close box does
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Grab(Display* display, const std::string& keyName) {
  const KeySym keysym = XStringToKeysym(keyName.c_str());
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  if (keycode == 0) return 2;
  const Window root = DefaultRootWindow(display);
  // The same lock combinations the recorder grabs, so that none of them is left to it.
  for (unsigned modifiers :
       {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    XGrabKey(display, keycode, modifiers, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  std::puts("grabbed");
  std::fflush(stdout);
  char buffer[64];
  while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
  }
  return 0;
}

int Close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s grab KEY | close WINDOW\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  int status = 2;
  if (std::strcmp(argv[1], "grab") == 0) status = Grab(display, argv[2]);
  if (std::strcmp(argv[1], "close") == 0)
    status = Close(display, std::strtoul(argv[2], nullptr, 0));
  XCloseDisplay(display);
  return status;
}
