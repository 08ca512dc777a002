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
#include <optional>

#include "capture/capture_tick.h"
#include "capture/recording_outputs.h"
#include "capture/recording_store.h"
#include "imaging/atomic_file.h"
#include "platform/stop_signals.h"
#include "platform/trace.h"
#include "shell/failure_text.h"
#include "shell/recording_sound.h"

namespace {

// The capture loop's surroundings without a window: fixed controls, no region frame.
class HeadlessCaptureEnvironment : public CaptureEnvironment {
 public:
  HeadlessCaptureEnvironment(const ScriptedRecordingRequest& request, ScreenSource& screen,
                             WorkFolders folders)
      : settings_(request.settings),
        screen_(screen),
        folders_(std::move(folders)),
        sound_(StartRecordingSound(settings_, [](const Failure& failure) {
          std::fprintf(stderr, "lumora: %s\n", FailureText(failure).toStdString().c_str());
        })) {}

  void ProcessEvents() override { QCoreApplication::processEvents(); }
  RecorderSettings ReadSettings() override { return settings_; }
  void FollowPointer() override {}
  ScreenSource& Screen() override { return screen_; }
  SoundSource* Sound() override { return sound_.get(); }
  DrawingSurface& FrameCanvas() override { return frameCanvas_; }
  // A failed capture adds no frame and the recording goes on; the first failure is kept.
  void CaptureFailed(const Failure& failure) override {
    if (!firstFailure_) firstFailure_ = failure;
  }
  // A frame that could not be stored is lost the same way.
  void StoreFailed(const Failure& failure) override { CaptureFailed(failure); }
  // The first failure in the user's words; empty when there was none.
  std::string FirstFailureText() const {
    return firstFailure_ ? FailureText(*firstFailure_).toStdString() : std::string();
  }
  std::string WorkFolder() const override { return folders_.work; }
  bool MoveToCacheWorkFolder(const Failure& reason) override {
    if (!folders_.MoveToCache()) return false;
    std::fprintf(stderr, "lumora: the work folder takes no writes (%s); going on in %s\n",
                 FailureText(reason).toStdString().c_str(), folders_.work.c_str());
    return true;
  }

 private:
  RecorderSettings settings_;
  ScreenSource& screen_;
  DrawingSurface frameCanvas_;
  WorkFolders folders_;
  std::unique_ptr<SoundSource> sound_;
  std::optional<Failure> firstFailure_;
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
                         const WorkFolders& folders) {
  // An output that cannot be written fails before the recording, not after it.
  AtomicFile probe;
  if (!probe.Create(request.output)) {
    return CannotWrite(request.output,
                       errno == ENXIO ? "a pipe without a reader" : std::strerror(errno));
  }
  // A pipe's reader stays until the output is written: closing the probe would end its input.
  if (!probe.InPlace()) probe.Discard();

  // The environment's canvas outlives the frames the session still has queued.
  HeadlessCaptureEnvironment env(request, screen, folders);
  RecordingSession session;
  session.region = request.region;
  // The frames wait in a recording folder of the work folder, as the window's do: a recording
  // that is killed is offered at the recorder's next start.
  if (const std::optional<Failure> failure = BeginRecording(session, request.settings, env)) {
    RemoveRecordingFolders(session.recordingFolders);
    return CannotWrite(request.output, failure->detail);
  }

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
  // The duration is recorded time, the first tick's included.
  const std::int64_t left_ms = request.duration_ms - session.clock.Now_us() / 1000;
  end.start(
      static_cast<int>(std::clamp<std::int64_t>(left_ms, 0, std::numeric_limits<int>::max())));
  if (!signalled) loop.exec();
  ticks.stop();
  session.clock.Pause();
  const std::int64_t recorded_us = session.clock.Now_us();
  const std::string failures = env.FirstFailureText();
  const std::string noFrame = "no frame was captured" + (failures.empty() ? "" : ": " + failures);

  const std::unique_ptr<RecordingOutput> recording =
      FinishRecording(session, env, recorded_us, request.settings.interval_ms);
  const std::int64_t frames = recording ? recording->FrameCount() : 0;
  if (frames == 0) {
    RemoveRecordingFolders(session.recordingFolders);
    return Fail(noFrame);
  }
  if (!session.recordingFolders.empty())
    NoteSaveTarget(session.recordingFolders.back(), request.output);
  if (const std::optional<Failure> failure = recording->Save(request.output, {})) {
    // Nothing is lost: the recorder offers the recording at its next start.
    const std::string kept = session.recordingFolders.empty()
                                 ? std::string()
                                 : "; the recording is kept in " + session.recordingFolders.back() +
                                       " and offered at the recorder's next start";
    return CannotWrite(request.output, failure->detail + kept);
  }
  RemoveRecordingFolders(session.recordingFolders);
  const std::string summary =
      request.output + ": " + std::to_string(frames) + " frames, " +
      std::to_string(request.region.Width()) + "x" + std::to_string(request.region.Height()) +
      ", " + QString::number(static_cast<double>(recorded_us) / 1e6, 'f', 2).toStdString() + " s";
  Trace("record\tdone\t" + std::to_string(frames) + "\t" + std::to_string(recorded_us));
  if (!failures.empty())
    std::fprintf(stderr, "lumora: some captures failed: %s\n", failures.c_str());
  std::printf("%s\n", summary.c_str());
  return 0;
}
