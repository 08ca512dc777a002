// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/picture_decoder.h"

DecodedPicture DecodeFramePicture(std::span<const std::uint8_t> bytes) {
  // Tries the decoders in this order. The first that does not decline decides, even when it
  // returns an error.
  for (auto decode : {DecodeBmp, DecodeJpeg, DecodeGif, DecodePng}) {
    DecodedPicture picture = decode(bytes);
    if (picture.status != DecodeStatus::kNotThisFormat) return picture;
  }
  return DecodedPicture{};
}
