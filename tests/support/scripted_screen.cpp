// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/scripted_screen.h"

#include <algorithm>
#include <cstddef>

// The image holds 3 RGB bytes per pixel and starts out painted with seed 0.
ScriptedScreen::ScriptedScreen(int width, int height, int bits_per_pixel)
    : image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)},
      bits_(bits_per_pixel) {
  Paint(0);
}

// Gives each pixel a colour fixed by its position and the seed. The casts wrap, so x = 40 with
// seed 0 gives 280, which becomes a red value of 24.
std::array<std::uint8_t, 3> ScriptedScreen::PatternColour(int x, int y, int seed) {
  return {static_cast<std::uint8_t>(x * 7 + seed * 31),
          static_cast<std::uint8_t>(y * 5 + seed * 17),
          static_cast<std::uint8_t>((x ^ y) * 3 + seed * 11)};
}

void ScriptedScreen::Paint(int seed) {
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* p = image.Row(y);
    for (int x = 0; x < image.width; ++x, p += 3) {
      const auto rgb = PatternColour(x, y, seed);
      std::copy(rgb.begin(), rgb.end(), p);
    }
  }
}

// Every call is counted, including failing ones. The requested area is copied as BGR rows
// bottom-up, each row padded with zeros to the BMP stride. A copy of the image and the area is
// kept for StillShowsGrab.
bool ScriptedScreen::GrabBgrBottomUp(int x, int y, int w, int h, std::uint8_t* out) {
  ++grabs;
  if (failGrabs) return false;
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > image.width || y + h > image.height) {
    outside_screen = true;
    return false;
  }
  const std::size_t stride = BmpStride(24, w);
  for (int row = 0; row < h; ++row) {
    // Output row 0 takes the area's bottom row, y + h - 1.
    const std::uint8_t* rgb = image.Row(y + h - 1 - row) + x * 3;
    std::uint8_t* bgr = out + stride * row;
    for (int i = 0; i < w; ++i) {
      bgr[3 * i] = rgb[3 * i + 2];
      bgr[3 * i + 1] = rgb[3 * i + 1];
      bgr[3 * i + 2] = rgb[3 * i];
    }
    std::fill(bgr + 3 * w, bgr + stride, 0);
  }
  grabbed_ = image;
  grabbedArea_ = {x, y, x + w, y + h};
  return true;
}

// True only when drawing is reported, `grab` is the latest grab, the area matches the one grabbed,
// and its pixels are unchanged since then.
bool ScriptedScreen::StillShowsGrab(int x, int y, int w, int h, std::uint64_t grab) {
  if (!reportsDrawing || grab != GrabNumber() || grabbed_.width != image.width ||
      grabbed_.height != image.height || grabbedArea_ != RegionRect{x, y, x + w, y + h}) {
    return false;
  }
  for (int row = y; row < y + h; ++row) {
    if (!std::equal(image.Row(row) + x * 3, image.Row(row) + (x + w) * 3,
                    grabbed_.Row(row) + x * 3))
      return false;
  }
  return true;
}
