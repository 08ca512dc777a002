// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// The arrow pointer drawn into every GIF frame: a Windows cursor file of 766 bytes holding one
// 32 x 32 image with 16 colours (4 bits a pixel) and an AND mask, hot spot at (2, 4).
inline constexpr std::size_t kPointerCursorBytes = 766;
inline constexpr int kPointerHotSpotX = 2;
inline constexpr int kPointerHotSpotY = 4;

// The cursor file's bytes, built into the program.
std::span<const std::uint8_t> PointerCursorFile();
