// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/recording_clock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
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
  // Earlier runs are forgotten, so stretches stamped before this start map to nothing.
  runs_ = {Run{runStarted_us_, std::nullopt, 0}};
}

void RecordingClock::Pause() {
  if (!running_) return;
  const std::int64_t now_us = source_();
  recordedBeforeRun_us_ += now_us - runStarted_us_;
  running_ = false;
  // Closing the run lets RecordedPartOf cut a stretch at the pause and mark endsRun.
  runs_.back().ended_us = now_us;
}

void RecordingClock::Resume() {
  if (running_) return;
  runStarted_us_ = source_();
  running_ = true;
  // The new run starts at the recorded time so far, so the paused gap is left out.
  runs_.push_back(Run{runStarted_us_, std::nullopt, recordedBeforeRun_us_});
}

std::optional<RecordingClock::RecordedPart> RecordingClock::RecordedPartOf(
    std::int64_t source_us, std::int64_t length_us) const {
  // Only the first run the stretch overlaps is returned: with runs from 100 to 200 at recorded 0
  // and from 500 on at 100, a stretch from 150 lasting 400 yields recorded 50, offset 0, length
  // 50, endsRun true.
  for (const Run& run : runs_) {
    const std::int64_t start_us = std::max(source_us, run.started_us);
    const std::int64_t end_us = std::min(source_us + length_us, run.ended_us.value_or(INT64_MAX));
    if (start_us < end_us) {
      return RecordedPart{run.recordedBefore_us + (start_us - run.started_us), start_us - source_us,
                          end_us - start_us, start_us == run.started_us, end_us == run.ended_us};
    }
  }
  return std::nullopt;
}

std::int64_t RecordingClock::Now_us() const {
  if (!running_) return recordedBeforeRun_us_;
  return recordedBeforeRun_us_ + (source_() - runStarted_us_);
}
