#pragma once
#include <array>
#include <cstdint>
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
// Any string table gives the same codes. This one has two small parts: strings that repeat
// their own last pixel (runs) in a direct table by prefix code, all others in an
// open-addressing hash of 16384 slots, at most a quarter full.
class LzwEncoder {
 public:
  // Appends the image data block of a width x height image (`indices` rows top-down, each
  // below 2^min_code_size): the minimum code size byte, data sub-blocks of up to 255 bytes,
  // the terminator 00. Throws std::bad_alloc when `out` cannot grow.
  void EncodeImage(std::span<const std::uint8_t> indices, int width, int height, bool interlaced,
                   Bytes& out, int min_code_size = 8);

 private:
  static constexpr int kHashBits = 14;
  static constexpr std::uint32_t kHashMask = (1u << kHashBits) - 1;
  static constexpr std::uint32_t kCodeLimit = 4096;

  void StartTable();
  void Emit(std::uint32_t code);
  // Copies the packed codes into `out` as sub-blocks of up to 255 bytes plus the terminator.
  void WriteSubBlocks(std::size_t packed_bytes, Bytes& out) const;

  // Slot: (prefix << 8 | pixel) << 12 | code; 0 is empty (codes start at 6 or above).
  std::array<std::uint32_t, 1u << kHashBits> table_{};
  // Code of the string `prefix` followed by its own last pixel again; 0 when not assigned.
  std::array<std::uint16_t, kCodeLimit> run_child_{};
  int min_code_size_ = 8;
  std::uint32_t clear_code_ = 256;  // 2^min_code_size_; the end code follows it
  std::uint32_t next_code_ = 258;
  int code_width_ = 9;
  std::uint64_t bits_ = 0;
  int pending_bits_ = 0;
  Bytes packed_;                   // the codes as one bit string, before the sub-block framing
  std::uint8_t* write_ = nullptr;  // next free byte of packed_
};
