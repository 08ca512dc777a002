// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/capture_tick.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <QBuffer>
#include <QPainter>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/recording_store.h"
#include "imaging/file_bytes.h"
#include "imaging/picture.h"
#include "imaging/pointer_cursor.h"
#include "tests/capture/scripted_capture.h"
#include "tests/support/door.h"

namespace {

constexpr RegionRect kRegion{10, 8, 50, 38};  // 40 x 30 on a 64 x 48 screen

using Rgb = std::array<std::uint8_t, 3>;

// The colour of the top-left pixel of each frame of the GIF file at `path`, read with giflib.
std::vector<Rgb> FrameCornerColours(const std::string& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  EXPECT_NE(gif, nullptr) << GifErrorString(error);
  if (gif == nullptr) return {};
  EXPECT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  std::vector<Rgb> colours;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifColorType c = map->Colors[image.RasterBits[0]];
    colours.push_back({c.Red, c.Green, c.Blue});
  }
  DGifCloseFile(gif, &error);
  return colours;
}

class CaptureTickTest : public testing::Test {
 protected:
  CaptureTickTest() : screen_(64, 48), env_(screen_, folder_.path().string()) {
    session_.clock = RecordingClock([this] { return now_us_; });
  }

  // What the shell does at a first start of a GIF session, at monotonic time 0.
  void StartGifSession(RegionRect region = kRegion) {
    now_us_ = 0;
    session_.region = region;
    BeginGifRecording(session_, env_.canvas);
    session_.clock.Start();
  }

  // A tick whose frame is in the animation when it returns (the worker has stored it).
  void Tick() {
    CaptureTick(session_, env_);
    FinishQueuedGifFrames(session_, env_);
  }

  // The rectangle as it is on the scripted screen, as a Qt picture.
  QImage ScreenRect(const RegionRect& r) const {
    const RgbImage& shown = screen_.image;
    return QImage(shown.pixels.data(), shown.width, shown.height, shown.width * 3,
                  QImage::Format_RGB888)
        .copy(r.left, r.top, r.Width(), r.Height());
  }

  // The animation as a GIF file, read back with giflib: each frame's delay, 1/100 s.
  std::vector<int> SavedDelays() {
    const std::string path = folder_.path().string() + "/out.gif";
    EXPECT_TRUE(session_.gifMaker.SaveGif(path)) << session_.gifMaker.GetError();
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    EXPECT_NE(gif, nullptr) << GifErrorString(error);
    if (gif == nullptr) return {};
    EXPECT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
    std::vector<int> delays;
    for (int i = 0; i < gif->ImageCount; ++i) {
      GraphicsControlBlock gcb;
      EXPECT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK);
      delays.push_back(gcb.DelayTime);
    }
    DGifCloseFile(gif, &error);
    return delays;
  }

  // An annotation picture: a red block in the top-left corner of a white frame.
  Bytes RedCornerOverlay() const {
    QImage overlay = ScreenRect(kRegion);
    overlay.fill(Qt::white);
    QPainter(&overlay).fillRect(0, 0, 6, 5, Qt::red);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    overlay.save(&buffer, "BMP");
    return Bytes(bmp.begin(), bmp.end());
  }

  // The whole screen in one colour (4 bits a channel, which the exact layout keeps): each
  // frame of the GIF names its tick.
  void PaintFlat(const Rgb& colour) {
    for (std::size_t i = 0; i < screen_.image.pixels.size(); i += 3)
      std::memcpy(&screen_.image.pixels[i], colour.data(), 3);
  }

  // Frames kept in a recording folder's journal, as the GIF builder wrote them there.
  void RecordIntoFolder() {
    session_.recordingFolders = {folder_.path().string()};
    StartGifSession();
  }

  std::int64_t now_us_ = 0;  // the monotonic clock the recording reads
  TempFolder folder_;
  ScriptedScreen screen_;
  ScriptedEnvironment env_;
  RecordingSession session_;
};

// ---- Delay accounting ------------------------------------------------------------------------

// What happens at a moment of the monotonic clock (milliseconds since the start).
struct TimedStep {
  enum Kind { kTick, kChangedTick, kPause, kResume, kAnnotate, kStop } kind;
  int at_ms;
  int typed_cs = 0;  // kAnnotate: the display time the user typed
};

struct DelayCase {
  const char* name;
  std::vector<TimedStep> steps;
  std::vector<int> expectedDelays;
  int expectedSum_cs;  // the recorded time, less the annotated frames' own, plus their typed
};

