// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <span>

#include "imaging/picture.h"
#include "imaging/picture_decoder.h"

// Windows icon (type 1) and cursor (type 2) files: decodes the first image of the directory,
// a device-independent bitmap with its AND mask or an embedded PNG, into `out` with its mask
// (1 = transparent). kNotThisFormat when the bytes hold no icon or cursor directory.
DecodeStatus DecodeIconOrCursor(std::span<const std::uint8_t> bytes, Picture& out);
