// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/bmp.h"

#include <cstring>

#include "imaging/byte_order.h"

namespace {

std::size_t PaletteEntries(int bits_per_pixel) {
  return bits_per_pixel <= 8 ? std::size_t{1} << bits_per_pixel : 0;
}

}  // namespace

Bytes MakeBmpHeader(int width, int height, int bits_per_pixel, BmpSizeImage size_image) {
  // Each colour-table entry takes 4 bytes (blue, green, red, 0), so an 8-bit picture adds 1024
  // bytes between the headers and the pixels.
  const std::size_t table_bytes = 4 * PaletteEntries(bits_per_pixel);
  const std::size_t pixel_bytes = BmpStride(bits_per_pixel, width) * height;
  Bytes header(kBmpHeaderBytes, 0);
  header[0] = 'B';
  header[1] = 'M';
  // bfSize counts the whole file. For example, a 24-bit picture of height 2 with a BmpStride of 8
  // gives 54 + 0 + 16 = 70.
  PutLe32(header, 2, static_cast<std::uint32_t>(kBmpHeaderBytes + table_bytes + pixel_bytes));
  // bfOffBits: the pixels start after the headers and the table, at 54 for 24 bits and at 1078 for
  // 8 bits.
  PutLe32(header, 10, static_cast<std::uint32_t>(kBmpHeaderBytes + table_bytes));
  // The info header size is 40. The positive height that follows marks the rows as stored
  // bottom-up, and compression at offset 30 keeps its zero (uncompressed).
  PutLe32(header, 14, 40);
  PutLe32(header, 18, static_cast<std::uint32_t>(width));
  PutLe32(header, 22, static_cast<std::uint32_t>(height));
  PutLe16(header, 26, 1);
  PutLe16(header, 28, static_cast<std::uint16_t>(bits_per_pixel));
  // With kZero the biSizeImage field keeps the zero the buffer was made with.
  if (size_image == BmpSizeImage::kPixelBytes) {
    PutLe32(header, 34, static_cast<std::uint32_t>(pixel_bytes));
  }
  return header;
}

Bytes EncodeBmp24(const RgbImage& image) {
  Bytes out = MakeBmpHeader(image.width, image.height, 24, BmpSizeImage::kPixelBytes);
  const std::size_t stride = BmpStride(24, image.width);
  // The padding bytes at the end of each row keep the zero from this resize.
  out.resize(kBmpHeaderBytes + stride * image.height, 0);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.Row(y);
    // Picture row y goes to stored row height - 1 - y, so the top row ends up last in the file.
    std::uint8_t* dst = out.data() + kBmpHeaderBytes + stride * (image.height - 1 - y);
    for (int x = 0; x < image.width; ++x, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  return out;
}

Bytes EncodeBmpIndexed(int width, int height, int bits_per_pixel,
                       std::span<const BmpPaletteEntry> palette,
                       std::span<const std::uint8_t> indices) {
  // The table is appended right after the 54 header bytes, where bfOffBits points.
  Bytes out = MakeBmpHeader(width, height, bits_per_pixel, BmpSizeImage::kZero);
  const std::size_t entries = PaletteEntries(bits_per_pixel);
  for (std::size_t i = 0; i < entries; ++i) {
    // Palette entries past the ones given are written black, so the table always has the full
    // 2^bits entries that the header counted.
    const BmpPaletteEntry entry = i < palette.size() ? palette[i] : BmpPaletteEntry{};
    out.insert(out.end(), {entry.blue, entry.green, entry.red, 0});
  }
  const std::size_t stride = BmpStride(bits_per_pixel, width);
  const std::size_t pixels_at = out.size();
  out.resize(pixels_at + stride * height, 0);
  // per_byte and value_mask expect 1, 4 or 8 bits. For example, 4 bits give 2 pixels per byte and
  // the mask 0xF.
  const int per_byte = 8 / bits_per_pixel;
  const unsigned value_mask = (1u << bits_per_pixel) - 1;
  for (int y = 0; y < height; ++y) {
    // indices are read top-down, width values per row, with no padding.
    const std::uint8_t* src = indices.data() + static_cast<std::size_t>(y) * width;
    std::uint8_t* dst = out.data() + pixels_at + stride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      // The leftmost pixel sits in the most significant bits of its byte.
      const int shift = bits_per_pixel * (per_byte - 1 - x % per_byte);
      // At 4 bits, x = 0 gets shift 4 and x = 1 gets shift 0, both in byte 0. The mask keeps a
      // too-large index from spilling into the neighbouring pixel.
      dst[x / per_byte] |= static_cast<std::uint8_t>((src[x] & value_mask) << shift);
    }
  }
  return out;
}

