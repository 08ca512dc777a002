// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <optional>

// Turns recorded times into GIF delays. A frame's delay is how long the screen looked like it:
// from its capture to the next frame's, the last one's to Stop, in 1/100 s with the remainder
// carried to the next frame, so that rounding never drifts. The first frame counts from the
// start of the recording, so the delays add up to the recorded time.
class FrameDelays {
 public:
  // Decoders show a delay under 2/100 s as 1/10 s: no frame ever gets one.
  static constexpr std::int32_t kShortestDelay_cs = 2;
  // A GIF delay holds 16 bits: a longer stillness is kept as the longest delay that fits.
  static constexpr std::int32_t kLongestDelay_cs = 0xFFFF;

  // A new recording: no frame on screen, recorded time 0.
  void Begin();
  // Whether a frame may be added at `now_us`: not while the frame on screen has been shown
  // for under the shortest delay (the change waits for a later tick).
  bool MayAddFrame(std::int64_t now_us) const;
  // The delay of the frame on screen if it ended at `now_us`; none before the first frame.
  std::optional<std::uint16_t> DelayOfFrameOnScreen(std::int64_t now_us) const;
  // A frame was added at `now_us`. An annotated frame has the display time the user typed
  // (`fixedDelay_cs`) instead of its time on screen, and the next frame counts from `now_us`.
  void FrameAdded(std::int64_t now_us, std::optional<std::int32_t> fixedDelay_cs = {});

 private:
  bool frameOnScreen_ = false;
  std::int64_t shownSince_us_ = 0;  // when the frame on screen came, or the recording began
  std::int64_t carried_us_ = 0;     // what rounding cut off the delays so far
  std::optional<std::int32_t> fixedDelay_cs_;
};