using S = TimedStep;
const DelayCase kDelayCases[] = {
    {"still 2 s, a change, still 1 s",
     {{S::kChangedTick, 50},
      {S::kTick, 1000},
      {S::kChangedTick, 2000},
      {S::kTick, 2500},
      {S::kStop, 3000}},
     {200, 100},
     300},
    {"a pause leaves its time out",
     {{S::kChangedTick, 50},
      {S::kPause, 1000},
      {S::kResume, 6000},
      {S::kChangedTick, 6500},
      {S::kStop, 7000}},
     {150, 50},
     200},
    {"an annotated frame shows for its typed time; the next counts from the resume",
     {{S::kChangedTick, 50},
      {S::kPause, 1000},
      {S::kAnnotate, 4000, 500},
      {S::kResume, 9000},
      {S::kChangedTick, 9300},
      {S::kStop, 9600}},
     {100, 500, 30},
     160 - 30 + 500},
    {"late ticks still count their real time",
     {{S::kChangedTick, 50}, {S::kChangedTick, 180}, {S::kChangedTick, 400}, {S::kStop, 430}},
     {18, 22, 3},
     43},
    {"a change within 20 ms of the last frame waits for a later tick",
     {{S::kChangedTick, 10},
      {S::kChangedTick, 25},
      {S::kChangedTick, 35},
      {S::kChangedTick, 50},
      {S::kStop, 70}},
     {2, 3, 2},
     7},
    {"a last frame shown for under the shortest delay gets the shortest",
     {{S::kChangedTick, 8}, {S::kChangedTick, 30}, {S::kStop, 31}},
     {3, 2},
     5},
    {"rounding never drifts: 33 ms ticks",
     {{S::kChangedTick, 33},
      {S::kChangedTick, 66},
      {S::kChangedTick, 99},
      {S::kChangedTick, 132},
      {S::kChangedTick, 165},
      {S::kChangedTick, 198},
      {S::kChangedTick, 231},
      {S::kChangedTick, 264},
      {S::kStop, 297}},
     {6, 3, 4, 3, 3, 4, 3, 3},
     29},
};

TEST_F(CaptureTickTest, DelaysAreTheTimeEachFrameWasOnScreen) {
  for (const DelayCase& c : kDelayCases) {
    SCOPED_TRACE(c.name);
    StartGifSession();
    int seed = 0;
    for (const TimedStep& step : c.steps) {
      now_us_ = std::int64_t{step.at_ms} * 1000;
      switch (step.kind) {
        case S::kChangedTick:
          screen_.Paint(++seed);
          [[fallthrough]];
        case S::kTick:
          Tick();
          break;
        case S::kPause:
          session_.clock.Pause();
          break;
        case S::kResume:
          session_.clock.Resume();
          break;
        case S::kAnnotate:
          // "写好了" runs one tick while the recording is paused.
          session_.annotationOverlay = RedCornerOverlay();
          session_.annotationDelay = step.typed_cs;
          screen_.pointer = {++seed, 1};
          Tick();
          break;
        case S::kStop:
          session_.clock.Pause();
          SettleLastFrameDelay(session_);
          break;
      }
    }
    const std::vector<int> delays = SavedDelays();
    EXPECT_EQ(delays, c.expectedDelays);
    EXPECT_EQ(std::accumulate(delays.begin(), delays.end(), 0), c.expectedSum_cs);
  }
}

TEST_F(CaptureTickTest, TheTraceTellsTheRecordedTimeEachFrameWasTakenAt) {
  // A busy machine: every read of the clock finds it 10 ms later, so a tick that read the time
  // twice would trace another time than its frame's.
  session_.clock = RecordingClock([this] { return now_us_ += 10000; });
  const std::string trace = folder_.path().string() + "/trace.txt";
  setenv("LUMORA_TRACE", trace.c_str(), 1);
  StartGifSession();
  int seed = 0;
  for (const int at_ms : {50, 180, 400, 430}) {
    now_us_ = std::int64_t{at_ms} * 1000;
    screen_.Paint(++seed);
    Tick();
  }
  session_.clock.Pause();
  SettleLastFrameDelay(session_);
  unsetenv("LUMORA_TRACE");

  // The recorded time of each tick whose frame count rose.
  std::vector<std::int64_t> frameTimes_us;
  const Bytes text = ReadFileBytes(trace).value_or(Bytes{});
  std::istringstream lines(std::string(text.begin(), text.end()));
  std::size_t frames = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind;
    std::int64_t time_us = 0;
    std::size_t count = 0;
    if (fields >> kind >> time_us >> count && kind == "tick" && count > frames) {
      frameTimes_us.push_back(time_us);
      frames = count;
    }
  }
  const std::vector<int> delays = SavedDelays();
  ASSERT_EQ(frameTimes_us.size(), 4u);
  ASSERT_EQ(delays.size(), 4u);
  // The delays before a frame add up to its recorded time, in whole 1/100 s.
  for (std::size_t i = 1; i < delays.size(); ++i) {
    EXPECT_EQ(std::accumulate(delays.begin(), delays.begin() + std::ptrdiff_t(i), 0),
              frameTimes_us[i] / 10000)
        << "frame " << i;
  }
}

