// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile inputs: short files that claim huge pictures, or cost work out of proportion to their
// size. Each is decoded in a child process whose address space is capped 64 MiB above what it
// already maps, so that a decoder which allocates the claimed picture fails to. Under
// AddressSanitizer, which reserves terabytes of shadow memory, no cap can be set and only the
// results are checked.
#include <gif_lib.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <jpeglib.h>  // after <cstdio>, which it needs

#include "imaging/file_bytes.h"
#include "imaging/icon_decoder.h"
#include "imaging/image_converter.h"
#include "imaging/picture.h"
#include "imaging/picture_decoder.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBad = fs::path(LUMORA_SOURCE_DIR) / "tests/data/bad";
constexpr long kCapBytes = 64L << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// The process's mapped address space in bytes, from /proc.
long MappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string field;
  long kib = 0;
  while (status >> field) {
    if (field == "VmSize:") {
      status >> kib;
      break;
    }
  }
  return kib * 1024;
}

enum ChildResult { kPassed = 0, kWrongResult = 1 };

// Runs `work` in a child capped at kCapBytes beyond its present address space. Empty when the
// child passed, else what went wrong.
std::string RunCapped(const std::function<bool()>& work) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (!kAddressSanitizer) {
      const rlim_t cap = static_cast<rlim_t>(MappedBytes() + kCapBytes);
      const rlimit limit{cap, cap};
      setrlimit(RLIMIT_AS, &limit);
    }
    _exit(work() ? kPassed : kWrongResult);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case kPassed:
      return "";
    case kWrongResult:
      return "wrong result";
    default:
      return "exit code " + std::to_string(WEXITSTATUS(status));
  }
}

Bytes ReadBad(const std::string& name) {
  auto bytes = ReadFileBytes((kBad / name).string());
  EXPECT_TRUE(bytes.has_value()) << name;
  return bytes.value_or(Bytes{});
}

// The decoder of the file's own format.
DecodeStatus DecodeAsNamed(const std::string& name, const Bytes& bytes) {
  const std::string format = name.substr(0, name.find('_'));
  if (format == "jpeg") return DecodeJpeg(bytes).status;
  if (format == "gif") return DecodeGif(bytes).status;
  if (format == "png") return DecodePng(bytes).status;
  if (format == "pcx") return DecodePcx(bytes).status;
  if (format == "bmp") return DecodeBmp(bytes).status;
  Picture picture;
  return DecodeIconOrCursor(bytes, picture);
}

// Refused by every path that takes picture bytes, none of them for want of memory.
bool RefusedEverywhere(const Bytes& bytes) {
  const auto refused = [](DecodeStatus status) {
    return status != DecodeStatus::kOk && status != DecodeStatus::kOutOfMemory;
  };
  return LoadPicture(bytes) == nullptr && refused(DecodeConverterSource(bytes).status) &&
         refused(DecodeFramePicture(bytes).status);
}

TEST(HostileInput, RefusedForTheRightReasonWithinTheMemoryCap) {
  struct Case {
    const char* file;
    DecodeStatus status;
  };
  const Case cases[] = {
      {"jpeg_claims_16000_square.jpg", DecodeStatus::kTooLarge},
      {"jpeg_header_only_huge.jpg", DecodeStatus::kTooLarge},
      {"gif_claims_16000_screen.gif", DecodeStatus::kTooLarge},
      {"png_claims_16000_square.png", DecodeStatus::kTooLarge},
      {"ico_png_claims_16000_square.ico", DecodeStatus::kTooLarge},
      {"jpeg_2048_square_short_data.jpg", DecodeStatus::kMalformed},
      {"gif_2000_square_short_data.gif", DecodeStatus::kMalformed},
      {"gif_2000_square_garbage_data.gif", DecodeStatus::kMalformed},
      {"gif_image_far_below_screen.gif", DecodeStatus::kMalformed},
      {"png_2000_square_short_data.png", DecodeStatus::kMalformed},
      {"pcx_2000_square_short_data.pcx", DecodeStatus::kMalformed},
      {"jpeg_many_scans.jpg", DecodeStatus::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = ReadBad(c.file);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(RunCapped([&] {
                return DecodeAsNamed(c.file, bytes) == c.status && RefusedEverywhere(bytes);
              }),
              "");
  }
}

// Every malformed file of the shared corpus, whoever added it.
TEST(HostileInput, EveryMalformedFileIsRefusedWithinTheMemoryCap) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kBad)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".py") continue;
    SCOPED_TRACE(name);
    ++files;
    const Bytes bytes = ReadBad(name);
    EXPECT_EQ(RunCapped([&] { return RefusedEverywhere(bytes); }), "");
  }
  EXPECT_GE(files, 10);
}

// Flat 4K UHD screens, a few kilobytes each: the kind of picture the pixel budget and the
// plausibility checks must let through.
constexpr int kUhdWidth = 3840;
constexpr int kUhdHeight = 2160;
constexpr std::uint8_t kFlatGrey = 0x80;

Bytes FlatUhdPng() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kUhdWidth;
  image.height = kUhdHeight;
  image.format = PNG_FORMAT_RGB;
  const std::vector<std::uint8_t> pixels(std::size_t{kUhdWidth} * kUhdHeight * 3, kFlatGrey);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// Optimised Huffman tables: about two bits a block, the least libjpeg writes.
Bytes FlatUhdJpeg() {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kUhdWidth;
  cinfo.image_height = kUhdHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(std::size_t{kUhdWidth} * 3, kFlatGrey);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// With `colours` in the table, giflib's minimum code size is their bit count.
Bytes FlatUhdGif(int colours) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int length) {
        auto* bytes = static_cast<Bytes*>(g->UserData);
        bytes->insert(bytes->end(), data, data + length);
        return length;
      },
      &error);
  std::vector<GifColorType> table(colours, GifColorType{0, 0, 0});
  table[0] = {kFlatGrey, kFlatGrey, kFlatGrey};
  ColorMapObject* map = GifMakeMapObject(colours, table.data());
  EGifPutScreenDesc(gif, kUhdWidth, kUhdHeight, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, kUhdWidth, kUhdHeight, false, nullptr);
  std::vector<GifPixelType> line(kUhdWidth, 0);
  for (int y = 0; y < kUhdHeight; ++y) EGifPutLine(gif, line.data(), kUhdWidth);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(HostileInput, HighlyCompressedUhdPicturesStillDecodeWithinTheCap) {
  struct Case {
    const char* format;
    Bytes bytes;
  };
  const Case cases[] = {{"png", FlatUhdPng()},
                        {"jpeg", FlatUhdJpeg()},
                        {"gif, 2 colours", FlatUhdGif(2)},
                        {"gif, 256 colours", FlatUhdGif(256)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_LT(c.bytes.size(), 64u * 1024);
    EXPECT_EQ(RunCapped([&] {
                {
                  const DecodedPicture picture = DecodeFramePicture(c.bytes);
                  if (picture.status != DecodeStatus::kOk || picture.image.width != kUhdWidth ||
                      picture.image.height != kUhdHeight ||
                      picture.image.pixels[123457] != kFlatGrey) {
                    return false;
                  }
                }
                return LoadPicture(c.bytes) != nullptr;
              }),
              "");
  }
}

}  // namespace
