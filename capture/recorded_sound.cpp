// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/recorded_sound.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/trace.h"

namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;
constexpr std::int64_t kFadeSamples = SoundBuffer::kRate / 200;  // 5 ms

// Rounded to the nearest: a whole buffer's length in microseconds, cut to a whole
// microsecond, gives back all its samples.
std::int64_t SamplesIn(std::int64_t length_us) {
  return (length_us * SoundBuffer::kRate + kMicrosecondsPerSecond / 2) / kMicrosecondsPerSecond;
}

// A linear ramp over the first (fading in) or the last (fading out) samples.
void Fade(std::vector<float>& samples, bool in) {
  const auto frames = static_cast<std::int64_t>(samples.size()) / SoundBuffer::kChannels;
  const std::int64_t count = std::min(kFadeSamples, frames);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t frame = in ? i : frames - 1 - i;
    const float gain = static_cast<float>(i) / static_cast<float>(kFadeSamples);
    for (int channel = 0; channel < SoundBuffer::kChannels; ++channel)
      samples[static_cast<std::size_t>(frame * SoundBuffer::kChannels + channel)] *= gain;
  }
}

}  // namespace

std::optional<Failure> FeedRecordedSound(SoundSource& sound, const RecordingClock& clock,
                                         VideoEncoder& encoder) {
  for (const SoundBuffer& buffer : sound.TakeBuffers()) {
    const auto frames = static_cast<std::int64_t>(buffer.samples.size() / SoundBuffer::kChannels);
    const std::optional<RecordingClock::RecordedPart> part = clock.RecordedPartOf(
        buffer.captured_us, frames * kMicrosecondsPerSecond / SoundBuffer::kRate);
    if (!part) continue;
    // A buffer captured across the start, a pause or a resume keeps the samples recorded.
    const std::int64_t first = std::min(SamplesIn(part->offset_us), frames);
    const std::int64_t count = std::min(SamplesIn(part->length_us), frames - first);
    if (count <= 0) continue;
    Trace("sound\t" + std::to_string(part->recorded_us) + "\t" + std::to_string(count));
    std::vector<float> recorded(buffer.samples.begin() + first * SoundBuffer::kChannels,
                                buffer.samples.begin() + (first + count) * SoundBuffer::kChannels);
    if (part->startsRun) Fade(recorded, true);
    if (part->endsRun) Fade(recorded, false);
    if (std::optional<Failure> failure = encoder.AddSound(recorded, part->recorded_us))
      return failure;
  }
  return std::nullopt;
}