TEST_F(CaptureTickTest, AnnotationWaitsForANewFrameAndIsDrawnOverIt) {
  StartGifSession();
  Tick();  // frame 1
  session_.annotationOverlay = RedCornerOverlay();
  session_.annotationDelay = 500;
  now_us_ = 100000;
  Tick();  // unchanged: the annotation waits for a new frame
  EXPECT_EQ(session_.gifMaker.FrameCount(), 1);
  EXPECT_FALSE(session_.annotationOverlay.empty());

  screen_.Paint(1);
  now_us_ = 200000;
  Tick();
  EXPECT_EQ(session_.gifMaker.FrameCount(), 2);
  EXPECT_EQ(session_.frameInfo.DelayTime, 500);
  EXPECT_TRUE(session_.annotationOverlay.empty());
  const QImage frame = DecodeWithQt(CurrentFramePicture(session_, env_), "BMP");
  ASSERT_FALSE(frame.isNull());
  EXPECT_EQ(session_.currentFrame.PictureSize(), CurrentFramePicture(session_, env_).size());
  EXPECT_EQ(frame.pixelColor(3, 2), QColor(Qt::red));
  EXPECT_EQ(frame.pixelColor(20, 20), QColor(Qt::white));
}

// A GIF delay holds 16 bits: a long stillness keeps the longest delay, never a wrapped one; a
// typed display time under the shortest delay gets the shortest.
TEST_F(CaptureTickTest, DelaysStayWithinWhatDecodersShow) {
  struct Case {
    const char* name;
    std::int64_t shown_us;
    std::optional<std::int32_t> typed_cs;
    int expected;
  };
  const Case cases[] = {
      {"an hour of stillness", 3600LL * 1000000, std::nullopt, 0xFFFF},
      {"the longest that fits", 655350000, std::nullopt, 0xFFFF},
      {"typed 0 s", 1000000, 0, 2},
      {"typed 1/100 s", 1000000, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartGifSession();
    if (c.typed_cs) {
      session_.annotationOverlay = {'B', 'M'};  // undecodable: draws nothing, still used
      session_.annotationDelay = *c.typed_cs;
    }
    Tick();
    now_us_ = c.shown_us;
    screen_.Paint(static_cast<int>(&c - cases) + 1);
    Tick();
    now_us_ += 1000000;
    SettleLastFrameDelay(session_);
    EXPECT_EQ(SavedDelays(), (std::vector<int>{c.expected, 100}));
  }
}

// ---- Change rules ----------------------------------------------------------------------------

struct RuleCase {
  const char* name;
  bool simpleMode;
  bool changePicture;
  ScreenPoint first;
  ScreenPoint second;
  bool expectNewFrame;
};

// kRegion is left 10, top 8, right 50, bottom 38.
const RuleCase kRuleCases[] = {
    {"normal: nothing changes", false, false, {5, 5}, {5, 5}, false},
    {"normal: pointer moves outside the rectangle", false, false, {5, 5}, {60, 45}, true},
    {"normal: pointer moves vertically only", false, false, {5, 5}, {5, 6}, true},
    {"normal: picture changes", false, true, {5, 5}, {5, 5}, true},
    {"simple: pointer moves outside", true, false, {5, 5}, {60, 45}, false},
    {"simple: pointer rests inside", true, false, {20, 20}, {20, 20}, true},
    {"simple: pointer on the left edge", true, false, {10, 20}, {10, 20}, false},
    {"simple: pointer one inside the left edge", true, false, {11, 20}, {11, 20}, true},
    {"simple: pointer on the top edge", true, false, {20, 8}, {20, 8}, false},
    {"simple: pointer on the right edge", true, false, {50, 20}, {50, 20}, false},
    {"simple: pointer one inside the right edge", true, false, {49, 20}, {49, 20}, true},
    {"simple: pointer on the bottom edge", true, false, {20, 38}, {20, 38}, false},
    {"simple: picture changes, pointer outside", true, true, {5, 5}, {5, 5}, true},
};

TEST_F(CaptureTickTest, ChangeRules) {
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    StartGifSession();
    env_.settings.simpleMode = c.simpleMode;
    screen_.Paint(0);
    screen_.pointer = c.first;
    now_us_ = 50000;
    Tick();
    ASSERT_EQ(session_.gifMaker.FrameCount(), 1) << "the first tick always adds a frame";
    if (c.changePicture) screen_.Paint(7);
    screen_.pointer = c.second;
    now_us_ = 100000;
    Tick();
    EXPECT_EQ(session_.gifMaker.FrameCount(), c.expectNewFrame ? 2 : 1);
    EXPECT_EQ(session_.lastPointerX, c.expectNewFrame ? c.second.x : c.first.x);
  }
}

