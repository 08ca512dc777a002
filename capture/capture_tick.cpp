// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/capture_tick.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

#include "capture/recorded_sound.h"
#include "capture/recording_store.h"
#include "imaging/bmp.h"
#include "imaging/file_bytes.h"
#include "imaging/image_converter.h"
#include "imaging/picture.h"
#include "imaging/pointer_cursor.h"
#include "imaging/screen_capture.h"
#include "output/gif/gbk_text.h"
#include "platform/trace.h"
#include "platform/work_folder.h"

namespace {

// The tick's JPEG and PNG encodings live in memory; nothing reads files of them. For a look at
// what a tick made, LUMORA_WORK_FILES=1 also writes them as Temp.bmp, Temp.jpg and Temp.png.
bool KeepWorkFiles() {
  const char* keep = std::getenv("LUMORA_WORK_FILES");
  return keep != nullptr && std::string(keep) == "1";
}

// The outcome of capturing this tick: the screen's bytes (a 24-bit BMP), or why there are none.
struct TickCapture {
  Bytes screen;
  std::optional<Failure> failure;  // none when `screen` holds the capture
};

TickCapture Failed(Failure::What what, std::string detail = {}) {
  return {{}, Failure{what, std::move(detail)}};
}

// G1: the rectangle as a 24-bit BMP, in the session's spare buffer, with the work file of it
// when those are kept.
TickCapture CaptureRegion(RecordingSession& session, const RecorderSettings& settings,
                          CaptureEnvironment& env) {
  Bytes bmp = std::move(session.spareCapture);
  if (!CaptureScreenRegionInto(env.Screen(), session.region, bmp))
    return Failed(Failure::What::kCaptureScreen);
  if (settings.compressFrame && KeepWorkFiles()) {
    const std::string bmpPath = env.WorkFolder() + "/Temp.bmp";
    if (!WriteFileBytes(bmpPath, bmp)) return Failed(Failure::What::kWriteWorkFile, bmpPath);
  }
  return {std::move(bmp), {}};
}

// A picture buffer the session let go of: the next capture goes into its memory.
void KeepForNextCapture(RecordingSession& session, Bytes buffer) {
  if (buffer.capacity() > session.spareCapture.capacity()) session.spareCapture = std::move(buffer);
}

// The encoding worker has read a frame's picture for the last time. Its copy of the pointer goes
// later; letting go of it is what the capture thread's acquire fence pairs with.
void DoneReadingPicture([[maybe_unused]] const Bytes& picture) {
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer does not see fences: it is told of the edge they make.
  __tsan_release(const_cast<Bytes*>(&picture));
#endif
}

// A frame's picture the session let go of, once the worker that composed the frame did too.
void KeepForNextCapture(RecordingSession& session, const std::shared_ptr<Bytes>& picture) {
  if (picture.use_count() != 1) return;
    // The worker's reads of the picture came before it let go of it.
#ifdef __SANITIZE_THREAD__
  __tsan_acquire(picture.get());
#else
  std::atomic_thread_fence(std::memory_order_acquire);
#endif
  KeepForNextCapture(session, std::move(*picture));
}

// The frame's picture through JPEG, in memory, as the JPEG work file would hold it. PNG is
// lossless: its round trip gives back the capture itself, so it is encoded only for the work
// file. No `failure` when `screen` holds the result.
TickCapture CompressCapture(const Bytes& screen, const RecorderSettings& settings,
                            CaptureEnvironment& env) {
  const bool jpeg = settings.compressionFormat == 0;
  if (!jpeg && !KeepWorkFiles()) return {};
  const std::string encodedPath = env.WorkFolder() + (jpeg ? "/Temp.jpg" : "/Temp.png");
  std::optional<Bytes> encoded =
      jpeg ? EncodePictureAsJpeg(screen, settings.jpegQuality, settings.jpegSmoothing)
           : EncodePictureAsPng(screen);
  if (!encoded) return Failed(Failure::What::kConvertFrame, jpeg ? "JPEG" : "PNG");
  if (KeepWorkFiles() && !WriteFileBytes(encodedPath, *encoded))
    return Failed(Failure::What::kWriteWorkFile, encodedPath);
  if (!jpeg) return {};
  return {std::move(*encoded), {}};
}

bool IsJpegMode(const RecorderSettings& settings) {
  return settings.compressFrame && settings.compressionFormat == 0;
}

// A capture that failed adds no frame; the user hears of it once a recording.
void TellCaptureFailure(RecordingSession& session, CaptureEnvironment& env,
                        const Failure& failure) {
  if (session.captureFaults.Failed()) env.CaptureFailed(failure);
}

// A frame that could not be kept; the user hears once for each fault.
void TellStoreFailure(RecordingSession& session, CaptureEnvironment& env, const Failure& failure) {
  if (session.storeFaults.Failed()) env.StoreFailed(failure);
}

// G3: whether this capture (`changed` from the last frame's) and pointer make a new frame.
bool IsNewFrame(const RecordingSession& session, const RecorderSettings& settings, bool changed,
                ScreenPoint pointer) {
  if (changed) return true;
  const RegionRect& r = session.region;
  if (!settings.simpleMode) {
    return pointer.x != session.lastPointerX || pointer.y != session.lastPointerY ||
           r.left != session.lastFrameLeft || r.top != session.lastFrameTop;
  }
  return r.left < pointer.x && pointer.x < r.right && r.top < pointer.y && pointer.y < r.bottom;
}

// The pointer picture never changes: it is decoded once.
const Picture* PointerPicture() {
  static const PictureHandle picture = LoadPicture(PointerCursorFile());
  return picture.get();
}

// The recording folder took no frame of up to `bytes` bytes (`reason`): the recording goes on in
// a new folder that continues it, in the cache work folder when the work folder takes no such
// file either. False when the folder does take one (the fault lies elsewhere, a file-size limit
// say) or there is nowhere to go on.
bool ContinueInNewFolder(RecordingSession& session, CaptureEnvironment& env, const Failure& reason,
                         std::size_t bytes) {
  if (session.recordingFolders.empty() ||
      MakeWritableFolder(session.recordingFolders.back(), bytes))
    return false;
  if (!MakeWritableFolder(env.WorkFolder(), bytes) && !env.MoveToCacheWorkFolder(reason))
    return false;
  const std::string folder =
      CreateRecordingFolder(env.WorkFolder(), session.recordingFolders.back());
  if (folder.empty()) return false;
  session.recordingFolders.push_back(folder);
  Trace("recording folder\t" + folder);
  return true;
}

// The GIF journal's folder takes no more frames: the journal moves whole into a new folder, and
// the folders it was in go. The frame's picture bounds its record's size.
bool MoveGifJournal(RecordingSession& session, CaptureEnvironment& env, const Failure& reason) {
  const std::vector<std::string> before = session.recordingFolders;
  if (!ContinueInNewFolder(session, env, reason, session.currentFrame.PictureSize())) return false;
  if (!session.gifMaker.MoveJournal(session.recordingFolders.back() + "/" + kGifJournal)) {
    RemoveRecordingFolders({session.recordingFolders.back()});
    session.recordingFolders.pop_back();
    return false;
  }
  RemoveRecordingFolders(before);
  session.recordingFolders.erase(session.recordingFolders.begin(),
                                 session.recordingFolders.end() - 1);
  return true;
}

// A journal whose file was deleted (its folder with it) still takes frames through its open
// file, but would not outlive a crash: it is written again into its folder, made again.
// Runs on the encoding worker, before the frame goes to the journal.
void KeepJournalOnDisk(GifMaker& maker, const std::string& folder) {
  if (folder.empty() || !maker.JournalDeleted()) return;
  if (KeepRecordingFolder(folder) && maker.MoveJournal(folder + "/" + kGifJournal))
    Trace("journal\trestored\t" + folder);
}

// Where the arrow's top-left corner goes in the frame, so that its tip (its hot spot) sits
// where the pointer is; nowhere on a desktop that draws the pointer into the picture itself.
std::optional<ScreenPoint> ArrowCorner(const RecordingSession& session, ScreenPoint pointer,
                                       CaptureEnvironment& env) {
  if (env.Screen().PointerInPicture()) return std::nullopt;
  return ScreenPoint{pointer.x - session.region.left - kPointerHotSpotX,
                     pointer.y - session.region.top - kPointerHotSpotY};
}

// A frame the worker could not store is dealt with as if it had failed in its own tick: the
// journal moves to a new folder and the frame is tried again; when it still fails, the user
// hears once for each fault and the next tick makes a new frame. True when there was one.
bool HandleEncodeFailure(RecordingSession& session, CaptureEnvironment& env) {
  GifEncodeQueue& encoder = session.gifEncoder;
  // A frame stored since the last failure ends that fault: the next one is told again.
  if (session.storeFaults.Failing() && encoder.JobsSucceeded() > session.jobsAtStoreFailure)
    session.storeFaults.Succeeded();
  std::optional<GifEncodeQueue::FailedJob> failed = encoder.TakeFailure();
  if (!failed) return false;
  // The worker waits: the builder is this thread's until Resume.
  if (MoveGifJournal(session, env, failed->failure) && failed->job(session.gifMaker)) {
    session.storeFaults.Succeeded();
  } else {
    TellStoreFailure(session, env, StoreFailureOf(session.gifMaker));
    session.jobsAtStoreFailure = encoder.JobsSucceeded();
    session.previousFrame.reset();
    session.previousScreen.clear();
  }
  encoder.Resume();
  return true;
}

// The frame on FrameCanvas: the tick's picture at (0, 0), the arrow, and an annotation over
// them. Runs on the encoding worker: the canvas is the worker's while frames are queued.
void ComposeFrame(DrawingSurface& canvas, const Bytes& picture,
                  std::optional<ScreenPoint> arrowCorner, const Bytes& annotation) {
  DrawPictureBytes(canvas, picture, 0, 0);
  if (arrowCorner) DrawPicture(canvas, PointerPicture(), arrowCorner->x, arrowCorner->y);
  if (!annotation.empty()) DrawPictureBytes(canvas, annotation, 0, 0);
}

// G5: the frame from the tick's `picture` (the capture, or its JPEG encoding, whose `screen` is
// kept for the next tick's compare) is appended at the tick's recorded time `now_us`. The frame
// before it now has its time on screen, and gets it as its delay. The worker composes the frame
// on FrameCanvas and encodes it from there: decoding and drawing cost the UI thread nothing.
void AddGifFrame(RecordingSession& session, std::shared_ptr<Bytes> picture, Bytes screen,
                 const RecorderSettings& settings, ScreenPoint pointer, std::int64_t now_us,
                 CaptureEnvironment& env) {
  KeepForNextCapture(session, std::exchange(session.previousFrame, picture));
  KeepForNextCapture(session, std::exchange(session.previousScreen,
                                            IsJpegMode(settings) ? std::move(screen) : Bytes{}));
  session.previousJpegQuality = settings.jpegQuality;
  session.previousJpegSmoothing = settings.jpegSmoothing;
  session.lastPointerX = pointer.x;
  session.lastPointerY = pointer.y;
  session.lastFrameLeft = session.region.left;
  session.lastFrameTop = session.region.top;

  Bytes annotation = std::exchange(session.annotationOverlay, {});
  std::optional<std::int32_t> typedDelay_cs;
  if (!annotation.empty())
    typedDelay_cs = std::max(session.annotationDelay, FrameDelays::kShortestDelay_cs);
  DrawingSurface& canvas = env.FrameCanvas();
  KeepForNextCapture(session, session.currentFrame.SetComposed(canvas));

  // Until its time on screen is known the frame carries the shortest delay (or the typed one).
  session.frameInfo.DelayTime = static_cast<std::int16_t>(
      std::min(typedDelay_cs.value_or(FrameDelays::kShortestDelay_cs), std::int32_t{0x7FFF}));
  // The worker sets the delay and adds the frame in order; a failure is handled at the next
  // tick or at Stop (HandleEncodeFailure), where the job runs once more, composing included.
  const std::optional<std::uint16_t> lastFrameDelay_cs =
      session.frameDelays.DelayOfFrameOnScreen(now_us);
  const std::string journalFolder =
      session.recordingFolders.empty() ? std::string() : session.recordingFolders.back();
  // A JPEG frame's still pixels move by the JPEG's noise: within it they have not changed.
  const int changeTolerance = IsJpegMode(settings) ? JpegStillNoise(settings.jpegQuality) : 0;
  session.gifEncoder.Push([lastFrameDelay_cs, info = session.frameInfo, journalFolder, &canvas,
                           changeTolerance,
                           picture = std::shared_ptr<const Bytes>(std::move(picture)),
                           arrowCorner = ArrowCorner(session, pointer, env),
                           annotation = std::move(annotation)](GifMaker& maker) {
    ComposeFrame(canvas, *picture, arrowCorner, annotation);
    DoneReadingPicture(*picture);
    if (lastFrameDelay_cs) maker.SetLastFrameDelay(*lastFrameDelay_cs);
    KeepJournalOnDisk(maker, journalFolder);
    maker.SetChangeTolerance(changeTolerance);
    if (!maker.AddFrame(info, canvas.Image())) return false;
    // The tick's count includes queued frames; this one tells what a crash would leave.
    Trace("gif\tstored\t" + std::to_string(maker.FrameCount()));
    return true;
  });
  session.frameDelays.FrameAdded(now_us, typedDelay_cs);
  NoteFrameAdded(session);
}

// Whether the frame on screen was encoded as this tick would encode its capture.
bool SameEncodingAsLastFrame(const RecordingSession& session, const RecorderSettings& settings) {
  if (!session.previousFrame) return false;
  const bool lastWasJpeg = !session.previousScreen.empty();
  if (!IsJpegMode(settings)) return !lastWasJpeg;
  return lastWasJpeg && session.previousJpegQuality == settings.jpegQuality &&
         session.previousJpegSmoothing == settings.jpegSmoothing;
}

// Whether the screen bytes are those behind the frame on screen, encoded the same way: then
// the picture is that frame's, and nothing needs encoding or comparing again.
bool SameScreenAsLastFrame(const RecordingSession& session, const Bytes& screen,
                           const RecorderSettings& settings) {
  return SameEncodingAsLastFrame(session, settings) &&
         screen == (IsJpegMode(settings) ? session.previousScreen : *session.previousFrame);
}

// Whether the screen knows that the rectangle still shows the capture behind the frame on
// screen: then this tick needs no capture (kept work files are written from one, though).
bool StillShowsLastFrame(const RecordingSession& session, const RecorderSettings& settings,
                         CaptureEnvironment& env) {
  return session.lastFrameGrab && !KeepWorkFiles() && SameEncodingAsLastFrame(session, settings) &&
         ScreenStillShows(env.Screen(), session.region, *session.lastFrameGrab);
}

// A tick on a still screen, as an unchanged capture would have gone: the picture is the last
// frame's, which the annotation editor is given as it was captured.
void RunStillTick(RecordingSession& session, const RecorderSettings& settings, std::int64_t now_us,
                  CaptureEnvironment& env) {
  const ScreenPoint pointer = env.Screen().PointerPosition();
  if (IsNewFrame(session, settings, false, pointer) && session.frameDelays.MayAddFrame(now_us)) {
    AddGifFrame(session, session.previousFrame, std::move(session.previousScreen), settings,
                pointer, now_us, env);
  } else if (session.currentFrame.IsComposed()) {
    // Otherwise the editor's picture already is the last frame's: the last tick's was unchanged.
    Bytes picture = std::move(session.spareCapture);
    picture.assign(session.previousFrame->begin(), session.previousFrame->end());
    KeepForNextCapture(session, session.currentFrame.SetPicture(std::move(picture)));
  }
}

void RunGifPart(RecordingSession& session, const RecorderSettings& settings, std::int64_t now_us,
                CaptureEnvironment& env) {
  session.frameKind = RecordingKind::kGif;
  HandleEncodeFailure(session, env);
  if (StillShowsLastFrame(session, settings, env)) {
    RunStillTick(session, settings, now_us, env);
    return;
  }
  session.lastFrameGrab.reset();
  TickCapture capture = CaptureRegion(session, settings, env);
  // A work folder that vanished is made again; one that takes no writes is left for the cache
  // work folder. Either way the capture is tried once more.
  if (capture.failure && settings.compressFrame && KeepWorkFiles() &&
      (MakeWritableFolder(env.WorkFolder()) || env.MoveToCacheWorkFolder(*capture.failure))) {
    capture = CaptureRegion(session, settings, env);
  }
  if (capture.failure) {
    TellCaptureFailure(session, env, *capture.failure);
    return;
  }
  const std::uint64_t grab = env.Screen().GrabNumber();
  // An unchanged screen costs one compare: its picture is the last frame's.
  const bool sameScreen = SameScreenAsLastFrame(session, capture.screen, settings);
  bool changed = !sameScreen;
  // Kept work files are written on every tick, changed or not.
  const bool encode = settings.compressFrame && (!sameScreen || KeepWorkFiles());
  // The tick's picture: the capture, or in JPEG mode its encoding.
  Bytes picture;
  if (sameScreen && IsJpegMode(settings) && !encode) {
    picture = *session.previousFrame;
  } else if (encode) {
    TickCapture compressed = CompressCapture(capture.screen, settings, env);
    if (compressed.failure) {
      TellCaptureFailure(session, env, *compressed.failure);
      return;
    }
    // Through JPEG a changed screen may still give the same picture.
    if (compressed.screen.empty()) {
      picture = std::move(capture.screen);
    } else {
      picture = std::move(compressed.screen);
      changed = !session.previousFrame || picture != *session.previousFrame;
    }
  } else {
    picture = std::move(capture.screen);
  }
  const ScreenPoint pointer = env.Screen().PointerPosition();
  // Unchanged ticks, and changes that come too soon after the last frame, give the time to the
  // frame on screen.
  if (IsNewFrame(session, settings, changed, pointer) && session.frameDelays.MayAddFrame(now_us)) {
    AddGifFrame(session, std::make_shared<Bytes>(std::move(picture)), std::move(capture.screen),
                settings, pointer, now_us, env);
    session.lastFrameGrab = grab;
  } else {
    KeepForNextCapture(session, session.currentFrame.SetPicture(std::move(picture)));
    KeepForNextCapture(session, std::move(capture.screen));
    if (sameScreen) session.lastFrameGrab = grab;
  }
}

std::string AviFolder(const RecordingSession& session, const CaptureEnvironment& env) {
  return session.recordingFolders.empty() ? env.WorkFolder() : session.recordingFolders.back();
}

// Whether the BMP bytes hold a picture of the surface's size.
bool CoversSurface(const Bytes& bmp, const DrawingSurface& surface) {
  Bmp24Layout layout;
  return LocateBmp24Rows(bmp, layout) == DecodeStatus::kOk && layout.width == surface.Width() &&
         layout.height == surface.Height();
}

void RunAviPart(RecordingSession& session, std::int64_t now_us, CaptureEnvironment& env) {
  session.frameKind = RecordingKind::kAvi;
  const CaptureResult capture = CaptureScreenRegion(env.Screen(), session.region, kCaptureToBytes);
  if (!capture.ok) {
    TellCaptureFailure(session, env, Failure{Failure::What::kCaptureScreen});
    return;
  }
  ++session.aviFrameCounter;
  // A GIF frame of this tick may still be composed on the canvas.
  FinishQueuedGifFrames(session, env);
  DrawingSurface& canvas = env.FrameCanvas();
  canvas.Resize(session.region.Width(), session.region.Height());
  DrawPictureBytes(canvas, capture.bmp, 0, 0);
  ForgetDeletedAviFrames(session, env);
  const std::string name = "Temp" + std::to_string(session.aviFrameCounter) + ".bmp";
  // A capture of the whole rectangle already is the frame's BMP, byte for byte; one cut off at
  // the screen's edge is drawn over the frame before and taken from the canvas.
  Bytes drawn;
  if (!CoversSurface(capture.bmp, canvas)) drawn = TakeSurfacePicture(canvas);
  const Bytes& frame = drawn.empty() ? capture.bmp : drawn;
  std::optional<Failure> failure = StoreAviFrame(AviFolder(session, env), name, frame, now_us);
  if (failure && ContinueInNewFolder(session, env, *failure, frame.size()))
    failure = StoreAviFrame(AviFolder(session, env), name, frame, now_us);
  const std::string folder = AviFolder(session, env);
  if (failure) {
    // A frame that could not be stored is not listed.
    TellStoreFailure(session, env, *failure);
    return;
  }
  session.storeFaults.Succeeded();
  NoteFrameAdded(session);
  session.aviFrameFiles.push_back(folder + "/" + name);
}

// Opens the session's video encoder (settings.kind MP4 or WebM) and its work file in the
// recording folder, for pictures of the rectangle's size, with a sound track when env.Sound()
// gives one. A failure is told once.
std::optional<Failure> StartVideoRecording(RecordingSession& session,
                                           const RecorderSettings& settings,
                                           CaptureEnvironment& env) {
  const VideoFormat format = VideoFormatOf(settings.kind);
  session.videoEncoder = std::make_unique<VideoEncoder>();
  const std::string workFile =
      AviFolder(session, env) + "/" + (format == VideoFormat::kMp4 ? kMp4WorkFile : kWebMWorkFile);
  std::optional<Failure> failure = session.videoEncoder->Start(
      workFile, format, settings.videoQuality, session.region.Width(), session.region.Height(),
      env.Sound() != nullptr ? VideoSound::kStereo : VideoSound::kNone);
  if (failure) {
    session.videoEncoder.reset();
    TellStoreFailure(session, env, *failure);
  }
  return failure;
}

// A video work file deleted with its folder lives on in the encoder alone: it is written back
// into its folder, made again, so that a crash from now on loses nothing.
void KeepVideoWorkFileOnDisk(RecordingSession& session, CaptureEnvironment& env) {
  const std::string folder = AviFolder(session, env);
  if (KeepRecordingFolder(folder) && !session.videoEncoder->WriteBackWorkFile())
    Trace("video\trestored\t" + folder);
}

// Every tick is a frame, with the pointer drawn in, handed to the encoder at its recorded time,
// and the sound recorded since with it. An encoder that could not start when the recording began
// is tried again.
void RunVideoPart(RecordingSession& session, const RecorderSettings& settings, std::int64_t now_us,
                  CaptureEnvironment& env) {
  session.frameKind = settings.kind;
  CaptureResult capture = CaptureScreenRegion(env.Screen(), session.region, kCaptureToBytes);
  Bmp24Layout layout;
  if (!capture.ok || LocateBmp24Rows(capture.bmp, layout) != DecodeStatus::kOk) {
    TellCaptureFailure(session, env, Failure{Failure::What::kCaptureScreen});
    return;
  }
  // Straight into the captured rows, which go to the encoder as they are: a full-HD frame is
  // not converted twice.
  if (const auto corner = ArrowCorner(session, env.Screen().PointerPosition(), env))
    DrawPicture(capture.bmp, layout, PointerPicture(), corner->x, corner->y);
  if (session.videoEncoder == nullptr && StartVideoRecording(session, settings, env)) return;
  if (session.videoEncoder->WorkFileDeleted()) KeepVideoWorkFileOnDisk(session, env);
  const VideoPicture picture{.pixels = std::span(capture.bmp).subspan(layout.offset),
                             .width = layout.width,
                             .height = layout.height,
                             .stride = layout.stride,
                             .bgr = true,
                             .bottomUp = layout.bottom_up};
  if (const std::optional<Failure> failure =
          session.videoEncoder->AddFrame(picture, now_us / 1000)) {
    TellStoreFailure(session, env, *failure);
    return;
  }
  if (SoundSource* sound = env.Sound()) {
    if (const std::optional<Failure> failure =
            FeedRecordedSound(*sound, session.clock, *session.videoEncoder)) {
      TellStoreFailure(session, env, *failure);
      return;
    }
  }
  session.storeFaults.Succeeded();
  NoteFrameAdded(session);
}

}  // namespace

