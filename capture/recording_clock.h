// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Recorded time: a monotonic clock that stands still while the recording is paused or stopped,
// so that everything timed by it (GIF delays, the AVI rate) leaves paused time out.
class RecordingClock {
 public:
  // Monotonic microseconds; tests give a scripted one.
  using Source = std::function<std::int64_t()>;

  RecordingClock();
  explicit RecordingClock(Source source);

  // Recorded time starts again from 0, running.
  void Start();
  // Stands still until Resume; nothing happens when it already stands.
  void Pause();
  void Resume();

  // Recorded time in microseconds.
  std::int64_t Now_us() const;
  bool Running() const { return running_; }
  // The part of a stretch of the source's time (sound captured on another thread, stamped
  // with the source's time and taken later) in which the clock ran: where it starts in
  // recorded time, how far into the stretch, and how long; none when the clock stood still
  // throughout, before the start included. A stretch over a pause yields its part before it.
  struct RecordedPart {
    std::int64_t recorded_us = 0;
    std::int64_t offset_us = 0;
    std::int64_t length_us = 0;
    bool startsRun = false;  // it begins where the clock started or resumed
    bool endsRun = false;    // it ends where the clock paused
  };
  std::optional<RecordedPart> RecordedPartOf(std::int64_t source_us, std::int64_t length_us) const;

 private:
  // A stretch in which the clock ran: from `started_us` of the source to `ended_us` (the run
  // going on has none), at `recordedBefore_us` of recorded time.
  struct Run {
    std::int64_t started_us = 0;
    std::optional<std::int64_t> ended_us;
    std::int64_t recordedBefore_us = 0;
  };

  Source source_;
  bool running_ = false;
  std::int64_t recordedBeforeRun_us_ = 0;  // recorded time up to the last Pause
  std::int64_t runStarted_us_ = 0;         // the source's time at the last Start or Resume
  std::vector<Run> runs_;                  // of this recording, oldest first
};
