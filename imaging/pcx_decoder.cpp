// SPDX-License-Identifier: GPL-3.0-or-later
#include <array>
#include <new>

#include "imaging/byte_order.h"
#include "imaging/picture_decoder.h"

// PCX: a 128-byte header, run-length coded scan lines (each line holds every plane in turn),
// and for 8-bit pictures a 256-colour palette after a 0x0C marker at the end of the file.
namespace {

constexpr std::size_t kPcxHeaderBytes = 128;
constexpr std::size_t kPcxPaletteBytes = 769;  // marker 0x0C and 256 red, green, blue triples
constexpr std::uint8_t kMono[2] = {0x00, 0xFF};
constexpr std::size_t kLongestRun = 0x3F;  // a run-length pair expands to at most 63 bytes

struct PcxLayout {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 0;
  int planes = 0;
  std::size_t bytes_per_line = 0;
  bool run_length = true;
};

// Expands the scan lines of the whole picture; false when the data end too early.
bool ExpandScanLines(std::span<const std::uint8_t> data, bool run_length,
                     std::vector<std::uint8_t>& out) {
  std::size_t filled = 0;
  std::size_t at = 0;
  while (filled < out.size()) {
    if (at >= data.size()) return false;
    std::uint8_t value = data[at++];
    std::size_t count = 1;
    if (run_length && value >= 0xC0) {
      if (at >= data.size()) return false;
      count = value & 0x3F;
      value = data[at++];
    }
    // A run may cross the end of a line; the lines are contiguous in `out`.
    for (; count > 0 && filled < out.size(); --count) out[filled++] = value;
  }
  return true;
}

std::array<std::uint8_t, 3> PaletteColour(std::span<const std::uint8_t> table, unsigned index) {
  return {table[index * 3], table[index * 3 + 1], table[index * 3 + 2]};
}

}  // namespace

DecodedPicture DecodePcx(std::span<const std::uint8_t> bytes) {
  DecodedPicture result;
  if (bytes.size() < kPcxHeaderBytes || bytes[0] != 0x0A) return result;
  result.status = DecodeStatus::kMalformed;
  PcxLayout layout;
  layout.run_length = bytes[2] == 1;
  layout.bits_per_pixel = bytes[3];
  layout.width = ReadLe16(bytes, 8) - ReadLe16(bytes, 4) + 1;
  layout.height = ReadLe16(bytes, 10) - ReadLe16(bytes, 6) + 1;
  layout.planes = bytes[65];
  layout.bytes_per_line = ReadLe16(bytes, 66);
  const int depth = layout.bits_per_pixel * layout.planes;
  const bool supported =
      (layout.bits_per_pixel == 8 && (layout.planes == 1 || layout.planes == 3)) ||
      (layout.bits_per_pixel == 1 && (layout.planes == 1 || layout.planes == 4));
  if (!supported || layout.width <= 0 || layout.height <= 0) return result;
  if (layout.bytes_per_line * 8 < static_cast<std::size_t>(layout.width) * layout.bits_per_pixel) {
    return result;
  }
  if (!WithinPixelBudget(static_cast<long long>(layout.width) * layout.height, bytes.size())) {
    result.status = DecodeStatus::kTooLarge;
    return result;
  }

  std::span<const std::uint8_t> data = bytes.subspan(kPcxHeaderBytes);
  std::span<const std::uint8_t> palette = bytes.subspan(16, 48);  // the header's 16 colours
  if (depth == 8) {
    if (bytes.size() < kPcxHeaderBytes + kPcxPaletteBytes ||
        bytes[bytes.size() - kPcxPaletteBytes] != 0x0C) {
      return result;
    }
    palette = bytes.subspan(bytes.size() - 768);
    data = data.first(data.size() - kPcxPaletteBytes);
  }
  const std::size_t line_bytes = layout.bytes_per_line * layout.planes;
  // Refused before allocating: the data cannot expand to the picture the header claims.
  const std::size_t expansion = layout.run_length ? kLongestRun : 1;
  if (data.size() * expansion < line_bytes * layout.height) return result;
  try {
    std::vector<std::uint8_t> lines(line_bytes * layout.height);
    if (!ExpandScanLines(data, layout.run_length, lines)) return result;

    RgbImage& image = result.image;
    image.width = layout.width;
    image.height = layout.height;
    image.pixels.resize(static_cast<std::size_t>(layout.width) * layout.height * 3);
    for (int y = 0; y < layout.height; ++y) {
      const std::uint8_t* line = lines.data() + line_bytes * y;
      std::uint8_t* out = image.Row(y);
      for (int x = 0; x < layout.width; ++x, out += 3) {
        std::array<std::uint8_t, 3> rgb{};
        if (depth == 24) {
          for (int plane = 0; plane < 3; ++plane) {
            rgb[plane] = line[plane * layout.bytes_per_line + x];
          }
        } else if (depth == 8) {
          rgb = PaletteColour(palette, line[x]);
        } else {
          // 1-bit planes: bit `plane` of the colour index comes from plane `plane`.
          unsigned index = 0;
          for (int plane = 0; plane < layout.planes; ++plane) {
            const std::uint8_t bits = line[plane * layout.bytes_per_line + x / 8];
            index |= ((bits >> (7 - x % 8)) & 1u) << plane;
          }
          // Monochrome pictures are black and white whatever their header palette says.
          rgb = depth == 1 ? std::array<std::uint8_t, 3>{kMono[index], kMono[index], kMono[index]}
                           : PaletteColour(palette, index);
        }
        out[0] = rgb[0];
        out[1] = rgb[1];
        out[2] = rgb[2];
      }
    }
  } catch (const std::bad_alloc&) {
    result.status = DecodeStatus::kOutOfMemory;
    result.image = {};
    return result;
  }
  result.status = DecodeStatus::kOk;
  return result;
}
