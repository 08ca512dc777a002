// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: any bytes given to LoadPicture, and the picture drawn if there is one.
#include <cstddef>
#include <cstdint>

#include "imaging/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PictureHandle picture = LoadPicture({data, size});
  DrawingSurface surface(16, 16);
  DrawPicture(surface, picture.get(), -3, 5);
  ReleasePicture(picture);
  return 0;
}
