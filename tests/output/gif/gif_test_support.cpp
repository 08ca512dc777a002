// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/output/gif/gif_test_support.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

// Rows 0 to 23 are a title band and the last 16 rows a gradient bar. From row 40, every 18 rows
// starts a stripe whose first 10 rows carry the text pattern between x = 17 and width - 17.
// Everything else is panel, lighter in the left quarter.
RgbImage ScreenLikeImage(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  const std::uint32_t panel = 0xF0F0F0, title = 0x2B5797, text = 0x202020;
  std::vector<int> stripe_rows;
  for (int y = 40; y < height; y += 18) stripe_rows.push_back(y);
  std::vector<std::uint32_t> text_pattern(width);
  // The pattern is drawn once, one entry per column, so a seed always gives the same image; about
  // a third of the entries are text colour.
  for (auto& value : text_pattern) value = (random() % 3 == 0) ? text : panel;
  return MakeImage(width, height, [&](int x, int y) -> std::uint32_t {
    if (y < 24) return title;
    if (y >= height - 16) {  // a gradient bar: many bins
      // Red climbs with x: for width 256, x = 255 gives 255. The max keeps a width of 1 from
      // dividing by zero. Green cycles with y, so nearly every pixel of the bar differs.
      return std::uint32_t(x * 255 / std::max(width - 1, 1)) << 16 | (y * 7 % 256) << 8 | 0x80;
    }
    // For example, y = 58 gives (58 - 40) % 18 = 0, which is inside a stripe; y = 50 gives 10,
    // which is panel.
    const int in_stripe = (y - 40) % 18;
    // Indexing by (x + y) shifts the pattern one column per row, so stripe rows are not copies of
    // each other.
    if (y >= 40 && in_stripe < 10 && x > 16 && x < width - 16) return text_pattern[(x + y) % width];
    return x < width / 4 ? 0xE4E4E4 : panel;
  });
}

RgbImage NoiseImage(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  // MakeImage calls this once per pixel in row-major order, so the seed fixes every pixel.
  return MakeImage(width, height, [&](int, int) { return std::uint32_t(random() & 0xFFFFFF); });
}

std::vector<std::uint8_t> NoiseIndices(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> indices(std::size_t(width) * height);
  for (auto& index : indices) index = static_cast<std::uint8_t>(random());
  return indices;
}

Bytes Bmp24(const RgbImage& image) {
  // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded to 16.
  const std::uint32_t stride = (image.width * 3 + 3) & ~3u;
  const std::uint32_t pixel_bytes = stride * image.height;
  // 54 bytes is the 14-byte file header plus the 40-byte info header. Header fields left zero stay
  // zero, including compression and palette size.
  Bytes file(54 + pixel_bytes, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = std::uint8_t(v >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, std::uint32_t(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, image.width);
  put32(22, image.height);
  file[26] = 1;
  file[28] = 24;
  put32(34, pixel_bytes);
  for (int y = 0; y < image.height; ++y) {
    // BMP stores rows bottom-up, so image row y lands in file row height - 1 - y.
    std::uint8_t* row = file.data() + 54 + std::size_t(image.height - 1 - y) * stride;
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.Row(y) + x * 3;
      // The image holds R, G, B and BMP wants B, G, R.
      row[x * 3] = p[2];
      row[x * 3 + 1] = p[1];
      row[x * 3 + 2] = p[0];
    }
  }
  return file;
}

namespace {

// The cursor giflib pulls the file through, via ReadBytes.
struct Reader {
  const Bytes* bytes;
  std::size_t at = 0;
};

int ReadBytes(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  // Near the end it copies only what is left and returns that count; once exhausted it returns 0.
  const std::size_t n = std::min<std::size_t>(length, reader->bytes->size() - reader->at);
  std::memcpy(out, reader->bytes->data() + reader->at, n);
  reader->at += n;
  return int(n);
}

// Flattens the palette into r, g, b triples in palette order.
std::vector<std::uint8_t> MapBytes(const ColorMapObject* map) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < map->ColorCount; ++i) {
    out.insert(out.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
  }
  return out;
}

}  // namespace

DecodedGif ReadGifWithGiflib(const Bytes& file) {
  DecodedGif result;
  Reader reader{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadBytes, &error);
  // If opening or slurping fails, ok stays false and every field keeps its default.
  if (gif == nullptr) return result;
  if (DGifSlurp(gif) != GIF_OK) {
    DGifCloseFile(gif, &error);
    return result;
  }
  result.ok = true;
  result.screen_width = gif->SWidth;
  result.screen_height = gif->SHeight;
  result.has_global_map = gif->SColorMap != nullptr;
  if (gif->SColorMap) result.global_map = MapBytes(gif->SColorMap);
  // When image is null, graphic control blocks are skipped; only comments and the loop count are
  // taken.
  auto scan_extensions = [&](int count, const ExtensionBlock* blocks, DecodedGif::Image* image) {
    for (int i = 0; i < count; ++i) {
      const ExtensionBlock& block = blocks[i];
      if (block.Function == COMMENT_EXT_FUNC_CODE) {
        // ByteCount sets the length, so zero bytes inside a comment are kept.
        result.comments.emplace_back(reinterpret_cast<const char*>(block.Bytes), block.ByteCount);
      } else if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
                 std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && i + 1 < count &&
                 blocks[i + 1].ByteCount >= 3) {
        // The loop count is read from bytes 1 and 2 of the following sub-block, low byte first:
        // 0x00, 0x01 gives 256.
        result.loop_count = blocks[i + 1].Bytes[1] | blocks[i + 1].Bytes[2] << 8;
      } else if (block.Function == GRAPHICS_EXT_FUNC_CODE && image != nullptr) {
        GraphicsControlBlock control;
        DGifExtensionToGCB(block.ByteCount, block.Bytes, &control);
        // A later control block in the same image overwrites an earlier one.
        image->delay_cs = control.DelayTime;
        image->disposal = control.DisposalMode;
        image->transparent_index = control.TransparentColor;
      }
    }
  };
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& saved = gif->SavedImages[i];
    DecodedGif::Image image;
    image.left = saved.ImageDesc.Left;
    image.top = saved.ImageDesc.Top;
    image.width = saved.ImageDesc.Width;
    image.height = saved.ImageDesc.Height;
    image.interlaced = saved.ImageDesc.Interlace;
    image.has_local_map = saved.ImageDesc.ColorMap != nullptr;
    if (image.has_local_map) image.local_map = MapBytes(saved.ImageDesc.ColorMap);
    image.indices.assign(saved.RasterBits, saved.RasterBits + image.width * image.height);
    scan_extensions(saved.ExtensionBlockCount, saved.ExtensionBlocks, &image);
    result.images.push_back(std::move(image));
  }
  // Extensions giflib keeps on the file rather than on an image are scanned last, so their
  // comments follow those of the images.
  scan_extensions(gif->ExtensionBlockCount, gif->ExtensionBlocks, nullptr);
  DGifCloseFile(gif, &error);
  return result;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A path that cannot be opened yields empty bytes.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
