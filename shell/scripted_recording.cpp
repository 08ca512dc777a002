// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/scripted_recording.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "capture/capture_tick.h"
#include "capture/recording_store.h"
#include "imaging/atomic_file.h"
#include "output/avi/avi_writer.h"
#include "output/gif/gbk_text.h"
#include "platform/stop_signals.h"
#include "platform/trace.h"

namespace {

// The capture loop's surroundings without a window: fixed controls, no region frame.
class HeadlessCaptureEnvironment : public CaptureEnvironment {
 public:
  HeadlessCaptureEnvironment(const ScriptedRecordingRequest& request, ScreenSource& screen,
                             std::string workFolder)
      : settings_(request.settings), screen_(screen), workFolder_(std::move(workFolder)) {}

  void ProcessEvents() override { QCoreApplication::processEvents(); }
  RecorderSettings ReadSettings() override { return settings_; }
  void FollowPointer() override {}
  ScreenSource& Screen() override { return screen_; }
  DrawingSurface& FrameCanvas() override { return frameCanvas_; }
  void DisableAnnotateButton() override {}
  // A failed capture adds no frame and the recording goes on; the first reason is kept.
  void CaptureFailed(const std::string& reason) override {
    if (failure_.empty()) failure_ = reason;
  }
  // A frame that could not be stored is lost the same way.
  void StoreFailed(const std::string& reason) override { CaptureFailed(reason); }
  const std::string& Failure() const { return failure_; }
  std::string WorkFolder() const override { return workFolder_; }

 private:
  RecorderSettings settings_;
  ScreenSource& screen_;
  DrawingSurface frameCanvas_;
  std::string workFolder_;
  std::string failure_;
};

// The recording's own folder, removed with everything in it however the recording ends.
struct RecordingFolder {
  explicit RecordingFolder(std::string made) : path(std::move(made)) {}
  RecordingFolder(const RecordingFolder&) = delete;
  RecordingFolder& operator=(const RecordingFolder&) = delete;
  ~RecordingFolder() { RemoveRecordingFolders({path}); }
  std::string path;
};

int Fail(const std::string& reason) {
  Trace("record\tfailed\t" + reason);
  std::fprintf(stderr, "lumora: %s\n", reason.c_str());
  return 1;
}

int CannotWrite(const std::string& path, const std::string& reason) {
  return Fail("cannot write " + path + ": " + reason);
}

}  // namespace

int RunScriptedRecording(const ScriptedRecordingRequest& request, ScreenSource& screen,
                         const std::string& workFolder) {
  // An output that cannot be written fails before the recording, not after it.
  AtomicFile probe;
  if (!probe.Create(request.output)) {
    return CannotWrite(request.output,
                       errno == ENXIO ? "a pipe without a reader" : std::strerror(errno));
  }
  // A pipe's reader stays until the output is written: closing the probe would end its input.
  if (!probe.InPlace()) probe.Discard();
  const RecordingFolder folder{CreateRecordingFolder(workFolder)};
  if (folder.path.empty()) return Fail("cannot create a work folder in " + workFolder);
  Trace("recording folder\t" + folder.path);

  // The environment's canvas outlives the frames the session still has queued.
  HeadlessCaptureEnvironment env(request, screen, folder.path);
  RecordingSession session;
  session.region = request.region;
  if (request.settings.kind == RecordingKind::kGif) BeginGifRecording(session, env.FrameCanvas());

  QEventLoop loop;
  QTimer ticks;
  ticks.setTimerType(Qt::PreciseTimer);
  QTimer end;
  end.setTimerType(Qt::PreciseTimer);
  end.setSingleShot(true);
  const auto tick = [&] { CaptureTick(session, env); };
  QObject::connect(&ticks, &QTimer::timeout, tick);
  QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
  // A signal may come while the first tick lets events run, before the loop is entered.
  bool signalled = false;
  StopSignals stopSignals([&](int signalNumber) {
    Trace("record\tsignal\t" + std::to_string(signalNumber));
    signalled = true;
    loop.quit();
  });

  Trace("record\tstart");
  session.clock.Start();
  tick();  // the first frame shows the rectangle as it is at the start
  ticks.start(request.settings.interval_ms);
  end.start(static_cast<int>(
      std::min<std::int64_t>(request.duration_ms, std::numeric_limits<int>::max())));
  if (!signalled) loop.exec();
  ticks.stop();
  session.clock.Pause();
  const std::int64_t recorded_us = session.clock.Now_us();
  const std::string noFrame =
      "no frame was captured" + (env.Failure().empty() ? "" : ": " + env.Failure());

  std::int32_t frames = 0;
  if (request.settings.kind == RecordingKind::kGif) {
    FinishQueuedGifFrames(session, env);
    frames = session.gifMaker.FrameCount();
    if (frames == 0) return Fail(noFrame);
    SettleLastFrameDelay(session);
    if (!session.gifMaker.SaveGif(request.output)) {
      return CannotWrite(request.output, GbkToUtf8(session.gifMaker.GetError()));
    }
  } else if (IsVideo(request.settings.kind)) {
    if (session.videoEncoder == nullptr) return Fail(noFrame);
    frames = static_cast<std::int32_t>(session.videoEncoder->framesAdded());
    // The last frame is shown until the recording ends: the video lasts the recorded time.
    if (frames == 0 || !session.videoEncoder->Finish(recorded_us / 1000) ||
        !session.videoEncoder->Save(request.output)) {
      return frames == 0 ? Fail(noFrame)
                         : CannotWrite(request.output, session.videoEncoder->error());
    }
  } else {
    frames = static_cast<std::int32_t>(session.aviFrameFiles.size());
    if (frames == 0) return Fail(noFrame);
    // The rate the frames were really taken at, so that the video lasts as long as the recording.
    const AviFrameRate rate = AviFrameRate::ForDuration(frames, recorded_us);
    const AviWriteResult result = AviWriter(request.output, session.aviFrameFiles, rate, {}, false);
    if (!result.complete) return CannotWrite(request.output, result.error);
  }
  const std::string summary =
      request.output + ": " + std::to_string(frames) + " frames, " +
      std::to_string(request.region.Width()) + "x" + std::to_string(request.region.Height()) +
      ", " + QString::number(static_cast<double>(recorded_us) / 1e6, 'f', 2).toStdString() + " s";
  Trace("record\tdone\t" + std::to_string(frames) + "\t" + std::to_string(recorded_us));
  if (!env.Failure().empty()) {
    std::fprintf(stderr, "lumora: some captures failed: %s\n", env.Failure().c_str());
  }
  std::printf("%s\n", summary.c_str());
  return 0;
}
