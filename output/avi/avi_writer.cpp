// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/avi/avi_writer.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <tuple>

#include "imaging/byte_order.h"
#include "output/avi/avi_video_file.h"
#include "output/avi/frame_file.h"
#include "screen/bmp_stride.h"

namespace {

AviVideoFormat FormatOf(const FrameFileHeader& frame, AviFrameRate rate) {
  AviVideoFormat format;
  format.bitmapInfoHeader = frame.infoHeader;
  format.width = frame.width;
  format.height = frame.height;
  format.frameBytes = frame.pixelBytes;
  format.rate = rate;
  return format;
}

// A raw video stream has one frame size; a frame of another shape would garble every reader.
using Shape = std::tuple<std::int32_t, std::int32_t, std::uint32_t>;
Shape ShapeOf(const FrameFileHeader& frame) {
  return {frame.width, frame.height, frame.pixelBytes};
}

// Whether the headers describe the 24-bit rows that follow them: random or cut bytes that
// happen to open would otherwise become the stream's format and push out every real frame.
bool Describes24BitRows(const FrameFileHeader& frame) {
  const std::uint16_t bits = ReadLe16(frame.infoHeader, 14);
  if (bits != 24 || frame.width <= 0 || frame.height == 0 || frame.height == INT32_MIN)
    return false;
  const std::uint64_t rows = static_cast<std::uint64_t>(std::abs(frame.height));
  return BmpStride(24, frame.width) * rows == frame.pixelBytes;
}

// Whether the frame file opened whole and its headers describe its rows.
bool Usable(FrameFileReader& frame, const std::string& path) {
  return frame.Open(path).status == FrameFileStatus::kOpen && Describes24BitRows(frame.header());
}

// The shape most of the frame files share (the earliest on a tie); none when no frame file
// can be read.
std::optional<Shape> CommonShape(const std::vector<std::string>& frames) {
  std::map<Shape, std::pair<std::size_t, std::size_t>> seen;  // frames of it, first position
  FrameFileReader frame;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!Usable(frame, frames[i])) continue;
    ++seen.try_emplace(ShapeOf(frame.header()), 0, i).first->second.first;
  }
  std::optional<Shape> common;
  std::pair<std::size_t, std::size_t> best{0, 0};
  for (const auto& [shape, counted] : seen) {
    if (!common || counted.first > best.first ||
        (counted.first == best.first && counted.second < best.second)) {
      common = shape;
      best = counted;
    }
  }
  return common;
}

}  // namespace

AviWriteResult AviWriter(const std::string& outputPath, const std::vector<std::string>& frameFiles,
                         AviFrameRate rate, const AviProgress& progress, bool reportProgress) {
  if (!rate.Valid()) return {0, 0, Failure{Failure::What::kSave, "the frame rate must be above 0"}};
  const std::size_t frame_count = frameFiles.size();
  if (frame_count == 0) return {};
  const std::optional<Shape> common = CommonShape(frameFiles);
  if (!common) {
    return {0, std::int32_t(frame_count),
            Failure{Failure::What::kSave, "no frame file can be read: " + frameFiles.front()}};
  }
  AviVideoFile avi;
  bool created = false;
  FrameFileReader frame;
  std::int32_t skipped = 0;

  for (std::size_t i = 0; i < frame_count; ++i) {
    // The progress callback may change the list; read each entry afresh. An entry it took away
    // is skipped like a frame file that went.
    if (i >= frameFiles.size()) {
      skipped += std::int32_t(frame_count - i);
      break;
    }
    // A copy: the list may grow, and move, while the frame is written.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::string path = frameFiles[i];
    if (frame.Open(path).status != FrameFileStatus::kOpen || ShapeOf(frame.header()) != *common) {
      ++skipped;
      continue;
    }
    if (!created) {
      if (!avi.Create(outputPath, FormatOf(frame.header(), rate), std::uint32_t(frame_count))) {
        return {0, 0, Failure{Failure::What::kSave, avi.error()}};
      }
      created = true;
    }
    // The file was checked to hold the whole frame; if it still ends early (changed or failing
    // under us), the frame in the video cannot be mended and the video is given up.
    if (!avi.AddFrame(
            [&frame](std::span<std::uint8_t> block) { return frame.ReadPixels(block); })) {
      const std::string error = avi.error();
      avi.Discard();
      return {0, 0, Failure{Failure::What::kSave, error}};
    }
    if (reportProgress && progress) {
      progress(std::int32_t(frameFiles.size()), std::int32_t(i + 1));
    }
  }

  if (!created) {
    return {0, skipped, Failure{Failure::What::kSave, "no frame file can be read any more"}};
  }
  if (!avi.Finish()) {
    const std::string error = avi.error();
    avi.Discard();
    return {0, 0, Failure{Failure::What::kSave, error}};
  }
  return {std::int32_t(avi.frameCount()), skipped, std::nullopt};
}

bool HoldsAUsableFrame(const std::vector<std::string>& frameFiles) {
  FrameFileReader frame;
  return std::any_of(frameFiles.begin(), frameFiles.end(),
                     [&frame](const std::string& path) { return Usable(frame, path); });
}
