// SPDX-License-Identifier: GPL-3.0-or-later
// Runs on its own Xvfb: the opacity a window is given must reach the X server as the
// _NET_WM_WINDOW_OPACITY property that compositors read.
#include "platform/window_opacity.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <optional>

// Xlib last: its macros clash with Qt's and the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The property's value on the window, or nothing when it is not set.
std::optional<unsigned long> OpacityProperty(Display* display, unsigned long window) {
  const Atom atom = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &remaining, &data) != Success ||
      !data || count != 1) {
    if (data) XFree(data);
    return std::nullopt;
  }
  const unsigned long value = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
  XFree(data);
  return value;
}

// Lets Qt flush its requests until the property reads as wanted, or 5 s pass.
std::optional<unsigned long> WaitForOpacity(Display* display, QWidget& window,
                                            unsigned long wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::optional<unsigned long> seen;
  do {
    QApplication::processEvents();
    QApplication::sync();
    seen = OpacityProperty(display, window.winId());
  } while ((!seen || *seen + 2 < wanted || *seen > wanted + 2) &&
           std::chrono::steady_clock::now() < deadline);
  return seen;
}

struct OpacityCase {
  int alpha;
  double opacity;          // what the window reports
  unsigned long property;  // what the server holds: the opacity scaled to 0..0xFFFFFFFF
};

TEST(SetWindowOpacity, ReachesTheServerWithTheRangeRule) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "run through tests/support/with_display";
  QWidget window;
  window.setGeometry(10, 10, 80, 60);
  window.show();
  const OpacityCase cases[] = {
      {128, 128 / 255.0, 0xFFFFFFFFul / 255 * 128},
      {0, 0.0, 0ul},
      {255, 1.0, 0xFFFFFFFFul},
      {64, 64 / 255.0, 0xFFFFFFFFul / 255 * 64},
      {256, 1.0, 0xFFFFFFFFul},  // out of range counts as 255
      {-1, 1.0, 0xFFFFFFFFul},
  };
  for (const OpacityCase& c : cases) {
    SCOPED_TRACE(c.alpha);
    EXPECT_TRUE(SetWindowOpacity(&window, c.alpha));
    EXPECT_NEAR(window.windowOpacity(), c.opacity, 1e-7);
    const std::optional<unsigned long> seen = WaitForOpacity(display, window, c.property);
    ASSERT_TRUE(seen.has_value());
    EXPECT_NEAR(double(*seen), double(c.property), 2.0);
  }
  EXPECT_FALSE(SetWindowOpacity(nullptr, 128));
  XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
