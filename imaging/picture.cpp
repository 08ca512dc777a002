// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/picture.h"

#include <algorithm>
#include <cstring>

#include "imaging/bmp.h"
#include "imaging/icon_decoder.h"
#include "imaging/picture_decoder.h"

namespace {

// Shorter input is no picture, whatever its first bytes are.
constexpr std::size_t kSignatureBytes = 8;

// The recognised formats; kUnknown makes LoadPicture return no handle.
enum class PictureFormat { kUnknown, kJpeg, kBmp, kIconOrCursor, kGif, kPcx, kPng };

// Tests the signatures in a fixed order and returns the first match, so the order settles
// overlaps; after the size check, no byte beyond the first eight is read.
PictureFormat FormatOf(std::span<const std::uint8_t> b) {
  if (b.size() < kSignatureBytes) return PictureFormat::kUnknown;
  // A 16-bit type of 1 or 2 at offset 2 and a nonzero 16-bit count at offset 4, as the directory
  // BuildCursorFile writes; the count test keeps a header of zeros from passing.
  const bool icon_directory =
      b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0 && (b[4] != 0 || b[5] != 0);
  if (b[0] == 0xFF && b[1] == 0xD8) return PictureFormat::kJpeg;
  if (b[0] == 'B' && b[1] == 'M') return PictureFormat::kBmp;
  if (icon_directory) return PictureFormat::kIconOrCursor;
  if (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0) {
    return PictureFormat::kGif;
  }
  const bool pcx8 = b[0] == 0x0A && b[1] <= 5 && b[2] == 1 && b[3] == 8;
  const bool pcx1 = b[0] == 0x0A && b[1] == 3 && b[2] == 1 && b[3] == 1;
  if (pcx8 || pcx1) return PictureFormat::kPcx;
  if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return PictureFormat::kPng;
  return PictureFormat::kUnknown;
}

// Every failing status, kTooLarge and kOutOfMemory included, becomes nullptr, so callers cannot
// tell why; the Picture keeps an empty mask, which drawing treats as opaque.
PictureHandle FromDecoded(DecodedPicture decoded) {
  if (decoded.status != DecodeStatus::kOk) return nullptr;
  auto picture = std::make_unique<Picture>();
  picture->image = std::move(decoded.image);
  return picture;
}

}  // namespace

PictureHandle LoadPicture(std::span<const std::uint8_t> bytes) {
  switch (FormatOf(bytes)) {
    case PictureFormat::kJpeg:
      return FromDecoded(DecodeJpeg(bytes));
    case PictureFormat::kBmp:
      return FromDecoded(DecodeBmp(bytes));
    case PictureFormat::kGif:
      return FromDecoded(DecodeGif(bytes));
    case PictureFormat::kPcx:
      return FromDecoded(DecodePcx(bytes));
    case PictureFormat::kPng:
      return FromDecoded(DecodePng(bytes));
    // Icons and cursors also fill the mask, which DecodedPicture has no room for, so they decode
    // into the Picture itself; on failure the unique_ptr frees it.
    case PictureFormat::kIconOrCursor: {
      auto picture = std::make_unique<Picture>();
      if (DecodeIconOrCursor(bytes, *picture) != DecodeStatus::kOk) return nullptr;
      return picture;
    }
    case PictureFormat::kUnknown:
      break;
  }
  return nullptr;
}

namespace {

// The part of `picture` with its top-left corner at (x, y) that lands on a target of
// `width` × `height`: each of its rows goes to draw_row(row, first_col, end_col), in picture
// coordinates.
template <typename DrawRow>
void ForEachVisibleRow(const Picture& picture, int x, int y, int width, int height,
                       DrawRow draw_row) {
  const RgbImage& source = picture.image;
  // Example: a picture 100 wide at x = -30 on a target 50 wide gives first_col 30 and end_col
  // min(100, 80) = 80, so picture columns 30 to 79 land on target columns 0 to 49.
  const int first_col = std::max(0, -x);
  const int end_col = std::min(source.width, width - x);
  const int first_row = std::max(0, -y);
  const int end_row = std::min(source.height, height - y);
  // A picture wholly off the target, such as x >= width or x plus its width <= 0, leaves an empty
  // range and draw_row is never called.
  if (first_col >= end_col || first_row >= end_row) return;
  for (int row = first_row; row < end_row; ++row) draw_row(row, first_col, end_col);
}

// Whether the picture's pixel is left out (its mask says the surface shows through).
bool Transparent(const Picture& picture, int row, int col) {
  // One mask entry a pixel, indexed with the picture's own width; the size_t cast keeps row ×
  // width out of int arithmetic.
  return !picture.mask.empty() &&
         picture.mask[static_cast<std::size_t>(row) * picture.image.width + col] != 0;
}

}  // namespace

