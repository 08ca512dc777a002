// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/gif/colour_reduction.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace {

// The bins are the 16 x 16 x 16 combinations of the top four bits of each channel.
constexpr int kBinCount = 4096;
constexpr int kPaletteSize = 256;

// Pixels are read as r, g, b bytes: blue's top nibble goes to bits 8 to 11, green's to 4 to 7 and
// red's to 0 to 3. For example, (0xAB, 0xCD, 0xEF) gives 0xE00 | 0xC0 | 0xA = 0xECA.
std::uint16_t BinKey(const std::uint8_t* rgb) {
  return static_cast<std::uint16_t>((rgb[2] & 0xF0) << 4 | (rgb[1] & 0xF0) | rgb[0] >> 4);
}

// This is the inverse of BinKey, giving the low corner of the bin, so each channel is 0 to 240.
// For example, 0xECA gives red 10 * 16 = 160, green 12 * 16 = 192 and blue 14 * 16 = 224.
std::array<int, 3> BinColour(int key) {
  return {(key & 0x0F) * 16, ((key >> 4) & 0x0F) * 16, (key >> 8) * 16};
}

// Entries that no bin fills keep the black set here.
void PrepareFrame(const RgbImage& image, IndexedFrame& frame) {
  frame.width = image.width;
  frame.height = image.height;
  frame.indices.resize(static_cast<std::size_t>(image.width) * image.height);
  for (auto& entry : frame.palette) entry[0] = entry[1] = entry[2] = 0;
}

// Index of the palette colour nearest to the bin's colour; the lowest index wins ties.
std::uint8_t NearestPaletteIndex(const IndexedFrame& frame, int key) {
  // The starting distance 1 << 30 is above the largest possible 3 * 255 * 255, so index 0 is taken
  // at least.
  const auto [red, green, blue] = BinColour(key);
  int best_index = 0;
  int best_distance = 1 << 30;
  for (int p = 0; p < kPaletteSize; ++p) {
    const int dr = frame.palette[p][0] - red;
    const int dg = frame.palette[p][1] - green;
    const int db = frame.palette[p][2] - blue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) {
      best_distance = distance;
      best_index = p;
    }
  }
  return static_cast<std::uint8_t>(best_index);
}

}  // namespace

void ReduceByPopularity(const RgbImage& image, IndexedFrame& frame) {
  PrepareFrame(image, frame);
  const std::size_t pixel_count = frame.indices.size();
  const std::uint8_t* pixels = image.pixels.data();

  std::array<std::uint32_t, kBinCount> histogram{};
  // The pixels are read as width * height packed triples from the start of the buffer, with no row
  // stride.
  for (std::size_t i = 0; i < pixel_count; ++i) ++histogram[BinKey(pixels + i * 3)];

  std::array<std::uint16_t, kBinCount> keys;
  std::array<std::uint32_t, kBinCount> counts;
  int bin_count = 0;
  // This compacts the bins that are present in ascending key order, which is the order the
  // exchange sort starts from.
  for (int key = 0; key < kBinCount; ++key) {
    if (histogram[key] == 0) continue;
    keys[bin_count] = static_cast<std::uint16_t>(key);
    counts[bin_count] = histogram[key];
    ++bin_count;
  }

  // The exchange sort fixes the order of equal counts. Pass i settles place i for good, so
  // running only the passes of the first 256 places gives those places exactly; later bins
  // are mapped by nearest colour, which does not depend on their order.
  const int sorted_places = std::min(bin_count - 1, kPaletteSize);
  // With no pixels, sorted_places is -1 and no pass runs. With 300 bins, 256 passes run and bins
  // 256 to 299 keep an order that nothing relies on.
  for (int i = 0; i < sorted_places; ++i) {
    for (int j = i + 1; j < bin_count; ++j) {
      if (counts[i] < counts[j]) {
        std::swap(counts[i], counts[j]);
        std::swap(keys[i], keys[j]);
      }
    }
  }

  std::array<std::uint8_t, kBinCount> index_of_bin{};
  // With fewer than 256 bins, only that many entries are set and the rest stay black.
  const int palette_bins = std::min(bin_count, kPaletteSize);
  for (int p = 0; p < palette_bins; ++p) {
    const auto colour = BinColour(keys[p]);
    for (int c = 0; c < 3; ++c) frame.palette[p][c] = static_cast<std::uint8_t>(colour[c]);
    index_of_bin[keys[p]] = static_cast<std::uint8_t>(p);
  }
  // This loop runs only when there are more than 256 bins, so by then the palette is full.
  for (int p = kPaletteSize; p < bin_count; ++p) {
    index_of_bin[keys[p]] = NearestPaletteIndex(frame, keys[p]);
  }

  std::uint8_t* indices = frame.indices.data();
  for (std::size_t i = 0; i < pixel_count; ++i) indices[i] = index_of_bin[BinKey(pixels + i * 3)];
}

namespace {

// Each entry selects one of the 64 rows of kDitherTable.level.
constexpr std::uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Cube level (0 to 5, i.e. 64 + 32 * level) of channel value c under matrix value m.
constexpr int DitherLevel(int c, int m) {
  // For example, c = 100 has threshold 2 * 4 = 8. Under m = 10 it drops to 96, level 1; under m =
  // 5 it rises to 128, level 2. c = 255 would reach 256 and is held at 224, level 5.
  if (c <= 64) return 0;
  const int threshold = 2 * (c % 32);
  const int value = threshold < m ? 32 * (c / 32) : std::min(32 * (c / 32 + 1), 224);
  return (value - 64) / 32;
}

struct DitherTable {
  std::uint8_t level[64][256];
  // The whole 64 x 256 table is computed at compile time, so dithering is one lookup per channel.
  constexpr DitherTable() : level{} {
    for (int m = 0; m < 64; ++m) {
      for (int c = 0; c < 256; ++c) level[m][c] = static_cast<std::uint8_t>(DitherLevel(c, m));
    }
  }
};

constexpr DitherTable kDitherTable;

}  // namespace

void ReduceByDithering(const RgbImage& image, IndexedFrame& frame) {
  PrepareFrame(image, frame);
  // Entry 36i + 6j + k matches the index 36 * level(r) + 6 * level(g) + level(b) built below.
  // Entries 216 to 255 stay black.
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      for (int k = 0; k < 6; ++k) {
        std::uint8_t* entry = frame.palette[36 * i + 6 * j + k];
        entry[0] = static_cast<std::uint8_t>(64 + 32 * i);
        entry[1] = static_cast<std::uint8_t>(64 + 32 * j);
        entry[2] = static_cast<std::uint8_t>(64 + 32 * k);
      }
    }
  }
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row_pixels = image.Row(y);
    const std::uint8_t* bayer_row = kBayer[(image.height - 1 - y) & 7];
    std::uint8_t* row_indices = frame.indices.data() + static_cast<std::size_t>(y) * image.width;
    for (int x = 0; x < image.width; ++x) {
      // The matrix column repeats every 8 pixels across the row.
      const auto& level = kDitherTable.level[bayer_row[x & 7]];
      const std::uint8_t* rgb = row_pixels + static_cast<std::size_t>(x) * 3;
      row_indices[x] =
          static_cast<std::uint8_t>(36 * level[rgb[0]] + 6 * level[rgb[1]] + level[rgb[2]]);
    }
  }
}
