// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <array>
#include <cstdint>

#include "imaging/rgb_image.h"
#include "screen/screen_source.h"

// A screen whose pixels are a busy pattern that differs for every seed, whose pointer the test
// places, and which counts the grabs it serves, so that capture code runs without an X server.
// Grabs that reach off the screen are refused and noted.
class ScriptedScreen : public ScreenSource {
 public:
  ScriptedScreen(int width, int height, int bits_per_pixel = 24);

  // The pattern of `seed` at (x, y) as red, green, blue.
  static std::array<std::uint8_t, 3> PatternColour(int x, int y, int seed = 0);
  // Repaints the whole screen with the pattern of `seed`.
  void Paint(int seed);

  int Width() const override { return image.width; }
  int Height() const override { return image.height; }
  int BitsPerPixel() const override { return bits_; }
  bool GrabBgrBottomUp(int x, int y, int w, int h, std::uint8_t* out) override;
  std::uint64_t GrabNumber() const override { return static_cast<std::uint64_t>(grabs); }
  bool StillShowsGrab(int x, int y, int w, int h, std::uint64_t grab) override;
  ScreenPoint PointerPosition() override { return pointer; }
  bool PointerInPicture() const override { return pointerInPicture; }

  RgbImage image;  // what the screen shows
  ScreenPoint pointer{-100, -100};
  int grabs = 0;
  bool outside_screen = false;  // a grab asked for pixels off the screen
  bool failGrabs = false;       // every grab fails, as on a lost display
  // The desktop draws the pointer into the pixels and keeps its position to itself.
  bool pointerInPicture = false;
  // Like a desktop that reports its drawing: StillShowsGrab knows when the last grab's
  // rectangle shows what it gave. Off, every tick captures.
  bool reportsDrawing = false;

 private:
  int bits_;
  RgbImage grabbed_;        // the screen as the last grab saw it
  RegionRect grabbedArea_;  // and the rectangle it gave
};
