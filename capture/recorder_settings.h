// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "output/video/video_encoder.h"
#include "recording/recording_kind.h"

// The recorder's settings as one value: the window keeps it in step with its controls, the
// command line builds it from its options, and the capture loop and the commands read it.
struct RecorderSettings {
  RecordingKind kind = RecordingKind::kGif;  // the format radios
  bool compressFrame = true;                 // CompressFrameCheck: frames re-encoded first
  int compressionFormat = 0;                 // CompressionFormatCombo: 0 "JPG格式", 1 "PNG格式"
  int jpegQuality = 75;                      // JpegQualitySlider, 1 to 100
  int jpegSmoothing = 0;                     // JpegSmoothingSlider, 0 to 100
  int interval_ms = 50;                      // IntervalSlider, 1 to 500
  bool simpleMode = false;                   // SimpleModeCheck: the pointer alone makes no frame
  bool optimise = true;                      // OptimizeGifCheck: the optimised GIF layout
  bool dynamicRegion = false;  // DynamicRegionRadio: the rectangle follows the pointer
  VideoQuality videoQuality = VideoQuality::kMedium;  // VideoQualityCombo, for MP4 and WebM
  bool recordSound = false;  // RecordSoundCheck: what the desktop plays, in MP4 and WebM
};

// The container and codec the encoder writes for an MP4 or WebM recording.
inline VideoFormat VideoFormatOf(RecordingKind kind) {
  return kind == RecordingKind::kWebM ? VideoFormat::kWebM : VideoFormat::kMp4;
}