std::optional<Failure> BeginRecording(RecordingSession& session, const RecorderSettings& settings,
                                      CaptureEnvironment& env) {
  // The last recording's AVI list and encoder are let go here, and only here: a pause and a
  // resume keep them. Its frames stay on disk until they were saved whole.
  session.aviFrameFiles.clear();
  session.videoEncoder.reset();
  if (session.recordingSaved) RemoveRecordingFolders(session.recordingFolders);
  session.recordingFolders.clear();
  BeginRecordingFolder(session, env.WorkFolder());
  session.recordingSaved = false;
  session.storeFaults = {};
  session.captureFaults = {};
  if (settings.kind == RecordingKind::kGif) {
    // The animation's layout is chosen when it is created and holds until the next start.
    session.animationInfo.Optimize = settings.optimise;
    BeginGifRecording(session, env.FrameCanvas());
  } else if (IsVideo(settings.kind)) {
    return StartVideoRecording(session, settings, env);
  }
  return std::nullopt;
}

void FinishQueuedGifFrames(RecordingSession& session, CaptureEnvironment& env) {
  do {
    session.gifEncoder.Wait();
  } while (HandleEncodeFailure(session, env));
}

Bytes CurrentFramePicture(RecordingSession& session, CaptureEnvironment& env) {
  FinishQueuedGifFrames(session, env);
  return session.currentFrame.Picture();
}

