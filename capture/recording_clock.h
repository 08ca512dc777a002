// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <functional>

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

 private:
  Source source_;
  bool running_ = false;
  std::int64_t recordedBeforeRun_us_ = 0;  // recorded time up to the last Pause
  std::int64_t runStarted_us_ = 0;         // the source's time at the last Start or Resume
};
