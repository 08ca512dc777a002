// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's commands against a settings value, without the recorder's window: what a
// start records follows the value, and F8 changes the value the next tick reads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_tick.h"
#include "imaging/bmp.h"
#include "shell/recorder_commands.h"
#include "shell/recorder_state.h"
#include "shell/tray.h"
#include "shell/window_capture_environment.h"
#include "tests/support/scripted_screen.h"
#include "tests/support/temp_folder.h"

namespace {

// The widgets the commands parent their dialogs and region frames to need an application, made
// once for all tests; no display is needed.
struct Application {
  Application() {
    static int argc = 1;
    static char name[] = "recorder_commands_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      return new QApplication(argc, argv);
    }();
    (void)app;
  }
};

class SettingsValue : public CommandSettings {
 public:
  const RecorderSettings& Settings() const override { return value; }
  void SetDynamicRegion(bool dynamic) override { value.dynamicRegion = dynamic; }

  RecorderSettings value;
};

constexpr std::int32_t kRegionModeHotkey = 33004;
const RegionRect kRegion{10, 10, 170, 130};

class RecorderCommandsTest : public ::testing::Test {
 protected:
  RecorderCommandsTest() {
    commands_.Hotkeys().regionMode = kRegionModeHotkey;
    screen_.Paint(1);
  }

  // What the capture timer runs.
  void Tick() { CaptureTick(session_, environment_); }

  // Starts a recording of the value's kind on kRegion, and takes its first frame.
  void StartAndTick() {
    commands_.SetRegion(kRegion);
    commands_.StartPause();
    ASSERT_EQ(state_.phase(), RecorderState::Phase::kRecording);
    Tick();
  }

  TempFolder folder_;
  ScriptedScreen screen_{320, 240};
  SettingsValue settings_;
  std::vector<QString> told_;  // the capture's failures, as the user would read them
  Application app_;            // before the widgets below
  QWidget window_;             // a parent for dialogs and frames; never shown
  RecordingSession session_;
  RecorderState state_;
  QTimer captureTimer_;
  DrawingSurface canvas_{96, 48};
  Tray tray_{window_, state_, [] {}};
  WindowCaptureEnvironment environment_{session_,
                                        settings_.value,
                                        screen_,
                                        canvas_,
                                        WorkFolders{folder_.path().string(), {}},
                                        [this](const QString& text) { told_.push_back(text); }};
  RecorderCommands commands_{CommandContext{window_, settings_, session_, state_, captureTimer_,
                                            canvas_, tray_, screen_, environment_}};
};

struct StartCase {
  const char* name;
  RecordingKind kind;
  bool compress;
  int compressionFormat;  // 0 JPEG, 1 PNG
};

class RecorderCommandsStartTest : public RecorderCommandsTest,
                                  public ::testing::WithParamInterface<StartCase> {};

// The kind, and for GIF the frame's encoding, come from the value alone.
TEST_P(RecorderCommandsStartTest, RecordsWhatTheSettingsSay) {
  const StartCase& c = GetParam();
  settings_.value.kind = c.kind;
  settings_.value.compressFrame = c.compress;
  settings_.value.compressionFormat = c.compressionFormat;
  StartAndTick();
  EXPECT_EQ(state_.kind(), c.kind);
  EXPECT_EQ(state_.MayAnnotate(), c.kind == RecordingKind::kGif);
  ASSERT_EQ(session_.frameKind, c.kind);
  EXPECT_TRUE(told_.empty()) << told_.front().toStdString();
  switch (c.kind) {
    case RecordingKind::kGif: {
      FinishQueuedGifFrames(session_, environment_);
      EXPECT_EQ(session_.gifMaker.FrameCount(), 1);
      ASSERT_TRUE(session_.previousFrame);
      const Bytes& picture = *session_.previousFrame;
      ASSERT_GE(picture.size(), 2u);
      // Through JPEG the frame is the JPEG encoding; PNG is lossless and keeps the capture.
      const bool jpeg = c.compress && c.compressionFormat == 0;
      EXPECT_EQ(picture[0], jpeg ? 0xFF : 'B');
      EXPECT_EQ(picture[1], jpeg ? 0xD8 : 'M');
      break;
    }
    case RecordingKind::kAvi:
      EXPECT_EQ(session_.aviFrameFiles.size(), 1u);
      break;
    case RecordingKind::kMp4:
    case RecordingKind::kWebM:
      ASSERT_NE(session_.videoEncoder, nullptr);
      EXPECT_EQ(session_.videoEncoder->framesAdded(), 1);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachKindAndCompression, RecorderCommandsStartTest,
    ::testing::Values(StartCase{"GifUncompressed", RecordingKind::kGif, false, 0},
                      StartCase{"GifJpeg", RecordingKind::kGif, true, 0},
                      StartCase{"GifPng", RecordingKind::kGif, true, 1},
                      StartCase{"Avi", RecordingKind::kAvi, false, 0},
                      StartCase{"Mp4", RecordingKind::kMp4, false, 0},
                      StartCase{"WebM", RecordingKind::kWebM, false, 0}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// F8 in the middle of a recording changes the value, and the next tick follows the pointer;
// F8 again, and the rectangle stays where the pointer left it.
TEST_F(RecorderCommandsTest, RegionModeHotkeyMidRecording) {
  settings_.value.kind = RecordingKind::kAvi;  // no region frame: the rectangle itself moves
  StartAndTick();
  screen_.pointer = {300, 220};
  Tick();
  EXPECT_EQ(session_.region, kRegion) << "a fixed rectangle stays put";

  commands_.DispatchHotkey(kRegionModeHotkey);
  EXPECT_TRUE(settings_.value.dynamicRegion);
  Tick();
  const RegionRect followed = session_.region;
  EXPECT_NE(followed, kRegion);
  EXPECT_EQ(followed.Width(), kRegion.Width());
  EXPECT_TRUE(followed.left < 300 && 300 < followed.right && followed.top < 220 &&
              220 < followed.bottom)
      << "the pointer is inside the rectangle that follows it";

  commands_.DispatchHotkey(kRegionModeHotkey);
  EXPECT_FALSE(settings_.value.dynamicRegion);
  screen_.pointer = {5, 5};
  Tick();
  EXPECT_EQ(session_.region, followed);
  EXPECT_EQ(session_.aviFrameFiles.size(), 4u) << "every tick of the recording is a frame";
}

}  // namespace
