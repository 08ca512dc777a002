// SPDX-License-Identifier: GPL-3.0-or-later
// The Wayland screen through the desktop's screen-cast portal and PipeWire, inside a private
// sway session. Run with --gtest_filter=MissingPortal.* in a session without a portal backend.
#include "platform/wayland/screen_wayland.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <vector>

#include "imaging/bmp.h"

namespace {

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

QString TestFolder() { return qEnvironmentVariable("LUMORA_TEST_TMP"); }

// True when every pixel of the rectangle is `colour`.
bool RectangleIs(WaylandScreenSource& screen, int x, int y, int w, int h, Rgb colour) {
  std::vector<std::uint8_t> rows(BmpStride(24, w) * h);
  if (!screen.GrabBgrBottomUp(x, y, w, h, rows.data())) return false;
  for (int row = 0; row < h; ++row) {
    const std::uint8_t* p = rows.data() + BmpStride(24, w) * row;
    for (int col = 0; col < w; ++col, p += 3) {
      if (Rgb{p[2], p[1], p[0]} != colour) return false;
    }
  }
  return true;
}

// Sets the desktop's background and waits for the stream to show it. The desktop sends a
// frame some tens of milliseconds after a change (the compositor's default grey may come
// first); its wlroots backend, limiting its frame rate, can drop the last frame of such a
// burst, so the change is made again if its colour does not arrive.
bool ShowBackground(WaylandScreenSource& screen, const char* name, Rgb colour) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (QProcess::execute("swaymsg", {"output", "HEADLESS-1", "bg", name, "solid_color"}) != 0) {
      return false;
    }
    for (int i = 0; i < 100; ++i) {
      if (RectangleIs(screen, 100, 100, 200, 150, colour)) return true;
      QThread::msleep(25);
    }
  }
  return false;
}

TEST(WaylandScreen, SharesTheMonitorAndKeepsItsLatestPicture) {
  const QString token_path = TestFolder() + "/screencast-token";
  WaylandScreenSource screen(token_path);
  EXPECT_EQ(screen.Width(), 0) << "nothing before Open";
  const std::optional<Failure> failure = screen.Open();
  ASSERT_EQ(failure, std::nullopt) << failure->detail;
  EXPECT_EQ(screen.Width(), 800);
  EXPECT_EQ(screen.Height(), 600);
  // The wlroots backend offers the pointer drawn in, not as metadata.
  EXPECT_FALSE(screen.PointerFromMetadata());
  EXPECT_TRUE(screen.PointerInPicture());

  // A still screen need not send a frame: change it.
  EXPECT_TRUE(ShowBackground(screen, "#c03020", {0xc0, 0x30, 0x20}));
  const QImage frame = screen.LatestFrame();
  ASSERT_EQ(frame.size(), QSize(800, 600));
  EXPECT_EQ(frame.pixel(799, 599) & 0xFFFFFF, 0xc03020u);

  std::vector<std::uint8_t> rows(BmpStride(24, 10) * 10);
  EXPECT_FALSE(screen.GrabBgrBottomUp(795, 0, 10, 10, rows.data())) << "off the monitor";
  EXPECT_TRUE(screen.GrabBgrBottomUp(790, 590, 10, 10, rows.data()));

  // A second Open reuses the session.
  EXPECT_EQ(screen.Open(), std::nullopt);
  EXPECT_TRUE(ShowBackground(screen, "#10e070", {0x10, 0xe0, 0x70}));
}

TEST(MissingPortal, SaysWhichPackagesToInstall) {
  WaylandScreenSource screen;
  const std::optional<Failure> failure = screen.Open();
  ASSERT_NE(failure, std::nullopt);
  EXPECT_EQ(failure->what, Failure::What::kShareScreen);
  EXPECT_NE(failure->detail.find("xdg-desktop-portal"), std::string::npos) << failure->detail;
  EXPECT_EQ(screen.Width(), 0);
  std::vector<std::uint8_t> rows(BmpStride(24, 4) * 4);
  EXPECT_FALSE(screen.GrabBgrBottomUp(0, 0, 4, 4, rows.data()));
  // Asked again, the desktop gives the same answer.
  EXPECT_EQ(screen.Open(), failure);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
