// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/image_converter.h"

#include <cstdio>  // before jpeglib.h, which uses FILE without including it

#include <jpeglib.h>
#include <png.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "imaging/bmp.h"
#include "imaging/file_bytes.h"
#include "imaging/png_errors.h"

namespace {

// The PCX header size. Byte 3 is bits per pixel and byte 65 the plane count: 8 × 1 and 8 × 3 pass,
// while 1 × 4 = 4 is refused before DecodePcx is tried.
constexpr std::size_t kPcxHeaderBytes = 128;

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A null FilePtr means the target could not be opened. The deleter closes the file on every early
// return.
FilePtr OpenForWriting(const std::string& path) {
  return FilePtr(std::fopen(path.c_str(), "wb"), std::fclose);
}

// Closes the file and reports whether everything written reached it.
bool CloseWritten(FilePtr file) { return std::fclose(file.release()) == 0; }

bool HasJpegSignature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

bool IsPcxOfDepth8Or24(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kPcxHeaderBytes || bytes[0] != 0x0A) return false;
  const int depth = bytes[3] * bytes[65];  // bits per pixel times planes
  return depth == 8 || depth == 24;
}

// A whole file mapped read-only: a 24-bit BMP source is read where it lies, with neither a
// copy of the file nor a decoded raster in between.
class MappedFile {
 public:
  // Only a non-empty regular file is mapped. On any failure IsMapped stays false and Read falls
  // back to reading the file. The descriptor is closed at once because the mapping outlives it.
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
      void* address = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ,
                             MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (address != MAP_FAILED) {
        data_ = static_cast<const std::uint8_t*>(address);
        size_ = static_cast<std::size_t>(status.st_size);
      }
    }
    ::close(fd);
  }
  // size_ was set together with data_, so the unmap covers exactly what was mapped.
  ~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  // A copy would unmap the same pages twice.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool IsMapped() const { return data_ != nullptr; }
  std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// The source's pixel rows as the encoders read them, top row first: straight from the file
// for a 24-bit BMP (blue, green, red), from the decoded picture otherwise (red, green, blue).
class SourcePixels {
 public:
  int Width() const { return is_bmp_ ? bmp_.width : image_.width; }
  int Height() const { return is_bmp_ ? bmp_.height : image_.height; }
  bool IsBgr() const { return is_bmp_; }
  const std::uint8_t* Row(int y) const {
    return is_bmp_ ? bytes_.data() + bmp_.RowOffset(y) : image_.Row(y);
  }

  // kConvertOk with the rows ready, or the failure's code.
  std::int32_t Read(const std::string& path) {
    std::error_code error;
    // A missing file gives kConvertNoSource. Any other failure from here on is
    // kConvertUndecodable.
    if (!std::filesystem::exists(path, error)) return kConvertNoSource;
    // The mapping is kept as a member because bytes_ and the BMP rows point into it for the whole
    // life of this object.
    mapped_ = std::make_unique<MappedFile>(path);
    if (mapped_->IsMapped()) return Read(mapped_->Bytes());
    // An empty or unusual file: read as it comes.
    copy_ = ReadFileBytes(path);
    if (!copy_) return kConvertUndecodable;
    return Read(*copy_);
  }

  // The same from picture bytes in memory, which must outlive this object.
  std::int32_t Read(std::span<const std::uint8_t> bytes) {
    bytes_ = bytes;
    // Bytes with a JPEG signature never take the in-place BMP path. Every other source is first
    // tried as a 24-bit BMP read where it lies.
    if (!HasJpegSignature(bytes_) && LocateBmp24Rows(bytes_, bmp_) == DecodeStatus::kOk) {
      is_bmp_ = true;
      return kConvertOk;
    }
    // Other formats are decoded in full into image_, and Row then reads from it.
    DecodedPicture decoded = DecodeConverterSource(bytes_);
    if (decoded.status != DecodeStatus::kOk) return kConvertUndecodable;
    image_ = std::move(decoded.image);
    return kConvertOk;
  }

 private:
  std::unique_ptr<MappedFile> mapped_;
  std::optional<::Bytes> copy_;
  std::span<const std::uint8_t> bytes_;
  bool is_bmp_ = false;
  Bmp24Layout bmp_;
  RgbImage image_;
};

// These defaults are overwritten by every caller, which passes all four values.
struct JpegSettings {
  bool grayscale = false;
  int quality = 75;
  bool optimize = true;
  int smoothing = 0;
};

struct JpegErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// error_exit must not return, so it jumps back to the setjmp in EncodeJpeg.
void JpegJumpOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}
// Warnings and messages are dropped instead of printed.
void JpegSilent(j_common_ptr) {}

