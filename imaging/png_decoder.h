// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/picture_decoder.h"

// DecodePng that also hands back the alpha channel: one byte a pixel, rows top-down, empty
// when the PNG has no transparency. Icons use it for their mask.
DecodedPicture DecodePngWithAlpha(std::span<const std::uint8_t> bytes,
                                  std::vector<std::uint8_t>& alpha);
