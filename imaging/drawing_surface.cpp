// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/drawing_surface.h"

#include <algorithm>
#include <utility>

#include "imaging/picture.h"

namespace {

// Fills the half-open box x0 <= x < x1, y0 <= y < y1 after clipping it to the image. A box that is
// empty or fully outside changes nothing.
void FillImage(RgbImage& image, int x0, int y0, int x1, int y1, WinColor color) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image.width);
  y1 = std::min(y1, image.height);
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* p = image.Row(y) + x0 * 3;
    for (int x = x0; x < x1; ++x, p += 3) {
      // Pixels are stored red, green, blue, while WinColor keeps red in its low byte.
      p[0] = RedOf(color);
      p[1] = GreenOf(color);
      p[2] = BlueOf(color);
    }
  }
}

}  // namespace

DrawingSurface::DrawingSurface(int width, int height, WinColor background)
    : background_(background) {
  // image_ starts at 0 by 0, so Resize builds the pixels filled with background_, which the
  // initializer has already set.
  Resize(width, height);
}

void DrawingSurface::Resize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Calling it with the same size keeps the pixels as they are.
  if (width == image_.width && height == image_.height) return;
  RgbImage resized;
  resized.width = width;
  resized.height = height;
  resized.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  // The new image is painted with the background first, then the old rows that fit are copied over
  // its top-left corner.
  FillImage(resized, 0, 0, width, height, background_);
  const int kept_width = std::min(width, image_.width);
  for (int y = 0; y < std::min(height, image_.height); ++y) {
    std::copy_n(image_.Row(y), kept_width * 3, resized.Row(y));
  }
  image_ = std::move(resized);
}

void DrawingSurface::SetBackgroundColor(WinColor color) { background_ = color; }

void DrawingSurface::SetBackgroundPicture(Bytes picture) {
  backgroundPicture_ = std::move(picture);
}

void DrawingSurface::Clear() {
  FillImage(image_, 0, 0, image_.width, image_.height, background_);
  if (backgroundPicture_.empty()) return;
  // The picture is drawn over the colour, so a picture smaller than the surface leaves the colour
  // showing around it.
  DrawPictureBytes(*this, backgroundPicture_, 0, 0);
}

void DrawingSurface::DrawRectOutline(int x0, int y0, int x1, int y1, WinColor color) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  // The +1s turn the inclusive corners into FillImage's exclusive ends. For example, (2, 3) to (5,
  // 3) draws one row of 4 pixels.
  FillImage(image_, x0, y0, x1 + 1, y0 + 1, color);
  FillImage(image_, x0, y1, x1 + 1, y1 + 1, color);
  FillImage(image_, x0, y0, x0 + 1, y1 + 1, color);
  FillImage(image_, x1, y0, x1 + 1, y1 + 1, color);
}

void DrawingSurface::FillRect(int x0, int y0, int x1, int y1, WinColor color) {
  FillImage(image_, x0, y0, x1, y1, color);
}
