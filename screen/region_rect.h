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

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};