// A rectangle that follows the pointer may move while the pointer stands still: over a screen
// that looks the same there, the arrow's place in the frame has moved all the same.
TEST_F(CaptureTickTest, ARectangleMovedUnderAStillPointerMakesANewFrame) {
  StartGifSession();
  std::fill(screen_.image.pixels.begin(), screen_.image.pixels.end(), std::uint8_t{0x80});
  screen_.pointer = {30, 20};
  now_us_ = 50000;
  Tick();
  now_us_ = 100000;
  Tick();
  ASSERT_EQ(session_.gifMaker.FrameCount(), 1) << "nothing moved";
  session_.region = {15, 11, 55, 41};
  now_us_ = 150000;
  Tick();
  EXPECT_EQ(session_.gifMaker.FrameCount(), 2);
}

// ---- Composition -----------------------------------------------------------------------------

// The capture with the arrow drawn through its mask, its tip (the cursor file's hot spot, as Qt
// reads it) at the pointer; the arrow is read by Qt's cursor reader, which shares no code with
// the recorder's.
QImage ExpectedFrame(QImage capture, ScreenPoint pointer, const RegionRect& region) {
  const std::span<const std::uint8_t> cursorFile = PointerCursorFile();
  const QImage arrow =
      QImage::fromData(cursorFile.data(), static_cast<int>(cursorFile.size()), "CUR")
          .convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(arrow.size(), QSize(32, 32));
  // A cursor file keeps its hot spot in the directory entry's planes and bit-count fields.
  const int hotSpotX = cursorFile[10] | cursorFile[11] << 8;
  const int hotSpotY = cursorFile[12] | cursorFile[13] << 8;
  QPainter painter(&capture);
  painter.drawImage(pointer.x - region.left - hotSpotX, pointer.y - region.top - hotSpotY, arrow);
  painter.end();
  return capture;
}

TEST_F(CaptureTickTest, PointerPictureLandsAtThePointer) {
  struct Case {
    const char* name;
    ScreenPoint pointer;
    bool visible;
  };
  const Case cases[] = {
      {"inside", {15, 12}, true},
      {"cut at the right and bottom", {45, 30}, true},
      {"cut at the left and top", {2, 1}, true},
      {"outside the rectangle leaves no trace", {60, 45}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartGifSession();
    screen_.pointer = c.pointer;
    Tick();
    const QImage capture = ScreenRect(kRegion);
    const QImage frame = DecodeWithQt(CurrentFramePicture(session_, env_), "BMP");
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame, ExpectedFrame(capture, c.pointer, kRegion));
    EXPECT_EQ(frame != capture, c.visible);
    // The change test keeps the raw capture, not the composed frame.
    EXPECT_EQ(DecodeWithQt(*session_.previousFrame, "BMP"), capture);
  }
}

// A desktop that reports its drawing spares the captures of a still screen, and the ticks go
// on as if they had captured: the editor opens on the capture (not the frame with the arrow),
// a pointer move still makes a frame, and drawing brings the captures back.
TEST_F(CaptureTickTest, AStillScreenIsNotCapturedAgain) {
  screen_.reportsDrawing = true;
  for (const bool jpeg : {false, true}) {
    SCOPED_TRACE(jpeg ? "JPEG" : "uncompressed");
    env_.settings.compressFrame = jpeg;
    StartGifSession();
    screen_.Paint(0);
    screen_.pointer = {15, 12};
    now_us_ = 50000;
    Tick();
    const int grabs = screen_.grabs;
    ASSERT_NE(CurrentFramePicture(session_, env_), *session_.previousFrame)
        << "the arrow is drawn in";

    now_us_ = 100000;
    Tick();
    EXPECT_EQ(screen_.grabs, grabs);
    EXPECT_EQ(session_.gifMaker.FrameCount(), 1);
    EXPECT_EQ(CurrentFramePicture(session_, env_), *session_.previousFrame);

    screen_.pointer = {20, 14};
    now_us_ = 150000;
    Tick();
    EXPECT_EQ(screen_.grabs, grabs);
    EXPECT_EQ(session_.gifMaker.FrameCount(), 2);
    if (!jpeg) {
      EXPECT_EQ(DecodeWithQt(CurrentFramePicture(session_, env_), "BMP"),
                ExpectedFrame(ScreenRect(kRegion), screen_.pointer, kRegion));
    }

    screen_.Paint(3);
    now_us_ = 200000;
    Tick();
    EXPECT_EQ(screen_.grabs, grabs + 1);
    EXPECT_EQ(session_.gifMaker.FrameCount(), 3);
  }
}

// How far `frame` is from `expected`, channel by channel on average, where `expected` differs
// from `other` (the arrow, say), and elsewhere; over the rectangle all three share.
struct Distance {
  double where_they_differ = 0;
  double elsewhere = 0;
};
Distance MeanChannelDistance(const QImage& frame, const QImage& expected, const QImage& other) {
  const int width = std::min({frame.width(), expected.width(), other.width()});
  const int height = std::min({frame.height(), expected.height(), other.height()});
  std::array<double, 2> sum{};
  std::array<int, 2> count{};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* f = frame.constScanLine(y) + 3 * x;
      const std::uint8_t* e = expected.constScanLine(y) + 3 * x;
      const std::size_t differ = std::memcmp(e, other.constScanLine(y) + 3 * x, 3) != 0 ? 0 : 1;
      for (int i = 0; i < 3; ++i) sum.at(differ) += std::abs(f[i] - e[i]);
      count.at(differ) += 3;
    }
  }
  return {count[0] ? sum[0] / count[0] : 0, count[1] ? sum[1] / count[1] : 0};
}

