// SPDX-License-Identifier: GPL-3.0-or-later
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <new>

// jpeglib.h needs FILE and size_t declared before it; jerror.h needs jpeglib.h's version.
#include <jpeglib.h>

#include <jerror.h>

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

// libjpeg carries on after data that ends early or does not decode, filling the rest of the
// picture with grey: a few bytes claiming a huge picture would then cost its whole size. Those
// warnings end the decoding; harmless ones (an unknown JFIF revision, a bad ICC marker, stray
// bytes before a marker) are ignored.
void StopAtCorruptData(j_common_ptr cinfo, int msg_level) {
  if (msg_level >= 0) return;  // trace messages
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      JumpBack(cinfo);
    default:
      break;
  }
}

// Every scan passes over all the blocks it covers, however few bytes it has: hundreds of tiny
// scans cost seconds. libjpeg's own progressive files have 6 (grey) or 10 (colour) scans.
constexpr int kMaxScans = 32;

void LimitScans(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) JumpBack(cinfo);
}

constexpr long kMaxDecoderMemoryBytes = 512L * 1024 * 1024;

// Whether the entropy-coded data left after the headers can hold the picture they claim. With
// Huffman coding every block carries at least one bit (its DC code), and every scan that codes
// a DC value has at least as many blocks as the picture has MCUs. Arithmetic coding has no
// such floor; the pixel budget bounds it.
bool DataCanFill(const jpeg_decompress_struct& cinfo) {
  if (cinfo.arith_code) return true;
  const long long mcu_width = 8LL * cinfo.max_h_samp_factor;
  const long long mcu_height = 8LL * cinfo.max_v_samp_factor;
  const long long mcus = ((cinfo.image_width + mcu_width - 1) / mcu_width) *
                         ((cinfo.image_height + mcu_height - 1) / mcu_height);
  return mcus <= 8LL * static_cast<long long>(cinfo.src->bytes_in_buffer);
}

// Where the decoded rows go: a picture of the JPEG's own size, or over an existing one of the
// same size.
enum class Target { kNewPicture, kOverSameSize };

// Decodes into `image`. Only objects outside this frame change after setjmp, so their values
// are sound after a jump back, and no destructor is skipped.
DecodeStatus DecodeInto(std::span<const std::uint8_t> bytes, jpeg_decompress_struct& cinfo,
                        JumpingErrorManager& errors, jpeg_progress_mgr& progress, RgbImage& image,
                        Target target) {
  if (setjmp(errors.jump) != 0) return DecodeStatus::kMalformed;
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxDecoderMemoryBytes;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);

  const long long pixels = static_cast<long long>(cinfo.image_width) * cinfo.image_height;
  if (!WithinPixelBudget(pixels, bytes.size())) return DecodeStatus::kTooLarge;
  if (!DataCanFill(cinfo)) return DecodeStatus::kMalformed;
  if (cinfo.num_components != 1 && cinfo.num_components != 3) return DecodeStatus::kMalformed;
  cinfo.out_color_space = JCS_RGB;  // grey pictures are widened to RGB by the library
  if (target == Target::kOverSameSize) {
    if (static_cast<int>(cinfo.image_width) != image.width ||
        static_cast<int>(cinfo.image_height) != image.height) {
      return DecodeStatus::kNotThisFormat;
    }
  } else {
    try {
      image.pixels.resize(static_cast<std::size_t>(pixels) * 3);
    } catch (const std::bad_alloc&) {
      return DecodeStatus::kOutOfMemory;
    }
    image.width = static_cast<int>(cinfo.image_width);
    image.height = static_cast<int>(cinfo.image_height);
  }

  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = image.Row(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return DecodeStatus::kOk;
}

DecodeStatus Decode(std::span<const std::uint8_t> bytes, RgbImage& image, Target target) {
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) {
    return DecodeStatus::kNotThisFormat;
  }
  jpeg_decompress_struct cinfo{};  // zeroed: destroying a never-created struct is a no-op
  JumpingErrorManager errors;
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = JumpBack;
  errors.base.emit_message = StopAtCorruptData;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = LimitScans;
  const DecodeStatus status = DecodeInto(bytes, cinfo, errors, progress, image, target);
  jpeg_destroy_decompress(&cinfo);
  return status;
}

}  // namespace

DecodedPicture DecodeJpeg(std::span<const std::uint8_t> bytes) {
  DecodedPicture result;
  result.status = Decode(bytes, result.image, Target::kNewPicture);
  if (result.status != DecodeStatus::kOk) result.image = RgbImage{};
  return result;
}

DecodeStatus DecodeJpegOver(std::span<const std::uint8_t> bytes, RgbImage& image) {
  return Decode(bytes, image, Target::kOverSameSize);
}
