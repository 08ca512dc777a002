// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/gif_encode_queue.h"

#include <utility>

#include "output/gif/gbk_text.h"

GifEncodeQueue::GifEncodeQueue(GifMaker& maker) : maker_(maker) {}

void GifEncodeQueue::Push(Job job) {
  // The builder may have changed hands since the worker last ran (a new animation, a failed
  // frame stored again): it is counted before the job can start.
  CountFramesIfStill(worker_.Look());
  worker_.Push([this, job = std::move(job)]() -> std::optional<Failure> {
    if (job(maker_)) return std::nullopt;
    return StoreFailureOf(maker_);
  });
}

void GifEncodeQueue::Wait() { worker_.Wait(); }

std::optional<GifEncodeQueue::FailedJob> GifEncodeQueue::TakeFailure() {
  std::optional<BoundedWorker::FailedJob> failed = worker_.TakeFailure();
  if (!failed) return std::nullopt;
  // The job that failed is one pushed here: the builder's own work, run again by the caller.
  return FailedJob{[job = std::move(failed->job)](GifMaker& /*maker*/) { return !job(); },
                   std::move(failed->failure)};
}

void GifEncodeQueue::Resume() {
  CountFramesIfStill(worker_.Look());
  worker_.Resume();
}

void GifEncodeQueue::Discard() { worker_.Discard(); }

std::int32_t GifEncodeQueue::FrameCountWithQueued() {
  const BoundedWorker::State state = worker_.Look();
  CountFramesIfStill(state);
  const auto since = static_cast<std::int32_t>(state.succeeded - succeededWhenStill_);
  return framesWhenStill_ + since + (state.running ? 1 : 0) +
         static_cast<std::int32_t>(state.queued);
}

std::uint64_t GifEncodeQueue::JobsSucceeded() const { return worker_.Look().succeeded; }

void GifEncodeQueue::SetBeforeEachJob(std::function<void()> hook) {
  worker_.SetBeforeEachJob(std::move(hook));
}

void GifEncodeQueue::CountFramesIfStill(const BoundedWorker::State& state) {
  if (!state.Still()) return;
  framesWhenStill_ = maker_.FrameCount();
  succeededWhenStill_ = state.succeeded;
}

Failure StoreFailureOf(const GifMaker& maker) {
  return {Failure::What::kStoreFrame, GbkToUtf8(maker.GetError())};
}
