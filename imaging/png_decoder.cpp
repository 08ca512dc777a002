// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/png_decoder.h"

#include <png.h>

#include "imaging/png_errors.h"

#include <csetjmp>
#include <cstring>
#include <new>

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

constexpr double kMaxDeflateRatio = 1032.0;

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // Comparing against the bytes left cannot overflow; a short read raises png_error, which jumps
  // back to DecodeInto's setjmp instead of reading past the span.
  if (reader->bytes.size() - reader->position < count) png_error(png, "truncated");
  std::memcpy(out, reader->bytes.data() + reader->position, count);
  reader->position += count;
}

// Everything that must survive a longjmp lives outside the frame that calls setjmp.
struct PngDecodeState {
  MemoryReader reader;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel
  std::vector<png_bytep> rows;
  DecodeStatus status = DecodeStatus::kMalformed;
  int width = 0;
  int height = 0;
  bool has_alpha = false;
};

// Status stays kMalformed unless the end is reached; a libpng error jumps back to the setjmp and
// returns with the status as set so far.
void DecodeInto(png_structp png, png_infop info, PngDecodeState& state) {
  if (setjmp(png_jmpbuf(png))) return;
  png_set_read_fn(png, &state.reader, ReadFromMemory);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!WithinPixelBudget(static_cast<long long>(width) * height, state.reader.bytes.size())) {
    state.status = DecodeStatus::kTooLarge;
    return;
  }
  // Deflate expands at most about 1032 times: a file too small for the rows it claims is
  // refused before the rows are allocated.
  const double stored_rows_bytes =
      (static_cast<double>(png_get_rowbytes(png, info)) + 1.0) * height;
  // Example: a 100-byte file may claim at most 103,200 stored bytes, while 8-bit RGB at 1000 ×
  // 1000 needs (3000 + 1) × 1000 = 3,001,000 bytes, so it stays kMalformed.
  if (static_cast<double>(state.reader.bytes.size()) * kMaxDeflateRatio < stored_rows_bytes) return;
  const int color_type = png_get_color_type(png, info);
  // Taken before the transforms, since png_set_add_alpha gives every image four channels; only a
  // real alpha channel or a tRNS chunk keeps an alpha plane.
  state.has_alpha = (color_type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  // These bring every colour type and depth to 8-bit RGBA with filler alpha 0xFF, and interlaced
  // passes are merged by png_read_image.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers below assume four bytes a pixel; any other row size leaves the picture
  // kMalformed.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) return;
  state.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  state.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) state.rows[y] = state.rgba.data() + y * width * 4;
  png_read_image(png, state.rows.data());
  state.width = static_cast<int>(width);
  state.height = static_cast<int>(height);
  state.status = DecodeStatus::kOk;
}

}  // namespace

DecodedPicture DecodePngWithAlpha(std::span<const std::uint8_t> bytes,
                                  std::vector<std::uint8_t>& alpha) {
  DecodedPicture result;
  alpha.clear();
  // Without the eight-byte signature the default result, kNotThisFormat, goes back so another
  // decoder may try the bytes.
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kPngSignature, 8) != 0) return result;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngJumpOnError, PngIgnoreWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  PngDecodeState state;
  state.reader.bytes = bytes;
  if (info) {
    // bad_alloc from the vectors is caught here; the setjmp only handles libpng's own errors.
    try {
      DecodeInto(png, info, state);
    } catch (const std::bad_alloc&) {
      state.status = DecodeStatus::kOutOfMemory;
    }
  } else {
    state.status = DecodeStatus::kOutOfMemory;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  result.status = state.status;
  if (state.status != DecodeStatus::kOk) return result;

  // Red, green and blue move down in place over the alpha bytes: no second raster.
  const std::size_t count = static_cast<std::size_t>(state.width) * state.height;
  try {
    if (state.has_alpha) alpha.resize(count);
  } catch (const std::bad_alloc&) {
    result.status = DecodeStatus::kOutOfMemory;
    return result;
  }
  // Pixel i moves from offset 4i to 3i after its alpha is read, so each byte overwritten belongs
  // to this pixel or an earlier one: pixel 1 moves from bytes 4–6 to 3–5.
  for (std::size_t i = 0; i < count; ++i) {
    if (state.has_alpha) alpha[i] = state.rgba[i * 4 + 3];
    std::memmove(&state.rgba[i * 3], &state.rgba[i * 4], 3);
  }
  // Shrinking keeps the buffer, so the pixels move into the image without a copy.
  state.rgba.resize(count * 3);
  RgbImage& image = result.image;
  image.width = state.width;
  image.height = state.height;
  image.pixels = std::move(state.rgba);
  return result;
}

DecodedPicture DecodePng(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> alpha;
  return DecodePngWithAlpha(bytes, alpha);
}
