// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <memory>

#include "platform/hotkeys.h"

// Global hotkeys over XGrabKey on the root window. It uses an X connection of its own, read
// through a socket notifier on the UI thread, so the toolkit's connection is never touched.
// Each key is grabbed with every NumLock/CapsLock combination, so it works with either lock on.
class X11HotkeyService : public HotkeyService {
 public:
  // Opens the connection to $DISPLAY; without one every bind fails (returns 0).
  X11HotkeyService();
  ~X11HotkeyService() override;
  X11HotkeyService(const X11HotkeyService&) = delete;
  X11HotkeyService& operator=(const X11HotkeyService&) = delete;

  std::int32_t BindFunctionKey(int number) override;
  void SetPressedHandler(PressedHandler handler) override;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  HotkeyNumbering numbering_;
};
