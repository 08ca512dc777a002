// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: any bytes given to GifMaker as a frame picture, twice, and the file it saves
// read back with giflib: a picture is taken exactly when it decodes, and the file holds both
// frames whole, on a screen of the picture's size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/scratch_folder.h"
#include "imaging/picture_decoder.h"
#include "output/gif/gif_maker.h"
#include "tests/output/gif/gif_test_support.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The last byte picks the settings, so that every picture of the seed corpus stays as it is.
  const std::uint8_t settings = size > 0 ? data[size - 1] : 0;
  AnimationInfo animation;
  animation.Interlace = settings & 1;
  FrameInfo frame;
  frame.Dither = settings & 2;
  frame.Transparency = settings & 4;

  const DecodedPicture decoded = DecodeFramePicture({data, size});
  GifMaker maker;
  maker.Create(animation);
  const bool added = maker.AddFrame(frame, std::nullopt, std::span(data, size));
  // GIF sizes are 16-bit; shorter input than a BMP header is refused before decoding.
  const bool fits = decoded.image.width <= 0xFFFF && decoded.image.height <= 0xFFFF;
  Require(added == (decoded.status == DecodeStatus::kOk && fits && size >= 54));
  if (!added) return 0;
  Require(maker.AddFrame(frame, std::nullopt, std::span(data, size)));
  const std::string path = ScratchFolder() + "/frame.gif";
  Require(maker.SaveGif(path));

  const DecodedGif gif = ReadGifWithGiflib(ReadFile(path));
  const int width = decoded.image.width;
  const int height = decoded.image.height;
  Require(gif.ok && gif.images.size() == 2 && gif.screen_width == width &&
          gif.screen_height == height);
  for (const DecodedGif::Image& image : gif.images) {
    Require(image.left == 0 && image.top == 0 && image.width == width && image.height == height &&
            image.indices.size() == std::size_t(width) * height);
  }
  return 0;
}
