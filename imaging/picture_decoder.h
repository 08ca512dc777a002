#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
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

// JPEG bytes that one thread writes into memory that never moves while another decodes them.
class GrowingJpeg {
 public:
  explicit GrowingJpeg(const std::uint8_t* data) : data_(data) {}
  // Writer: the first `size` bytes are there.
  void Grew(std::size_t size);
  // Writer: no more bytes come, whether or not the JPEG is whole.
  void Ended();
  // Reader: the bytes written so far, once there are more than `known` or the writing ended.
  std::span<const std::uint8_t> WaitBeyond(std::size_t known);

 private:
  const std::uint8_t* data_;
  std::mutex mutex_;
  std::condition_variable grew_;
  std::size_t size_ = 0;
  bool ended_ = false;
};

// Decodes a JPEG of this program's own encoder, of exactly `image`'s size, over its pixels while
// the JPEG is being written; the same pixels as DecodeJpeg. kMalformed when the writing ended
// before the JPEG did.
DecodeStatus DecodeGrowingJpegOver(GrowingJpeg& jpeg, RgbImage& image);

// The formats GifMaker accepts for a frame: BMP, JPEG, GIF, PNG, recognised by signature.
DecodedPicture DecodeFramePicture(std::span<const std::uint8_t> bytes);
