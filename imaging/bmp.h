// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/bytes.h"
#include "imaging/picture_decoder.h"
#include "imaging/rgb_image.h"
#include "screen/bmp_stride.h"

// The Windows bitmap layout shared by frames, screenshots, AVI frame files and the converter:
// a 14-byte file header, a 40-byte info header, a colour table for 1, 4 and 8 bits per pixel,
// then the rows bottom-up, each padded to a multiple of 4 bytes.
inline constexpr std::size_t kBmpHeaderBytes = 54;

// One colour-table entry as stored: blue, green, red, 0.
struct BmpPaletteEntry {
  std::uint8_t blue = 0;
  std::uint8_t green = 0;
  std::uint8_t red = 0;
};

// Which of the two header variants to write.
enum class BmpSizeImage {
  kPixelBytes,  // the byte forms: biSizeImage holds the pixel byte count
  kZero,        // the file form written by a file-mode capture: biSizeImage is 0
};

// The 54 header bytes for a picture of this size and depth; the colour table is not included
// but counted in bfSize and bfOffBits (2^bits entries for 1, 4 and 8 bits).
Bytes MakeBmpHeader(int width, int height, int bits_per_pixel, BmpSizeImage size_image);

// The 24-bit byte form of a picture: 54 header bytes, bottom-up rows of blue, green, red.
Bytes EncodeBmp24(const RgbImage& image);

// A palette file form: header, the palette (2, 16 or 256 entries for 1, 4 or 8 bits), then
// `indices` (width * height palette indices, rows top-down) packed bottom-up. biSizeImage 0.
Bytes EncodeBmpIndexed(int width, int height, int bits_per_pixel,
                       std::span<const BmpPaletteEntry> palette,
                       std::span<const std::uint8_t> indices);

// Where the pixel rows of a 24-bit uncompressed BMP lie inside its bytes.
struct Bmp24Layout {
  int width = 0;
  int height = 0;
  std::size_t offset = 0;  // of the first stored row
  std::size_t stride = 0;
  bool bottom_up = true;

  // Offset of picture row `y` (0 is the top): blue, green, red for each pixel.
  std::size_t RowOffset(int y) const {
    return offset + stride * static_cast<std::size_t>(bottom_up ? height - 1 - y : y);
  }
};

// Checks the headers as DecodeBmp24Only does and fills `layout` when they hold; the same status.
DecodeStatus LocateBmp24Rows(std::span<const std::uint8_t> bytes, Bmp24Layout& layout);

// Copies the rows that `layout` locates in `bytes` into `target`, which must already have the
// layout's width and height, turning blue, green, red into red, green, blue.
void CopyBmp24Rows(std::span<const std::uint8_t> bytes, const Bmp24Layout& layout,
                   RgbImage& target);

// The converter's BMP reader: "BM" or "BA", a 40-byte or 12-byte info header, 24 bits per pixel
// only, uncompressed. Anything else is declined (kNotThisFormat) or refused (kMalformed).
DecodedPicture DecodeBmp24Only(std::span<const std::uint8_t> bytes);
