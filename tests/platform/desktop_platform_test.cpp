// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/choice/desktop_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(DesktopChoice, OverrideWinsElseTheToolkitsPlatform) {
  struct Case {
    const char* toolkit;
    const char* override;
    DesktopKind expected;
  };
  const Case cases[] = {
      {"xcb", nullptr, DesktopKind::kX11},
      {"wayland", nullptr, DesktopKind::kWayland},
      {"wayland-egl", nullptr, DesktopKind::kWayland},
      {"offscreen", nullptr, DesktopKind::kX11},
      {"", nullptr, DesktopKind::kX11},
      {"xcb", "wayland", DesktopKind::kWayland},
      {"wayland", "x11", DesktopKind::kX11},
      {"wayland", "", DesktopKind::kWayland},
      {"wayland", "X11", DesktopKind::kWayland},  // an unknown value is no override
      {"xcb", "sway", DesktopKind::kX11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.toolkit) + " / " + (c.override ? c.override : "(unset)"));
    EXPECT_EQ(ChooseDesktop(c.toolkit, c.override), c.expected);
  }
}

// What the shell learns from each desktop's services before anything is shared.
TEST(DesktopChoice, ServicesDescribeTheirDesktop) {
  unsetenv("DISPLAY");  // the X11 services must not reach a real display
  struct Case {
    DesktopKind kind;
    const char* name;
    bool grabsKeys;
    bool placesWindows;
    bool pointerInPicture;
  };
  const Case cases[] = {
      {DesktopKind::kX11, "x11", true, true, false},
      {DesktopKind::kWayland, "wayland", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(DesktopName(c.kind), c.name);
    DesktopServices desktop = OpenDesktop(c.kind, {});
    ASSERT_TRUE(desktop.screen && desktop.hotkeys);
    EXPECT_EQ(desktop.hotkeys->GrabsKeys(), c.grabsKeys);
    EXPECT_EQ(desktop.screen->PlacesWindows(), c.placesWindows);
    EXPECT_EQ(desktop.screen->PointerInPicture(), c.pointerInPicture);
  }
  // A Wayland desktop is asked nothing until the first Open: no size, no keys.
  DesktopServices wayland = OpenDesktop(DesktopKind::kWayland, {});
  EXPECT_EQ(wayland.screen->Width(), 0);
  EXPECT_EQ(wayland.hotkeys->BindFunctionKey(5), 0);
  EXPECT_EQ(wayland.screen->OpenRingWindow("RegionFrame", 2), nullptr);
}

}  // namespace
