// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/region_frame.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "platform/trace.h"

namespace {

constexpr WinColor kPureGreen = 0x00FF00;
constexpr WinColor kPaleGreen = 0x00E080;  // red 128, green 224, blue 0
constexpr int kBlinkPeriod_ms = 500;
constexpr int kRefreshPeriod_ms = 16;  // a 60 Hz screen's, where the screen does not tell

// The ring follows the pointer once a screen refresh: more often moves nothing anyone could see,
// and each step asks the display server where the pointer is. The capture tick follows on its
// own before every capture, so the recorded rectangle never lags.
int FollowPeriod_ms() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double refreshRate_hz = screen != nullptr ? screen->refreshRate() : 0.0;
  if (refreshRate_hz < 1.0) return kRefreshPeriod_ms;
  return std::max(1, static_cast<int>(std::lround(1000.0 / refreshRate_hz)));
}

// The hint goes to the native window as it stands: a widget's setWindowFlag re-creates the
// native window, which hides and shows it and closes any menu open at that moment (the tray's,
// opened just after a save).
void SetAlwaysOnTop(QWidget* window, bool onTop) {
  Qt::WindowFlags flags = window->windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
  window->overrideWindowFlags(flags);
  if (QWindow* native = window->windowHandle()) native->setFlags(flags);
}

}  // namespace

RegionFrame::RegionFrame(RecordingSession& session, std::function<bool()> dynamicModeChecked,
                         QWidget* mainWindow, ScreenSource& screen)
    : QObject(mainWindow),
      session_(session),
      dynamicModeChecked_(std::move(dynamicModeChecked)),
      screen_(screen),
      ring_(screen.OpenRingWindow("RegionFrame", kRingWidth)),
      geometry_(FrameAroundRegion(session.region)),
      ringColor_(kPaleGreen) {
  PlaceWindow();
  // The main window stays above others while this recording runs, and only then.
  if (mainWindow && !mainWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
    keptOnTop_ = mainWindow;
    SetAlwaysOnTop(mainWindow, true);
  }

  blinkTimer_.setInterval(kBlinkPeriod_ms);
  connect(&blinkTimer_, &QTimer::timeout, this, [this] { Blink(); });
  followTimer_.setTimerType(Qt::PreciseTimer);
  followTimer_.setInterval(FollowPeriod_ms());
  connect(&followTimer_, &QTimer::timeout, this, [this] { FollowPointer(); });
  blinkTimer_.start();
  UpdateFollowTimer();
  ShowRingColour();
  if (ring_) ring_->Show();
}

RegionFrame::~RegionFrame() = default;

bool RegionFrame::IsShown() const { return ring_ && ring_->IsVisible(); }

void RegionFrame::PlaceWindow() {
  if (ring_) ring_->Place(geometry_.left, geometry_.top, geometry_.width, geometry_.height);
}

void RegionFrame::ShowRingColour() {
  if (ring_) ring_->SetColor(RedOf(ringColor_), GreenOf(ringColor_), BlueOf(ringColor_));
}

void RegionFrame::UpdateFollowTimer() {
  // Where the desktop keeps the pointer's position to itself there is nothing to follow.
  if (dynamicModeChecked_() && !screen_.PointerInPicture()) {
    if (!followTimer_.isActive()) followTimer_.start();
  } else {
    followTimer_.stop();
  }
}

void TraceRegion(const RegionRect& region) {
  Trace("region\t" + std::to_string(region.left) + "\t" + std::to_string(region.top) + "\t" +
        std::to_string(region.right) + "\t" + std::to_string(region.bottom));
}

void RegionFrame::FollowPointer() {
  QPointer<RegionFrame> alive(this);
  QCoreApplication::processEvents();
  if (!alive) return;
  // The region describes the frame as it stood when this step began.
  const RegionRect stood = RegionInsideFrame(geometry_);
  if (!(stood == session_.region)) TraceRegion(stood);
  session_.region = stood;
  const FrameGeometry moved =
      FollowFrame(geometry_, screen_.PointerPosition(), screen_.Width(), screen_.Height());
  if (moved == geometry_) return;
  geometry_ = moved;
  PlaceWindow();
}

void RegionFrame::Blink() {
  UpdateFollowTimer();
  ringColor_ = ringColor_ != kPureGreen ? kPureGreen : kPaleGreen;
  ShowRingColour();
  // Without a window manager nothing keeps the frame above windows mapped after it.
  if (IsShown()) ring_->Raise();
  if (hidePending_ && ring_) ring_->Hide();
  if (closePending_) {
    blinkTimer_.stop();
    followTimer_.stop();
    if (ring_) ring_->Hide();
    if (keptOnTop_) SetAlwaysOnTop(keptOnTop_, false);
    deleteLater();
  }
}
