// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/icon_decoder.h"

#include <algorithm>
#include <new>

#include "imaging/bmp.h"
#include "imaging/byte_order.h"
#include "imaging/png_decoder.h"

namespace {

// The directory is six bytes (a reserved zero word, the type, the entry count), and each entry is
// sixteen, with the image's byte size at entry offset 8 and its file offset at 12.
constexpr std::size_t kDirectoryBytes = 6;
constexpr std::size_t kEntryBytes = 16;
// Alpha below this marks the pixel transparent in the mask: 127 gives 1, 128 gives 0.
constexpr std::uint8_t kAlphaOpaqueFrom = 128;

// The pixel's palette index in a row of 1, 4 or 8 bits per pixel.
unsigned IndexAt(const std::uint8_t* row, int bits, int x) {
  // The leftmost pixel sits in the high bits. For 4 bits and x = 3: per_byte is 2, so the index is
  // taken from row[1] with shift 4 * (2 - 1 - 1) = 0, which is the low nibble.
  const int per_byte = 8 / bits;
  const int shift = bits * (per_byte - 1 - x % per_byte);
  return (row[x / per_byte] >> shift) & ((1u << bits) - 1);
}

// The caller chose this path from the first two bytes only, so a PNG decoder's kNotThisFormat
// means a broken icon entry and is reported as kMalformed. The mask stays empty when the PNG has
// no alpha.
DecodeStatus DecodeEmbeddedPng(std::span<const std::uint8_t> data, Picture& out) {
  std::vector<std::uint8_t> alpha;
  DecodedPicture png = DecodePngWithAlpha(data, alpha);
  if (png.status != DecodeStatus::kOk) {
    return png.status == DecodeStatus::kNotThisFormat ? DecodeStatus::kMalformed : png.status;
  }
  out.image = std::move(png.image);
  out.mask.clear();
  if (!alpha.empty()) {
    out.mask.resize(alpha.size());
    std::transform(alpha.begin(), alpha.end(), out.mask.begin(),
                   [](std::uint8_t a) { return a < kAlphaOpaqueFrom ? 1 : 0; });
  }
  return DecodeStatus::kOk;
}

// The entry holds an info header without a file header: at least 40 bytes, then the palette, the
// colour rows and the 1-bit AND mask rows, all uncompressed.
DecodeStatus DecodeDib(std::span<const std::uint8_t> dib, Picture& out) {
  if (dib.size() < 40) return DecodeStatus::kMalformed;
  const std::uint32_t header_bytes = ReadLe32(dib, 0);
  const auto width = static_cast<std::int32_t>(ReadLe32(dib, 4));
  // The stored height counts the colour rows and the mask rows.
  const auto height = static_cast<std::int32_t>(ReadLe32(dib, 8)) / 2;
  const int bits = ReadLe16(dib, 14);
  const std::uint32_t compression = ReadLe32(dib, 16);
  const std::uint32_t colours_used = ReadLe32(dib, 32);
  if (header_bytes < 40 || header_bytes > dib.size() || width <= 0 || height <= 0 ||
      compression != 0) {
    return DecodeStatus::kMalformed;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    return DecodeStatus::kMalformed;
  }
  // The pixel count is checked before anything is allocated.
  if (static_cast<long long>(width) * height > kMaxPicturePixels) return DecodeStatus::kTooLarge;

  // Indexed depths have 1 << bits entries, reduced to colours_used when that is smaller and
  // non-zero. For 4 bits, colours_used 0 gives 16 and 5 gives 5. True colour has no palette.
  const std::size_t max_colours = bits <= 8 ? std::size_t{1} << bits : 0;
  const std::size_t colours =
      colours_used && colours_used < max_colours ? colours_used : max_colours;
  const std::size_t colour_stride = BmpStride(bits, width);
  const std::size_t mask_stride = BmpStride(1, width);
  const std::size_t palette_at = header_bytes;
  // Each palette entry takes 4 bytes (blue, green, red, unused), and the colour rows come before
  // the mask rows.
  const std::size_t colour_at = palette_at + 4 * colours;
  const std::size_t mask_at = colour_at + colour_stride * height;
  if (mask_at > dib.size()) return DecodeStatus::kMalformed;
  // 32-bit images may leave the AND mask out: their alpha says what is transparent.
  const bool has_and_mask = dib.size() - mask_at >= mask_stride * height;
  if (!has_and_mask && bits != 32) return DecodeStatus::kMalformed;

  const std::size_t count = static_cast<std::size_t>(width) * height;
  out.image.width = width;
  out.image.height = height;
  out.image.pixels.resize(count * 3);
  out.mask.assign(count, 0);
  bool any_alpha = false;
  std::vector<std::uint8_t> alpha(bits == 32 ? count : 0);
  for (int y = 0; y < height; ++y) {
    // Rows are stored bottom-up, so output row 0 reads the last stored row.
    const std::size_t stored_row = static_cast<std::size_t>(height - 1 - y);
    const std::uint8_t* colour_row = dib.data() + colour_at + colour_stride * stored_row;
    std::uint8_t* rgb = out.image.Row(y);
    for (int x = 0; x < width; ++x, rgb += 3) {
      const std::uint8_t* bgr = nullptr;
      if (bits <= 8) {
        const unsigned index = IndexAt(colour_row, bits, x);
        // An index past the palette gives a black pixel rather than a read past the palette.
        bgr = index < colours ? dib.data() + palette_at + 4 * index : nullptr;
      } else {
        // Pixels take 3 or 4 bytes each, blue first.
        bgr = colour_row + x * (bits / 8);
      }
      rgb[0] = bgr ? bgr[2] : 0;
      rgb[1] = bgr ? bgr[1] : 0;
      rgb[2] = bgr ? bgr[0] : 0;
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      if (bits == 32) {
        // The fourth byte of a 32-bit pixel is its alpha.
        alpha[at] = bgr[3];
        // When every alpha byte is zero, the AND mask is used instead. Without an AND mask, the
        // mask stays all zero, which is opaque.
        any_alpha |= bgr[3] != 0;
      }
      if (has_and_mask) {
        out.mask[at] = IndexAt(dib.data() + mask_at + mask_stride * stored_row, 1, x);
      }
    }
  }
  // Icons with real alpha are drawn by their alpha, as the system's icon drawing does.
  if (any_alpha) {
    // The alpha replaces the AND mask bit for bit, using the same threshold as embedded PNGs.
    std::transform(alpha.begin(), alpha.end(), out.mask.begin(),
                   [](std::uint8_t a) { return a < kAlphaOpaqueFrom ? 1 : 0; });
  }
  return DecodeStatus::kOk;
}

}  // namespace

