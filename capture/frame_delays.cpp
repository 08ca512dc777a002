// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/frame_delays.h"

#include <algorithm>

namespace {

constexpr std::int64_t kCentisecond_us = 10000;

}  // namespace

void FrameDelays::Begin() { *this = FrameDelays{}; }

bool FrameDelays::MayAddFrame(std::int64_t now_us) const {
  // A frame with a typed delay never holds back the next one; otherwise the time shown plus the
  // carried remainder must reach 2 cs: 15,000 us shown with 5,000 carried gives 20,000, which
  // allows it.
  if (!frameOnScreen_ || fixedDelay_cs_) return true;
  return now_us - shownSince_us_ + carried_us_ >= kShortestDelay_cs * kCentisecond_us;
}

std::optional<std::uint16_t> FrameDelays::DelayOfFrameOnScreen(std::int64_t now_us) const {
  if (!frameOnScreen_) return std::nullopt;
  // Whole centiseconds, truncated: 37,500 us gives 3, and the 7,500 left over is what FrameAdded
  // carries into the next frame.
  const std::int64_t delay_cs =
      fixedDelay_cs_ ? *fixedDelay_cs_ : (now_us - shownSince_us_ + carried_us_) / kCentisecond_us;
  return static_cast<std::uint16_t>(
      std::clamp<std::int64_t>(delay_cs, kShortestDelay_cs, kLongestDelay_cs));
}

void FrameDelays::FrameAdded(std::int64_t now_us, std::optional<std::int32_t> fixedDelay_cs) {
  if (frameOnScreen_ && !fixedDelay_cs_) {
    const std::int64_t shown_us = now_us - shownSince_us_ + carried_us_;
    carried_us_ = shown_us % kCentisecond_us;
  }
  // The first frame's time starts with the recording, unless the user typed it.
  if (frameOnScreen_ || fixedDelay_cs) shownSince_us_ = now_us;
  frameOnScreen_ = true;
  fixedDelay_cs_ = fixedDelay_cs;
}
