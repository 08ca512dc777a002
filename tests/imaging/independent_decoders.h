// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/rgb_image.h"
#include "tests/support/temp_folder.h"

// Reference pictures and independent decoders for checking what the imaging code produces.

// A binary PPM (P6) or PGM (P5, widened to grey RGB) file of 8-bit samples.
RgbImage ReadPnm(const std::string& path);

// The picture file decoded by Pillow (through /usr/bin/python3), as RGB.
RgbImage DecodeWithPillow(const std::string& path);

// The first picture of the file decoded by ImageMagick, as RGB and one alpha byte a pixel.
struct RgbaPicture {
  RgbImage rgb;
  std::vector<std::uint8_t> alpha;
};
RgbaPicture DecodeWithImageMagick(const std::string& path);

// Output of a shell command (stdout only); empty when it failed.
std::string RunCommand(const std::string& command);

// Writes bytes to a file, replacing it.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFile(const std::string& path);
