#include "capture/region_frame.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr WinColor kPureGreen = 0x00FF00;
constexpr WinColor kPaleGreen = 0x00E080;  // red 128, green 224, blue 0
constexpr int kBlinkPeriod_ms = 500;
constexpr int kFollowPeriod_ms = 1;

QColor ToQColor(WinColor color) { return QColor(RedOf(color), GreenOf(color), BlueOf(color)); }

// Logical Qt coordinates for root-window pixels (they differ only when Qt scales).
int ToLogical(int pixels, qreal ratio) { return static_cast<int>(std::floor(pixels / ratio)); }

void MakeAlwaysOnTop(QWidget* window) {
  if (!window || window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return;
  // Changing a window flag re-creates the native window hidden; keep what the user saw.
  const bool wasVisible = window->isVisible();
  window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (wasVisible) window->show();
}

}  // namespace

RegionFrame::RegionFrame(RecordingSession& session, std::function<bool()> dynamicModeChecked,
                         QWidget* mainWindow, ScreenSource& screen)
    // The window manager is bypassed so that the frame sits exactly at its root position,
    // undecorated, and is never given the focus.
    : QWidget(nullptr, Qt::Window | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus),
      session_(session),
      dynamicModeChecked_(std::move(dynamicModeChecked)),
      screen_(screen),
      geometry_(FrameAroundRegion(session.region)),
      ringColor_(kPaleGreen) {
  setObjectName("RegionFrame");
  setWindowTitle("RegionFrame");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_QuitOnClose, false);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  PlaceWindow();
  MakeAlwaysOnTop(mainWindow);

  blinkTimer_.setInterval(kBlinkPeriod_ms);
  connect(&blinkTimer_, &QTimer::timeout, this, [this] { Blink(); });
  followTimer_.setTimerType(Qt::PreciseTimer);
  followTimer_.setInterval(kFollowPeriod_ms);
  connect(&followTimer_, &QTimer::timeout, this, [this] { FollowPointer(); });
  blinkTimer_.start();
  UpdateFollowTimer();
  show();
}

void RegionFrame::PlaceWindow() {
  const qreal ratio = devicePixelRatioF();
  const int width = ToLogical(geometry_.width, ratio);
  const int height = ToLogical(geometry_.height, ratio);
  const int ring = std::max(1, ToLogical(kRingWidth, ratio));
  setGeometry(ToLogical(geometry_.left, ratio), ToLogical(geometry_.top, ratio), width, height);
  // Only the ring is part of the window: clicks inside it reach the windows below.
  setMask(QRegion(0, 0, width, height) - QRegion(ring, ring, width - 2 * ring, height - 2 * ring));
}

void RegionFrame::UpdateFollowTimer() {
  if (dynamicModeChecked_()) {
    if (!followTimer_.isActive()) followTimer_.start();
  } else {
    followTimer_.stop();
  }
}

void RegionFrame::FollowPointer() {
  QPointer<RegionFrame> alive(this);
  QCoreApplication::processEvents();
  if (!alive) return;
  // The region describes the frame as it stood when this step began.
  session_.region = RegionInsideFrame(geometry_);
  const FrameGeometry moved =
      FollowFrame(geometry_, screen_.PointerPosition(), screen_.Width(), screen_.Height());
  if (moved == geometry_) return;
  geometry_ = moved;
  PlaceWindow();
}

void RegionFrame::Blink() {
  UpdateFollowTimer();
  ringColor_ = ringColor_ != kPureGreen ? kPureGreen : kPaleGreen;
  update();
  // Without a window manager nothing keeps the frame above windows mapped after it.
  if (isVisible()) raise();
  if (hidePending_) hide();
  if (closePending_) {
    blinkTimer_.stop();
    followTimer_.stop();
    hide();
    deleteLater();
  }
}

void RegionFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ToQColor(ringColor_));
}
