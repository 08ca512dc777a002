// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/avi/frame_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "imaging/bmp.h"
#include "imaging/byte_order.h"

namespace {

// The 14-byte file header comes first; the 40-byte info header that the reader keeps starts right
// after it.
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kHeaderBytes = kBmpHeaderBytes;

FrameFileOpen Failure(FrameFileStatus status, const std::string& path, const std::string& why) {
  return {status, "frame file " + path + ": " + why};
}

}  // namespace

FrameFileOpen FrameFileReader::Open(const std::string& path) {
  // Cleared before anything can fail, so a failed Open leaves ReadPixels nothing to read, even
  // when the file itself opened.
  pixels_left_ = 0;
  file_.reset(std::fopen(path.c_str(), "rb"));
  if (!file_) {
    // errno is read right after fopen. A missing file, or a path through something that is not a
    // directory, counts as missing; any other error, such as a denied permission, counts as
    // unreadable.
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    return Failure(missing ? FrameFileStatus::kMissing : FrameFileStatus::kUnreadable, path,
                   std::strerror(errno));
  }
  std::uint8_t headers[kHeaderBytes];
  if (std::fread(headers, 1, kHeaderBytes, file_.get()) != kHeaderBytes) {
    // A short read is either a read error or the end of the file; ferror tells them apart.
    if (std::ferror(file_.get())) {
      return Failure(FrameFileStatus::kUnreadable, path, "cannot read the header");
    }
    return Failure(FrameFileStatus::kShort, path, "shorter than the 54 header bytes");
  }
  const std::uint32_t file_size_field = ReadLe32(headers, 2);
  // Without this check, pixelBytes below would wrap around to a huge value.
  if (file_size_field < kHeaderBytes) {
    return Failure(FrameFileStatus::kMalformed, path,
                   "bfSize " + std::to_string(file_size_field) + " is below 54");
  }
  // The whole frame must be there before any of it goes to the video.
  struct stat info {};
  // The file's real size is checked against bfSize up front, so a cut file fails here instead of
  // partway through a frame.
  if (fstat(fileno(file_.get()), &info) != 0) {
    return Failure(FrameFileStatus::kUnreadable, path, std::strerror(errno));
  }
  if (std::uint64_t(info.st_size) < file_size_field) {
    return Failure(FrameFileStatus::kShort, path,
                   std::to_string(info.st_size) + " bytes, bfSize promises " +
                       std::to_string(file_size_field));
  }
  std::memcpy(header_.infoHeader.data(), headers + kFileHeaderBytes, header_.infoHeader.size());
  // Height can be negative (rows stored top-down), so it is kept signed.
  header_.width = std::int32_t(ReadLe32(headers, kFileHeaderBytes + 4));
  header_.height = std::int32_t(ReadLe32(headers, kFileHeaderBytes + 8));
  // The pixels are taken to follow the headers directly. For example, a bfSize of 6054 gives 6000
  // pixel bytes.
  header_.pixelBytes = file_size_field - kHeaderBytes;
  pixels_left_ = header_.pixelBytes;
  return {};
}

std::size_t FrameFileReader::ReadPixels(std::span<std::uint8_t> block) {
  if (!file_) return 0;
  // Clamped to what bfSize promises, so bytes past it are never returned; once those run out, the
  // result is 0.
  const std::size_t wanted = std::min<std::size_t>(block.size(), pixels_left_);
  const std::size_t read = std::fread(block.data(), 1, wanted, file_.get());
  pixels_left_ -= std::uint32_t(read);
  return read;
}
