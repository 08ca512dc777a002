// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hotkeys_x11.h"

// Qt first: Xlib defines macros (Bool, Status) that break Qt's headers.
#include <QSocketNotifier>
#include <QTimer>
#include <map>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// XGrabKey reports a key held by another client only as an asynchronous BadAccess error.
// The handler is installed around one grab and the XSync that flushes it; Xlib has one
// handler per process, so the previous one is put back at once.
bool gGrabRefused = false;

int RecordGrabError(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) gGrabRefused = true;
  return 0;
}

unsigned NumLockMask(Display* display) {
  const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && numLock != 0; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

}  // namespace

struct X11HotkeyService::Connection {
  Display* display = nullptr;
  std::unique_ptr<QSocketNotifier> notifier;
  std::map<unsigned, std::int32_t> idByKeycode;
  PressedHandler handler;

  // Every lock combination a grab must cover: none, CapsLock, NumLock, both.
  std::vector<unsigned> LockVariants() const {
    const unsigned numLock = NumLockMask(display);
    return {0u, LockMask, numLock, LockMask | numLock};
  }

  bool Grab(KeyCode keycode) {
    const Window root = DefaultRootWindow(display);
    const std::vector<unsigned> variants = LockVariants();
    gGrabRefused = false;
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler(RecordGrabError);
    for (unsigned modifiers : variants) {
      XGrabKey(display, keycode, modifiers, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!gGrabRefused) return true;
    // Part of the variants may have been granted: give them back, the key is not ours.
    for (unsigned modifiers : variants) XUngrabKey(display, keycode, modifiers, root);
    XSync(display, False);
    return false;
  }

  // Hands every pending key press of a bound key to the handler.
  void ReadEvents() {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != KeyPress) continue;
      const auto bound = idByKeycode.find(event.xkey.keycode);
      if (bound != idByKeycode.end() && handler) handler(bound->second);
    }
  }
};

X11HotkeyService::X11HotkeyService() : connection_(std::make_unique<Connection>()) {
  connection_->display = XOpenDisplay(nullptr);
  if (connection_->display == nullptr) return;
  connection_->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(connection_->display),
                                                            QSocketNotifier::Read);
  Connection* connection = connection_.get();
  QObject::connect(connection_->notifier.get(), &QSocketNotifier::activated,
                   [connection] { connection->ReadEvents(); });
}

X11HotkeyService::~X11HotkeyService() {
  connection_->notifier.reset();
  if (connection_->display != nullptr) XCloseDisplay(connection_->display);
}

std::int32_t X11HotkeyService::BindFunctionKey(int number) {
  const std::int32_t id = numbering_.Next();
  Display* display = connection_->display;
  if (display == nullptr || number < 1 || number > 12) return 0;
  const KeyCode keycode = XKeysymToKeycode(display, XK_F1 + (number - 1));
  if (keycode == 0 || !connection_->Grab(keycode)) return 0;
  connection_->idByKeycode[keycode] = id;
  // XSync may have moved events into Xlib's queue, where the socket notifier cannot see them.
  Connection* connection = connection_.get();
  QTimer::singleShot(0, connection_->notifier.get(), [connection] { connection->ReadEvents(); });
  return id;
}

void X11HotkeyService::SetPressedHandler(PressedHandler handler) {
  connection_->handler = std::move(handler);
}
