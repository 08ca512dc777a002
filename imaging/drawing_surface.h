// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

#include "imaging/bytes.h"
#include "imaging/rgb_image.h"

// A Windows colour value: red in the low byte (0x0000FF is red).
using WinColor = std::uint32_t;
inline std::uint8_t RedOf(WinColor c) { return c & 0xFF; }
inline std::uint8_t GreenOf(WinColor c) { return (c >> 8) & 0xFF; }
inline std::uint8_t BlueOf(WinColor c) { return (c >> 16) & 0xFF; }

// An in-memory drawing surface (FrameCanvas, the overlay's, the editor's and the shape canvas):
// a background colour, an optional background picture, and the drawing kept in memory so that
// it survives repaints and can be taken as a picture. Works without a display.
class DrawingSurface {
 public:
  explicit DrawingSurface(int width = 0, int height = 0, WinColor background = 0xFFFFFF);

  int Width() const { return image_.width; }
  int Height() const { return image_.height; }
  // New size; what was drawn stays at the top-left, new area gets the background colour.
  void Resize(int width, int height);
  void SetBackgroundColor(WinColor color);
  // Image file bytes shown at (0, 0) whenever the surface is cleared; empty for none.
  void SetBackgroundPicture(Bytes picture);
  // Paints the background colour, then the background picture.
  void Clear();

  // 1-pixel outline of the rectangle with corners (x0, y0) and (x1, y1), both included.
  void DrawRectOutline(int x0, int y0, int x1, int y1, WinColor color);
  // Solid rectangle covering x0 <= x < x1, y0 <= y < y1, clipped to the surface.
  void FillRect(int x0, int y0, int x1, int y1, WinColor color);

  RgbImage& Image() { return image_; }
  const RgbImage& Image() const { return image_; }

 private:
  RgbImage image_;
  WinColor background_;
  Bytes backgroundPicture_;
};
