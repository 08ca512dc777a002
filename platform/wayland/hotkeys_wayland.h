// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "platform/hotkeys.h"

// Hotkeys on a Wayland desktop: the compositor gives keys to the focused window only, so
// nothing is grabbed. The desktop's keyboard settings run `lumora --start-pause` and the other
// control commands instead.
class WaylandHotkeyService : public HotkeyService {
 public:
  std::int32_t BindFunctionKey(int /*number*/) override { return 0; }
  void SetPressedHandler(PressedHandler /*handler*/) override {}
  bool GrabsKeys() const override { return false; }
};
