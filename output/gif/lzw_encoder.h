#pragma once
#include <array>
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
// Any string table gives the same codes. This one is direct: strings that repeat their own
// last pixel (runs) by prefix code, all others by prefix code and pixel, and no probing. A
// bitmap says which of the latter exist: on noise nearly every lookup misses, and the bitmap
// of the one-pixel prefixes (8 KiB) stays in the L1 cache where their codes (128 KiB) would
// not. A clear empties the bitmap rows and run entries of the codes it drops, no more.
class LzwEncoder {
 public:
  // Appends the image data block of a width x height image (`indices` rows top-down, each
  // below 2^min_code_size): the minimum code size byte, data sub-blocks of up to 255 bytes,
  // the terminator 00. Throws std::bad_alloc when `out` cannot grow.
  void EncodeImage(std::span<const std::uint8_t> indices, int width, int height, bool interlaced,
                   Bytes& out, int min_code_size = 8);

 private:
  static constexpr std::uint32_t kCodeLimit = 4096;
  static constexpr std::size_t kBitmapWords = (kCodeLimit << 8) / 64;

  // Empties the entries of the codes assigned since the last clear.
  void ForgetStrings();
  // Copies the packed codes into `out` as sub-blocks of up to 255 bytes plus the terminator.
  void WriteSubBlocks(std::size_t packed_bytes, Bytes& out) const;

  // Code of string `prefix` + `pixel` at [prefix << min_code_size_ | pixel], valid where
  // has_child_ has that bit; never cleared.
  std::unique_ptr<std::uint16_t[]> child_;
  // One bit per child_ entry, 64 to a word: set when the string has a code.
  std::unique_ptr<std::uint64_t[]> has_child_;
  // Code of the string `prefix` followed by its own last pixel again; 0 when not assigned.
  std::array<std::uint16_t, kCodeLimit> run_child_{};
  // Codes of the pure runs: [pixel * kCodeLimit + k - 1] is the code of k copies of `pixel`,
  // for k up to pure_run_length_[pixel]. Every string starts as one pixel, and on a screen
  // most strings are runs, so this skips the walk along run_child_.
  std::unique_ptr<std::uint16_t[]> pure_run_codes_;
  std::array<std::uint32_t, 256> pure_run_length_{};
  int min_code_size_ = 8;
  std::uint32_t clear_code_ = 256;  // 2^min_code_size_; the end code follows it
  std::uint32_t next_code_ = 258;
  Bytes packed_;  // the codes as one bit string, before the sub-block framing
};