void ForgetDeletedAviFrames(RecordingSession& session, CaptureEnvironment& env) {
  const std::string folder = AviFolder(session, env);
  std::error_code error;
  if (session.recordingFolders.empty() || std::filesystem::is_directory(folder, error)) return;
  const auto lost = std::erase_if(session.aviFrameFiles, [](const std::string& frame) {
    std::error_code ignored;
    return !std::filesystem::exists(frame, ignored);
  });
  if (lost > 0) {
    env.StoreFailed(Failure{.what = Failure::What::kRecordingFolderGone,
                            .detail = folder,
                            .frames = static_cast<std::int64_t>(lost)});
  }
}

void RemoveTickWorkFiles(const std::string& workFolder) {
  for (const char* name : {"/Temp.bmp", "/Temp.jpg", "/Temp.png"}) {
    std::remove((workFolder + name).c_str());
  }
}

void CaptureTick(RecordingSession& session, CaptureEnvironment& env) {
  env.ProcessEvents();
  // Each step reads the settings afresh: a hotkey run inside ProcessEvents takes effect now.
  if (env.ReadSettings().dynamicRegion && !env.Screen().PointerInPicture()) env.FollowPointer();
  const RecorderSettings settings = env.ReadSettings();
  // One recorded time for the whole tick: its frame's, and the one its trace line tells.
  const std::int64_t now_us = session.clock.Now_us();
  std::size_t frames = 0;
  if (settings.kind == RecordingKind::kGif) {
    RunGifPart(session, settings, now_us, env);
    frames = static_cast<std::size_t>(session.gifEncoder.FrameCountWithQueued());
  } else if (settings.kind == RecordingKind::kAvi) {
    RunAviPart(session, now_us, env);
    frames = session.aviFrameFiles.size();
  } else {
    RunVideoPart(session, settings, now_us, env);
    if (session.videoEncoder != nullptr)
      frames = static_cast<std::size_t>(session.videoEncoder->framesAdded());
  }
  Trace("tick\t" + std::to_string(now_us) + "\t" + std::to_string(frames));
}