void DrawPicture(DrawingSurface& surface, const Picture* picture, int x, int y) {
  if (!picture) return;
  const RgbImage& source = picture->image;
  RgbImage& target = surface.Image();
  ForEachVisibleRow(*picture, x, y, target.width, target.height,
                    [&](int row, int first_col, int end_col) {
                      const std::uint8_t* src = source.Row(row) + first_col * 3;
                      std::uint8_t* dst = target.Row(y + row) + (x + first_col) * 3;
                      // Without a mask each visible span is a single memcpy; with one, pixels are
                      // copied one at a time, skipping those whose entry is nonzero.
                      if (picture->mask.empty()) {
                        std::memcpy(dst, src, static_cast<std::size_t>(end_col - first_col) * 3);
                        return;
                      }
                      for (int col = first_col; col < end_col; ++col, src += 3, dst += 3) {
                        if (!Transparent(*picture, row, col)) std::memcpy(dst, src, 3);
                      }
                    });
}

// 24-bit BMP pixels are stored blue, green, red, so each pixel's bytes are written in reverse;
// layout.RowOffset gives where each target row starts in `bmp`.
void DrawPicture(std::span<std::uint8_t> bmp, const Bmp24Layout& layout, const Picture* picture,
                 int x, int y) {
  if (!picture) return;
  ForEachVisibleRow(*picture, x, y, layout.width, layout.height,
                    [&](int row, int first_col, int end_col) {
                      const std::uint8_t* rgb = picture->image.Row(row);
                      std::uint8_t* bgr = bmp.data() + layout.RowOffset(y + row);
                      for (int col = first_col; col < end_col; ++col) {
                        if (Transparent(*picture, row, col)) continue;
                        std::uint8_t* pixel = bgr + static_cast<std::size_t>(x + col) * 3;
                        pixel[0] = rgb[col * 3 + 2];
                        pixel[1] = rgb[col * 3 + 1];
                        pixel[2] = rgb[col * 3];
                      }
                    });
}

void ReleasePicture(PictureHandle& picture) { picture.reset(); }

void DrawPictureBytes(DrawingSurface& surface, std::span<const std::uint8_t> bytes, int x, int y) {
  RgbImage& target = surface.Image();
  Bmp24Layout layout;
  // "BA" passes the converter's header check but is no picture for LoadPicture.
  if (x == 0 && y == 0 && bytes.size() >= 2 && bytes[1] == 'M' &&
      LocateBmp24Rows(bytes, layout) == DecodeStatus::kOk && layout.width == target.width &&
      layout.height == target.height) {
    // Reached only for BMP bytes whose 24-bit rows LocateBmp24Rows finds and whose size equals the
    // surface's, so the rows go onto the surface with no Picture in between.
    CopyBmp24Rows(bytes, layout, target);
    return;
  }
  // Any status but kNotThisFormat ends here, failures included, keeping the rows decoded so far
  // instead of trying LoadPicture.
  if (x == 0 && y == 0 && DecodeJpegOver(bytes, target) != DecodeStatus::kNotThisFormat) return;
  // General path: decode into a temporary Picture, draw it clipped at (x, y) and free it;
  // undecodable bytes give nullptr, which draws nothing.
  PictureHandle picture = LoadPicture(bytes);
  DrawPicture(surface, picture.get(), x, y);
  ReleasePicture(picture);
}

Bytes TakeSurfacePicture(const DrawingSurface& surface) { return EncodeBmp24(surface.Image()); }
