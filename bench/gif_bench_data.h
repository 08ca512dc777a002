// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fixed-seed full-HD content for the GIF benchmarks: a desktop-like picture with a little
// noise (anti-aliased text, photos) and pure noise.
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/rgb_image.h"

inline constexpr int kBenchWidth = 1920;
inline constexpr int kBenchHeight = 1080;

// Windows, title bars, text-like stripes, a photo-like area of noise; `frame` shifts a few
// elements as a recording would.
inline RgbImage ScreenLikeFrame(unsigned frame) {
  RgbImage image{kBenchWidth, kBenchHeight,
                 std::vector<std::uint8_t>(std::size_t(kBenchWidth) * kBenchHeight * 3)};
  std::mt19937 random(1234 + frame);
  for (int y = 0; y < kBenchHeight; ++y) {
    std::uint8_t* row = image.Row(y);
    for (int x = 0; x < kBenchWidth; ++x) {
      std::uint32_t rgb = 0xECECEC;                                   // desktop panel
      if (x > 200 && x < 1500 && y > 100 && y < 900) rgb = 0xFFFFFF;  // window
      if (x > 200 && x < 1500 && y > 100 && y < 130) rgb = 0x2B5797;  // title bar
      const int line = (y - 160) % 22;
      if (x > 240 && x < 1200 && y > 160 && y < 860 && line < 12 &&
          ((x * 7 + y * 3 + frame) % 11) < 4) {
        rgb = 0x101010 + (random() % 4) * 0x202020;  // text with anti-aliasing
      }
      if (x > 1250 && x < 1480 && y > 200 && y < 600) rgb = random() & 0xFFFFFF;  // a photo
      if (y > 1040) rgb = (x * 255 / kBenchWidth) << 16 | 0x3050;  // task bar gradient
      row[x * 3] = std::uint8_t(rgb >> 16);
      row[x * 3 + 1] = std::uint8_t(rgb >> 8);
      row[x * 3 + 2] = std::uint8_t(rgb);
    }
  }
  return image;
}

inline RgbImage NoiseFrame(unsigned seed) {
  RgbImage image{kBenchWidth, kBenchHeight,
                 std::vector<std::uint8_t>(std::size_t(kBenchWidth) * kBenchHeight * 3)};
  std::mt19937 random(seed);
  for (auto& value : image.pixels) value = std::uint8_t(random());
  return image;
}
