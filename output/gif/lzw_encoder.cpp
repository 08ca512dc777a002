#include "output/gif/lzw_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> rows;
  rows.reserve(height > 0 ? height : 0);
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  static constexpr int kPassStart[4] = {0, 4, 2, 1};
  static constexpr int kPassStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kPassStart[pass]; y < height; y += kPassStep[pass]) rows.push_back(y);
  }
  return rows;
}

namespace {

// Packs codes LSB first into a 64-bit accumulator and stores it 4 bytes at a time. A local
// rather than members, so that the byte stores do not make the compiler reload the state.
struct CodePacker {
  std::uint8_t* write;
  std::uint64_t bits = 0;
  int pending_bits = 0;
  int width = 9;

  void Put(std::uint32_t code) {
    bits |= static_cast<std::uint64_t>(code) << pending_bits;
    pending_bits += width;
    if (pending_bits >= 32) {
      const auto low = static_cast<std::uint32_t>(bits);
      const std::uint8_t bytes[4] = {
          static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(low >> 8),
          static_cast<std::uint8_t>(low >> 16), static_cast<std::uint8_t>(low >> 24)};
      std::memcpy(write, bytes, 4);
      write += 4;
      bits >>= 32;
      pending_bits -= 32;
    }
  }
};

// The first byte from `from` on, before `stop`, that is not `pixel` (or `stop`). Compares 8
// bytes at a time: the scan runs along every run the coder skips.
const std::uint8_t* EndOfRun(const std::uint8_t* from, const std::uint8_t* stop,
                             std::uint8_t pixel) {
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t pattern = pixel * 0x0101010101010101ull;
    for (; stop - from >= 8; from += 8) {
      std::uint64_t word;
      std::memcpy(&word, from, 8);
      if (const std::uint64_t differs = word ^ pattern; differs != 0) {
        return from + std::countr_zero(differs) / 8;
      }
    }
  }
  while (from < stop && *from == pixel) ++from;
  return from;
}

}  // namespace

void LzwEncoder::ForgetStrings() {
  // Every string since the last clear has a prefix below next_code_, or below 256 when a pixel
  // was out of range; its child_ entry needs no clearing once its bit is gone.
  const std::size_t prefixes = std::max<std::uint32_t>(next_code_, 256);
  const std::size_t bits = (prefixes << min_code_size_) + 256;
  std::fill_n(has_child_.get(), std::min(bits / 64 + 1, kBitmapWords), 0);
  std::fill_n(run_child_.begin(), prefixes, 0);
  next_code_ = clear_code_ + 2;
  pure_run_length_.fill(1);
}

void LzwEncoder::WriteSubBlocks(std::size_t packed_bytes, Bytes& out) const {
  const std::size_t start = out.size();
  out.resize(start + 1 + packed_bytes + (packed_bytes + 254) / 255 + 1);
  std::uint8_t* to = out.data() + start;
  *to++ = static_cast<std::uint8_t>(min_code_size_);
  for (std::size_t done = 0; done < packed_bytes;) {
    const std::size_t length = std::min<std::size_t>(255, packed_bytes - done);
    *to++ = static_cast<std::uint8_t>(length);
    std::memcpy(to, packed_.data() + done, length);
    to += length;
    done += length;
  }
  *to = 0;  // block terminator
}

