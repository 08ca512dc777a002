// SPDX-License-Identifier: GPL-3.0-or-later
// The median-cut palette: the error allowance trades entries for error within its bound.
#include "output/gif/median_cut.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace {

using Pixels = std::vector<std::array<std::uint8_t, 3>>;

struct Reduction {
  int entries = 0;
  double squared_error = 0;  // of every pixel from its entry, over the three channels
};

Reduction Reduce(const Pixels& pixels, double allowance) {
  MedianCutPalette median_cut;
  median_cut.Clear();
  for (const auto& pixel : pixels) median_cut.Count(pixel.data());
  std::vector<std::uint8_t> palette;
  Reduction result;
  result.entries = median_cut.Build(255, palette, allowance);
  EXPECT_EQ(palette.size(), std::size_t(result.entries) * 3);
  for (const auto& pixel : pixels) {
    const std::uint8_t index = median_cut.IndexOf(pixel.data());
    EXPECT_LT(index, result.entries);
    for (int c = 0; c < 3; ++c) {
      const double error = double(pixel[c]) - palette[std::size_t(index) * 3 + c];
      result.squared_error += error * error;
    }
  }
  return result;
}

// A photo-like spread of colours: a smooth gradient with noise.
Pixels PhotoPixels(unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 12);
  auto clamp = [](double v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  Pixels pixels;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      pixels.push_back({clamp(x * 1.5 + noise(random)), clamp(y * 2 + noise(random)),
                        clamp((x + y) * 0.9 + noise(random))});
    }
  }
  return pixels;
}

TEST(MedianCutPaletteTest, AllowanceKeepsFewerEntriesWithinItsError) {
  const Pixels pixels = PhotoPixels(3);
  const Reduction full = Reduce(pixels, 1.0);
  EXPECT_EQ(full.entries, 255);
  for (const double allowance : {1.122, 1.413, 2.0}) {
    SCOPED_TRACE(allowance);
    const Reduction fewer = Reduce(pixels, allowance);
    EXPECT_LT(fewer.entries, full.entries);
    // Each pixel's error from its bin's mean does not depend on the boxes, so the whole
    // error grows by at most the allowance.
    EXPECT_LE(fewer.squared_error, full.squared_error * allowance);
    EXPECT_GT(fewer.squared_error, full.squared_error);
  }
}

TEST(MedianCutPaletteTest, FewColoursStayExactWhateverTheAllowance) {
  // Fewer bins than entries: every bin is an entry, and one colour a bin comes back exactly.
  Pixels pixels;
  for (int i = 0; i < 200; ++i) {
    pixels.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 4)});
  }
  for (const double allowance : {1.0, 4.0}) {
    SCOPED_TRACE(allowance);
    const Reduction reduction = Reduce(pixels, allowance);
    EXPECT_EQ(reduction.entries, 200);
    EXPECT_EQ(reduction.squared_error, 0);
  }
}

}  // namespace
