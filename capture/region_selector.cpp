// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/region_selector.h"

#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "imaging/picture.h"
#include "imaging/screen_capture.h"
#include "platform/delay_with_events.h"
#include "platform/device_pixels.h"
#include "platform/trace.h"

namespace {

// The screen is repainted without the main window before the screenshot is taken.
constexpr std::int64_t kRepaintWait_us = 500000;

const QString kHintText = QStringLiteral("拖动选择区域，右键确认，Esc取消");
// Outside the rectangle the frozen screen shows through this: darker, still readable.
const QColor kDimming(0, 0, 0, 110);
// Labels (size readout, hint): light text on a dark plate that no screen pixel under the
// dimming matches exactly.
const QColor kLabelPlate(32, 32, 32);
const QColor kLabelText(255, 255, 255);
// Logical pixels: the readout's distance from the pointer, the hint's from the screen's top,
// and the labels' padding.
constexpr int kReadoutOffset = 14;
constexpr int kHintMargin = 8;
constexpr int kLabelPadding = 5;

// The four 1-pixel bands along the inside of `edge`.
void FillEdge(QPainter& painter, const QRect& edge, const QColor& colour) {
  painter.fillRect(QRect(edge.left(), edge.top(), edge.width(), 1), colour);
  painter.fillRect(QRect(edge.left(), edge.bottom(), edge.width(), 1), colour);
  painter.fillRect(QRect(edge.left(), edge.top(), 1, edge.height()), colour);
  painter.fillRect(QRect(edge.right(), edge.top(), 1, edge.height()), colour);
}

// `text` on `plate` (logical pixels).
void DrawLabel(QPainter& painter, const QRect& plate, const QString& text) {
  painter.fillRect(plate, kLabelPlate);
  painter.setPen(kLabelText);
  painter.drawText(plate, Qt::AlignCenter, text);
}

// The plate a label of `text` needs.
QSize LabelSize(const QFontMetrics& metrics, const QString& text) {
  return metrics.size(Qt::TextSingleLine, text) + QSize(2 * kLabelPadding, 2 * kLabelPadding);
}

// The readout of a rectangle's size.
QString SizeText(const RegionRect& r) {
  return QStringLiteral("%1 × %2").arg(r.Width()).arg(r.Height());
}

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
      pointsAtOpening_(points),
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
  if (outline_) DrawSelection(painter, *outline_);
  DrawHint(painter);
}

void RegionSelector::DrawSelection(QPainter& painter, const RegionRect& r) const {
  const qreal ratio = devicePixelRatioF();
  painter.save();
  // Filled 1-pixel bands in device pixels: exact on a scaled display, where a line's
  // rasteriser may round to the neighbouring pixel. Both corners are included.
  painter.scale(1 / ratio, 1 / ratio);
  const QRect outline(r.left, r.top, r.Width() + 1, r.Height() + 1);
  const QRect edge = outline.adjusted(-1, -1, 1, 1);
  const QRect whole(QPoint(0, 0), screenshot_.size());
  for (const QRect& band : QRegion(whole).subtracted(QRegion(edge))) {
    painter.fillRect(band, kDimming);
  }
  // White outside black: one of the two stands out on any background.
  FillEdge(painter, edge, Qt::white);
  FillEdge(painter, outline, Qt::black);
  painter.restore();

  // The size beside the pointer, kept on the screen.
  const QString size = SizeText(r);
  const QSize plateSize = LabelSize(QFontMetrics(font()), size);
  const QPointF pointer = QPointF(pointer_.x, pointer_.y) / ratio;
  QPointF topLeft = pointer + QPointF(kReadoutOffset, kReadoutOffset);
  if (topLeft.x() + plateSize.width() > width()) {
    topLeft.setX(pointer.x() - kReadoutOffset - plateSize.width());
  }
  if (topLeft.y() + plateSize.height() > height()) {
    topLeft.setY(pointer.y() - kReadoutOffset - plateSize.height());
  }
  DrawLabel(painter, QRect(topLeft.toPoint(), plateSize), size);
}

void RegionSelector::DrawHint(QPainter& painter) const {
  DrawLabel(painter, HintPlate(), kHintText);
}

QRect RegionSelector::HintPlate() const {
  const QScreen* primary = QGuiApplication::primaryScreen();
  const QRect screen = primary ? primary->geometry() : rect();
  QRect plate(QPoint(), LabelSize(QFontMetrics(font()), kHintText));
  plate.moveCenter(screen.center());
  plate.moveTop(screen.top() + kHintMargin);
  // Where the pointer works under the hint, the hint goes to the bottom of the screen.
  const qreal ratio = devicePixelRatioF();
  const QPoint pointer = (QPointF(pointer_.x, pointer_.y) / ratio).toPoint();
  if (plate.adjusted(0, 0, 0, kHintMargin).contains(pointer)) {
    plate.moveBottom(screen.bottom() - kHintMargin);
  }
  return plate;
}

void RegionSelector::ShowOutline(ScreenPoint corner) {
  outline_ = NormalisedRect(points_.pressPoint, corner);
  Trace(("selection\t" + SizeText(*outline_)).toStdString());
  update();
}

void RegionSelector::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // No window manager gives a bypassing window the keyboard: it takes it, once mapped, so
  // that Esc reaches it.
  QTimer::singleShot(0, this, [this] {
    activateWindow();
    grabKeyboard();
  });
}

void RegionSelector::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) return QWidget::keyPressEvent(event);
  // Nothing of this opening counts: the next right-click alone confirms the earlier drag.
  points_ = pointsAtOpening_;
  outcome_ = SelectionOutcome::kClosed;
  close();
}

void RegionSelector::mousePressEvent(QMouseEvent* event) {
  pointer_ = RootPosition(event);
  if (event->button() != Qt::LeftButton) return;
  points_.dragging = 1;
  points_.pressPoint = pointer_;
}

void RegionSelector::mouseMoveEvent(QMouseEvent* event) {
  const QRect hint = HintPlate();
  pointer_ = RootPosition(event);
  if (points_.dragging == 1) {
    ShowOutline(pointer_);
  } else if (HintPlate() != hint) {
    update();  // the hint moved out of the pointer's way
  }
}

void RegionSelector::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    points_.dragging = 0;
    points_.releasePoint = pointer_ = RootPosition(event);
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