// A video frame carries the same arrow as a GIF frame, drawn into the capture on its way to the
// encoder; read back by ffmpeg's decoder, within the codec's loss.
TEST_F(CaptureTickTest, VideoFramesCarryThePointer) {
  struct Case {
    const char* name;
    RegionRect region;
    ScreenPoint pointer;
    bool visible;
  };
  const RegionRect odd{10, 8, 49, 37};  // 39 x 29: the encoder pads it to 40 x 30
  const Case cases[] = {
      {"inside", kRegion, {15, 12}, true},
      {"cut at the right and bottom of an odd rectangle", odd, {44, 30}, true},
      {"cut at the left and top", kRegion, {2, 1}, true},
      {"outside the rectangle leaves no trace", kRegion, {60, 45}, false},
  };
  PaintFlat({0x80, 0x60, 0x40});
  env_.settings.kind = RecordingKind::kMp4;
  env_.settings.videoQuality = VideoQuality::kHigh;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.region = c.region;
    session_.clock.Start();
    screen_.pointer = c.pointer;
    CaptureTick(session_, env_);
    ASSERT_NE(session_.videoEncoder, nullptr);
    ASSERT_EQ(session_.videoEncoder->Finish(100), std::nullopt);
    const std::string folder = folder_.path().string();
    const std::string decoded = folder + "/frame.png";
    std::string decode = "ffmpeg -v error -y -i " + folder + "/";
    decode += kMp4WorkFile;
    decode += " -frames:v 1 -pix_fmt rgb24 " + decoded;
    ASSERT_EQ(std::system(decode.c_str()), 0);
    const QImage frame =
        QImage(QString::fromStdString(decoded)).convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(frame.size(), QSize(40, 30));
    const QImage capture = ScreenRect(c.region);
    const QImage expected = ExpectedFrame(capture, c.pointer, c.region);
    // Where the arrow is drawn, the frame shows it, not the screen beneath; elsewhere, the screen.
    const Distance fromExpected = MeanChannelDistance(frame, expected, capture);
    EXPECT_LT(fromExpected.elsewhere, 8.0);
    if (c.visible) {
      EXPECT_LT(fromExpected.where_they_differ, 30.0);
      EXPECT_GT(MeanChannelDistance(frame, capture, expected).where_they_differ, 80.0);
    }
    EXPECT_EQ(expected != capture, c.visible);
    session_.videoEncoder.reset();
  }
}

int MaxChannelDifference(const QImage& a, const QImage& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    const std::uint8_t* p = a.constScanLine(y);
    const std::uint8_t* q = b.constScanLine(y);
    for (int i = 0; i < a.width() * 3; ++i) worst = std::max(worst, std::abs(p[i] - q[i]));
  }
  return worst;
}

// The entries of the first quantisation table of a baseline JPEG file (empty when none).
std::vector<int> FirstQuantTable(const Bytes& jpeg) {
  for (std::size_t i = 2; i + 5 + 64 <= jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB && (jpeg[i + 4] >> 4) == 0) {
      return std::vector<int>(jpeg.data() + i + 5, jpeg.data() + i + 5 + 64);
    }
  }
  return {};
}

// The debug switch that also writes the tick's encodings as work files, on for a scope.
class WorkFilesKept {
 public:
  WorkFilesKept() { setenv("LUMORA_WORK_FILES", "1", 1); }
  ~WorkFilesKept() { unsetenv("LUMORA_WORK_FILES"); }
};

