// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "failure/failure.h"
#include "output/gif/gif_maker.h"

// Runs a recording's GIF work (colour reduction, LZW, the journal's writes) on a worker thread,
// in the order it was pushed, so that a long encode never holds up the next capture or the
// window. At most kMaxQueued jobs wait besides the one running; a push beyond that waits for
// room, so no frame is ever dropped. The builder belongs to the worker while jobs run: anyone
// else touches it only after Wait(), or while a failure is held.
class GifEncodeQueue {
 public:
  // One frame's work on the builder: false when it failed, GetError telling why.
  using Job = std::function<bool(GifMaker&)>;
  struct FailedJob {
    Job job;          // to run again once the fault is dealt with
    Failure failure;  // the builder's error at the time
  };
  static constexpr std::size_t kMaxQueued = 2;

  explicit GifEncodeQueue(GifMaker& maker);
  // Runs what is queued (the journal gets every frame), unless a failure is held.
  ~GifEncodeQueue();
  GifEncodeQueue(const GifEncodeQueue&) = delete;
  GifEncodeQueue& operator=(const GifEncodeQueue&) = delete;

  void Push(Job job);
  // Until every job has run, or one failed: the jobs after a failed one wait for Resume.
  void Wait();
  // The failed job, without waiting; once it is taken the builder is the caller's until Resume.
  std::optional<FailedJob> TakeFailure();
  void Resume();
  // Drops a held failure and the jobs behind it, once the running job ended: a new animation.
  void Discard();
  // The builder's frames with the queued jobs counted as frames.
  std::int32_t FrameCountWithQueued() const;
  // Jobs that succeeded on the worker so far.
  std::uint64_t JobsSucceeded() const;
  // A seam for tests: runs on the worker before each job.
  void SetBeforeEachJob(std::function<void()> hook);

 private:
  void RunJobs();

  GifMaker& maker_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queued_;
  bool running_ = false;                  // the worker is in a job
  std::int32_t framesBeforeRunning_ = 0;  // the builder's frames when that job began
  std::optional<FailedJob> failure_;      // failed, not yet taken
  bool paused_ = false;                   // from a failure until Resume
  bool stopping_ = false;
  std::uint64_t succeeded_ = 0;
  std::function<void()> beforeEachJob_;
  std::thread worker_;  // started by the first push
};

// The builder's last error, as the failure to keep a frame.
Failure StoreFailureOf(const GifMaker& maker);
