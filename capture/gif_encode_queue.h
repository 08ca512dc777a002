// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "failure/failure.h"
#include "output/gif/gif_maker.h"
#include "recording/bounded_worker.h"

// A recording's GIF work (colour reduction, LZW, the journal's writes) on the recording's
// bounded worker, in the order it was pushed. The builder belongs to the worker while jobs run:
// anyone else touches it only after Wait(), or while a failure is held.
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

  void Push(Job job);
  // Until every job has run, or one failed: the jobs after a failed one wait for Resume.
  void Wait();
  // The failed job, without waiting; once it is taken the builder is the caller's until Resume.
  std::optional<FailedJob> TakeFailure();
  void Resume();
  // Drops a held failure and the jobs behind it, once the running job ended: a new animation.
  void Discard();
  // The builder's frames with the queued jobs counted as frames.
  std::int32_t FrameCountWithQueued();
  // Jobs that succeeded on the worker so far.
  std::uint64_t JobsSucceeded() const;
  // A seam for tests: runs on the worker before each job.
  void SetBeforeEachJob(std::function<void()> hook);

 private:
  // While the worker stands still the builder is the pushing thread's: its frames are counted
  // afresh.
  void CountFramesIfStill(const BoundedWorker::State& state);

  GifMaker& maker_;
  // The builder's frames when the worker last stood still, and its successes then: the frames
  // since are its successes since. Kept by the pushing thread alone.
  std::int32_t framesWhenStill_ = 0;
  std::uint64_t succeededWhenStill_ = 0;
  BoundedWorker worker_{kMaxQueued};  // last: it ends, and runs what is queued, first
};

// The builder's last error, as the failure to keep a frame.
Failure StoreFailureOf(const GifMaker& maker);
