// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <algorithm>
#include <cstdint>

// A video stream's frame rate as the fraction rate / scale frames per second (the stream
// header's dwRate and dwScale). Valid when both are at least 1.
struct AviFrameRate {
  std::uint32_t rate = 0;
  std::uint32_t scale = 1;

  // A whole number of frames per second; below 1 gives an invalid rate.
  AviFrameRate(std::int32_t framesPerSecond)  // NOLINT(google-explicit-constructor)
      : rate(framesPerSecond > 0 ? static_cast<std::uint32_t>(framesPerSecond) : 0) {}
  AviFrameRate(std::uint32_t rate_per_scale, std::uint32_t scale_units)
      : rate(rate_per_scale), scale(scale_units) {}

  // The rate at which `frames` frames play for `duration_us`: each frame lasts the mean time
  // between captures, in microseconds, so late ticks never shorten the video.
  static AviFrameRate ForDuration(std::int64_t frames, std::int64_t duration_us) {
    if (frames < 1 || duration_us < 1) return AviFrameRate(0);
    const std::int64_t frame_us =
        std::clamp<std::int64_t>((duration_us + frames / 2) / frames, 1, std::int64_t{UINT32_MAX});
    return {kMicrosecondsPerSecond, static_cast<std::uint32_t>(frame_us)};
  }

  bool Valid() const { return rate >= 1 && scale >= 1; }
  std::uint32_t MicrosecondsPerFrame() const {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{scale} * kMicrosecondsPerSecond / rate, UINT32_MAX));
  }

  static constexpr std::uint32_t kMicrosecondsPerSecond = 1'000'000;
};
