// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/recording_clock.h"

#include <chrono>
#include <utility>

namespace {

std::int64_t SteadyNow_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RecordingClock::RecordingClock() : RecordingClock(SteadyNow_us) {}

RecordingClock::RecordingClock(Source source) : source_(std::move(source)) {}

void RecordingClock::Start() {
  recordedBeforeRun_us_ = 0;
  runStarted_us_ = source_();
  running_ = true;
}

void RecordingClock::Pause() {
  if (!running_) return;
  recordedBeforeRun_us_ = Now_us();
  running_ = false;
}

void RecordingClock::Resume() {
  if (running_) return;
  runStarted_us_ = source_();
  running_ = true;
}

std::int64_t RecordingClock::Now_us() const {
  if (!running_) return recordedBeforeRun_us_;
  return recordedBeforeRun_us_ + (source_() - runStarted_us_);
}
