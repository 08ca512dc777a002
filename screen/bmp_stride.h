// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>

// Bytes of one stored row of a Windows bitmap: ((bits * width + 31) / 32) * 4. The screen hands
// out its pixels in these rows, so the capture code and every screen source share it.
inline std::size_t BmpStride(int bits_per_pixel, int width) {
  return ((static_cast<std::size_t>(bits_per_pixel) * width + 31) / 32) * 4;
}
