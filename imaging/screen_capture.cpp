// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/screen_capture.h"

#include <algorithm>
#include <new>

#include "imaging/bmp.h"
#include "imaging/byte_order.h"
#include "imaging/file_bytes.h"
#include "imaging/standard_palette.h"

namespace {

// A rectangle cut to the screen: its top-left corner and a positive size.
struct Clamped {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Example on a 1920 × 1080 screen: left -10, top -10, right 50, bottom 40 gives (0, 0) and 50 ×
// 40; left 2000, right 2100 gives width 1920 - 2000 < 0 and nullopt.
std::optional<Clamped> ClampToScreen(const RegionRect& rect, const ScreenSource& screen) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return std::nullopt;
  Clamped out;
  out.left = std::max(rect.left, 0);
  out.top = std::max(rect.top, 0);
  // 64-bit: a rectangle near the limits of int32 must not wrap around.
  const long long width = static_cast<long long>(std::min(screen.Width(), rect.right)) - out.left;
  const long long height = static_cast<long long>(std::min(screen.Height(), rect.bottom)) - out.top;
  if (width <= 0 || height <= 0) return std::nullopt;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  return out;
}

// The 24-bit byte form, read straight into place after its header, in `bmp`'s memory. The rows'
// padding is zero whatever the source left there, as in every BMP this program writes: a
// capture of a frame's size is that frame's file byte for byte. False and empty on failure.
bool GrabBmp24(ScreenSource& screen, const Clamped& area, BmpSizeImage size_image, Bytes& bmp) {
  // resize on a reused buffer keeps its memory when it is large enough, so repeated captures of
  // one size reuse the pixel memory.
  const Bytes header = MakeBmpHeader(area.width, area.height, 24, size_image);
  const std::size_t stride = BmpStride(24, area.width);
  bmp.resize(kBmpHeaderBytes + stride * area.height);
  std::copy(header.begin(), header.end(), bmp.begin());
  std::uint8_t* rows = bmp.data() + kBmpHeaderBytes;
  if (!screen.GrabBgrBottomUp(area.left, area.top, area.width, area.height, rows)) {
    bmp.clear();
    return false;
  }
  const std::size_t used = static_cast<std::size_t>(area.width) * 3;
  // Example: 5 pixels use 15 bytes, so with rows padded to 4 bytes one byte a row is zeroed;
  // widths that are multiples of 4 skip the loop.
  if (used != stride) {
    for (int y = 0; y < area.height; ++y)
      std::fill(rows + stride * y + used, rows + stride * (y + 1), 0);
  }
  return true;
}

// The colour table a palette display's file form carries, as the system's default palettes:
// black and white; the 16 standard colours; a 3-3-2 colour cube.
std::vector<BmpPaletteEntry> DefaultPalette(int bits) {
  if (bits == 1) return {{0, 0, 0}, {255, 255, 255}};
  if (bits == 4) {
    std::vector<BmpPaletteEntry> palette;
    palette.reserve(std::size(kStandard16Colours));
    for (const auto& rgb : kStandard16Colours) palette.push_back({rgb[2], rgb[1], rgb[0]});
    return palette;
  }
  std::vector<BmpPaletteEntry> palette(256);
  for (int i = 0; i < 256; ++i) {
    // The index's top three bits give red, the next three green and the low two blue, each scaled
    // to 0–255: 0xE3 gives red 255, green 0, blue 255.
    palette[i].red = static_cast<std::uint8_t>((i >> 5) * 255 / 7);
    palette[i].green = static_cast<std::uint8_t>(((i >> 2) & 7) * 255 / 7);
    palette[i].blue = static_cast<std::uint8_t>((i & 3) * 255 / 3);
  }
  return palette;
}

// Brute-force search by squared distance; ties keep the lowest index, as only a strictly smaller
// distance replaces the best. `bgr` is in file order, blue first.
std::uint8_t NearestEntry(const std::vector<BmpPaletteEntry>& palette, const std::uint8_t* bgr) {
  int best = 0;
  int best_distance = 1 << 30;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const int db = palette[i].blue - bgr[0];
    const int dg = palette[i].green - bgr[1];
    const int dr = palette[i].red - bgr[2];
    const int distance = db * db + dg * dg + dr * dr;
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<int>(i);
    }
  }
  return static_cast<std::uint8_t>(best);
}

