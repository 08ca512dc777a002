// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "imaging/bmp.h"
#include "imaging/byte_order.h"
#include "imaging/picture_decoder.h"

namespace {

// Compression codes of the info header: uncompressed, and pixels split by channel masks.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

// One channel of a BI_BITFIELDS mask: where it starts and how many bits it has.
struct Channel {
  int shift = 0;
  int bits = 0;

  // Counts the trailing zero bits for the shift, then the run of ones after them; for example,
  // 0x07E0 gives shift 5 and bits 6. A zero mask leaves a channel that reads as 0.
  static Channel FromMask(std::uint32_t mask) {
    Channel channel;
    if (mask == 0) return channel;
    while ((mask & 1) == 0) {
      mask >>= 1;
      ++channel.shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++channel.bits;
    }
    return channel;
  }
  // The channel's value of `pixel` scaled to 8 bits.
  std::uint8_t Extract(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    // min(bits, 31) keeps 1u << bits defined for a full 32-bit mask.
    const std::uint32_t value = (pixel >> shift) & ((1u << std::min(bits, 31)) - 1);
    // A wider channel keeps its top 8 bits; for example, a 10-bit value is shifted right by 2.
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    // Repeat the bits so that the largest value becomes 255.
    std::uint32_t scaled = 0;
    // With 5 bits and value 31, scaled becomes 31 << 5 | 31 = 1023 over 10 bits, and 1023 >> 2 =
    // 255. Value 16 gives 528 >> 2 = 132.
    for (int filled = 0; filled < 8; filled += bits) scaled = scaled << bits | value;
    return static_cast<std::uint8_t>(scaled >> (((8 + bits - 1) / bits) * bits - 8));
  }
};

struct BmpLayout {
  std::int64_t width = 0;
  std::int64_t height = 0;  // always positive here
  // Set when the stored height was negative, meaning the top row is stored first.
  bool top_down = false;
  int bits_per_pixel = 0;
  std::uint32_t compression = kBiRgb;
  Channel red, green, blue;
  std::uint8_t palette[256][3] = {};  // red, green, blue; entries past the table stay black
  // Taken from bfOffBits; it is checked against the input size only in DecodeBmp.
  std::uint64_t pixel_offset = 0;
};

// Reads the headers and the colour table; kOk when the layout is one this decoder handles.
DecodeStatus ReadLayout(std::span<const std::uint8_t> bytes, BmpLayout& layout) {
  if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') return DecodeStatus::kNotThisFormat;
  // Enough for the file header and a 12-byte core header.
  if (bytes.size() < 14 + 12) return DecodeStatus::kMalformed;
  const std::uint8_t* data = bytes.data();
  layout.pixel_offset = ReadLe32(bytes, 10);
  const std::uint32_t header_size = ReadLe32(bytes, 14);
  int palette_entry_bytes = 4;
  std::uint32_t colours_used = 0;
  if (header_size == 12) {  // OS/2 core header
    // The core header's sizes are unsigned 16 bits, so its rows are always taken as bottom-up.
    layout.width = ReadLe16(bytes, 18);
    layout.height = ReadLe16(bytes, 20);
    if (ReadLe16(bytes, 22) != 1) return DecodeStatus::kMalformed;
    layout.bits_per_pixel = ReadLe16(bytes, 24);
    // Core colour-table entries have 3 bytes, with no reserved byte.
    palette_entry_bytes = 3;
  } else if (header_size >= 40 && header_size <= 1024) {
    // The whole information header must be present, even the parts that are not read.
    if (bytes.size() < 14 + static_cast<std::size_t>(header_size)) return DecodeStatus::kMalformed;
    layout.width = static_cast<std::int32_t>(ReadLe32(bytes, 18));
    const std::int32_t height = static_cast<std::int32_t>(ReadLe32(bytes, 22));
    layout.top_down = height < 0;
    // Negating in 64 bits keeps the most negative 32-bit height from overflowing.
    layout.height = height < 0 ? -static_cast<std::int64_t>(height) : height;
    if (ReadLe16(bytes, 26) != 1) return DecodeStatus::kMalformed;
    layout.bits_per_pixel = ReadLe16(bytes, 28);
    layout.compression = ReadLe32(bytes, 30);
    // biClrUsed; 0 means the full table for the depth.
    colours_used = ReadLe32(bytes, 46);
  } else {
    return DecodeStatus::kMalformed;
  }
  if (layout.width <= 0 || layout.height <= 0) return DecodeStatus::kMalformed;

  const int bpp = layout.bits_per_pixel;
  std::size_t table_offset = 14 + header_size;
  if (layout.compression == kBiBitfields && (bpp == 16 || bpp == 32)) {
    // Masks follow a plain information header; larger headers hold them in place.
    if (bytes.size() < 14 + 40 + 12) return DecodeStatus::kMalformed;
    layout.red = Channel::FromMask(ReadLe32(bytes, 54));
    layout.green = Channel::FromMask(ReadLe32(bytes, 58));
    layout.blue = Channel::FromMask(ReadLe32(bytes, 62));
    if (header_size == 40) table_offset += 12;
  } else if (layout.compression == kBiRgb && (bpp == 16 || bpp == 24 || bpp == 32)) {
    if (bpp == 16) {
      // Uncompressed 16-bit pixels are 5-5-5 with red highest, and 24 and 32 bits are 8-8-8. The
      // 24-bit masks are set, but DecodeRow's 24-bit case reads the bytes directly.
      layout.red = {10, 5};
      layout.green = {5, 5};
      layout.blue = {0, 5};
    } else {
      layout.red = {16, 8};
      layout.green = {8, 8};
      layout.blue = {0, 8};
    }
  } else if (layout.compression != kBiRgb || (bpp != 1 && bpp != 4 && bpp != 8)) {
    return DecodeStatus::kMalformed;  // RLE, JPEG/PNG in BMP and odd depths are not handled
  }

  if (bpp <= 8) {
    const std::uint32_t max_entries = 1u << bpp;
    const std::uint32_t entries =
        colours_used == 0 ? max_entries : std::min(colours_used, max_entries);
    // The 64-bit product keeps a huge entry count from wrapping past the check.
    if (table_offset + static_cast<std::uint64_t>(entries) * palette_entry_bytes > bytes.size()) {
      return DecodeStatus::kMalformed;
    }
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::uint8_t* entry = data + table_offset + i * palette_entry_bytes;
      layout.palette[i][0] = entry[2];
      layout.palette[i][1] = entry[1];
      layout.palette[i][2] = entry[0];
    }
  }
  return DecodeStatus::kOk;
}

