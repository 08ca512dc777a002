#include "capture/capture_tick.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "imaging/file_bytes.h"
#include "imaging/image_converter.h"
#include "imaging/picture.h"
#include "imaging/pointer_cursor.h"
#include "imaging/screen_capture.h"

namespace {

// GIF delays are 16-bit: a longer accumulated delay is kept as the longest one that fits,
// so that a long still stretch never wraps round into a short delay.
constexpr std::int32_t kMaxGifDelay_cs = 32767;

// The whole file, or no bytes when it cannot be read.
Bytes ReadWorkFile(const std::string& path) { return ReadFileBytes(path).value_or(Bytes{}); }

std::int32_t SaturatingAdd(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = static_cast<std::int64_t>(a) + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int16_t GifDelay(std::int32_t delay_cs) {
  return static_cast<std::int16_t>(std::clamp(delay_cs, 0, kMaxGifDelay_cs));
}

// G1: this tick's capture as image file bytes, raw or through the JPEG or PNG work file.
Bytes CaptureGifPicture(const RegionRect& region, const TickControls& controls,
                        CaptureEnvironment& env) {
  if (!controls.compressFrame)
    return CaptureScreenRegion(env.Screen(), region, kCaptureToBytes).bmp;
  const std::string folder = env.WorkFolder();
  const std::string bmpPath = folder + "/Temp.bmp";
  CaptureScreenRegion(env.Screen(), region, kCaptureToFile, bmpPath);
  if (controls.compressionFormat == 0) {
    const std::string jpegPath = folder + "/Temp.jpg";
    ConvertToJpeg(bmpPath, jpegPath, false, controls.jpegQuality, true, controls.jpegSmoothing);
    return ReadWorkFile(jpegPath);
  }
  const std::string pngPath = folder + "/Temp.png";
  ConvertToPng(bmpPath, pngPath, 24);
  return ReadWorkFile(pngPath);
}

// G3: whether this capture and pointer make a new frame.
bool IsNewFrame(const RecordingSession& session, ScreenPoint pointer) {
  if (session.currentFrame != session.previousFrame) return true;
  if (session.simpleMode == 0) {
    return pointer.x != session.lastPointerX || pointer.y != session.lastPointerY;
  }
  const RegionRect& r = session.region;
  return r.left < pointer.x && pointer.x < r.right && r.top < pointer.y && pointer.y < r.bottom;
}

// The pointer picture never changes: it is decoded once.
const Picture* PointerPicture() {
  static const PictureHandle picture = LoadPicture(PointerCursorFile());
  return picture.get();
}

// G5: composes the frame on FrameCanvas and appends it with its delay.
void AddGifFrame(RecordingSession& session, ScreenPoint pointer, const TickControls& controls,
                 CaptureEnvironment& env) {
  // The capture moves over: currentFrame is set again to the composed frame below.
  session.previousFrame = std::move(session.currentFrame);
  session.lastPointerX = pointer.x;
  session.lastPointerY = pointer.y;

  DrawingSurface& canvas = env.FrameCanvas();
  DrawPictureBytes(canvas, session.previousFrame, 0, 0);
  // The picture's top-left corner, not its hot spot, sits at the pointer position.
  DrawPicture(canvas, PointerPicture(), pointer.x - session.region.left,
              pointer.y - session.region.top);
  std::int32_t delay_cs = session.pendingDelay;
  if (!session.annotationOverlay.empty()) {
    DrawPictureBytes(canvas, session.annotationOverlay, 0, 0);
    session.annotationOverlay.clear();
    delay_cs = session.annotationDelay;
  }
  session.currentFrame = TakeSurfacePicture(canvas);
  session.frameInfo.DelayTime = GifDelay(delay_cs);
  session.pendingDelay = controls.interval;
  session.gifMaker.AddFrame(session.frameInfo, std::nullopt,
                            std::span<const std::uint8_t>(session.currentFrame));
}

void RunGifPart(RecordingSession& session, const TickControls& controls, CaptureEnvironment& env) {
  session.currentFrame = CaptureGifPicture(session.region, controls, env);
  const ScreenPoint pointer = env.Screen().PointerPosition();
  if (IsNewFrame(session, pointer)) {
    AddGifFrame(session, pointer, controls, env);
  } else {
    session.pendingDelay = SaturatingAdd(session.pendingDelay, controls.interval);
  }
  session.frameFormat = "GIF";
}

void RunAviPart(RecordingSession& session, CaptureEnvironment& env) {
  ++session.aviFrameCounter;
  const Bytes capture = CaptureScreenRegion(env.Screen(), session.region, kCaptureToBytes).bmp;
  DrawingSurface& canvas = env.FrameCanvas();
  canvas.Resize(session.region.Width(), session.region.Height());
  DrawPictureBytes(canvas, capture, 0, 0);
  const std::string path =
      env.WorkFolder() + "/Temp" + std::to_string(session.aviFrameCounter) + ".bmp";
  WriteFileBytes(path, TakeSurfacePicture(canvas));
  session.aviFrameFiles.push_back(path);
  session.frameFormat = "AVI";
  env.DisableAnnotateButton();
}

}  // namespace

void CaptureTick(RecordingSession& session, CaptureEnvironment& env) {
  env.ProcessEvents();
  // Each step reads the controls afresh: a hotkey run inside ProcessEvents takes effect now.
  if (env.ReadControls().dynamicRegion) env.FollowPointer();
  const TickControls controls = env.ReadControls();
  if (controls.gif) RunGifPart(session, controls, env);
  if (controls.avi) RunAviPart(session, env);
}
