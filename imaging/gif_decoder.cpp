// SPDX-License-Identifier: GPL-3.0-or-later
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/picture_decoder.h"

namespace {

// The bytes giflib reads from, and how far it has read.
struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t available = reader->bytes.size() - reader->position;
  const std::size_t count = std::min(static_cast<std::size_t>(std::max(length, 0)), available);
  std::memcpy(buffer, reader->bytes.data() + reader->position, count);
  reader->position += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// The transparent index given by a graphic control extension, or -1.
int TransparentIndex(const GifByteType* extension) {
  GraphicsControlBlock control;
  if (DGifExtensionToGCB(extension[0], extension + 1, &control) != GIF_OK) return -1;
  return control.TransparentColor;
}

// Reads records up to the first image descriptor; false when the stream ends or breaks first.
bool SeekFirstImage(GifFileType* gif, int& transparent_index) {
  while (true) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) == GIF_OK;
    if (type == TERMINATE_RECORD_TYPE) return false;
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
      transparent_index = TransparentIndex(block);
    }
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    }
  }
}

// Bytes of image data in the sub-blocks that start at `at`, up to their terminator or the end of
// the input.
std::size_t ImageDataBytes(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::size_t total = 0;
  while (at < bytes.size() && bytes[at] != 0) {
    const std::size_t block = std::min<std::size_t>(bytes[at], bytes.size() - at - 1);
    total += block;
    at += 1 + block;
  }
  return total;
}

// The most pixels that LZW data of this many bytes can expand to. Codes start one bit wider
// than the minimum code size and only grow; each code adds one string to the table that is at
// most one pixel longer than the longest before it, and no string is longer than the
// 4096-entry table.
long long MostLzwPixels(std::size_t data_bytes, int min_code_size) {
  constexpr long long kLongestString = 4096;
  const int first_code_bits = std::clamp(min_code_size + 1, 2, 12);
  const long long codes = 8LL * static_cast<long long>(data_bytes) / first_code_bits;
  if (codes <= kLongestString) return codes * (codes + 1) / 2;
  return kLongestString * (kLongestString + 1) / 2 + (codes - kLongestString) * kLongestString;
}

}  // namespace

// The picture is the logical screen with the first image drawn at its place. What the image
// does not cover, and its transparent pixels, are black.
DecodedPicture DecodeGif(std::span<const std::uint8_t> bytes) {
  DecodedPicture result;
  if (bytes.size() < 6 || std::memcmp(bytes.data(), "GIF8", 4) != 0) return result;
  result.status = DecodeStatus::kMalformed;

  MemoryReader reader{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, ReadFromMemory, &error));
  if (!gif) return result;
  int transparent_index = NO_TRANSPARENT_COLOR;
  if (!SeekFirstImage(gif.get(), transparent_index)) return result;

  const GifImageDesc& desc = gif->Image;
  if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) return result;
  const long long width = std::max<long long>(gif->SWidth, desc.Left + desc.Width);
  const long long height = std::max<long long>(gif->SHeight, desc.Top + desc.Height);
  if (!WithinPixelBudget(width * height, bytes.size())) {
    result.status = DecodeStatus::kTooLarge;
    return result;
  }
  // giflib reads no further than it needs: the minimum code size is the last byte it read, and
  // the image data start where the reader stands.
  const int min_code_size = bytes[reader.position - 1];
  if (static_cast<long long>(desc.Width) * desc.Height >
      MostLzwPixels(ImageDataBytes(bytes, reader.position), min_code_size)) {
    return result;
  }

  std::uint8_t colours[256][3] = {};  // indices past the table stay black
  const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (map != nullptr) {
    for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
      colours[i][0] = map->Colors[i].Red;
      colours[i][1] = map->Colors[i].Green;
      colours[i][2] = map->Colors[i].Blue;
    }
  } else {
    for (int i = 0; i < 256; ++i) colours[i][0] = colours[i][1] = colours[i][2] = i;
  }
  if (transparent_index >= 0 && transparent_index < 256) {
    colours[transparent_index][0] = colours[transparent_index][1] = colours[transparent_index][2] =
        0;
  }

  // The image's indices are read first, and the screen-sized canvas is allocated only once
  // they are all there: an image placed far out on a large screen costs nothing until then.
  const std::size_t image_width = static_cast<std::size_t>(desc.Width);
  std::vector<GifPixelType> indices;
  RgbImage& image = result.image;
  try {
    indices.resize(image_width * desc.Height);
    // giflib hands out lines in stored order; interlaced images store them in four passes.
    static constexpr int kPassStart[4] = {0, 4, 2, 1};
    static constexpr int kPassStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int step = desc.Interlace ? kPassStep[pass] : 1;
      for (int y = desc.Interlace ? kPassStart[pass] : 0; y < desc.Height; y += step) {
        if (DGifGetLine(gif.get(), &indices[image_width * y], desc.Width) != GIF_OK) {
          return result;
        }
      }
    }
    image.pixels.assign(static_cast<std::size_t>(width * height) * 3, 0);
  } catch (const std::bad_alloc&) {
    image = RgbImage{};
    result.status = DecodeStatus::kOutOfMemory;
    return result;
  }
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  for (int y = 0; y < desc.Height; ++y) {
    const GifPixelType* line = &indices[image_width * y];
    std::uint8_t* out = image.Row(desc.Top + y) + static_cast<std::size_t>(desc.Left) * 3;
    for (std::size_t x = 0; x < image_width; ++x, out += 3) std::memcpy(out, colours[line[x]], 3);
  }
  result.status = DecodeStatus::kOk;
  return result;
}
