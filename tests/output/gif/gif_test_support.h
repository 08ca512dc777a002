// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the GIF engine tests: pictures to feed in, and giflib to read files back.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/bytes.h"
#include "imaging/rgb_image.h"
#include "tests/support/temp_folder.h"

// A picture whose every pixel gets its colour from `colour(x, y)` as 0xRRGGBB.
template <typename ColourOf>
RgbImage MakeImage(int width, int height, ColourOf colour) {
  RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t rgb = colour(x, y);
      std::uint8_t* p = image.Row(y) + x * 3;
      p[0] = rgb >> 16;
      p[1] = rgb >> 8;
      p[2] = rgb;
    }
  }
  return image;
}

// Window-like content: flat panels, a few text-like stripes, a gradient bar (many colours).
RgbImage ScreenLikeImage(int width, int height, unsigned seed);
// Every channel of every pixel random.
RgbImage NoiseImage(int width, int height, unsigned seed);
// Random palette indices, or indices of screen-like content.
std::vector<std::uint8_t> NoiseIndices(int width, int height, unsigned seed);

// A 24-bit bottom-up BMP file of the image, written here independently of the code under test.
Bytes Bmp24(const RgbImage& image);

// A GIF read back with giflib (DGifSlurp).
struct DecodedGif {
  bool ok = false;
  int screen_width = 0, screen_height = 0;
  bool has_global_map = false;
  std::vector<std::uint8_t> global_map;  // r, g, b ...
  struct Image {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    bool has_local_map = false;
    std::vector<std::uint8_t> local_map;
    std::vector<std::uint8_t> indices;  // rows top-down (giflib de-interlaces)
    int delay_cs = -1;                  // -1: no graphic control extension
    int disposal = -1;
    int transparent_index = -1;
  };
  std::vector<Image> images;
  std::vector<std::string> comments;  // every comment extension, in file order
  int loop_count = -1;                // -1: no looping extension
};
DecodedGif ReadGifWithGiflib(const Bytes& file);

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