// The file form on a display of 8 bits or fewer: each pixel mapped to the nearest entry.
Bytes EncodeForPaletteDisplay(const Bytes& bmp24, int bits) {
  // Read back from the header GrabBmp24 just wrote, at the width and height offsets of the BMP
  // info header.
  const int width = static_cast<int>(ReadLe32(bmp24, 18));
  const int height = static_cast<int>(ReadLe32(bmp24, 22));
  const std::size_t stride = BmpStride(24, width);
  const std::vector<BmpPaletteEntry> palette = DefaultPalette(bits);
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Stored rows run bottom-up, so `indices` fills top-down by reading stored row height - 1 - y.
    const std::uint8_t* bgr = bmp24.data() + kBmpHeaderBytes + stride * (height - 1 - y);
    for (int x = 0; x < width; ++x, bgr += 3) {
      indices[static_cast<std::size_t>(y) * width + x] = NearestEntry(palette, bgr);
    }
  }
  return EncodeBmpIndexed(width, height, bits, palette, indices);
}

// Rounds the display depth up to a BMP palette depth: 2 bits gives 4, and 16 or 32 gives 24.
int FileBitsFor(int display_bits) {
  if (display_bits <= 1) return 1;
  if (display_bits <= 4) return 4;
  if (display_bits <= 8) return 8;
  return 24;
}

}  // namespace

CaptureResult CaptureScreenRegion(ScreenSource& screen, std::optional<RegionRect> rect, int mode,
                                  const std::string& path) {
  if (mode < kCaptureToFile || mode > kCaptureToBytes) mode = kCaptureToFile;
  CaptureResult result;
  if (mode == kCaptureToClipboard) return result;
  const RegionRect wanted = rect.value_or(RegionRect{0, 0, screen.Width(), screen.Height()});
  const std::optional<Clamped> area = ClampToScreen(wanted, screen);
  if (!area) return result;
  try {
    if (mode == kCaptureToBytes) {
      // Byte mode records the pixel byte count in the header and never converts to a palette; the
      // file form writes zero there.
      result.ok = GrabBmp24(screen, *area, BmpSizeImage::kPixelBytes, result.bmp);
      return result;
    }
    Bytes file;
    if (!GrabBmp24(screen, *area, BmpSizeImage::kZero, file)) return result;
    const int bits = FileBitsFor(screen.BitsPerPixel());
    // The 24-bit grab is replaced by the indexed file.
    if (bits < 24) file = EncodeForPaletteDisplay(file, bits);
    result.ok = WriteFileBytes(path, file);
  } catch (const std::bad_alloc&) {
    result = {};
  }
  return result;
}

// On every failure `bmp` ends empty; after bad_alloc its memory is released too.
bool CaptureScreenRegionInto(ScreenSource& screen, const RegionRect& rect, Bytes& bmp) {
  const std::optional<Clamped> area = ClampToScreen(rect, screen);
  if (!area) {
    bmp.clear();
    return false;
  }
  try {
    return GrabBmp24(screen, *area, BmpSizeImage::kPixelBytes, bmp);
  } catch (const std::bad_alloc&) {
    bmp = {};
    return false;
  }
}

bool ScreenStillShows(ScreenSource& screen, const RegionRect& rect, std::uint64_t grab) {
  const std::optional<Clamped> area = ClampToScreen(rect, screen);
  // A rectangle off the screen gives false without asking the screen.
  return area && screen.StillShowsGrab(area->left, area->top, area->width, area->height, grab);
}

Bytes TakeScreenshot(ScreenSource& screen) {
  return CaptureScreenRegion(screen, std::nullopt, kCaptureToBytes).bmp;
}
