// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/recorded_sound.h"

#include <span>
#include <string>

#include "platform/trace.h"

namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;

// Rounded to the nearest: a whole buffer's length in microseconds, cut to a whole
// microsecond, gives back all its samples.
std::int64_t SamplesIn(std::int64_t length_us) {
  return (length_us * SoundBuffer::kRate + kMicrosecondsPerSecond / 2) / kMicrosecondsPerSecond;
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
    const std::span<const float> recorded =
        std::span(buffer.samples)
            .subspan(static_cast<std::size_t>(first * SoundBuffer::kChannels),
                     static_cast<std::size_t>(count * SoundBuffer::kChannels));
    if (std::optional<Failure> failure = encoder.AddSound(recorded, part->recorded_us))
      return failure;
  }
  return std::nullopt;
}