void LzwEncoder::EncodeImage(std::span<const std::uint8_t> indices, int width, int height,
                             bool interlaced, Bytes& out, int min_code_size) {
  if (!pure_run_codes_) {
    // Sized for 8-bit codes, so images of any code size share it and a pixel at or above
    // 2^min_code_size still lands inside it.
    child_ = std::make_unique_for_overwrite<std::uint16_t[]>(kCodeLimit << 8);
    has_child_ = std::make_unique<std::uint64_t[]>(kBitmapWords);
    pure_run_codes_ = std::make_unique_for_overwrite<std::uint16_t[]>(256 * kCodeLimit);
    for (std::uint32_t pixel = 0; pixel < 256; ++pixel) pure_run_codes_[pixel * kCodeLimit] = pixel;
  }
  ForgetStrings();
  min_code_size_ = min_code_size;
  clear_code_ = 1u << min_code_size;
  next_code_ = clear_code_ + 2;
  const std::uint64_t pixel_count = static_cast<std::uint64_t>(width) * height;
  // Every code has at most 12 bits; there is at most one code a pixel, plus the clear codes
  // (one per 3838 new strings) and the first clear and the end code.
  const std::uint64_t max_codes = pixel_count + pixel_count / 3838 + 4;
  const std::size_t max_packed = static_cast<std::size_t>((max_codes * 12 + 7) / 8 + 8);
  if (packed_.size() < max_packed) packed_.resize(max_packed);

  CodePacker packer{packed_.data()};
  packer.width = min_code_size + 1;
  packer.Put(clear_code_);

  const int shift = min_code_size;
  std::uint32_t next_code = next_code_;
  std::uint32_t widen_at = 1u << packer.width;  // the code whose assignment widens the codes
  bool first = true;
  std::uint32_t prefix = 0;
  std::uint32_t last_pixel = 0;  // the last pixel of the string `prefix`
  for (int y : RowOrder(height, interlaced)) {
    const std::uint8_t* row = indices.data() + static_cast<std::size_t>(y) * width;
    const std::uint8_t* const row_end = row + width;
    if (first && width > 0) {
      prefix = last_pixel = *row++;
      first = false;
    }
    for (; row < row_end; ++row) {
      const std::uint32_t pixel = *row;
      const bool run = pixel == last_pixel;
      std::uint32_t entry = 0;  // where the string prefix + pixel is, or would be, in child_
      if (run) {
        if (const std::uint32_t code = run_child_[prefix]; code != 0) {
          prefix = code;
          continue;
        }
      } else {
        entry = prefix << shift | pixel;
        last_pixel = pixel;
        if (has_child_[entry / 64] >> (entry % 64) & 1) {
          prefix = child_[entry];
          continue;
        }
      }
      packer.Put(prefix);
      std::uint32_t assigned = kCodeLimit;
      if (next_code < kCodeLimit) {
        assigned = next_code++;
        if (run) {
          run_child_[prefix] = static_cast<std::uint16_t>(assigned);
          std::uint16_t* const pure_codes = &pure_run_codes_[pixel * kCodeLimit];
          std::uint32_t& length = pure_run_length_[pixel];
          if (prefix == pure_codes[length - 1]) pure_codes[length++] = assigned;
        } else {
          child_[entry] = static_cast<std::uint16_t>(assigned);
          has_child_[entry / 64] |= std::uint64_t{1} << (entry % 64);
        }
      }
      if (assigned == widen_at) {  // code 2^width was just assigned, or the table is full
        if (packer.width < 12) {
          ++packer.width;
          widen_at <<= 1;
        } else {
          packer.Put(clear_code_);
          next_code_ = next_code;
          ForgetStrings();
          next_code = next_code_;
          packer.width = min_code_size + 1;
          widen_at = 1u << packer.width;
        }
      }
      // A new string starts at `pixel`: skip straight to the longest known run of it that the
      // image repeats here, instead of following run_child_ one pixel at a time.
      prefix = pixel;
      if (row + 1 == row_end || row[1] != pixel) continue;  // most pixels of noise
      if (const std::uint32_t longest = pure_run_length_[pixel]; longest > 1) {
        const std::uint8_t* const stop = std::min(row_end, row + longest);
        const std::uint8_t* const run_end = EndOfRun(row + 1, stop, std::uint8_t(pixel));
        prefix = pure_run_codes_[pixel * kCodeLimit + (run_end - row - 1)];
        row = run_end - 1;
      }
    }
  }
  if (!first) packer.Put(prefix);
  packer.Put(clear_code_ + 1);
  next_code_ = next_code;
  while (packer.pending_bits > 0) {  // the last byte's unused high bits are 0
    *packer.write++ = static_cast<std::uint8_t>(packer.bits);
    packer.bits >>= 8;
    packer.pending_bits -= 8;
  }
  WriteSubBlocks(static_cast<std::size_t>(packer.write - packed_.data()), out);
}
