#include "capture/region_selector.h"

#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>

#include "imaging/picture.h"
#include "imaging/screen_capture.h"
#include "platform/delay_with_events.h"
#include "platform/device_pixels.h"

namespace {

// The screen is repainted without the main window before the screenshot is taken.
constexpr std::int64_t kRepaintWait_us = 500000;

QImage ToQImage(const RgbImage& image) {
  QImage wrapped(image.pixels.data(), image.width, image.height, image.width * 3,
                 QImage::Format_RGB888);
  return wrapped.copy();  // owns its pixels once the picture is released
}

}  // namespace

RegionRect NormalisedRect(ScreenPoint a, ScreenPoint b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

RegionSelector::RegionSelector(ScreenSource& screen, SelectionPoints& points, RegionRect& region,
                               SelectionOutcome& outcome)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint),
      points_(points),
      region_(region),
      outcome_(outcome) {
  setObjectName("RegionSelector");
  setWindowTitle("RegionSelector");
  setAttribute(Qt::WA_DeleteOnClose);
  // Closing the overlay while the main window is hidden must not end the program.
  setAttribute(Qt::WA_QuitOnClose, false);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setWindowModality(Qt::ApplicationModal);
  setCursor(Qt::CrossCursor);
  // Moves count while the left button is down, and also in an opening that began with
  // `dragging` still 1 (the previous one was confirmed with the left button held).
  setMouseTracking(true);

  PictureHandle picture = LoadPicture(TakeScreenshot(screen));
  if (picture) screenshot_ = ToQImage(picture->image);
  ReleasePicture(picture);
  // Root pixels are device pixels: a scaled Qt gets the logical size that covers them.
  const qreal ratio = devicePixelRatioF();
  screenshot_.setDevicePixelRatio(ratio);
  setGeometry(0, 0, LogicalLengthCovering(screen.Width(), ratio),
              LogicalLengthCovering(screen.Height(), ratio));
}

ScreenPoint RegionSelector::RootPosition(const QMouseEvent* event) const {
  // The overlay's origin is the root's, so the position in the window is the root position.
  return EventDevicePixel(event, this);
}

void RegionSelector::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  painter.drawImage(0, 0, screenshot_);
  if (!outline_) return;
  // Filled 1-pixel bands in device pixels: exact on a scaled display, where a line's
  // rasteriser may round to the neighbouring pixel. Both corners are included.
  const qreal ratio = devicePixelRatioF();
  painter.scale(1 / ratio, 1 / ratio);
  const RegionRect& r = *outline_;
  painter.fillRect(QRect(r.left, r.top, r.Width() + 1, 1), Qt::black);
  painter.fillRect(QRect(r.left, r.bottom, r.Width() + 1, 1), Qt::black);
  painter.fillRect(QRect(r.left, r.top, 1, r.Height() + 1), Qt::black);
  painter.fillRect(QRect(r.right, r.top, 1, r.Height() + 1), Qt::black);
}

void RegionSelector::ShowOutline(ScreenPoint corner) {
  outline_ = NormalisedRect(points_.pressPoint, corner);
  update();
}

void RegionSelector::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  points_.dragging = 1;
  points_.pressPoint = RootPosition(event);
}

void RegionSelector::mouseMoveEvent(QMouseEvent* event) {
  if (points_.dragging == 1) ShowOutline(RootPosition(event));
}

void RegionSelector::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    points_.dragging = 0;
    points_.releasePoint = RootPosition(event);
    ShowOutline(points_.releasePoint);
  } else if (event->button() == Qt::RightButton) {
    ConfirmSelection();
  }
}

void RegionSelector::ConfirmSelection() {
  const RegionRect chosen = NormalisedRect(points_.pressPoint, points_.releasePoint);
  if (chosen.Width() < kSmallestRegionSide || chosen.Height() < kSmallestRegionSide) {
    outcome_ = SelectionOutcome::kTooSmall;
  } else {
    region_ = chosen;
    outcome_ = SelectionOutcome::kConfirmed;
  }
  close();
}

RegionSelection::RegionSelection(ScreenSource& screen) : screen_(screen) {}

SelectionOutcome RegionSelection::SelectRegion(QWidget* mainWindow, RegionRect& region) {
  if (mainWindow) mainWindow->hide();
  DelayWithEvents(kRepaintWait_us);
  SelectionOutcome outcome = SelectionOutcome::kClosed;
  QPointer<RegionSelector> overlay = new RegionSelector(screen_, points_, region, outcome);
  QEventLoop loop;
  QObject::connect(overlay, &QObject::destroyed, &loop, &QEventLoop::quit);
  // A desktop that places windows itself puts a full-screen one over the whole monitor.
  if (screen_.PlacesWindows()) {
    overlay->show();
  } else {
    overlay->showFullScreen();
  }
  // The overlay may already be gone if events run inside show() closed it.
  if (overlay) loop.exec();
  if (mainWindow) mainWindow->show();
  return outcome;
}
