// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

// A screen rectangle in pixels of the X root window; right and bottom are exclusive.
// right == 0 and bottom == 0 means that no rectangle has been chosen.
struct RegionRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
  bool IsChosen() const { return !(right == 0 && bottom == 0); }
  bool operator==(const RegionRect&) const = default;
};

// A rectangle as a caller gives it, by position and size, wide enough that no sum of two
// 32-bit values overflows; it becomes a RegionRect once checked against the screen.
struct RegionGeometry {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;

  static RegionGeometry Of(const RegionRect& rect) {
    return {rect.left, rect.top, rect.Width(), rect.Height()};
  }
  // Only for a geometry that fits a screen: every edge is then a 32-bit value.
  RegionRect Rect() const {
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
            static_cast<std::int32_t>(x + width), static_cast<std::int32_t>(y + height)};
  }
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};
