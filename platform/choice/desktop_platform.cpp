// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/choice/desktop_platform.h"

#include <QString>

#include "platform/hotkeys_x11.h"
#include "platform/screen_x11.h"
#include "platform/wayland/hotkeys_wayland.h"
#include "platform/wayland/screen_wayland.h"

// A null override counts as empty. Any override other than "x11" or "wayland" is ignored, and the
// toolkit's platform name decides: "wayland-egl" gives Wayland, "xcb" gives X11.
DesktopKind ChooseDesktop(const std::string& toolkitPlatform, const char* override) {
  const std::string chosen = override ? override : "";
  if (chosen == "x11") return DesktopKind::kX11;
  if (chosen == "wayland") return DesktopKind::kWayland;
  return toolkitPlatform.starts_with("wayland") ? DesktopKind::kWayland : DesktopKind::kX11;
}

const char* DesktopName(DesktopKind kind) {
  return kind == DesktopKind::kWayland ? "wayland" : "x11";
}

// Only the Wayland source uses the permission path; the X11 source ignores it.
std::unique_ptr<ScreenSource> OpenDesktopScreen(DesktopKind kind,
                                                const std::string& permissionPath) {
  if (kind == DesktopKind::kWayland)
    return std::make_unique<WaylandScreenSource>(QString::fromStdString(permissionPath));
  return std::make_unique<X11ScreenSource>();
}

// The hotkey service is chosen by the same kind as the screen, so both come from one desktop.
DesktopServices OpenDesktop(DesktopKind kind, const std::string& permissionPath) {
  std::unique_ptr<HotkeyService> hotkeys;
  if (kind == DesktopKind::kWayland) {
    hotkeys = std::make_unique<WaylandHotkeyService>();
  } else {
    hotkeys = std::make_unique<X11HotkeyService>();
  }
  return {OpenDesktopScreen(kind, permissionPath), std::move(hotkeys)};
}
