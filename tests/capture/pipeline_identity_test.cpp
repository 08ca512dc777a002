// SPDX-License-Identifier: GPL-3.0-or-later
// What a recording adds is pinned byte for byte: a fixed scripted screen is recorded in every
// capture mode and GIF layout, and the digests of the composed frames, the saved GIF and the AVI
// frame files are compared with the ones recorded before the pipeline was reworked. Any change
// in a byte the user gets fails here.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/capture_tick.h"
#include "capture/recording_store.h"
#include "imaging/drawing_surface.h"
#include "imaging/picture.h"
#include "tests/capture/scripted_capture.h"

namespace {

constexpr RegionRect kRegion{10, 8, 77, 57};  // 67 x 49: rows need padding

// One step of the script: the screen's pattern, the pointer, and whether an annotation waits.
struct ScriptStep {
  int seed;
  ScreenPoint pointer;
  bool annotate = false;
};

// Changes, unchanged ticks, pointer moves inside and outside the rectangle, an annotation.
const std::vector<ScriptStep> kScript = {
    {1, {30, 30}}, {1, {30, 30}}, {2, {31, 30}},       {2, {50, 40}}, {3, {0, 0}},
    {3, {0, 0}},   {4, {70, 50}}, {4, {70, 50}, true}, {5, {12, 9}},  {6, {76, 56}},
};

struct IdentityCase {
  const char* name;
  bool avi;
  bool compress;
  int format;  // 0 JPEG, 1 PNG
  bool optimise;
  const char* expectedDigest;
};

// Recorded on main before the pipeline changed: SHA-256 over every composed frame's pixels and
// the saved GIF (or the AVI frame files). The optimised GIFs were recorded again when reduced
// rectangles began to keep fewer table entries (within an error allowance), and again when
// unchanged pixels began to be chosen pixel by pixel, rectangles to use a global table that
// grows, and JPEG frames to count their noise as no change; the rest stand.
const IdentityCase kCases[] = {
    {"uncompressed, exact GIF", false, false, 0, false,
     "c97bedc5937f12b39f9efeb28d9072ef749ebe873f08a3508f283f14a76ab4f6"},
    {"uncompressed, optimised GIF", false, false, 0, true,
     "d21a84795705c612fdf78c174a12f5fa7ee79ea3d7fbdc2162dee10402018d9d"},
    {"JPEG, exact GIF", false, true, 0, false,
     "baef74182254cff3d141d297f2f1bbdfa3464c5d84c22600abef6ec7a94d99df"},
    {"JPEG, optimised GIF", false, true, 0, true,
     "d253a5f5cedffd8ad253bd92a928cab213d90155c0e5bbb47c4858c4557d3b0d"},
    {"PNG, exact GIF", false, true, 1, false,
     "c97bedc5937f12b39f9efeb28d9072ef749ebe873f08a3508f283f14a76ab4f6"},
    {"PNG, optimised GIF", false, true, 1, true,
     "d21a84795705c612fdf78c174a12f5fa7ee79ea3d7fbdc2162dee10402018d9d"},
    {"AVI frame files", true, false, 0, false,
     "9fc4210450a83411cde66abcf811ed78684a9d5738c59d63ab564207e9a084ce"},
};

// An annotation picture: a blue block on white, the size of the rectangle.
Bytes AnnotationPicture() {
  DrawingSurface overlay(kRegion.Width(), kRegion.Height());
  overlay.Clear();
  overlay.FillRect(5, 4, 20, 15, 0xFF0000);
  return TakeSurfacePicture(overlay);
}

// `reportsDrawing`: the screen tells when it still shows the last capture, and the ticks on a
// still screen take none; what they add must not change.
std::string RecordScript(const IdentityCase& c, bool reportsDrawing, const std::string& folder) {
  ScriptedScreen screen(96, 72);
  screen.reportsDrawing = reportsDrawing;
  ScriptedEnvironment env(screen, folder);
  env.settings.kind = c.avi ? RecordingKind::kAvi : RecordingKind::kGif;
  env.settings.compressFrame = c.compress;
  env.settings.compressionFormat = c.format;
  env.settings.jpegQuality = 60;
  env.settings.jpegSmoothing = 10;
  RecordingSession session;
  std::int64_t now_us = 0;
  session.clock = RecordingClock([&now_us] { return now_us; });
  session.region = kRegion;
  const std::string recordingFolder = CreateRecordingFolder(folder, "");
  EXPECT_FALSE(recordingFolder.empty());
  session.recordingFolders = {recordingFolder};
  session.animationInfo.Optimize = c.optimise;
  BeginGifRecording(session, env.canvas);
  session.clock.Start();

  QCryptographicHash digest(QCryptographicHash::Sha256);
  const auto addBytes = [&digest](const Bytes& bytes) {
    digest.addData(QByteArrayView(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<qsizetype>(bytes.size())));
  };
  for (const ScriptStep& step : kScript) {
    now_us += 100'000;
    screen.Paint(step.seed);
    screen.pointer = step.pointer;
    if (step.annotate) {
      session.annotationOverlay = AnnotationPicture();
      session.annotationDelay = 150;
    }
    CaptureTick(session, env);
    FinishQueuedGifFrames(session, env);
    addBytes(env.canvas.Image().pixels);
  }
  now_us += 100'000;
  // Four of the script's ticks show the screen of the tick before (one with the pointer moved).
  const int stillTicks = reportsDrawing && !c.avi ? 4 : 0;
  EXPECT_EQ(screen.grabs, static_cast<int>(kScript.size()) - stillTicks);
  if (c.avi) {
    EXPECT_EQ(session.aviFrameFiles.size(), kScript.size());
    for (const std::string& file : session.aviFrameFiles) addBytes(ReadFile(file));
  } else {
    SettleLastFrameDelay(session);
    const std::string path = folder + "/out.gif";
    EXPECT_TRUE(session.gifMaker.SaveGif(path));
    addBytes(ReadFile(path));
  }
  return digest.result().toHex().toStdString();
}

TEST(PipelineIdentityTest, RecordingsMatchTheRecordedBytes) {
  for (const IdentityCase& c : kCases) {
    for (const bool reportsDrawing : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (reportsDrawing ? ", still ticks skipped" : ""));
      TempFolder folder;
      EXPECT_EQ(RecordScript(c, reportsDrawing, folder.path().string()), c.expectedDigest);
    }
  }
}

}  // namespace
