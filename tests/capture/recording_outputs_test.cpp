// SPDX-License-Identifier: GPL-3.0-or-later
// Every kind through the one way a recording is finished and saved (the window's save and
// `lumora --record` alike), and the same recording found again after a kill: the frames the
// scripted screen showed, decoded by ffmpeg.
#include "capture/recording_outputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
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

// A recording of `frames` different pictures in a recording folder of its own work folder,
// begun as the window and `lumora --record` begin theirs; its folder deleted before the frame
// `deletedAt` when that is given.
class ScriptedRecording {
 public:
  explicit ScriptedRecording(RecordingKind kind, int frames = kFrames, int deletedAt = -1)
      : env_(screen_, work_.path().string()) {
    env_.settings.kind = kind;
    session_.clock = RecordingClock([this] { return now_us_; });
    session_.region = kRegion;
    EXPECT_EQ(BeginRecording(session_, env_.settings, env_), std::nullopt);
    session_.clock.Start();
    for (int frame = 0; frame < frames; ++frame) {
      if (frame == deletedAt) std::filesystem::remove_all(session_.recordingFolders.back());
      screen_.Paint(frame + 1);
      now_us_ = frame * kTick_us;
      CaptureTick(session_, env_);
    }
    now_us_ = frames * kTick_us;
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

  const std::vector<Failure>& StoreFailures() const { return env_.storeFailures; }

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

// The storage fault every kind can meet: the recording folder deleted half-way. A GIF journal
// and a video work file are written back into it and keep every frame, saved or killed; an AVI
// keeps the frames stored since, and the user hears how many went.
TEST_P(RecordingOutputs, AFolderDeletedHalfWayLosesOnlyTheAviFramesInIt) {
  const RecordingKind kind = GetParam();
  constexpr int kLongerFrames = 12;
  constexpr int kDeletedAt = 4;
  // Up to four frames inside a video codec and its muxer when it is killed.
  constexpr int kLostToAKill = 4;
  const int lost = kind == RecordingKind::kAvi ? kDeletedAt : 0;

  ScriptedRecording finished(kind, kLongerFrames, kDeletedAt);
  if (lost > 0) {
    ASSERT_EQ(finished.StoreFailures().size(), 1u);
    EXPECT_EQ(finished.StoreFailures()[0].what, Failure::What::kRecordingFolderGone);
    EXPECT_EQ(finished.StoreFailures()[0].frames, lost);
  } else {
    EXPECT_TRUE(finished.StoreFailures().empty());
  }
  const std::unique_ptr<RecordingOutput> output = finished.Finish();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->FrameCount(), kLongerFrames - lost);
  const std::string whole = finished.Output("whole");
  ASSERT_EQ(output->Save(whole, {}), std::nullopt);
  EXPECT_EQ(FrameMd5s(whole).size(), static_cast<std::size_t>(kLongerFrames - lost));

  ScriptedRecording killed(kind, kLongerFrames, kDeletedAt);
  std::vector<UnsavedRecording> left = killed.Killed();
  ASSERT_EQ(left.size(), 1u);
  const Recovered found = RecoveredRecording(left[0]);
  ASSERT_NE(found.output, nullptr);
  const std::string saved = killed.Output("recovered");
  ASSERT_EQ(found.output->Save(saved, {}), std::nullopt);
  if (IsVideo(kind)) {
    // More than the frames before the deletion: those after it were kept on disk too.
    EXPECT_GE(FrameMd5s(saved).size(), static_cast<std::size_t>(kLongerFrames - kLostToAKill));
  } else {
    EXPECT_EQ(FrameMd5s(saved), FrameMd5s(whole));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, RecordingOutputs, testing::ValuesIn(kRecordingKinds),
                         [](const testing::TestParamInfo<RecordingKind>& info) {
                           return std::string(NamesOf(info.param).label);
                         });

}  // namespace
