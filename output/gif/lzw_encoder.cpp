#include "output/gif/lzw_encoder.h"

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

void LzwEncoder::StartTable() {
  std::memset(table_.data(), 0, sizeof(table_));
  std::memset(run_child_.data(), 0, sizeof(run_child_));
  next_code_ = clear_code_ + 2;
  code_width_ = min_code_size_ + 1;
}

inline void LzwEncoder::Emit(std::uint32_t code) {
  bits_ |= static_cast<std::uint64_t>(code) << pending_bits_;
  pending_bits_ += code_width_;
  if (pending_bits_ >= 32) {
    const std::uint32_t low = static_cast<std::uint32_t>(bits_);
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(low >> 8),
        static_cast<std::uint8_t>(low >> 16), static_cast<std::uint8_t>(low >> 24)};
    std::memcpy(write_, bytes, 4);
    write_ += 4;
    bits_ >>= 32;
    pending_bits_ -= 32;
  }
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
  min_code_size_ = min_code_size;
  clear_code_ = 1u << min_code_size;
  const std::uint64_t pixel_count = static_cast<std::uint64_t>(width) * height;
  // Every code has at most 12 bits; there is at most one code a pixel, plus the clear codes
  // (one per 3838 new strings) and the first clear and the end code.
  const std::uint64_t max_codes = pixel_count + pixel_count / 3838 + 4;
  const std::size_t max_packed = static_cast<std::size_t>((max_codes * 12 + 7) / 8 + 8);
  if (packed_.size() < max_packed) packed_.resize(max_packed);

  write_ = packed_.data();
  bits_ = 0;
  pending_bits_ = 0;
  StartTable();
  Emit(clear_code_);

  bool first = true;
  std::uint32_t prefix = 0;
  std::uint32_t last_pixel = 0;  // the last pixel of the string `prefix`
  for (int y : RowOrder(height, interlaced)) {
    const std::uint8_t* row = indices.data() + static_cast<std::size_t>(y) * width;
    int x = 0;
    if (first && width > 0) {
      prefix = last_pixel = row[0];
      x = 1;
      first = false;
    }
    for (; x < width; ++x) {
      const std::uint32_t pixel = row[x];
      std::uint32_t* slot = nullptr;
      if (pixel == last_pixel) {
        if (const std::uint32_t child = run_child_[prefix]; child != 0) {
          prefix = child;
          continue;
        }
      } else {
        const std::uint32_t key = prefix << 8 | pixel;
        std::uint32_t index = (key * 2654435761u) >> (32 - kHashBits);
        std::uint32_t entry;
        while ((entry = table_[index]) != 0 && (entry >> 12) != key)
          index = (index + 1) & kHashMask;
        if (entry != 0) {
          prefix = entry & 0xFFF;
          last_pixel = pixel;
          continue;
        }
        slot = &table_[index];
      }
      Emit(prefix);
      std::uint32_t assigned = kCodeLimit;
      if (next_code_ < kCodeLimit) {
        assigned = next_code_++;
        if (slot != nullptr) {
          *slot = (prefix << 8 | pixel) << 12 | assigned;
        } else {
          run_child_[prefix] = static_cast<std::uint16_t>(assigned);
        }
      }
      if (assigned == (1u << code_width_)) {
        if (code_width_ < 12) {
          ++code_width_;
        } else {
          Emit(clear_code_);
          StartTable();
        }
      }
      prefix = last_pixel = pixel;
    }
  }
  if (!first) Emit(prefix);
  Emit(clear_code_ + 1);
  while (pending_bits_ > 0) {  // the last byte's unused high bits are 0
    *write_++ = static_cast<std::uint8_t>(bits_);
    bits_ >>= 8;
    pending_bits_ -= 8;
  }
  WriteSubBlocks(static_cast<std::size_t>(write_ - packed_.data()), out);
}
