// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/window_capture_environment.h"

#include <QCoreApplication>

#include "capture/follow_pointer.h"
#include "shell/failure_text.h"
#include "shell/recording_sound.h"

// The session, settings, screen and canvas are held by reference and must outlive this
// environment; the work folders and the notify callback are moved in and owned.
WindowCaptureEnvironment::WindowCaptureEnvironment(RecordingSession& session,
                                                   const RecorderSettings& settings,
                                                   ScreenSource& screen,
                                                   DrawingSurface& frameCanvas, WorkFolders folders,
                                                   std::function<void(const QString&)> notify)
    : session_(session),
      settings_(settings),
      screen_(screen),
      frameCanvas_(frameCanvas),
      folders_(std::move(folders)),
      notify_(std::move(notify)) {}

// Runs the pending Qt events once and returns without waiting for more.
void WindowCaptureEnvironment::ProcessEvents() { QCoreApplication::processEvents(); }

RecorderSettings WindowCaptureEnvironment::ReadSettings() { return settings_; }

void WindowCaptureEnvironment::FollowPointer() {
  // The pointer is null both when no frame was attached and when the attached frame has deleted
  // itself, so either way the rectangle itself moves.
  if (regionFrame_) {
    regionFrame_->FollowPointer();
    return;
  }
  // Kept to compare with afterwards, so only a rectangle that actually moved gets traced.
  const RegionRect before = session_.region;
  FollowRegionWithoutWindow(session_.region, screen_.PointerPosition(), screen_.Width(),
                            screen_.Height());
  if (!(session_.region == before)) TraceRegion(session_.region);
}

void WindowCaptureEnvironment::BeginSound() {
  // Any earlier sound source is replaced; the callback captures this, and sound_ is a member, so
  // the source never outlives the environment it reports through.
  sound_ = StartRecordingSound(settings_,
                               [this](const Failure& failure) { notify_(FailureText(failure)); });
}

void WindowCaptureEnvironment::CaptureFailed(const Failure& failure) {
  notify_(FailureText(failure));
}

void WindowCaptureEnvironment::StoreFailed(const Failure& failure) {
  notify_(FailureText(failure));
}

bool WindowCaptureEnvironment::MoveToCacheWorkFolder(const Failure& reason) {
  // False, with no balloon, when there is no cache folder, when it is the work folder already, or
  // when it cannot be made writable.
  if (!folders_.MoveToCache()) return false;
  // folders_.work already names the cache folder here, so the balloon tells the new place, then
  // the reason on the next line.
  notify_(QStringLiteral("工作文件夹无法写入，改用：") + QString::fromStdString(folders_.work) +
          QStringLiteral("\r\n") + FailureText(reason));
  return true;
}
