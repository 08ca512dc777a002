#include "capture/frame_pool.h"

#include <atomic>
#include <cstddef>

#include "capture/gif_encode_queue.h"

namespace {

// The frames held at once: the queued and the running job's, the editor's, and the one a failed
// job keeps. Beyond that a copy is made in fresh memory and not kept.
constexpr std::size_t kPooledFrames = GifEncodeQueue::kMaxQueued + 3;

}  // namespace

std::shared_ptr<const RgbImage> FramePool::CopyOf(const RgbImage& image) {
  for (const std::shared_ptr<RgbImage>& frame : frames_) {
    if (frame.use_count() != 1) continue;
    // The worker's reads of the frame came before it let go of it.
    std::atomic_thread_fence(std::memory_order_acquire);
    *frame = image;
    return frame;
  }
  auto frame = std::make_shared<RgbImage>(image);
  if (frames_.size() < kPooledFrames) frames_.push_back(frame);
  return frame;
}
