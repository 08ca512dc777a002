// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/gif/colour_reduction.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "tests/output/gif/gif_test_support.h"

namespace {

std::array<int, 3> PaletteColour(const IndexedFrame& frame, int index) {
  return {frame.palette[index][0], frame.palette[index][1], frame.palette[index][2]};
}

// A row of pixels, each colour repeated as often as its count says.
RgbImage RowOfRuns(const std::vector<std::pair<std::uint32_t, int>>& runs) {
  std::vector<std::uint32_t> pixels;
  for (const auto& [colour, count] : runs) pixels.insert(pixels.end(), count, colour);
  return MakeImage(int(pixels.size()), 1, [&](int x, int) { return pixels[x]; });
}

TEST(Popularity, EqualCountsKeepTheExchangeSortOrder) {
  // Reds 16, 32, 48, 64 counted 1, 2, 2, 3: a stable sort would give 64, 32, 48, 16.
  const RgbImage image = RowOfRuns({{0x100000, 1}, {0x200000, 2}, {0x300000, 2}, {0x400000, 3}});
  IndexedFrame frame;
  ReduceByPopularity(image, frame);
  EXPECT_EQ(PaletteColour(frame, 0), (std::array<int, 3>{64, 0, 0}));
  EXPECT_EQ(PaletteColour(frame, 1), (std::array<int, 3>{48, 0, 0}));
  EXPECT_EQ(PaletteColour(frame, 2), (std::array<int, 3>{32, 0, 0}));
  EXPECT_EQ(PaletteColour(frame, 3), (std::array<int, 3>{16, 0, 0}));
  EXPECT_EQ(frame.indices, (std::vector<std::uint8_t>{3, 2, 2, 1, 1, 0, 0, 0}));
  for (int p = 4; p < 256; ++p) EXPECT_EQ(PaletteColour(frame, p), (std::array<int, 3>{0, 0, 0}));
}

TEST(Popularity, BinsAreFourBitsAChannelWithBlueHigh) {
  struct Case {
    std::uint32_t rgb;
    std::array<int, 3> expected;
  };
  const Case cases[] = {
      {0xFFFFFF, {240, 240, 240}},  // pure white
      {0x000000, {0, 0, 0}},
      {0x1F2F3F, {16, 32, 48}},
      {0x0F0F0F, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    IndexedFrame frame;
    ReduceByPopularity(MakeImage(1, 1, [&](int, int) { return c.rgb; }), frame);
    EXPECT_EQ(frame.width, 1);
    EXPECT_EQ(frame.indices, std::vector<std::uint8_t>{0});
    EXPECT_EQ(PaletteColour(frame, 0), c.expected) << std::hex << c.rgb;
  }
}

// Bins beyond the 256th take the nearest colour; on a tie the lower index wins.
TEST(Popularity, RareBinsTakeTheNearestColourLowestIndexFirst) {
  // 256 frequent bins: reds 0..240 x greens 0..240 (blue 0), the count falling with the key.
  std::vector<std::pair<std::uint32_t, int>> runs;
  for (int g = 0; g < 16; ++g) {
    for (int r = 0; r < 16; ++r)
      runs.push_back({std::uint32_t(r * 16) << 16 | (g * 16) << 8, 600 - 2 * (g * 16 + r)});
  }
  // Rare: blue 16 over red 32 / green 48 (nearest: that bin with blue 0, distance 256 alone).
  runs.push_back({0x203010, 1});
  IndexedFrame frame;
  ReduceByPopularity(RowOfRuns(runs), frame);
  EXPECT_EQ(PaletteColour(frame, 3 * 16 + 2), (std::array<int, 3>{32, 48, 0}));
  EXPECT_EQ(frame.indices.back(), 3 * 16 + 2);

  // A three-way tie: (0,0,0), (32,0,0) and (16,0,16) all lie 256 away from the rare (16,0,0).
  // (16,0,16) is the most frequent bin, so it holds index 0 and must win.
  runs.clear();
  for (int g = 0; g < 16; ++g) {
    for (int r = 0; r < 16; ++r) {
      if (r != 1) runs.push_back({std::uint32_t(r * 16) << 16 | (g * 16) << 8, 1000 - g * 16 - r});
    }
  }
  for (int r = 0; r < 16; ++r)
    runs.push_back({std::uint32_t(r * 16) << 16 | 16, r == 1 ? 2000 : 500 - r});
  runs.push_back({0x100000, 1});
  ReduceByPopularity(RowOfRuns(runs), frame);
  ASSERT_EQ(PaletteColour(frame, 0), (std::array<int, 3>{16, 0, 16}));
  EXPECT_EQ(frame.indices.back(), 0);
}

// The exchange sort of the format, run in full: the reference the palette must follow.
std::vector<int> FullExchangeSortKeys(const RgbImage& image) {
  std::vector<long> histogram(4096);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.Row(y) + x * 3;
      ++histogram[(p[2] >> 4) << 8 | (p[1] >> 4) << 4 | (p[0] >> 4)];
    }
  }
  std::vector<int> keys;
  std::vector<long> counts;
  for (int key = 0; key < 4096; ++key) {
    if (histogram[key]) {
      keys.push_back(key);
      counts.push_back(histogram[key]);
    }
  }
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      if (counts[i] < counts[j]) {
        std::swap(counts[i], counts[j]);
        std::swap(keys[i], keys[j]);
      }
    }
  }
  return keys;
}