DecodeStatus LocateBmp24Rows(std::span<const std::uint8_t> bytes, Bmp24Layout& layout) {
  // Both "BM" and "BA" are taken; anything else is declined so that another reader may try.
  if (bytes.size() < 2 || !(bytes[0] == 'B' && (bytes[1] == 'M' || bytes[1] == 'A'))) {
    return DecodeStatus::kNotThisFormat;
  }
  // 26 bytes hold the file header and the smallest, 12-byte, info header.
  if (bytes.size() < 14 + 12) return DecodeStatus::kMalformed;
  const std::uint32_t info_size = ReadLe32(bytes, 14);
  long long width = 0;
  long long height = 0;
  int bits = 0;
  std::uint32_t compression = 0;
  if (info_size == 12) {  // the old OS/2 core header: 16-bit sizes
    width = ReadLe16(bytes, 18);
    // The core header's height is read as signed 16 bits, so a negative value marks top-down rows
    // just as in the 40-byte header.
    height = static_cast<std::int16_t>(ReadLe16(bytes, 20));
    bits = ReadLe16(bytes, 24);
  } else if (info_size == 40) {
    if (bytes.size() < 14 + 40) return DecodeStatus::kMalformed;
    width = static_cast<std::int32_t>(ReadLe32(bytes, 18));
    height = static_cast<std::int32_t>(ReadLe32(bytes, 22));
    bits = ReadLe16(bytes, 28);
    compression = ReadLe32(bytes, 30);
  } else {
    return DecodeStatus::kMalformed;
  }
  // Other depths and any compression are declined as kNotThisFormat rather than refused.
  if (bits != 24 || compression != 0) return DecodeStatus::kNotThisFormat;
  const bool bottom_up = height > 0;
  // The sign only chose the row order; from here on, height is a row count.
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0) return DecodeStatus::kMalformed;
  // Both sizes come from fields of at most 32 bits, so their product fits a long long.
  if (width * height > kMaxPicturePixels) return DecodeStatus::kTooLarge;
  const std::size_t offset = ReadLe32(bytes, 10);
  const std::size_t stride = BmpStride(24, static_cast<int>(width));
  // Dividing the bytes after the offset by the stride avoids overflowing stride * height. For
  // example, 100 bytes with a stride of 8 allow 12 rows.
  if (offset > bytes.size() ||
      (bytes.size() - offset) / stride < static_cast<std::size_t>(height)) {
    return DecodeStatus::kMalformed;
  }
  // layout is written only when every check has passed.
  layout = {static_cast<int>(width), static_cast<int>(height), offset, stride, bottom_up};
  return DecodeStatus::kOk;
}

DecodedPicture DecodeBmp24Only(std::span<const std::uint8_t> bytes) {
  DecodedPicture result;
  Bmp24Layout layout;
  result.status = LocateBmp24Rows(bytes, layout);
  if (result.status != DecodeStatus::kOk) return result;
  RgbImage& image = result.image;
  image.width = layout.width;
  image.height = layout.height;
  // The pixels are sized before copying because CopyBmp24Rows writes into rows that must already
  // exist.
  image.pixels.resize(static_cast<std::size_t>(layout.width) * layout.height * 3);
  CopyBmp24Rows(bytes, layout, image);
  return result;
}

void CopyBmp24Rows(std::span<const std::uint8_t> bytes, const Bmp24Layout& layout,
                   RgbImage& target) {
  for (int y = 0; y < layout.height; ++y) {
    // RowOffset picks the stored row from the orientation, so top-down and bottom-up files copy
    // alike.
    const std::uint8_t* src = bytes.data() + layout.RowOffset(y);
    std::uint8_t* dst = target.Row(y);
    for (int x = 0; x < layout.width; ++x, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
}
