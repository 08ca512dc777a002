// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct AVFormatContext;

// The sound track of a video work file: 48 kHz stereo float samples placed at their recorded
// times, encoded in whole codec frames (AAC in MP4, Opus in WebM) and written beside the
// pictures. Used by the video encoder's worker alone; a failure comes back as its reason.
class VideoSoundTrack {
 public:
  // How far a buffer may start from where the track stands before silence fills the gap or
  // the samples already on the track are dropped: more than a buffer's timing jitter, less
  // than anyone hears as out of sync.
  static constexpr std::int64_t kSlack_us = 4'000;

  VideoSoundTrack();
  VideoSoundTrack(const VideoSoundTrack&) = delete;
  VideoSoundTrack& operator=(const VideoSoundTrack&) = delete;
  ~VideoSoundTrack();

  // Adds the track to `output`, before its header is written.
  std::optional<std::string> Open(AVFormatContext& output, bool mp4);
  // Places interleaved samples whose first is heard at time_us, then writes every whole codec
  // frame.
  std::optional<std::string> Place(std::span<const float> samples, std::int64_t time_us);
  // Silence up to end_us, the last samples encoded and the codec drained.
  std::optional<std::string> Close(std::int64_t end_us);

 private:
  struct Codec;
  std::unique_ptr<Codec> codec_;
};
