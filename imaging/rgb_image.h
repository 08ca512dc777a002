#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A true-colour picture: rows top-down, each pixel the three bytes red, green, blue, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3 bytes

  std::uint8_t* Row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width * 3; }
  const std::uint8_t* Row(int y) const {
    return pixels.data() + static_cast<std::size_t>(y) * width * 3;
  }
};

// Decoders refuse pictures above this many pixels before allocating anything.
inline constexpr long long kMaxPicturePixels = 16384LL * 16384LL;
