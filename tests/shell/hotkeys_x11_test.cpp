// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 hotkey service against a real X server: numbering, keys held by another client,
// and delivery of real key presses with the lock keys on.
#include "platform/hotkeys_x11.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/shell/x_input.h"

// Last: Xlib's macros clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

std::vector<std::int32_t> BindF5ToF8(X11HotkeyService& service) {
  std::vector<std::int32_t> ids;
  for (int number = 5; number <= 8; ++number) ids.push_back(service.BindFunctionKey(number));
  return ids;
}

TEST(X11HotkeyService, NumbersTheKeysFrom33001) {
  X11HotkeyService service;
  EXPECT_EQ(BindF5ToF8(service), (std::vector<std::int32_t>{33001, 33002, 33003, 33004}));
}

TEST(X11HotkeyService, AKeyHeldByAnotherClientGivesZeroAndUsesUpItsNumber) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_F6), 0, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  {
    X11HotkeyService service;
    EXPECT_EQ(BindF5ToF8(service), (std::vector<std::int32_t>{33001, 0, 33003, 33004}));
  }
  XCloseDisplay(other);
}

TEST(HotkeyNumbering, OnlyIssuedIdentifiersCount) {
  HotkeyNumbering numbering;
  EXPECT_FALSE(numbering.WasIssued(33001));
  EXPECT_EQ(numbering.Next(), 33001);
  EXPECT_EQ(numbering.Next(), 33002);
  EXPECT_TRUE(numbering.WasIssued(33001));
  EXPECT_TRUE(numbering.WasIssued(33002));
  EXPECT_FALSE(numbering.WasIssued(33000));
  EXPECT_FALSE(numbering.WasIssued(33003));
}

// A press arrives with whichever lock keys are on; each case toggles its locks around F7.
TEST(X11HotkeyService, DeliversPressesWithAnyLockKeyOn) {
  X11HotkeyService service;
  std::vector<std::int32_t> pressed;
  service.SetPressedHandler([&pressed](std::int32_t id) { pressed.push_back(id); });
  BindF5ToF8(service);
  const std::vector<std::vector<const char*>> lockSets = {
      {}, {"Num_Lock"}, {"Caps_Lock"}, {"Num_Lock", "Caps_Lock"}};
  for (const auto& locks : lockSets) {
    SCOPED_TRACE(locks.size());
    pressed.clear();
    for (const char* lock : locks) x_input::Key(lock);
    x_input::Key("F7");
    EXPECT_TRUE(WaitUntil([&] { return !pressed.empty(); }));
    for (const char* lock : locks) x_input::Key(lock);
    EXPECT_EQ(pressed, std::vector<std::int32_t>{33003});
  }
}

}  // namespace
