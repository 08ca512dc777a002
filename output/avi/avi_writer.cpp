// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/avi/avi_writer.h"

#include <span>

#include "output/avi/avi_video_file.h"
#include "output/avi/frame_file.h"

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
bool SameShape(const FrameFileHeader& frame, const AviVideoFormat& format) {
  return frame.width == format.width && frame.height == format.height &&
         frame.pixelBytes == format.frameBytes;
}

}  // namespace

AviWriteResult AviWriter(const std::string& outputPath, const std::vector<std::string>& frameFiles,
                         AviFrameRate rate, const AviProgress& progress, bool reportProgress) {
  if (!rate.Valid()) return {0, Failure{Failure::What::kSave, "the frame rate must be above 0"}};
  const std::size_t frame_count = frameFiles.size();
  AviVideoFile avi;
  bool created = false;
  AviVideoFormat format;  // of the first frame
  FrameFileReader frame;
  std::string stop_reason;

  for (std::size_t i = 0; i < frame_count; ++i) {
    // The progress callback may change the list; read each entry afresh.
    if (i >= frameFiles.size()) {
      stop_reason = "the frame list lost entries while it was being written";
      break;
    }
    // A copy: the list may grow, and move, while the frame is written.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::string path = frameFiles[i];
    const FrameFileOpen opened = frame.Open(path);
    if (opened.status != FrameFileStatus::kOpen) {
      stop_reason = opened.error;
      break;
    }
    if (!created) {
      format = FormatOf(frame.header(), rate);
      if (!avi.Create(outputPath, format, std::uint32_t(frame_count))) {
        return {0, Failure{Failure::What::kSave, avi.error()}};
      }
      created = true;
    } else if (!SameShape(frame.header(), format)) {
      stop_reason = "frame file " + path + " differs in size from the first frame";
      break;
    }
    // The file was checked to hold the whole frame; if it still ends early (changed or failing
    // under us), the frame in the video cannot be mended and the video is given up.
    if (!avi.AddFrame(
            [&frame](std::span<std::uint8_t> block) { return frame.ReadPixels(block); })) {
      const std::string error = avi.error();
      avi.Discard();
      return {0, Failure{Failure::What::kSave, error}};
    }
    if (reportProgress && progress) {
      progress(std::int32_t(frameFiles.size()), std::int32_t(i + 1));
    }
  }

  std::optional<Failure> stopped;
  if (!stop_reason.empty()) stopped = Failure{Failure::What::kSave, stop_reason};
  if (!created) return {0, stopped};
  if (!avi.Finish()) {
    const std::string error = avi.error();
    avi.Discard();
    return {0, Failure{Failure::What::kSave, error}};
  }
  return {std::int32_t(avi.frameCount()), stopped};
}
