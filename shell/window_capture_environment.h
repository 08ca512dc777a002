// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_tick.h"
#include "capture/region_frame.h"
#include "shell/work_folders.h"

// CaptureEnvironment over the main window: its controls, FrameCanvas, the open region frame
// and the screen.
class WindowCaptureEnvironment : public CaptureEnvironment {
 public:
  WindowCaptureEnvironment(RecordingSession& session, const RecorderSettings& settings,
                           ScreenSource& screen, DrawingSurface& frameCanvas, WorkFolders folders,
                           std::function<void(const QString& text)> notify);

  // The region frame of the running GIF session; FollowPointer moves it while it is open.
  void AttachRegionFrame(RegionFrame* frame) { regionFrame_ = frame; }

  void ProcessEvents() override;
  RecorderSettings ReadSettings() override;
  // Moves the open region frame after the pointer; without one (an AVI session) the same
  // rule moves the rectangle itself. A rectangle that moved is traced.
  void FollowPointer() override;
  ScreenSource& Screen() override { return screen_; }
  DrawingSurface& FrameCanvas() override { return frameCanvas_; }
  void CaptureFailed(const Failure& failure) override;
  void StoreFailed(const Failure& failure) override;
  std::string WorkFolder() const override { return folders_.work; }
  bool MoveToCacheWorkFolder(const Failure& reason) override;
  SoundSource* Sound() override { return sound_.get(); }
  // A first start: the desktop's sound when the settings take it (told in a balloon when it
  // cannot be had). The end of the recording: no sound until the next start.
  void BeginSound();
  void EndSound() { sound_.reset(); }
  // Both places where recordings may wait: the work folder and the cache work folder.
  std::vector<std::string> RecordingPlaces() const { return {folders_.work, folders_.cache}; }

 private:
  RecordingSession& session_;
  const RecorderSettings& settings_;
  ScreenSource& screen_;
  DrawingSurface& frameCanvas_;
  WorkFolders folders_;
  std::function<void(const QString& text)> notify_;  // a balloon for the user
  QPointer<RegionFrame> regionFrame_;                // cleared by Qt when the frame deletes itself
  std::unique_ptr<SoundSource> sound_;               // while a recording takes the sound
};
