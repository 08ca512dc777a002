// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "failure/failure.h"

// Runs a recording's encoding work (a GIF frame's colours and LZW, a video frame's codec) on a
// thread of its own, in the order it was pushed, so that a long encode never holds up the next
// capture or the window. At most `bound` jobs wait besides the one running; a push beyond that
// waits for room, so no frame is ever dropped. A job that fails holds the worker: the jobs
// behind it wait until its owner has taken the failure and resumes (or discards them). What a
// job works on belongs to the worker while jobs run: the owner touches it only while none runs.
class BoundedWorker {
 public:
  // One frame's work; the failure when it could not be done.
  using Job = std::function<std::optional<Failure>()>;
  struct FailedJob {
    Job job;  // to run again once the fault is dealt with
    Failure failure;
  };
  // A consistent look at the worker, taken at one moment.
  struct State {
    bool running = false;         // a job is on the worker
    bool held = false;            // by a failure, from then until Resume
    std::size_t queued = 0;       // jobs waiting besides it
    std::uint64_t succeeded = 0;  // jobs that succeeded on the worker so far
    // Nothing runs, and nothing starts before the owner pushes or resumes.
    bool Still() const { return !running && (queued == 0 || held); }
  };

  explicit BoundedWorker(std::size_t bound);
  // Runs what is queued, unless a failure is held.
  ~BoundedWorker();
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;

  void Push(Job job);
  // Until every job has run, or one failed.
  void Wait();
  // The failed job, without waiting; once it is taken nothing runs until Resume.
  std::optional<FailedJob> TakeFailure();
  void Resume();
  // Once the running job ended: drops a held failure and the jobs queued.
  void Discard();
  State Look() const;
  // A seam for tests: runs on the worker before each job.
  void SetBeforeEachJob(std::function<void()> hook);

 private:
  void RunJobs();

  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queued_;
  bool running_ = false;
  std::optional<FailedJob> failure_;  // failed, not yet taken
  bool paused_ = false;               // from a failure until Resume
  bool stopping_ = false;
  std::uint64_t succeeded_ = 0;
  std::function<void()> beforeEachJob_;
  std::thread worker_;  // started by the first push
};
