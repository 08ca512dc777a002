// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: any bytes given to the converters' source decoder chain.
#include <cstddef>
#include <cstdint>

#include "imaging/image_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DecodedPicture decoded = DecodeConverterSource({data, size});
  // A picture that decodes must be whole: its pixels fill the stated size.
  if (decoded.status == DecodeStatus::kOk &&
      decoded.image.pixels.size() != std::size_t(decoded.image.width) * decoded.image.height * 3) {
    __builtin_trap();
  }
  return 0;
}
