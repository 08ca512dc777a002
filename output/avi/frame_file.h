// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

// The headers of a 24-bit BMP frame file as the AVI writer uses them.
struct FrameFileHeader {
  std::array<std::uint8_t, 40> infoHeader{};  // BITMAPINFOHEADER, kept unchanged
  std::int32_t width = 0;                     // biWidth
  std::int32_t height = 0;                    // biHeight
  std::uint32_t pixelBytes = 0;               // bfSize - 54: the pixel rows after the headers
};

enum class FrameFileStatus {
  kOpen,        // headers read; every pixel byte bfSize promises is in the file
  kMissing,     // no file at that path
  kUnreadable,  // the file exists but cannot be opened or read
  kMalformed,   // bfSize is below the 54 header bytes
  kShort,       // the file ends before the bfSize bytes its header promises
};

struct FrameFileOpen {
  FrameFileStatus status = FrameFileStatus::kOpen;
  std::string error;  // empty when status is kOpen
};

// Reads one frame file: its 14 + 40 header bytes, then the bfSize - 54 pixel bytes that follow
// them directly, in blocks, so no more than a block is in memory. Checks neither the signature
// nor the bit depth.
class FrameFileReader {
 public:
  // Opens the file and reads its headers; fails unless the whole frame is there.
  FrameFileOpen Open(const std::string& path);
  const FrameFileHeader& header() const { return header_; }
  // Fills block with the next pixel bytes; returns fewer than block.size() only at the end of
  // the pixel rows or when reading fails.
  std::size_t ReadPixels(std::span<std::uint8_t> block);

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> file_;
  FrameFileHeader header_;
  std::uint32_t pixels_left_ = 0;
};