// Only the first directory entry is decoded. Its declared size is cut to the bytes left after its
// offset, so a size that claims too much still decodes what is present.
DecodeStatus DecodeIconOrCursor(std::span<const std::uint8_t> bytes, Picture& out) {
  if (bytes.size() < kDirectoryBytes || ReadLe16(bytes, 0) != 0) {
    return DecodeStatus::kNotThisFormat;
  }
  const std::uint16_t type = ReadLe16(bytes, 2);
  const std::uint16_t count = ReadLe16(bytes, 4);
  if ((type != 1 && type != 2) || count == 0) return DecodeStatus::kNotThisFormat;
  if (bytes.size() < kDirectoryBytes + kEntryBytes) return DecodeStatus::kMalformed;
  const std::uint32_t size = ReadLe32(bytes, kDirectoryBytes + 8);
  const std::uint32_t offset = ReadLe32(bytes, kDirectoryBytes + 12);
  if (offset >= bytes.size()) return DecodeStatus::kMalformed;
  const std::span<const std::uint8_t> data =
      bytes.subspan(offset, std::min<std::size_t>(size, bytes.size() - offset));
  try {
    // An entry whose bytes start 0x89 'P' goes to the PNG decoder and any other to the DIB
    // decoder.
    const bool is_png = data.size() >= 4 && data[0] == 0x89 && data[1] == 'P';
    const DecodeStatus status = is_png ? DecodeEmbeddedPng(data, out) : DecodeDib(data, out);
    // On any failure `out` is reset, so a caller never sees a half-filled picture or a stale mask.
    if (status != DecodeStatus::kOk) out = {};
    return status;
  } catch (const std::bad_alloc&) {
    // Allocation failures come from the resizes of pixels, mask and alpha in the decoders.
    out = {};
    return DecodeStatus::kOutOfMemory;
  }
}
