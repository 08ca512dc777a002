// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "capture/follow_pointer.h"
#include "capture/recording_session.h"
#include "imaging/drawing_surface.h"
#include "screen/screen_source.h"

class QWidget;

// Tells the trace the rectangle a recording records from now on: "region", left, top, right and
// bottom.
void TraceRegion(const RegionRect& region);

// The blinking 2-pixel ring just outside the recorded rectangle, a window of the screen itself
// (ScreenSource::OpenRingWindow) so that it sits on exact root-window pixels whatever the
// toolkit's scale. It never takes the focus, its inside is click-through, and in dynamic mode
// it follows the pointer and rewrites session.region. Told that the recording stopped, it hides
// at its next blink; told that the save step ended, it deletes itself (deleteLater) at its next
// blink.
class RegionFrame : public QObject {
 public:
  // Opens around session.region and shows itself at once; `dynamicModeChecked` is read at
  // every blink to start or stop following. mainWindow is made always on top as well and is
  // the frame's QObject parent.
  RegionFrame(RecordingSession& session, std::function<bool()> dynamicModeChecked,
              QWidget* mainWindow, ScreenSource& screen);
  ~RegionFrame() override;

  // Lets pending events run, writes session.region from the frame as it stands (traced when it
  // moved), then moves the frame after the pointer (dead zone between a quarter and three
  // quarters of its size).
  void FollowPointer();

  bool IsShown() const;
  // Stop has run: hide at the next blink.
  void HideAtNextBlink() { hidePending_ = true; }
  // Start/Pause has run: a hide still pending is dropped, so pausing never hides the frame.
  void KeepShowing() { hidePending_ = false; }
  // The save step has ended: close at the next blink.
  void CloseAtNextBlink() { closePending_ = true; }

 private:
  void PlaceWindow();
  void ShowRingColour();
  void UpdateFollowTimer();
  void Blink();

  RecordingSession& session_;
  std::function<bool()> dynamicModeChecked_;
  ScreenSource& screen_;
  std::unique_ptr<RingWindow> ring_;  // nullptr on a screen without such windows
  FrameGeometry geometry_;
  WinColor ringColor_;
  QTimer blinkTimer_;
  QTimer followTimer_;
  bool hidePending_ = false;
  bool closePending_ = false;
  QPointer<QWidget> keptOnTop_;  // the main window, made always-on-top by this frame
};