// The encodings stay in memory; the work files, written only on the debug switch, hold what the
// frame was made of: the PNG gives back the capture itself, the JPEG its artefacts.
TEST_F(CaptureTickTest, CompressedModesDrawTheDecodedWorkFile) {
  const std::string folder = folder_.path().string();
  env_.settings.compressFrame = true;
  const QImage capture = ScreenRect(kRegion);

  env_.settings.compressionFormat = 1;  // PNG: lossless
  StartGifSession();
  Tick();
  EXPECT_EQ(DecodeWithQt(CurrentFramePicture(session_, env_), "BMP"), capture);
  EXPECT_FALSE(std::filesystem::exists(folder + "/Temp.png"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/Temp.bmp"));
  {
    WorkFilesKept kept;
    StartGifSession();
    Tick();
  }
  EXPECT_EQ(DecodeWithQt(ReadFile(folder + "/Temp.png"), "PNG"), capture);
  EXPECT_EQ(DecodeWithQt(ReadFile(folder + "/Temp.bmp"), "BMP"), capture);
  EXPECT_EQ(DecodeWithQt(CurrentFramePicture(session_, env_), "BMP"), capture);

  env_.settings.compressionFormat = 0;  // JPEG at quality 1: the artefacts reach the frame
  env_.settings.jpegQuality = 1;
  StartGifSession();
  Tick();
  EXPECT_FALSE(std::filesystem::exists(folder + "/Temp.jpg"));
  const QImage inMemory = DecodeWithQt(CurrentFramePicture(session_, env_), "BMP");
  {
    WorkFilesKept kept;
    StartGifSession();
    Tick();
  }
  const Bytes jpegFile = ReadFile(folder + "/Temp.jpg");
  // Quality 1 scales every baseline table entry to its ceiling of 255.
  EXPECT_EQ(FirstQuantTable(jpegFile), std::vector<int>(64, 255));
  const QImage jpeg = DecodeWithQt(jpegFile, "JPEG");
  ASSERT_FALSE(jpeg.isNull());
  const QImage frame = DecodeWithQt(CurrentFramePicture(session_, env_), "BMP");
  EXPECT_EQ(frame, inMemory) << "the work file changes nothing in the frame";
  EXPECT_LE(MaxChannelDifference(frame, jpeg), 2);
  EXPECT_GT(MaxChannelDifference(frame, capture), 40);
}

// ---- Failed captures -------------------------------------------------------------------------

// A tick whose capture fails adds no frame (nothing stale from an earlier tick), gives its time
// to the frame on screen, and the user hears of it once a recording.
TEST_F(CaptureTickTest, FailedCapturesAddNothingAndAreToldOnce) {
  struct Case {
    const char* name;
    bool compress;
    int format;
  };
  const Case cases[] = {{"uncompressed", false, 0}, {"JPEG", true, 0}, {"PNG", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.settings.compressFrame = c.compress;
    env_.settings.compressionFormat = c.format;
    env_.failures.clear();
    session_.captureFaults = {};
    StartGifSession();
    now_us_ = 50000;
    Tick();  // frame 1; its work files stay in the folder
    ASSERT_EQ(session_.gifMaker.FrameCount(), 1);

    screen_.failGrabs = true;
    for (int tick = 2; tick <= 4; ++tick) {
      screen_.Paint(tick);
      screen_.pointer = {tick, tick};
      now_us_ = tick * 50000;
      Tick();
    }
    EXPECT_EQ(session_.gifMaker.FrameCount(), 1) << "no frame from a failed capture";
    EXPECT_EQ(env_.failures, std::vector{Failure{Failure::What::kCaptureScreen}})
        << "told once a recording";

    screen_.failGrabs = false;
    screen_.Paint(static_cast<int>(&c - cases) + 10);
    now_us_ = 250000;
    Tick();
    EXPECT_EQ(session_.gifMaker.FrameCount(), 2) << "recording goes on once captures work";
    now_us_ = 300000;
    SettleLastFrameDelay(session_);
    EXPECT_EQ(SavedDelays(), (std::vector<int>{25, 5})) << "the failed ticks' time stays";
  }
}

// The compressed modes need no work folder. With the work files kept, a work folder that
// vanished is made again and the frame is captured; one that cannot be made (a file is in its
// way) is told once and adds no frame.
TEST_F(CaptureTickTest, CompressedCaptureWithoutAWorkFolder) {
  struct Case {
    const char* name;
    const char* folder;
    bool keepWorkFiles;
    int frames;
  };
  WriteFileBytes(folder_.File("file"), Bytes{'x'});
  for (const Case& c :
       {Case{"vanished", "/missing", true, 1}, Case{"cannot be made", "/file/temp", true, 0},
        Case{"cannot be made, no work files", "/file/temp", false, 1}}) {
    SCOPED_TRACE(c.name);
    std::optional<WorkFilesKept> kept;
    if (c.keepWorkFiles) kept.emplace();
    ScriptedEnvironment env(screen_, folder_.path().string() + c.folder);
    env.settings.compressFrame = true;
    StartGifSession();
    env.canvas.Resize(kRegion.Width(), kRegion.Height());
    CaptureTick(session_, env);
    FinishQueuedGifFrames(session_, env);
    EXPECT_EQ(session_.gifMaker.FrameCount(), c.frames);
    if (c.frames == 0) {
      const Failure cannotWrite{Failure::What::kWriteWorkFile, env.WorkFolder() + "/Temp.bmp"};
      EXPECT_EQ(env.failures, std::vector{cannotWrite});
    } else {
      EXPECT_EQ(env.failures, std::vector<Failure>{});
    }
  }
}

// ---- The encoding worker --------------------------------------------------------------------

// Frames still waiting for the worker when the recording stops reach the save and the journal,
// every one, in the order of their ticks, with their delays.
TEST_F(CaptureTickTest, FramesQueuedAtStopAreSavedAndJournalledInOrder) {
  RecordIntoFolder();
  Door door;
  session_.gifEncoder.SetBeforeEachJob([&door] { door.PassWhenOpen(); });
  const std::vector<Rgb> colours = {{192, 0, 0}, {0, 192, 0}, {0, 0, 192}};
  for (const Rgb& colour : colours) {
    PaintFlat(colour);
    CaptureTick(session_, env_);
    now_us_ += 100'000;
  }
  // The first frame is on the worker, held there; the other two wait in the queue.
  door.WaitForArrivals(1);
  EXPECT_EQ(session_.gifEncoder.JobsSucceeded(), 0u);
  EXPECT_EQ(session_.gifEncoder.FrameCountWithQueued(), 3);
  door.Open();
  // What Stop and the save do.
  FinishQueuedGifFrames(session_, env_);
  SettleLastFrameDelay(session_);
  EXPECT_EQ(SavedDelays(), (std::vector<int>{10, 10, 10}));
  EXPECT_EQ(FrameCornerColours(folder_.File("out.gif")), colours);

  GifMaker recovered;
  ASSERT_TRUE(recovered.OpenJournal(folder_.File(kGifJournal))) << recovered.GetError();
  ASSERT_TRUE(recovered.SaveGif(folder_.File("recovered.gif")));
  EXPECT_EQ(FrameCornerColours(folder_.File("recovered.gif")), colours);
  EXPECT_TRUE(env_.storeFailures.empty());
}

// The worker composes each frame on FrameCanvas: the annotation editor, opened while it still
// holds the frame on screen, gets that frame whole, arrow included, and not what the canvas
// showed before.
TEST_F(CaptureTickTest, TheEditorOpensOnTheFrameTheWorkerIsStillComposing) {
  StartGifSession();
  screen_.pointer = {15, 12};
  PaintFlat({192, 0, 0});
  Tick();

  Door door;
  session_.gifEncoder.SetBeforeEachJob([&door] { door.PassWhenOpen(); });
  now_us_ += 100'000;
  PaintFlat({0, 0, 192});
  CaptureTick(session_, env_);
  door.WaitForArrivals(1);
  // Let go of the worker while the editor asks for its picture.
  std::thread release([&door] { door.Open(); });
  const QImage frame = DecodeWithQt(CurrentFramePicture(session_, env_), "BMP");
  release.join();
  EXPECT_EQ(frame, ExpectedFrame(ScreenRect(kRegion), screen_.pointer, kRegion));
}

// Files of the process may grow to `limit` bytes, no further; a write beyond fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() { Lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  void Lift() {
    if (lifted_) return;
    lifted_ = true;
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previousHandler_ = SIG_DFL;
  bool lifted_ = false;
};

// A frame the worker could not write to the journal is not lost silently: the user hears the
// builder's own error once, at the next tick or at Stop, and the recording goes on.
TEST_F(CaptureTickTest, WorkerFailuresAreToldAtTheNextTickOrAtStop) {
  struct Case {
    const char* name;
    bool tickAfterFailure;
    std::vector<Rgb> savedFrames;
  };
  const Rgb red{192, 0, 0};
  const Rgb green{0, 192, 0};
  for (const Case& c : {Case{"next tick", true, {red, green}}, Case{"stop", false, {red}}}) {
    SCOPED_TRACE(c.name);
    env_.storeFailures.clear();
    const std::vector<Failure> tooLarge{{Failure::What::kStoreFrame, std::strerror(EFBIG)}};
    RecordIntoFolder();
    PaintFlat(red);
    CaptureTick(session_, env_);
    session_.gifEncoder.Wait();
    ASSERT_EQ(session_.gifMaker.FrameCount(), 1);
    FileSizeLimit limit(std::filesystem::file_size(folder_.File(kGifJournal)) + 64);

    now_us_ += 100'000;
    PaintFlat(green);
    CaptureTick(session_, env_);
    session_.gifEncoder.Wait();
    EXPECT_TRUE(env_.storeFailures.empty()) << "told before the UI thread looked";
    now_us_ += 100'000;
    if (c.tickAfterFailure) {
      limit.Lift();
      CaptureTick(session_, env_);  // tells, and makes the green frame again
      EXPECT_EQ(env_.storeFailures, tooLarge);
    }
    FinishQueuedGifFrames(session_, env_);
    limit.Lift();
    EXPECT_EQ(env_.storeFailures, tooLarge);
    SettleLastFrameDelay(session_);
    ASSERT_TRUE(session_.gifMaker.SaveGif(folder_.File("out.gif")));
    EXPECT_EQ(FrameCornerColours(folder_.File("out.gif")), c.savedFrames);
  }
}

// ---- AVI -------------------------------------------------------------------------------------

TEST_F(CaptureTickTest, AviFramesAreNumberedAcrossSessions) {
  env_.settings.kind = RecordingKind::kAvi;
  const RegionRect region{5, 7, 46, 37};  // 41 wide: rows need padding
  session_.region = region;
  screen_.pointer = {20, 20};  // inside: AVI frames carry no pointer picture
  const int ticksPerSession[] = {3, 2};
  int number = 0;
  for (int ticks : ticksPerSession) {
    session_.aviFrameFiles.clear();  // what a first start does
    std::vector<std::string> expectedFiles;
    for (int i = 0; i < ticks; ++i) {
      screen_.Paint(++number);
      Tick();
      const std::string path = folder_.path().string() + "/Temp" + std::to_string(number) + ".bmp";
      expectedFiles.push_back(path);
      const Bytes file = ReadFile(path);
      ASSERT_EQ(file.size(), 54u + 124u * 30u) << path;  // stride of 41 pixels: 124 bytes
      EXPECT_EQ(file[28], 24) << "bits per pixel";
      EXPECT_EQ(DecodeWithQt(file, "BMP"), ScreenRect(region)) << path;
    }
    EXPECT_EQ(session_.aviFrameFiles, expectedFiles);
    EXPECT_EQ(session_.frameKind, RecordingKind::kAvi);
  }
  EXPECT_EQ(session_.aviFrameCounter, 5);
  EXPECT_EQ(session_.gifMaker.FrameCount(), 0);
}

// An AVI frame file is the frame as the canvas holds it, as a 24-bit BMP. A rectangle cut off at
// the screen's edge still gives a file of the rectangle's size: the part on the screen over
// what the canvas held before.
TEST_F(CaptureTickTest, AviFrameFilesAreTheCanvasAsBmp) {
  struct AviCase {
    const char* name;
    RegionRect region;
    int capturedWidth, capturedHeight;
  };
  const AviCase cases[] = {
      {"whole rectangle on the screen", {5, 7, 46, 37}, 41, 30},
      {"cut off at the right and bottom edges", {40, 30, 75, 55}, 24, 18},
  };
  env_.settings.kind = RecordingKind::kAvi;
  for (const AviCase& c : cases) {
    SCOPED_TRACE(c.name);
    session_.region = c.region;
    screen_.Paint(3);
    Tick();
    const Bytes file = ReadFile(session_.aviFrameFiles.back());
    EXPECT_EQ(file, TakeSurfacePicture(env_.canvas));
    const QImage frame = DecodeWithQt(file, "BMP");
    ASSERT_EQ(frame.size(), QSize(c.region.Width(), c.region.Height()));
    const RegionRect captured{c.region.left, c.region.top, c.region.left + c.capturedWidth,
                              c.region.top + c.capturedHeight};
    EXPECT_EQ(frame.copy(0, 0, c.capturedWidth, c.capturedHeight), ScreenRect(captured));
  }
}

// ---- Order of the steps ----------------------------------------------------------------------

TEST_F(CaptureTickTest, DynamicModeFollowsAfterEventsAndBeforeTheCapture) {
  StartGifSession();
  env_.settings.dynamicRegion = true;
  const RegionRect moved{20, 12, 60, 42};
  env_.onFollowPointer = [&] { session_.region = moved; };
  Tick();
  EXPECT_EQ(env_.calls, (std::vector<std::string>{"events", "follow"}));
  EXPECT_EQ(DecodeWithQt(CurrentFramePicture(session_, env_), "BMP"), ScreenRect(moved));

  env_.calls.clear();
  env_.settings.dynamicRegion = false;
  Tick();
  EXPECT_EQ(env_.calls, (std::vector<std::string>{"events"}));
}

// Where the desktop draws the pointer in, the frame is the capture as it is, and dynamic mode
// has no position to follow: the rectangle stays.
TEST_F(CaptureTickTest, PointerDrawnInByTheDesktopIsNeitherDrawnAgainNorFollowed) {
  screen_.pointerInPicture = true;
  screen_.pointer = {15, 12};  // what a desktop without positions would report is ignored
  StartGifSession();
  env_.settings.dynamicRegion = true;
  env_.onFollowPointer = [&] { session_.region = {20, 12, 60, 42}; };
  Tick();
  EXPECT_EQ(env_.calls, (std::vector<std::string>{"events"}));
  EXPECT_EQ(session_.region, kRegion);
  EXPECT_EQ(DecodeWithQt(CurrentFramePicture(session_, env_), "BMP"), ScreenRect(kRegion));
  EXPECT_EQ(session_.gifMaker.FrameCount(), 1);
}

// A hotkey handled inside the tick's event step takes effect in the same tick.
TEST_F(CaptureTickTest, ControlsAreReadAfterPendingEvents) {
  StartGifSession();
  env_.onProcessEvents = [&] { env_.settings.kind = RecordingKind::kAvi; };
  Tick();
  EXPECT_EQ(session_.frameKind, RecordingKind::kAvi);
  EXPECT_EQ(session_.gifMaker.FrameCount(), 0);
  EXPECT_TRUE(std::filesystem::exists(folder_.path().string() + "/Temp1.bmp"));
}

}  // namespace
