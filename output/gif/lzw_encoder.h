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
// last pixel (runs) by prefix code, all others by prefix code and pixel, one load a pixel
// and no probing. A clear empties only the entries it filled, so a noisy image that clears
// every few thousand pixels stays cheap.
class LzwEncoder {
 public:
  // Appends the image data block of a width x height image (`indices` rows top-down, each
  // below 2^min_code_size): the minimum code size byte, data sub-blocks of up to 255 bytes,
  // the terminator 00. Throws std::bad_alloc when `out` cannot grow.
  void EncodeImage(std::span<const std::uint8_t> indices, int width, int height, bool interlaced,
                   Bytes& out, int min_code_size = 8);

 private:
  static constexpr std::uint32_t kCodeLimit = 4096;
  // Marks an entry of entry_of_code_ that is a run_child_ index, not a child_ index.
  static constexpr std::uint32_t kRunEntry = 1u << 31;

  // Empties the entries of the codes assigned since the last clear.
  void ForgetStrings();
  // Copies the packed codes into `out` as sub-blocks of up to 255 bytes plus the terminator.
  void WriteSubBlocks(std::size_t packed_bytes, Bytes& out) const;

  // Code of string `prefix` + `pixel` at [prefix << min_code_size_ | pixel]; 0 when not
  // assigned (codes start at 6 or above).
  std::vector<std::uint16_t> child_;
  // Code of the string `prefix` followed by its own last pixel again; 0 when not assigned.
  std::array<std::uint16_t, kCodeLimit> run_child_{};
  // Codes of the pure runs: [pixel * kCodeLimit + k - 1] is the code of k copies of `pixel`,
  // for k up to pure_run_length_[pixel]. Every string starts as one pixel, and on a screen
  // most strings are runs, so this skips the walk along run_child_.
  std::unique_ptr<std::uint16_t[]> pure_run_codes_;
  std::array<std::uint32_t, 256> pure_run_length_{};
  // Where each code was stored, to empty it at the next clear.
  std::array<std::uint32_t, kCodeLimit> entry_of_code_{};
  int min_code_size_ = 8;
  std::uint32_t clear_code_ = 256;  // 2^min_code_size_; the end code follows it
  std::uint32_t next_code_ = 258;
  Bytes packed_;  // the codes as one bit string, before the sub-block framing
};