// `gray_row` is scratch space of image.Width() bytes, owned outside the frame that calls setjmp.
// The encoder's output buffer, allocated by libjpeg and freed here whatever happens.
struct JpegOutput {
  // jpeg_mem_dest allocates this buffer. Because it lives in the caller's frame, it is freed even
  // after a jump out of EncodeJpeg.
  unsigned char* data = nullptr;
  unsigned long size = 0;
  ~JpegOutput() { std::free(data); }
};

bool EncodeJpeg(const SourcePixels& image, JpegOutput& output, const JpegSettings& settings,
                std::vector<JSAMPLE>& gray_row) {
  jpeg_compress_struct cinfo{};
  JpegErrorJump errors{};
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegJumpOnError;
  errors.manager.output_message = JpegSilent;
  // After a jump, the compressor's own memory is freed here, and the caller's JpegOutput frees the
  // output buffer.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &output.data, &output.size);
  cinfo.image_width = static_cast<JDIMENSION>(image.Width());
  cinfo.image_height = static_cast<JDIMENSION>(image.Height());
  cinfo.input_components = settings.grayscale ? 1 : 3;
  // A grey picture feeds one component computed below. Colour BMP rows go in as BGR, so no channel
  // swap is needed.
  cinfo.in_color_space = settings.grayscale ? JCS_GRAYSCALE : image.IsBgr() ? JCS_EXT_BGR : JCS_RGB;
  // The byte offsets of red and blue within a pixel, used by the grey conversion: BGR puts red at
  // 2, RGB at 0.
  const int red = image.IsBgr() ? 2 : 0;
  const int blue = 2 - red;
  // jpeg_set_defaults reads in_color_space, so that field must be set first. The quality and
  // smoothing settings must come after it, because it resets them.
  jpeg_set_defaults(&cinfo);
  cinfo.optimize_coding = settings.optimize ? TRUE : FALSE;
  cinfo.smoothing_factor = settings.smoothing;
  // TRUE limits the scaled tables to baseline values.
  jpeg_set_quality(&cinfo, settings.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::uint8_t* pixel = image.Row(static_cast<int>(cinfo.next_scanline));
    // libjpeg's row type is not const, but the compressor only reads the row.
    JSAMPROW row = const_cast<JSAMPLE*>(pixel);
    if (settings.grayscale) {
      // The luminance weights of JPEG's own colour conversion (ITU-R BT.601).
      for (int x = 0; x < image.Width(); ++x, pixel += 3) {
        gray_row[x] = static_cast<JSAMPLE>(
            (19595 * pixel[red] + 38470 * pixel[1] + 7471 * pixel[blue] + 32768) >> 16);
      }
      row = gray_row.data();
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// The io pointer is the Bytes passed to png_set_write_fn, so every chunk libpng emits is appended
// to it in order.
void AppendToBytes(png_structp png, png_bytep data, png_size_t count) {
  auto* output = static_cast<Bytes*>(png_get_io_ptr(png));
  output->insert(output->end(), data, data + count);
}

// Output goes straight into memory, so there is nothing to flush.
void NoFlush(png_structp) {}

bool EncodePng(const SourcePixels& image, Bytes& output) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngJumpOnError, PngIgnoreWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A failed create of either struct ends here, and whatever was created is freed.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // When a libpng error jumps back through png_jmpbuf, both structs are freed and the encoding
  // fails.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &output, AppendToBytes, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width()),
               static_cast<png_uint_32>(image.Height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Set after the header is written, the swap applies to the rows that follow, which come from BMP
  // data in BGR order.
  if (image.IsBgr()) png_set_bgr(png);
  // libpng picks each pass's pixels out of the whole rows it is handed.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < image.Height(); ++y) {
      png_bytep row = const_cast<png_bytep>(image.Row(y));
      png_write_rows(png, &row, 1);
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

DecodedPicture DecodeConverterSource(std::span<const std::uint8_t> bytes) {
  // `refused` starts as kNotThisFormat, so the first decoder that answers otherwise fixes the
  // result. A malformed JPEG followed by BMP and PNG refusals gives kMalformed.
  DecodedPicture refused;  // the first refusal by a decoder whose signature matched
  const auto accept = [&refused](DecodedPicture decoded) {
    if (refused.status == DecodeStatus::kNotThisFormat) refused.status = decoded.status;
    return decoded;
  };
  // JPEG and PCX are tried only behind their signature checks, while BMP and PNG are tried on any
  // bytes.
  if (HasJpegSignature(bytes)) {
    if (DecodedPicture d = accept(DecodeJpeg(bytes)); d.status == DecodeStatus::kOk) return d;
  }
  if (DecodedPicture d = accept(DecodeBmp24Only(bytes)); d.status == DecodeStatus::kOk) return d;
  if (DecodedPicture d = accept(DecodePng(bytes)); d.status == DecodeStatus::kOk) return d;
  if (IsPcxOfDepth8Or24(bytes)) {
    if (DecodedPicture d = accept(DecodePcx(bytes)); d.status == DecodeStatus::kOk) return d;
  }
  return refused;
}

std::optional<Bytes> EncodePictureAsJpeg(std::span<const std::uint8_t> picture, int quality,
                                         int smoothing) {
  // The same ranges as ConvertToJpeg.
  if (quality < 1 || quality > 100 || smoothing < 0 || smoothing > 100) return std::nullopt;
  try {
    SourcePixels image;
    if (image.Read(picture) != kConvertOk) return std::nullopt;
    std::vector<JSAMPLE> gray_row;
    JpegOutput output;
    // The in-memory JPEG is always colour, with optimised Huffman tables.
    if (!EncodeJpeg(image, output, {false, quality, true, smoothing}, gray_row))
      return std::nullopt;
    // The bytes are copied out before JpegOutput frees libjpeg's buffer.
    return Bytes(output.data, output.data + output.size);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<Bytes> EncodePictureAsPng(std::span<const std::uint8_t> picture) {
  try {
    SourcePixels image;
    if (image.Read(picture) != kConvertOk) return std::nullopt;
    Bytes output;
    if (!EncodePng(image, output)) return std::nullopt;
    return output;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::int32_t ConvertToJpeg(const std::string& source, const std::string& target, bool grayscale,
                           int quality, bool optimize, int smoothing) {
  if (source.empty() || target.empty() || quality < 1 || quality > 100 || smoothing < 0 ||
      smoothing > 100) {
    return kConvertBadArgument;
  }
  try {
    SourcePixels image;
    if (const std::int32_t code = image.Read(source); code != kConvertOk) return code;
    // The scratch row is needed only for grey output, one byte per pixel.
    std::vector<JSAMPLE> gray_row(grayscale ? image.Width() : 0);
    // The target is opened only after the source decodes, so a bad source leaves any existing
    // target untouched.
    FilePtr file = OpenForWriting(target);
    if (!file) return kConvertEncodingFailed;
    JpegOutput output;
    const bool encoded =
        EncodeJpeg(image, output, {grayscale, quality, optimize, smoothing}, gray_row) &&
        std::fwrite(output.data, 1, output.size, file.get()) == output.size;
    // The close runs even when encoding failed, and its result counts too.
    return CloseWritten(std::move(file)) && encoded ? kConvertOk : kConvertEncodingFailed;
  } catch (const std::bad_alloc&) {
    return kConvertEncodingFailed;
  }
}

std::int32_t ConvertToPng(const std::string& source, const std::string& target, int bits) {
  // 24 is the only depth accepted.
  if (source.empty() || target.empty() || bits != 24) return kConvertBadArgument;
  try {
    SourcePixels image;
    if (const std::int32_t code = image.Read(source); code != kConvertOk) return code;
    FilePtr file = OpenForWriting(target);
    if (!file) return kConvertEncodingFailed;
    Bytes output;
    const bool encoded = EncodePng(image, output) &&
                         std::fwrite(output.data(), 1, output.size(), file.get()) == output.size();
    return CloseWritten(std::move(file)) && encoded ? kConvertOk : kConvertEncodingFailed;
  } catch (const std::bad_alloc&) {
    return kConvertEncodingFailed;
  }
}

int JpegStillNoise(int quality) {
  // Measured on terminal frames (text scrolling and still, 4:2:0, smoothing 0): nine in ten
  // still pixels whose colour moved at all moved by at most this much; the tenth are ringing
  // next to edges, which a tolerance wide enough for them would hide real changes behind.
  struct Point {
    int quality, noise;
  };
  static constexpr Point kMeasured[] = {{1, 64}, {30, 32}, {50, 24}, {75, 15},
                                        {90, 7}, {95, 4},  {100, 2}};
  quality = std::clamp(quality, 1, 100);
  // Linear interpolation between neighbouring measurements, in integer steps. For quality 60,
  // between (50, 24) and (75, 15): 24 − 9 × 10 / 25 = 24 − 3 = 21. Quality 1 gives 64 and 100
  // gives 2.
  for (std::size_t i = 1; i < std::size(kMeasured); ++i) {
    const Point& low = kMeasured[i - 1];
    const Point& high = kMeasured[i];
    if (quality <= high.quality) {
      const int span = high.quality - low.quality;
      return low.noise - (low.noise - high.noise) * (quality - low.quality) / span;
    }
  }
  return kMeasured[std::size(kMeasured) - 1].noise;
}
