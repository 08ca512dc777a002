// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

// Packs one row of `width` 32-bit pixels stored blue, green, red, unused (BGRx, BGRA) into
// 24-bit BMP order: blue, green, red. `dst` holds 3 * width bytes.
void PackBgrxRow(const std::uint8_t* src, std::uint8_t* dst, int width);

// The same for pixels stored red, green, blue, unused (RGBx, RGBA).
void PackRgbxRow(const std::uint8_t* src, std::uint8_t* dst, int width);