void DecodeRow(const BmpLayout& layout, const std::uint8_t* in, std::uint8_t* out) {
  const std::int64_t width = layout.width;
  switch (layout.bits_per_pixel) {
    case 1:
    case 4:
    case 8: {
      const int bpp = layout.bits_per_pixel;
      const int per_byte = 8 / bpp;
      const int mask = (1 << bpp) - 1;
      for (std::int64_t x = 0; x < width; ++x) {
        // The leftmost pixel is in the high bits. At 1 bit, x = 0 reads bit 7 of byte 0 and x = 9
        // reads bit 6 of byte 1; at 4 bits, x = 1 reads the low nibble.
        const int shift = 8 - bpp * static_cast<int>(x % per_byte + 1);
        const std::uint8_t* colour = layout.palette[(in[x / per_byte] >> shift) & mask];
        out[0] = colour[0];
        out[1] = colour[1];
        out[2] = colour[2];
        out += 3;
      }
      break;
    }
    case 24:
      for (std::int64_t x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
      break;
    default: {  // 16 and 32 bits through channel masks
      const int pixel_bytes = layout.bits_per_pixel / 8;
      for (std::int64_t x = 0; x < width; ++x, in += pixel_bytes, out += 3) {
        // Each pixel is a little-endian 16- or 32-bit word, split by the channel masks.
        const std::uint32_t pixel = pixel_bytes == 2 ? ReadLe16({in, 2}, 0) : ReadLe32({in, 4}, 0);
        out[0] = layout.red.Extract(pixel);
        out[1] = layout.green.Extract(pixel);
        out[2] = layout.blue.Extract(pixel);
      }
    }
  }
}

}  // namespace

DecodedPicture DecodeBmp(std::span<const std::uint8_t> bytes) {
  DecodedPicture result;
  BmpLayout layout;
  result.status = ReadLayout(bytes, layout);
  if (result.status != DecodeStatus::kOk) return result;
  // Both sizes come from 32-bit fields, so their product cannot overflow 64 bits.
  if (layout.width * layout.height > kMaxPicturePixels) {
    result.status = DecodeStatus::kTooLarge;
    return result;
  }
  const std::uint64_t stride = BmpStride(layout.bits_per_pixel, static_cast<int>(layout.width));
  // The offset is checked first so that bytes.size() - pixel_offset cannot wrap. Comparing against
  // the remaining bytes, rather than adding to the offset, keeps the sum from overflowing.
  if (layout.pixel_offset > bytes.size() ||
      stride * static_cast<std::uint64_t>(layout.height) > bytes.size() - layout.pixel_offset) {
    result.status = DecodeStatus::kMalformed;
    return result;
  }
  RgbImage& image = result.image;
  try {
    // A too-large allocation becomes kOutOfMemory instead of an exception.
    image.pixels.resize(static_cast<std::size_t>(layout.width * layout.height * 3));
  } catch (const std::bad_alloc&) {
    result.status = DecodeStatus::kOutOfMemory;
    return result;
  }
  // The sizes are set only after the pixels exist, so a failed allocation leaves the image empty.
  image.width = static_cast<int>(layout.width);
  image.height = static_cast<int>(layout.height);
  for (int y = 0; y < image.height; ++y) {
    const int stored_row = layout.top_down ? y : image.height - 1 - y;
    DecodeRow(layout, bytes.data() + layout.pixel_offset + stride * stored_row, image.Row(y));
  }
  result.status = DecodeStatus::kOk;
  return result;
}
