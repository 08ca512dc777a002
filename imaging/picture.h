// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "imaging/bmp.h"
#include "imaging/bytes.h"
#include "imaging/drawing_surface.h"
#include "imaging/rgb_image.h"

// A decoded picture. Icons and cursors carry a mask: mask[i] == 1 leaves the surface unchanged.
struct Picture {
  RgbImage image;
  std::vector<std::uint8_t> mask;  // empty: opaque; else width * height entries, rows top-down
};
using PictureHandle = std::unique_ptr<Picture>;

// Recognises the format by its first 8 bytes (JPEG, BMP, ICO, CUR, GIF, PCX, PNG);
// empty, short, unknown or broken bytes give no handle (nullptr).
PictureHandle LoadPicture(std::span<const std::uint8_t> bytes);
// Draws at natural size with the top-left corner at (x, y), clipped; no handle draws nothing.
void DrawPicture(DrawingSurface& surface, const Picture* picture, int x, int y);
// The same, straight into the rows of a 24-bit BMP (`bmp` laid out as `layout` says).
void DrawPicture(std::span<std::uint8_t> bmp, const Bmp24Layout& layout, const Picture* picture,
                 int x, int y);
// Decodes image file bytes and draws them like DrawPicture. A 24-bit BMP of the surface's own
// size drawn at (0, 0), as every uncompressed frame is, is copied row by row instead, and a JPEG
// of that size, as every JPEG frame is, is decoded straight onto the surface (one that breaks
// off leaves the rows decoded before it).
void DrawPictureBytes(DrawingSurface& surface, std::span<const std::uint8_t> bytes, int x, int y);
// Frees the handle.
void ReleasePicture(PictureHandle& picture);
// The surface's kept drawing as 24-bit BMP bytes (54 header bytes, bottom-up, padded rows).
Bytes TakeSurfacePicture(const DrawingSurface& surface);