TEST(Popularity, PaletteFollowsTheFullExchangeSortOnManyTies) {
  struct Case {
    const char* name;
    RgbImage image;
  };
  std::mt19937 random(5);
  // Few distinct counts among many bins make ties everywhere.
  const Case cases[] = {
      {"noise", NoiseImage(120, 90, 3)},
      {"tied counts", MakeImage(200, 100,
                                [&](int, int) {
                                  const std::uint32_t bin = random() % 900;
                                  return (bin % 16) << 20 | ((bin / 16) % 16) << 12 |
                                         (bin / 256) << 4;
                                })},
      {"screen", ScreenLikeImage(320, 200, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexedFrame frame;
    ReduceByPopularity(c.image, frame);
    const std::vector<int> keys = FullExchangeSortKeys(c.image);
    for (std::size_t p = 0; p < std::min<std::size_t>(keys.size(), 256); ++p) {
      const int key = keys[p];
      ASSERT_EQ(PaletteColour(frame, int(p)),
                (std::array<int, 3>{(key & 15) * 16, ((key >> 4) & 15) * 16, (key >> 8) * 16}))
          << "place " << p;
    }
    // Each pixel's colour is its palette colour's bin, or (rare bins) the nearest one.
    for (int i = 0; i < c.image.width * c.image.height; ++i) {
      const std::uint8_t* p = c.image.pixels.data() + i * 3;
      const auto colour = PaletteColour(frame, frame.indices[i]);
      int best = 1 << 30;
      for (int e = 0; e < 256; ++e) {
        int d = 0;
        for (int ch = 0; ch < 3; ++ch) {
          const int diff = PaletteColour(frame, e)[ch] - (p[ch] & 0xF0);
          d += diff * diff;
        }
        best = std::min(best, d);
      }
      int mine = 0;
      for (int ch = 0; ch < 3; ++ch)
        mine += (colour[ch] - (p[ch] & 0xF0)) * (colour[ch] - (p[ch] & 0xF0));
      ASSERT_EQ(mine, best) << "pixel " << i;
    }
  }
}

TEST(Dither, CubeLevelsFollowTheBayerMatrix) {
  struct Case {
    std::uint32_t rgb;
    int expected_index;
  };
  const Case cases[] = {{0xFFFFFF, 215}, {0x000000, 0}, {0x404040, 0}, {0xE0E0E0, 215}};
  for (const Case& c : cases) {
    IndexedFrame frame;
    ReduceByDithering(MakeImage(9, 9, [&](int, int) { return c.rgb; }), frame);
    for (std::uint8_t index : frame.indices)
      ASSERT_EQ(index, c.expected_index) << std::hex << c.rgb;
  }
  IndexedFrame frame;
  ReduceByDithering(MakeImage(1, 1, [](int, int) { return 0u; }), frame);
  EXPECT_EQ(PaletteColour(frame, 0), (std::array<int, 3>{64, 64, 64}));
  EXPECT_EQ(PaletteColour(frame, 215), (std::array<int, 3>{224, 224, 224}));
  EXPECT_EQ(PaletteColour(frame, 36 * 1 + 6 * 2 + 3), (std::array<int, 3>{96, 128, 160}));
  EXPECT_EQ(PaletteColour(frame, 216), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(PaletteColour(frame, 255), (std::array<int, 3>{0, 0, 0}));
}

// Flat grey 128: index 86 everywhere except where column and row-from-the-bottom are both
// multiples of 8, which get 129. With 10 rows those are top-down rows 1 and 9, columns 0 and 8.
TEST(Dither, FlatGreyPattern) {
  IndexedFrame frame;
  ReduceByDithering(MakeImage(12, 10, [](int, int) { return 0x808080u; }), frame);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 12; ++x) {
      const bool lighter = (y == 1 || y == 9) && (x == 0 || x == 8);
      EXPECT_EQ(frame.indices[y * 12 + x], lighter ? 129 : 86) << x << "," << y;
    }
  }
  EXPECT_EQ(PaletteColour(frame, 86), (std::array<int, 3>{128, 128, 128}));
  EXPECT_EQ(PaletteColour(frame, 129), (std::array<int, 3>{160, 160, 160}));
}

// Channels are dithered alike but separately: a pure colour keeps its hue.
TEST(Dither, ChannelsMapSeparately) {
  IndexedFrame frame;
  ReduceByDithering(MakeImage(1, 1, [](int, int) { return 0xFF0080u; }), frame);
  // Row 0 from the bottom, column 0: M = 0. Red 255 -> 224, green 0 -> 64, blue 128 -> 160.
  EXPECT_EQ(frame.indices[0], 36 * 5 + 6 * 0 + 3);
}

}  // namespace
