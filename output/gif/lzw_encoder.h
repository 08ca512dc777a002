// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/bytes.h"

// The order in which an image's rows are coded: top to bottom, or the four GIF interlace
// passes (every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
std::vector<int> RowOrder(int height, bool interlaced);

// GIF-flavoured LZW for palette indices below 2^min_code_size (2 to 8): clear code
// 2^min_code_size, end code one above it, codes of min_code_size + 1 to 12 bits; the width
// grows right after code 2^width is assigned, and the code emitted after code 4095 has been
// assigned is followed by a clear code.
// Any string table gives the same codes. This one is direct, by prefix code and pixel, with no
// probing and no clearing beyond the rows of the one-pixel strings (see Tables in the .cpp).
// The codes of a table are listed as they are emitted and packed when the table is cleared,
// each stretch of one width in a loop of its own.
class LzwEncoder {
 public:
  LzwEncoder();
  ~LzwEncoder();
  LzwEncoder(LzwEncoder&&) noexcept;
  LzwEncoder& operator=(LzwEncoder&&) noexcept;

  // Appends the image data block of a width x height image (`indices` rows top-down, each
  // below 2^min_code_size): the minimum code size byte, data sub-blocks of up to 255 bytes,
  // the terminator 00. Throws std::bad_alloc when `out` cannot grow (`out` may then hold part
  // of the block).
  void EncodeImage(std::span<const std::uint8_t> indices, int width, int height, bool interlaced,
                   Bytes& out, int min_code_size = 8);
  // The same where each pixel may be coded as `indices[i]` or as `alternatives[i]`, whichever
  // continues the string (a frame's unchanged pixel: transparent or its own colour); leaves
  // `indices` holding the forms coded.
  void EncodeImageChoosing(std::span<std::uint8_t> indices,
                           std::span<const std::uint8_t> alternatives, int width, int height,
                           bool interlaced, Bytes& out, int min_code_size);

 private:
  // With `alternatives`, the form coded of each pixel goes to `chosen` (`image` itself).
  void Encode(const std::uint8_t* image, const std::uint8_t* alternatives, std::uint8_t* chosen,
              int width, int height, bool interlaced, Bytes& out, int min_code_size);

  struct Tables;
  struct Coder;

  std::unique_ptr<Tables> tables_;  // 4.2 MiB, allocated on first use and kept for the next image
};
