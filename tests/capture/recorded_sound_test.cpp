// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's sound on the recording clock: a scripted sound source captures a signal (a
// click every quarter second of its own time, a sine) in buffers stamped with the steady clock
// as PipeWire's are; the recording is paused for a while, finished and saved, and ffmpeg
// decodes its sound. Each click is heard at the recorded time of its capture, the clicks of the
// pause not at all, also when the sound card's clock runs apart from the steady clock; the sine
// goes on past the pause without a click.
#include "capture/recorded_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "capture/recording_outputs.h"
#include "tests/capture/scripted_capture.h"
#include "tests/output/avi/media_tools.h"
#include "tests/support/scripted_screen.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kRate = SoundBuffer::kRate;
constexpr std::int64_t kBufferSamples = 1024;
constexpr std::int64_t kClickEverySamples = kRate / 4;
constexpr std::int64_t kClickSamples = 96;  // 2 ms
constexpr std::int64_t kTick_us = 50'000;
// The steady clock's time at the start of the recording; the sound plays from before it.
constexpr std::int64_t kStart_us = 5'000'000;
constexpr std::int64_t kSoundFrom_us = kStart_us - 300'000;
// Recorded for a second, paused for 0.6 s, recorded for another.
constexpr std::int64_t kPauseAt_us = kStart_us + 1'000'000;
constexpr std::int64_t kResumeAt_us = kPauseAt_us + 600'000;
constexpr std::int64_t kEnd_us = kResumeAt_us + 1'000'000;
constexpr std::int64_t kRecorded_us = 2'000'000;
constexpr std::int64_t kTolerance_us = 5'000;

// The sound card's sample n.
using Signal = std::function<float(std::int64_t n)>;

float Clicks(std::int64_t n) { return n % kClickEverySamples < kClickSamples ? 0.8F : 0.0F; }

// The sound card's samples, captured at `drift` times the nominal rate of the steady clock.
class ScriptedSound : public SoundSource {
 public:
  ScriptedSound(double drift, Signal signal) : drift_(drift), signal_(std::move(signal)) {}
  std::optional<Failure> Start() override { return std::nullopt; }
  std::vector<SoundBuffer> TakeBuffers() override { return std::exchange(waiting_, {}); }

  // The steady clock's time of the card's sample `n`.
  std::int64_t TimeOfSample_us(std::int64_t n) const {
    return kSoundFrom_us + std::llround(static_cast<double>(n) * 1e6 / (kRate * drift_));
  }
  // Every buffer whose last sample was captured by now waits to be taken.
  void CaptureUntil(std::int64_t now_us) {
    while (TimeOfSample_us(captured_ + kBufferSamples) <= now_us) {
      SoundBuffer buffer;
      buffer.captured_us = TimeOfSample_us(captured_);
      for (std::int64_t n = captured_; n < captured_ + kBufferSamples; ++n) {
        const float value = signal_(n);
        buffer.samples.insert(buffer.samples.end(), {value, value});
      }
      captured_ += kBufferSamples;
      waiting_.push_back(std::move(buffer));
    }
  }

 private:
  double drift_;
  Signal signal_;
  std::int64_t captured_ = 0;
  std::vector<SoundBuffer> waiting_;
};

class SoundEnvironment : public ScriptedEnvironment {
 public:
  SoundEnvironment(ScriptedScreen& screen, std::string workFolder, double drift, Signal signal)
      : ScriptedEnvironment(screen, std::move(workFolder)), sound(drift, std::move(signal)) {}
  SoundSource* Sound() override { return &sound; }
  ScriptedSound sound;
};

// The recorded time of a moment of the steady clock; none in the pause or outside.
std::optional<std::int64_t> Recorded_us(std::int64_t steady_us) {
  if (steady_us >= kStart_us && steady_us < kPauseAt_us) return steady_us - kStart_us;
  if (steady_us >= kResumeAt_us && steady_us < kEnd_us)
    return steady_us - kResumeAt_us + (kPauseAt_us - kStart_us);
  return std::nullopt;
}

// Where a loud stretch begins after quiet, in microseconds of the decoded sound.
std::vector<std::int64_t> Onsets_us(const std::vector<float>& sound) {
  std::vector<std::int64_t> onsets;
  std::int64_t quietSince = 0;
  for (std::size_t i = 0; i < sound.size(); ++i) {
    const auto at = static_cast<std::int64_t>(i);
    if (std::fabs(sound[i]) < 0.4F) continue;
    if (at - quietSince > kRate / 20) onsets.push_back(at * 1'000'000 / kRate);
    quietSince = at;
  }
  return onsets;
}

std::vector<float> DecodedSound(const std::string& path) {
  const CommandOutput decoded = RunCommand("ffmpeg -v error -i " + ShellQuote(path) +
                                           " -map 0:a:0 -ac 1 -ar 48000 -f f32le -");
  std::vector<float> sound(decoded.out.size() / sizeof(float));
  std::memcpy(sound.data(), decoded.out.data(), sound.size() * sizeof(float));
  return sound;
}

