// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "failure/failure.h"

// Sound as captured: interleaved stereo float samples at 48 kHz, and the monotonic time (the
// steady clock, in microseconds) at which its first sample was captured.
struct SoundBuffer {
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;
  std::vector<float> samples;
  std::int64_t captured_us = 0;
};

// What the desktop plays, captured while the recording runs: PipeWire's monitor of the default
// output in the program, a scripted source in tests. Buffers wait, in order, until taken.
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  // Starts capturing; the reason when no sound can be had.
  virtual std::optional<Failure> Start() = 0;
  // The buffers captured since the last call, oldest first.
  virtual std::vector<SoundBuffer> TakeBuffers() = 0;
};
