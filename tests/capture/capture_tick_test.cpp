#include "capture/capture_tick.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/pointer_cursor.h"
#include "tests/capture/scripted_capture.h"

namespace {

constexpr RegionRect kRegion{10, 8, 50, 38};  // 40 x 30 on a 64 x 48 screen

class CaptureTickTest : public testing::Test {
 protected:
  CaptureTickTest() : screen_(64, 48), env_(screen_, folder_.path().string()) {}

  // What the shell does at a first start of a GIF session.
  void StartGifSession(RegionRect region = kRegion) {
    session_.region = region;
    session_.animationInfo.Width = static_cast<std::int16_t>(region.Width());
    session_.animationInfo.Depth = static_cast<std::int16_t>(region.Height());
    session_.gifMaker.Reset();
    session_.gifMaker.Clear();
    session_.gifMaker.Create(session_.animationInfo);
    session_.pendingDelay = 50;
    session_.previousFrame.clear();
    env_.canvas.Resize(region.Width(), region.Height());
  }

  void Tick() { CaptureTick(session_, env_); }

  // The rectangle as it is on the scripted screen, read with Qt.
  QImage ScreenRect(const RegionRect& r) const {
    return screen_.image.copy(r.left, r.top, r.Width(), r.Height());
  }

  TempFolder folder_;
  ScriptedScreen screen_;
  ScriptedEnvironment env_;
  RecordingSession session_;
};

// ---- Delay accounting ------------------------------------------------------------------------

struct TickStep {
  bool changePicture;
  int interval;
  int expectedFrames;
  int expectedDelay;  // DelayTime of the last frame added so far
  int expectedPending;
};

struct DelayCase {
  const char* name;
  std::vector<TickStep> steps;
};

const DelayCase kDelayCases[] = {
    {"frames at ticks 1, 2 and 5",
     {{false, 50, 1, 50, 50},  // the first tick always adds a frame, with 50
      {true, 50, 2, 50, 50},
      {false, 50, 2, 50, 100},
      {false, 50, 2, 50, 150},
      {true, 50, 3, 150, 50}}},
    {"positions are summed as they were at each tick",
     {{false, 50, 1, 50, 50},
      {false, 20, 1, 50, 70},
      {false, 30, 1, 50, 100},
      {true, 10, 2, 100, 10}}},
};

TEST_F(CaptureTickTest, DelayAccountingFollowsTheTicks) {
  for (const DelayCase& c : kDelayCases) {
    SCOPED_TRACE(c.name);
    StartGifSession();
    int seed = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const TickStep& step = c.steps[i];
      SCOPED_TRACE("tick " + std::to_string(i + 1));
      if (step.changePicture) screen_.Paint(++seed);
      env_.controls.interval = step.interval;
      Tick();
      EXPECT_EQ(session_.gifMaker.FrameCount(), step.expectedFrames);
      EXPECT_EQ(session_.frameInfo.DelayTime, step.expectedDelay);
      EXPECT_EQ(session_.pendingDelay, step.expectedPending);
      EXPECT_EQ(session_.frameFormat, "GIF");
    }
  }
}

// The delays reach the file: read back with giflib.
TEST_F(CaptureTickTest, SavedGifCarriesTheCountedDelays) {
  StartGifSession();
  const bool changes[] = {false, true, false, false, true};
  int seed = 0;
  for (bool change : changes) {
    if (change) screen_.Paint(++seed);
    Tick();
  }
  const std::string path = folder_.path().string() + "/out.gif";
  ASSERT_TRUE(session_.gifMaker.SaveGif(path)) << session_.gifMaker.GetError();

  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  ASSERT_NE(gif, nullptr) << GifErrorString(error);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  EXPECT_EQ(gif->SWidth, 40);
  EXPECT_EQ(gif->SHeight, 30);
  std::vector<int> delays;
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK);
    delays.push_back(gcb.DelayTime);
  }
  DGifCloseFile(gif, &error);
  EXPECT_EQ(delays, (std::vector<int>{50, 50, 150}));
}

