#pragma once
#include <QPointer>
#include <QString>
#include <functional>
#include <string>

#include "capture/capture_tick.h"
#include "capture/region_frame.h"
#include "shell/recorder_controls.h"

// CaptureEnvironment over the main window: its controls, FrameCanvas, the open region frame
// and the screen.
class WindowCaptureEnvironment : public CaptureEnvironment {
 public:
  WindowCaptureEnvironment(RecordingSession& session, const RecorderControls& controls,
                           ScreenSource& screen, DrawingSurface& frameCanvas,
                           std::string workFolder, std::function<void(const QString& text)> notify);

  // The region frame of the running GIF session; FollowPointer moves it while it is open.
  void AttachRegionFrame(RegionFrame* frame) { regionFrame_ = frame; }

  void ProcessEvents() override;
  TickControls ReadControls() override;
  // Moves the open region frame after the pointer; without one (an AVI session) the same
  // rule moves the rectangle itself.
  void FollowPointer() override;
  ScreenSource& Screen() override { return screen_; }
  DrawingSurface& FrameCanvas() override { return frameCanvas_; }
  void DisableAnnotateButton() override;
  void CaptureFailed(const std::string& reason) override;
  void StoreFailed(const std::string& reason) override;
  std::string WorkFolder() const override { return workFolder_; }

 private:
  RecordingSession& session_;
  const RecorderControls& controls_;
  ScreenSource& screen_;
  DrawingSurface& frameCanvas_;
  std::string workFolder_;
  std::function<void(const QString& text)> notify_;  // a balloon for the user
  QPointer<RegionFrame> regionFrame_;                // cleared by Qt when the frame deletes itself
};
