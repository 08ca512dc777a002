// SPDX-License-Identifier: GPL-3.0-or-later
// Every kind through the one way a recording is finished and saved (the window's save and
// `lumora --record` alike), and the same recording found again after a kill: the frames the
// scripted screen showed, decoded by ffmpeg.
#include "capture/recording_outputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/capture/scripted_capture.h"
#include "tests/output/avi/media_tools.h"
#include "tests/support/scripted_screen.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr RegionRect kRegion{8, 6, 40, 30};  // 32 x 24 on a 64 x 48 screen
constexpr int kFrames = 4;
constexpr std::int64_t kTick_us = 100'000;

// A recording of kFrames different pictures in a recording folder of its own work folder.
class ScriptedRecording {
 public:
  explicit ScriptedRecording(RecordingKind kind) : env_(screen_, work_.path().string()) {
    env_.settings.kind = kind;
    session_.clock = RecordingClock([this] { return now_us_; });
    session_.region = kRegion;
    session_.recordingFolders.push_back(CreateRecordingFolder(env_.WorkFolder()));
    if (kind == RecordingKind::kGif) BeginGifRecording(session_, env_.canvas);
    session_.clock.Start();
    for (int frame = 0; frame < kFrames; ++frame) {
      screen_.Paint(frame + 1);
      now_us_ = frame * kTick_us;
      CaptureTick(session_, env_);
    }
    now_us_ = kFrames * kTick_us;
  }

  std::unique_ptr<RecordingOutput> Finish() {
    return FinishRecording(session_, env_, now_us_, 100);
  }

  // The process ends without a save: what it left in its work folder, found as a next start
  // finds it.
  std::vector<UnsavedRecording> Killed() {
    FinishQueuedGifFrames(session_, env_);  // what the worker had stored
    session_.videoEncoder.reset();          // the work file as it stands
    LetGoOfRecordingFolders(session_.recordingFolders);
    return FindUnsavedRecordings({env_.WorkFolder()});
  }

  std::string Output(const char* name) const {
    return work_.path().string() + "/" + name + "." + NamesOf(env_.settings.kind).extension;
  }

 private:
  TempFolder work_;
  ScriptedScreen screen_{64, 48};
  ScriptedEnvironment env_;
  RecordingSession session_;
  std::int64_t now_us_ = 0;
};

class RecordingOutputs : public testing::TestWithParam<RecordingKind> {};

TEST_P(RecordingOutputs, FinishedAndSavedHoldEveryFrame) {
  ScriptedRecording recording(GetParam());
  const std::unique_ptr<RecordingOutput> output = recording.Finish();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->Kind(), GetParam());
  EXPECT_EQ(output->FrameCount(), kFrames);
  const std::string saved = recording.Output("saved");
  ASSERT_EQ(output->Save(saved, {}), std::nullopt);
  const std::vector<std::string> frames = FrameMd5s(saved);
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_NE(frames[i], frames[i - 1]) << "frame " << i << " shows its own picture";
}

TEST_P(RecordingOutputs, KilledIsFoundAgainWithTheFramesItKept) {
  const RecordingKind kind = GetParam();
  ScriptedRecording finished(kind);
  const std::string whole = finished.Output("whole");
  ASSERT_EQ(finished.Finish()->Save(whole, {}), std::nullopt);

  ScriptedRecording killed(kind);
  std::vector<UnsavedRecording> left = killed.Killed();
  ASSERT_EQ(left.size(), 1u);
  const Recovered found = RecoveredRecording(left[0]);
  if (IsVideo(kind) && found.output == nullptr) {
    // The codec still held every frame: nothing can be saved, and the reason is told.
    ASSERT_NE(found.unreadable, std::nullopt);
    EXPECT_EQ(found.unreadable->what, Failure::What::kRecoverRecording);
    return;
  }
  ASSERT_EQ(found.unreadable, std::nullopt);
  const std::unique_ptr<RecordingOutput>& recovered = found.output;
  ASSERT_NE(recovered, nullptr);
  EXPECT_EQ(recovered->Kind(), kind);
  const std::string saved = killed.Output("recovered");
  ASSERT_EQ(recovered->Save(saved, {}), std::nullopt);
  const std::vector<std::string> frames = FrameMd5s(saved);
  if (IsVideo(kind)) {
    // A killed video loses the frames its codec held back, at most.
    EXPECT_LE(frames.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(static_cast<std::int64_t>(frames.size()), recovered->FrameCount());
  } else {
    // GIF and AVI keep every frame, the same pictures as the finished recording's.
    EXPECT_EQ(frames, FrameMd5s(whole));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, RecordingOutputs, testing::ValuesIn(kRecordingKinds),
                         [](const testing::TestParamInfo<RecordingKind>& info) {
                           return std::string(NamesOf(info.param).label);
                         });

}  // namespace
