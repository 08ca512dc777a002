// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/gif_encode_queue.h"

#include <utility>

#include "output/gif/gbk_text.h"

GifEncodeQueue::GifEncodeQueue(GifMaker& maker) : maker_(maker) {}

GifEncodeQueue::~GifEncodeQueue() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void GifEncodeQueue::Push(Job job) {
  std::unique_lock lock(mutex_);
  if (!worker_.joinable()) worker_ = std::thread([this] { RunJobs(); });
  // A held failure stops the worker until the next tick deals with it: the frame joins the
  // queue beyond its bound rather than wait for room that would never come.
  changed_.wait(lock, [this] { return queued_.size() < kMaxQueued || paused_; });
  queued_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
}

void GifEncodeQueue::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return paused_ || (queued_.empty() && !running_); });
}

std::optional<GifEncodeQueue::FailedJob> GifEncodeQueue::TakeFailure() {
  const std::lock_guard lock(mutex_);
  return std::exchange(failure_, std::nullopt);
}

void GifEncodeQueue::Resume() {
  {
    const std::lock_guard lock(mutex_);
    paused_ = false;
  }
  changed_.notify_all();
}

void GifEncodeQueue::Discard() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !running_; });
    queued_.clear();
    failure_.reset();
    paused_ = false;
  }
  changed_.notify_all();
}

std::int32_t GifEncodeQueue::FrameCountWithQueued() const {
  const std::lock_guard lock(mutex_);
  const auto queued = static_cast<std::int32_t>(queued_.size());
  // While no job runs the worker cannot start one before the lock is released.
  return running_ ? framesBeforeRunning_ + 1 + queued : maker_.FrameCount() + queued;
}

std::uint64_t GifEncodeQueue::JobsSucceeded() const {
  const std::lock_guard lock(mutex_);
  return succeeded_;
}

void GifEncodeQueue::SetBeforeEachJob(std::function<void()> hook) {
  const std::lock_guard lock(mutex_);
  beforeEachJob_ = std::move(hook);
}

void GifEncodeQueue::RunJobs() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (!paused_ && !queued_.empty()); });
    if (paused_ || queued_.empty()) return;  // stopping, with nothing it may run
    Job job = std::move(queued_.front());
    queued_.pop_front();
    running_ = true;
    framesBeforeRunning_ = maker_.FrameCount();
    const std::function<void()> beforeJob = beforeEachJob_;
    lock.unlock();
    changed_.notify_all();  // room for a push

    if (beforeJob) beforeJob();
    const bool ok = job(maker_);
    std::optional<Failure> failure;
    if (!ok) failure = StoreFailureOf(maker_);

    lock.lock();
    running_ = false;
    if (ok) {
      ++succeeded_;
    } else {
      failure_ = FailedJob{std::move(job), std::move(*failure)};
      paused_ = true;
    }
    changed_.notify_all();
  }
}

Failure StoreFailureOf(const GifMaker& maker) {
  return {Failure::What::kStoreFrame, GbkToUtf8(maker.GetError())};
}
