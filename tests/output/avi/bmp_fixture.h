// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>
#include "tests/support/temp_folder.h"

using ByteString = std::vector<std::uint8_t>;

// A picture with a pattern that differs per seed, per row and per column, so swapped frames,
// flipped rows or shifted columns all show.
struct TestPicture {
  int width = 0;
  int height = 0;
  int seed = 0;

  // Bytes of a 24-bit bottom-up BMP file (54 header bytes, rows padded to 4 bytes).
  ByteString Bmp() const;
  // The 40-byte BITMAPINFOHEADER of Bmp().
  ByteString InfoHeader() const;
  // Top-down RGB rows without padding, as `ffmpeg -pix_fmt rgb24 -f rawvideo` gives them.
  ByteString Rgb() const;
  // Bytes per BMP row.
  int Stride() const { return (width * 3 + 3) / 4 * 4; }
};

// Writes the bytes to a new file; fails the current test on error.
void WriteBytes(const std::filesystem::path& path, const ByteString& bytes);
ByteString ReadBytes(const std::filesystem::path& path);