TEST_F(CaptureTickTest, AnnotatedFrameTakesItsDelayAndRestartsTheCount) {
  StartGifSession();
  Tick();  // frame 1
  Tick();  // unchanged: 100 pending
  // A red block in the top-left corner of an otherwise empty annotation.
  QImage overlay = ScreenRect(kRegion);
  overlay.fill(Qt::white);
  QPainter(&overlay).fillRect(0, 0, 6, 5, Qt::red);
  QByteArray overlayBmp;
  {
    QBuffer buffer(&overlayBmp);
    buffer.open(QIODevice::WriteOnly);
    overlay.save(&buffer, "BMP");
  }
  session_.annotationOverlay.assign(overlayBmp.begin(), overlayBmp.end());
  session_.annotationDelay = 500;

  Tick();  // still unchanged: the annotation waits for a new frame
  EXPECT_EQ(session_.gifMaker.FrameCount(), 1);
  EXPECT_FALSE(session_.annotationOverlay.empty());

  screen_.Paint(1);
  Tick();
  EXPECT_EQ(session_.gifMaker.FrameCount(), 2);
  EXPECT_EQ(session_.frameInfo.DelayTime, 500);
  EXPECT_TRUE(session_.annotationOverlay.empty());
  EXPECT_EQ(session_.pendingDelay, 50);
  const QImage frame = DecodeWithQt(session_.currentFrame, "BMP");
  ASSERT_FALSE(frame.isNull());
  EXPECT_EQ(frame.pixelColor(3, 2), QColor(Qt::red));
  EXPECT_EQ(frame.pixelColor(20, 20), QColor(Qt::white));

  screen_.Paint(2);
  Tick();
  EXPECT_EQ(session_.frameInfo.DelayTime, 50);
}

// DelayTime is 16-bit: a long still stretch must not wrap round into a short or negative delay.
TEST_F(CaptureTickTest, DelaysBeyondSixteenBitsAreClamped) {
  struct Case {
    const char* name;
    std::int32_t pending;
    std::int32_t annotationDelay;  // 0: no annotation
    int expected;
  };
  const Case cases[] = {
      {"pending delay", 40000, 0, 32767},
      {"pending delay that fits", 32767, 0, 32767},
      {"annotation delay", 50, 70000, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartGifSession();
    session_.pendingDelay = c.pending;
    if (c.annotationDelay != 0) {
      session_.annotationOverlay = {'B', 'M'};  // undecodable: draws nothing, still used
      session_.annotationDelay = c.annotationDelay;
    }
    Tick();
    EXPECT_EQ(session_.frameInfo.DelayTime, c.expected);
  }
}

// ---- Change rules ----------------------------------------------------------------------------

struct RuleCase {
  const char* name;
  int simpleMode;
  bool changePicture;
  ScreenPoint first;
  ScreenPoint second;
  bool expectNewFrame;
};

// kRegion is left 10, top 8, right 50, bottom 38.
const RuleCase kRuleCases[] = {
    {"normal: nothing changes", 0, false, {5, 5}, {5, 5}, false},
    {"normal: pointer moves outside the rectangle", 0, false, {5, 5}, {60, 45}, true},
    {"normal: pointer moves vertically only", 0, false, {5, 5}, {5, 6}, true},
    {"normal: picture changes", 0, true, {5, 5}, {5, 5}, true},
    {"simple: pointer moves outside", 1, false, {5, 5}, {60, 45}, false},
    {"simple: pointer rests inside", 1, false, {20, 20}, {20, 20}, true},
    {"simple: pointer on the left edge", 1, false, {10, 20}, {10, 20}, false},
    {"simple: pointer one inside the left edge", 1, false, {11, 20}, {11, 20}, true},
    {"simple: pointer on the top edge", 1, false, {20, 8}, {20, 8}, false},
    {"simple: pointer on the right edge", 1, false, {50, 20}, {50, 20}, false},
    {"simple: pointer one inside the right edge", 1, false, {49, 20}, {49, 20}, true},
    {"simple: pointer on the bottom edge", 1, false, {20, 38}, {20, 38}, false},
    {"simple: picture changes, pointer outside", 1, true, {5, 5}, {5, 5}, true},
};

TEST_F(CaptureTickTest, ChangeRules) {
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    StartGifSession();
    session_.simpleMode = c.simpleMode;
    screen_.Paint(0);
    screen_.pointer = c.first;
    Tick();
    ASSERT_EQ(session_.gifMaker.FrameCount(), 1) << "the first tick always adds a frame";
    if (c.changePicture) screen_.Paint(7);
    screen_.pointer = c.second;
    Tick();
    EXPECT_EQ(session_.gifMaker.FrameCount(), c.expectNewFrame ? 2 : 1);
    EXPECT_EQ(session_.pendingDelay, c.expectNewFrame ? 50 : 100);
    EXPECT_EQ(session_.lastPointerX, c.expectNewFrame ? c.second.x : c.first.x);
  }
}

// ---- Composition -----------------------------------------------------------------------------

