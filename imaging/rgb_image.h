// SPDX-License-Identifier: GPL-3.0-or-later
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

// Compressed data can claim far more pixels than a short file should cost: beyond
// kFreePixels (a 4K UHD screen fits), every kPixelsPerInputByte pixels need one byte of input.
// So no input of N bytes makes a decoder allocate more than about 4 bytes for each of
// kFreePixels + 64 * N pixels; a highly compressed picture larger than a 4K screen may be refused.
inline constexpr long long kFreePixels = 1LL << 23;
inline constexpr long long kPixelsPerInputByte = 64;

// Whether a compressed picture of `pixels` may be decoded from `input_bytes` bytes.
inline bool WithinPixelBudget(long long pixels, std::size_t input_bytes) {
  return pixels <= kMaxPicturePixels &&
         pixels <= kFreePixels + kPixelsPerInputByte * static_cast<long long>(input_bytes);
}
