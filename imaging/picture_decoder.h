// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <span>

#include "imaging/rgb_image.h"

// Why a decoder gave no picture.
enum class DecodeStatus {
  kOk,
  kNotThisFormat,  // the signature does not match: another decoder may take the bytes
  kMalformed,      // the signature matches but the data is broken or unsupported
  kTooLarge,       // beyond kMaxPicturePixels or the input's pixel budget, refused unallocated
  kOutOfMemory,
};

struct DecodedPicture {
  DecodeStatus status = DecodeStatus::kNotThisFormat;
  RgbImage image;  // valid when status == kOk
};

// Each decoder works on the whole file's bytes and never throws or aborts on bad input.
DecodedPicture DecodeBmp(std::span<const std::uint8_t> bytes);   // 1, 4, 8, 24, 32 bpp; BM only
DecodedPicture DecodeJpeg(std::span<const std::uint8_t> bytes);  // libjpeg, 1 or 3 components
DecodedPicture DecodeGif(std::span<const std::uint8_t> bytes);   // giflib, first image only
DecodedPicture DecodePng(std::span<const std::uint8_t> bytes);   // libpng
DecodedPicture DecodePcx(std::span<const std::uint8_t> bytes);   // 8-bit and 1-bit/24-bit PCX

// Decodes a JPEG of exactly `image`'s size straight over its pixels, with no picture in between.
// kNotThisFormat, `image` untouched, for another size or no JPEG; after a later failure the rows
// decoded so far stay.
DecodeStatus DecodeJpegOver(std::span<const std::uint8_t> bytes, RgbImage& image);

// The formats GifMaker accepts for a frame: BMP, JPEG, GIF, PNG, recognised by signature.
DecodedPicture DecodeFramePicture(std::span<const std::uint8_t> bytes);
