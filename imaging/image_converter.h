// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "imaging/bytes.h"
#include "imaging/picture_decoder.h"

// Result codes of the converters.
inline constexpr std::int32_t kConvertOk = 1;
inline constexpr std::int32_t kConvertNoSource = -1;        // no file at the source path
inline constexpr std::int32_t kConvertUndecodable = -3;     // no decoder accepted the source
inline constexpr std::int32_t kConvertEncodingFailed = -4;  // target not opened or encoding failed
inline constexpr std::int32_t kConvertBadArgument = -7;     // missing path or value out of range

// The converters' source decoders in their order: JPEG, 24-bit BMP (40- or 12-byte header),
// PNG, PCX of 8 or 24 bits. kNotThisFormat when none accepts the bytes.
DecodedPicture DecodeConverterSource(std::span<const std::uint8_t> bytes);

// Re-encodes the picture file `source` as a baseline JFIF file `target`: quality 1..100 scaled
// from the standard tables, smoothing 0..100, optimised Huffman tables when `optimize`.
std::int32_t ConvertToJpeg(const std::string& source, const std::string& target, bool grayscale,
                           int quality, bool optimize, int smoothing);

// Re-encodes the picture file `source` as an 8-bit RGB, Adam7-interlaced PNG file `target`;
// `bits` must be 24.
std::int32_t ConvertToPng(const std::string& source, const std::string& target, int bits);

// The same encoders in memory, over picture bytes (a 24-bit BMP is read where it lies): the
// colour JPEG with optimised Huffman tables that ConvertToJpeg writes, and the PNG that
// ConvertToPng writes, byte for byte. Nothing for undecodable pictures or bad settings.
std::optional<Bytes> EncodePictureAsJpeg(std::span<const std::uint8_t> picture, int quality,
                                         int smoothing);
std::optional<Bytes> EncodePictureAsPng(std::span<const std::uint8_t> picture);

// How far, in levels of a primary, the decoded colour of a still pixel moves between two
// EncodePictureAsJpeg codings at `quality` (1 to 100) of screens that changed elsewhere in its
// block: JPEG's own noise, within which a pixel has not changed.
int JpegStillNoise(int quality);
