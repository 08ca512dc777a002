// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <vector>

// A whole image file (BMP, JPEG, PNG, GIF, ...) or any other run of bytes.
using Bytes = std::vector<std::uint8_t>;
