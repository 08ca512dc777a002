// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/bounded_worker.h"

#include <utility>

BoundedWorker::BoundedWorker(std::size_t bound) : bound_(bound) {}

BoundedWorker::~BoundedWorker() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void BoundedWorker::Push(Job job) {
  std::unique_lock lock(mutex_);
  // The thread starts lazily, under the lock, on the first push.
  if (!worker_.joinable()) worker_ = std::thread([this] { RunJobs(); });
  // A held failure stops the worker until its owner deals with it: the job joins the queue
  // beyond its bound rather than wait for room that would never come.
  changed_.wait(lock, [this] { return queued_.size() < bound_ || paused_; });
  queued_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
}

void BoundedWorker::Wait() {
  std::unique_lock lock(mutex_);
  // Also returns when a failure holds the worker, since queued jobs would otherwise never finish.
  changed_.wait(lock, [this] { return paused_ || (queued_.empty() && !running_); });
}

std::optional<BoundedWorker::FailedJob> BoundedWorker::TakeFailure() {
  const std::lock_guard lock(mutex_);
  return std::exchange(failure_, std::nullopt);
}

void BoundedWorker::Resume() {
  {
    const std::lock_guard lock(mutex_);
    paused_ = false;
  }
  changed_.notify_all();
}

void BoundedWorker::Discard() {
  {
    std::unique_lock lock(mutex_);
    // The running job may still touch its data, so clearing waits for it to end.
    changed_.wait(lock, [this] { return !running_; });
    queued_.clear();
    failure_.reset();
    paused_ = false;
  }
  changed_.notify_all();
}

BoundedWorker::State BoundedWorker::Look() const {
  const std::lock_guard lock(mutex_);
  return {running_, paused_, queued_.size(), succeeded_};
}

void BoundedWorker::SetBeforeEachJob(std::function<void()> hook) {
  const std::lock_guard lock(mutex_);
  beforeEachJob_ = std::move(hook);
}

void BoundedWorker::RunJobs() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (!paused_ && !queued_.empty()); });
    // When stopping and not held, remaining queued jobs still run before the thread exits.
    if (paused_ || queued_.empty()) return;  // stopping, with nothing it may run
    Job job = std::move(queued_.front());
    queued_.pop_front();
    running_ = true;
    // Copied under the lock, so the hook can be replaced while a job runs.
    const std::function<void()> beforeJob = beforeEachJob_;
    lock.unlock();
    changed_.notify_all();  // room for a push

    if (beforeJob) beforeJob();
    // The job runs without the lock, so pushes and Look proceed meanwhile.
    std::optional<Failure> failure = job();

    lock.lock();
    running_ = false;
    if (!failure) {
      ++succeeded_;
    } else {
      // The failed job is kept to be run again, and the pause keeps the queue from moving past it.
      failure_ = FailedJob{std::move(job), std::move(*failure)};
      paused_ = true;
    }
    changed_.notify_all();
  }
}
