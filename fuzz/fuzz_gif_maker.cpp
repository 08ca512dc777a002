// Fuzz target: any bytes given to GifMaker as a frame picture, twice, and the file it saves
// read back with giflib: a picture is taken exactly when it decodes, and the file holds both
// frames on a screen of the picture's size.
#include <gif_lib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/scratch_folder.h"
#include "imaging/picture_decoder.h"
#include "output/gif/gif_maker.h"

namespace {

struct MemoryReader {
  const std::string* bytes;
  std::size_t position = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t count = std::min<std::size_t>(length, reader->bytes->size() - reader->position);
  std::memcpy(buffer, reader->bytes->data() + reader->position, count);
  reader->position += count;
  return static_cast<int>(count);
}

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

  const std::string saved = ReadScratchFile(path);
  MemoryReader reader{&saved};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
  Require(gif != nullptr);
  Require(DGifSlurp(gif) == GIF_OK);
  Require(gif->ImageCount == 2 && gif->SWidth == decoded.image.width &&
          gif->SHeight == decoded.image.height);
  for (int i = 0; i < gif->ImageCount; ++i) {
    Require(gif->SavedImages[i].ImageDesc.Width == decoded.image.width &&
            gif->SavedImages[i].ImageDesc.Height == decoded.image.height);
  }
  DGifCloseFile(gif, &error);
  return 0;
}