// A recording of the signal with the pause, finished and saved; the saved file's path.
std::string RecordWithAPause(const TempFolder& work, RecordingKind kind, double drift,
                             Signal signal) {
  ScriptedScreen screen(64, 48);
  SoundEnvironment env(screen, work.path().string(), drift, std::move(signal));
  env.settings.kind = kind;
  std::int64_t now_us = kStart_us;
  RecordingSession session;
  session.clock = RecordingClock([&now_us] { return now_us; });
  session.region = RegionRect{8, 6, 40, 30};
  session.recordingFolders.push_back(CreateRecordingFolder(env.WorkFolder()));
  session.clock.Start();
  for (; now_us < kEnd_us; now_us += kTick_us) {
    if (now_us == kPauseAt_us) session.clock.Pause();
    if (now_us == kResumeAt_us) session.clock.Resume();
    env.sound.CaptureUntil(now_us);
    if (session.clock.Running()) CaptureTick(session, env);
  }
  session.clock.Pause();
  env.sound.CaptureUntil(now_us + 100'000);  // the last buffers come after the stop
  EXPECT_EQ(session.clock.Now_us(), kRecorded_us);
  const std::unique_ptr<RecordingOutput> output =
      FinishRecording(session, env, kRecorded_us, kTick_us / 1000);
  std::string saved = work.path().string() + "/saved." + NamesOf(kind).extension;
  EXPECT_NE(output, nullptr);
  EXPECT_EQ(output ? output->Save(saved, {}) : std::nullopt, std::nullopt);
  EXPECT_TRUE(env.storeFailures.empty());
  return saved;
}

struct SoundCase {
  const char* name;
  RecordingKind kind;
  double drift;  // the sound card's rate over the steady clock's
};

class RecordedSound : public testing::TestWithParam<SoundCase> {};

TEST_P(RecordedSound, EachClickIsHeardAtTheRecordedTimeOfItsCapture) {
  TempFolder work;
  const double drift = GetParam().drift;
  const std::string saved = RecordWithAPause(work, GetParam().kind, drift, Clicks);
  // The steady clock's time of the card's samples, as the scripted source stamps them.
  const ScriptedSound card(drift, Clicks);
  std::vector<std::int64_t> expected;
  for (std::int64_t n = 0; card.TimeOfSample_us(n) < kEnd_us; n += kClickEverySamples) {
    if (const auto recorded = Recorded_us(card.TimeOfSample_us(n))) {
      // A click cut by the start or a pause is heard from there on.
      expected.push_back(*recorded);
    }
  }
  const std::vector<float> sound = DecodedSound(saved);
  const std::vector<std::int64_t> heard = Onsets_us(sound);
  ASSERT_EQ(heard.size(), expected.size()) << testing::PrintToString(heard);
  for (std::size_t i = 0; i < heard.size(); ++i)
    EXPECT_NEAR(heard[i], expected[i], kTolerance_us) << "click " << i;
  EXPECT_NEAR(static_cast<double>(sound.size()) / kRate, kRecorded_us / 1e6, 0.03);
}

INSTANTIATE_TEST_SUITE_P(KindsAndDrifts, RecordedSound,
                         testing::Values(SoundCase{"Mp4", RecordingKind::kMp4, 1.0},
                                         SoundCase{"WebM", RecordingKind::kWebM, 1.0},
                                         SoundCase{"Mp4CardFast", RecordingKind::kMp4, 1.005},
                                         SoundCase{"Mp4CardSlow", RecordingKind::kMp4, 0.995}),
                         [](const testing::TestParamInfo<SoundCase>& info) {
                           return info.param.name;
                         });

// A sine goes on past the pause with no step larger than its own: the sound fades out where the
// clock paused and in where it resumed, in a phase of its own (the pause is no whole number of
// periods).
TEST(RecordedSoundJoint, ThePauseLeavesNoClickInASine) {
  constexpr double kHz = 437;
  constexpr double kAmplitude = 0.5;
  for (const RecordingKind kind : {RecordingKind::kMp4, RecordingKind::kWebM}) {
    SCOPED_TRACE(NamesOf(kind).extension);
    TempFolder work;
    const std::string saved = RecordWithAPause(work, kind, 1.0, [](std::int64_t n) {
      return static_cast<float>(
          kAmplitude * std::sin(2 * std::numbers::pi * kHz * static_cast<double>(n) / kRate));
    });
    const std::vector<float> sound = DecodedSound(saved);
    // The sine's own steps, as decoded, a quarter second before the joint; then at the joint.
    const auto largestStep = [&sound](std::size_t from) {
      double largest = 0;
      for (std::size_t i = from; i < from + kRate / 25; ++i)
        largest = std::max<double>(largest, std::fabs(sound[i + 1] - sound[i]));
      return largest;
    };
    const auto joint = static_cast<std::size_t>((kPauseAt_us - kStart_us) * kRate / 1'000'000);
    ASSERT_GT(sound.size(), joint + kRate / 50);
    const double ownStep = largestStep(joint - kRate / 4);
    EXPECT_GT(ownStep, 2 * std::numbers::pi * kHz / kRate * kAmplitude / 2) << "the sine is heard";
    EXPECT_LT(largestStep(joint - kRate / 50), 1.1 * ownStep);
  }
}

}  // namespace
