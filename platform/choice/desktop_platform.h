// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <memory>
#include <string>

#include "platform/hotkeys.h"
#include "screen/screen_source.h"

enum class DesktopKind { kX11, kWayland };

// The desktop the recorder serves: `override` (LUMORA_PLATFORM) when it is "x11" or
// "wayland", else the toolkit's platform plugin ("wayland", "wayland-egl", ...: Wayland;
// anything else: X11).
DesktopKind ChooseDesktop(const std::string& toolkitPlatform, const char* override);

const char* DesktopName(DesktopKind kind);

// The services the recorder takes from the desktop. The screen carries the pointer, the
// window placement and the region ring.
struct DesktopServices {
  std::unique_ptr<ScreenSource> screen;
  std::unique_ptr<HotkeyService> hotkeys;
};

// Nothing is asked of the desktop yet: a Wayland screen is shared at its first Open.
// `permissionPath`: the file that keeps a Wayland desktop's screen-sharing permission between
// runs, so that its chooser is shown once.
DesktopServices OpenDesktop(DesktopKind kind, const std::string& permissionPath);
// The screen alone, as OpenDesktop gives it: what `lumora --record` needs.
std::unique_ptr<ScreenSource> OpenDesktopScreen(DesktopKind kind,
                                                const std::string& permissionPath);
