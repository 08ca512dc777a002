// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/pointer_cursor.h"

#include <array>
#include <string_view>

#include "imaging/standard_palette.h"

namespace {

constexpr int kSide = 32;
constexpr int kColourRowBytes = kSide / 2;  // 4 bits a pixel
constexpr int kMaskRowBytes = kSide / 8;    // 1 bit a pixel, already a multiple of 4
// Six-byte directory header and one 16-byte entry.
constexpr std::size_t kDirectoryBytes = 6 + 16;
constexpr std::size_t kInfoBytes = 40;
constexpr std::size_t kPaletteBytes = 16 * 4;
// 40 + 64 + (16 + 4) × 32 = 744 bytes, which with the 22 directory bytes gives
// kPointerCursorBytes.
constexpr std::size_t kImageBytes =
    kInfoBytes + kPaletteBytes + (kColourRowBytes + kMaskRowBytes) * kSide;

// The arrow, its tip on the hot spot: '.' transparent, 'K' black, 'W' white.
constexpr std::array<std::string_view, kSide> kArrow = {
    "................................", "................................",
    "................................", "................................",
    "..K.............................", "..KK............................",
    "..KWK...........................", "..KWWK..........................",
    "..KWWWK.........................", "..KWWWWK........................",
    "..KWWWWWK.......................", "..KWWWWWWK......................",
    "..KWWWWWWWK.....................", "..KWWWWWWWWK....................",
    "..KWWWWWWWWWK...................", "..KWWWWWWKKKKK..................",
    "..KWWWKWWK......................", "..KWWK.KWWK.....................",
    "..KWK..KWWK.....................", "..KK....KWWK....................",
    "..K.....KWWK....................", ".........KWWK...................",
    ".........KWWK...................", "..........KK....................",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
};

// Indices into kStandard16Colours, entry 0 black and entry 15 white; every pixel that is not 'W',
// transparent ones too, gets black colour bits.
constexpr std::uint8_t kBlackIndex = 0;
constexpr std::uint8_t kWhiteIndex = 15;

// Little-endian writers, constexpr so that the whole file is built at compile time.
constexpr void Put16(std::array<std::uint8_t, kPointerCursorBytes>& out, std::size_t at,
                     std::uint16_t value) {
  out[at] = value & 0xFF;
  out[at + 1] = value >> 8;
}

constexpr void Put32(std::array<std::uint8_t, kPointerCursorBytes>& out, std::size_t at,
                     std::uint32_t value) {
  Put16(out, at, value & 0xFFFF);
  Put16(out, at + 2, value >> 16);
}

// Fields not written, such as the reserved words and the compression, stay zero from out{}.
constexpr std::array<std::uint8_t, kPointerCursorBytes> BuildCursorFile() {
  std::array<std::uint8_t, kPointerCursorBytes> out{};
  // Directory: reserved, type 2 (cursor), one image; its entry carries the hot spot.
  Put16(out, 2, 2);
  Put16(out, 4, 1);
  out[6] = kSide;
  out[7] = kSide;
  out[8] = 16;
  // For a cursor, the entry's planes and bit-count words hold the hot spot.
  Put16(out, 10, kPointerHotSpotX);
  Put16(out, 12, kPointerHotSpotY);
  Put32(out, 14, kImageBytes);
  Put32(out, 18, kDirectoryBytes);
  // Info header: the height counts the colour rows and the mask rows.
  std::size_t at = kDirectoryBytes;
  Put32(out, at, kInfoBytes);
  Put32(out, at + 4, kSide);
  Put32(out, at + 8, 2 * kSide);
  // One plane, 4 bits a pixel, and the size of both bitmaps together.
  Put16(out, at + 12, 1);
  Put16(out, at + 14, 4);
  Put32(out, at + 20, (kColourRowBytes + kMaskRowBytes) * kSide);
  at += kInfoBytes;
  // Palette entries are stored blue, green, red, reserved.
  for (const auto& rgb : kStandard16Colours) {
    out[at++] = rgb[2];
    out[at++] = rgb[1];
    out[at++] = rgb[0];
    out[at++] = 0;
  }
  const std::size_t colour_at = at;
  const std::size_t mask_at = colour_at + kColourRowBytes * kSide;
  for (int y = 0; y < kSide; ++y) {
    // Art row 4, the tip's row, becomes stored row 27.
    const std::size_t stored_row = kSide - 1 - y;  // bottom-up
    for (int x = 0; x < kSide; ++x) {
      const char pixel = kArrow[y][x];
      const std::uint8_t index = pixel == 'W' ? kWhiteIndex : kBlackIndex;
      // Two pixels a byte, the even column in the high nibble: white at x = 3 puts 15 into the low
      // nibble of byte 1.
      out[colour_at + stored_row * kColourRowBytes + x / 2] |= x % 2 ? index : index << 4;
      // A set bit leaves the screen showing, leftmost pixel in the top bit: x = 2 sets 0x20 in
      // byte 0; black and white pixels keep bit 0.
      if (pixel == '.') {
        out[mask_at + stored_row * kMaskRowBytes + x / 8] |= 0x80 >> (x % 8);
      }
    }
  }
  return out;
}

constexpr std::array<std::uint8_t, kPointerCursorBytes> kCursorFile = BuildCursorFile();
// Compilation stops if the layout constants and the header's size disagree.
static_assert(kDirectoryBytes + kImageBytes == kPointerCursorBytes);

}  // namespace

// The array has static storage, so the span stays valid for the whole program.
std::span<const std::uint8_t> PointerCursorFile() { return kCursorFile; }