// The capture with the arrow drawn through its mask, top-left corner at the pointer; the arrow
// is read by Qt's cursor reader, which shares no code with the recorder's.
QImage ExpectedFrame(QImage capture, ScreenPoint pointer, const RegionRect& region) {
  const std::span<const std::uint8_t> cursorFile = PointerCursorFile();
  const QImage arrow =
      QImage::fromData(cursorFile.data(), static_cast<int>(cursorFile.size()), "CUR")
          .convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(arrow.size(), QSize(32, 32));
  QPainter painter(&capture);
  painter.drawImage(pointer.x - region.left, pointer.y - region.top, arrow);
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
    const QImage frame = DecodeWithQt(session_.currentFrame, "BMP");
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame, ExpectedFrame(capture, c.pointer, kRegion));
    EXPECT_EQ(frame != capture, c.visible);
    // The change test keeps the raw capture, not the composed frame.
    EXPECT_EQ(DecodeWithQt(session_.previousFrame, "BMP"), capture);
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
      return std::vector<int>(jpeg.begin() + i + 5, jpeg.begin() + i + 5 + 64);
    }
  }
  return {};
}

TEST_F(CaptureTickTest, CompressedModesDrawTheDecodedWorkFile) {
  env_.controls.compressFrame = true;

  env_.controls.compressionFormat = 1;  // PNG: lossless
  StartGifSession();
  Tick();
  const QImage capture = ScreenRect(kRegion);
  const QImage png = DecodeWithQt(ReadFile(folder_.path().string() + "/Temp.png"), "PNG");
  EXPECT_EQ(png, capture);
  EXPECT_EQ(DecodeWithQt(ReadFile(folder_.path().string() + "/Temp.bmp"), "BMP"), capture);
  EXPECT_EQ(DecodeWithQt(session_.currentFrame, "BMP"), capture);

  env_.controls.compressionFormat = 0;  // JPEG at quality 1: the artefacts reach the frame
  env_.controls.jpegQuality = 1;
  StartGifSession();
  Tick();
  const Bytes jpegFile = ReadFile(folder_.path().string() + "/Temp.jpg");
  // Quality 1 scales every baseline table entry to its ceiling of 255.
  EXPECT_EQ(FirstQuantTable(jpegFile), std::vector<int>(64, 255));
  const QImage jpeg = DecodeWithQt(jpegFile, "JPEG");
  ASSERT_FALSE(jpeg.isNull());
  const QImage frame = DecodeWithQt(session_.currentFrame, "BMP");
  EXPECT_LE(MaxChannelDifference(frame, jpeg), 2);
  EXPECT_GT(MaxChannelDifference(frame, capture), 40);
}

// ---- AVI -------------------------------------------------------------------------------------

TEST_F(CaptureTickTest, AviFramesAreNumberedAcrossSessions) {
  env_.controls.gif = false;
  env_.controls.avi = true;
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
    EXPECT_EQ(session_.frameFormat, "AVI");
  }
  EXPECT_EQ(session_.aviFrameCounter, 5);
  EXPECT_EQ(env_.disableAnnotateCalls, 5);
  EXPECT_EQ(session_.gifMaker.FrameCount(), 0);
}

// ---- Order of the steps ----------------------------------------------------------------------

TEST_F(CaptureTickTest, DynamicModeFollowsAfterEventsAndBeforeTheCapture) {
  StartGifSession();
  env_.controls.dynamicRegion = true;
  const RegionRect moved{20, 12, 60, 42};
  env_.onFollowPointer = [&] { session_.region = moved; };
  Tick();
  EXPECT_EQ(env_.calls, (std::vector<std::string>{"events", "follow"}));
  EXPECT_EQ(DecodeWithQt(session_.currentFrame, "BMP"), ScreenRect(moved));

  env_.calls.clear();
  env_.controls.dynamicRegion = false;
  Tick();
  EXPECT_EQ(env_.calls, (std::vector<std::string>{"events"}));
}

// A hotkey handled inside the tick's event step takes effect in the same tick.
TEST_F(CaptureTickTest, ControlsAreReadAfterPendingEvents) {
  StartGifSession();
  env_.onProcessEvents = [&] {
    env_.controls.gif = false;
    env_.controls.avi = true;
  };
  Tick();
  EXPECT_EQ(session_.frameFormat, "AVI");
  EXPECT_EQ(session_.gifMaker.FrameCount(), 0);
  EXPECT_TRUE(std::filesystem::exists(folder_.path().string() + "/Temp1.bmp"));
}

}  // namespace
