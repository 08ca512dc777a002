#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <new>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "imaging/picture_decoder.h"

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: jump back to the
// decoder instead of letting the library end the process.
struct JumpingErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JumpingErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (such as data cut short, which libjpeg fills with grey) are not failures.
void IgnoreMessage(j_common_ptr, int) {}

constexpr long kMaxDecoderMemoryBytes = 512L * 1024 * 1024;

}  // namespace

namespace {

// Decodes into `image`. Only objects outside this frame change after setjmp, so their values
// are sound after a jump back, and no destructor is skipped.
DecodeStatus DecodeInto(std::span<const std::uint8_t> bytes, jpeg_decompress_struct& cinfo,
                        JumpingErrorManager& errors, RgbImage& image) {
  if (setjmp(errors.jump) != 0) return DecodeStatus::kMalformed;
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxDecoderMemoryBytes;
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);

  const long long pixels = static_cast<long long>(cinfo.image_width) * cinfo.image_height;
  if (pixels > kMaxPicturePixels) return DecodeStatus::kTooLarge;
  if (cinfo.num_components != 1 && cinfo.num_components != 3) return DecodeStatus::kMalformed;
  cinfo.out_color_space = JCS_RGB;  // grey pictures are widened to RGB by the library
  try {
    image.pixels.resize(static_cast<std::size_t>(pixels) * 3);
  } catch (const std::bad_alloc&) {
    return DecodeStatus::kOutOfMemory;
  }
  image.width = static_cast<int>(cinfo.image_width);
  image.height = static_cast<int>(cinfo.image_height);

  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = image.Row(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return DecodeStatus::kOk;
}

}  // namespace

DecodedPicture DecodeJpeg(std::span<const std::uint8_t> bytes) {
  DecodedPicture result;
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) {
    return result;  // kNotThisFormat
  }
  jpeg_decompress_struct cinfo{};  // zeroed: destroying a never-created struct is a no-op
  JumpingErrorManager errors;
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = JumpBack;
  errors.base.emit_message = IgnoreMessage;
  result.status = DecodeInto(bytes, cinfo, errors, result.image);
  jpeg_destroy_decompress(&cinfo);
  if (result.status != DecodeStatus::kOk) result.image = RgbImage{};
  return result;
}
