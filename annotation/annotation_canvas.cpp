// SPDX-License-Identifier: GPL-3.0-or-later
#include "annotation/annotation_canvas.h"

#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "imaging/picture.h"
#include "platform/device_pixels.h"

namespace {

// A QImage over the surface's own pixels (no copy): painting on it draws on the surface.
QImage WrapPixels(RgbImage& image) {
  return QImage(image.pixels.data(), image.width, image.height, image.width * 3,
                QImage::Format_RGB888);
}

// The same without write access, for showing the surface.
QImage ViewPixels(const RgbImage& image) {
  return QImage(image.pixels.data(), image.width, image.height, image.width * 3,
                QImage::Format_RGB888);
}

QColor ToQColor(WinColor color) { return QColor(RedOf(color), GreenOf(color), BlueOf(color)); }

// Device pixels the frame moves for one notch of the wheel (120 units of its angle).
constexpr int kWheelStep = 48;
constexpr int kWheelNotch = 120;

}  // namespace

AnnotationCanvas::AnnotationCanvas(AnnotationTools& tools, QWidget* parent, QPoint home, int width,
                                   int height)
    : QWidget(parent), tools_(tools), surface_(std::max(width, 0), std::max(height, 0)) {
  setObjectName("AnnotationCanvas");
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Moves without a button must arrive too: a text follows the pointer before it is placed.
  setMouseTracking(true);
  const qreal ratio = devicePixelRatioF();
  setGeometry(
      home.x(), home.y(),
      std::min(LogicalLengthCovering(surface_.Width(), ratio), parent->width() - home.x()),
      std::min(LogicalLengthCovering(surface_.Height(), ratio), parent->height() - home.y()));
}

void AnnotationCanvas::DrawFrame(const Bytes& framePicture) {
  surface_.Clear();
  DrawPictureBytes(surface_, framePicture, 0, 0);
  if (!hasSnapshot_) TakeSnapshot();
  update();
}

void AnnotationCanvas::SetMarkColor(WinColor color) { markColor_ = color; }

void AnnotationCanvas::ArmTextSnapshot() { textSnapshotPending_ = true; }

Bytes AnnotationCanvas::TakePicture() const { return TakeSurfacePicture(surface_); }

void AnnotationCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A canvas rounded up to whole logical pixels may reach past the frame.
  painter.fillRect(rect(), palette().window());
  // Device pixels from here on: one per frame pixel, never smoothed.
  const qreal ratio = devicePixelRatioF();
  painter.scale(1 / ratio, 1 / ratio);
  painter.drawImage(-panOffset_, ViewPixels(surface_.Image()));
}

QPoint AnnotationCanvas::FramePoint(const QMouseEvent* event) const {
  const ScreenPoint device = EventDevicePixel(event, this);
  return QPoint(device.x, device.y) + panOffset_;
}

void AnnotationCanvas::mousePressEvent(QMouseEvent* event) {
  const QPoint point = FramePoint(event);
  if (event->button() == Qt::MiddleButton) {
    // Reaching the rest of the frame never changes the tool in hand.
    panning_ = true;
    panGrab_ = point;
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  panning_ = false;
  if (!tools_.BoxToolChecked() && !tools_.TextToolChecked()) {
    panning_ = true;
    panGrab_ = point;
  } else if (tools_.BoxToolChecked()) {
    drawingBox_ = true;
    boxStart_ = point;
    TakeSnapshot();
  } else {
    // This press fixes the text where the last move drew it.
    tools_.FinishText();
  }
}

void AnnotationCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = FramePoint(event);
  if (panning_) {
    PanTo(point - panOffset_);
    return;  // the frame moved under the pointer: this point means nothing to the tools
  }
  if (drawingBox_) {
    ClearToSnapshot();
    surface_.DrawRectOutline(boxStart_.x(), boxStart_.y(), point.x(), point.y(), markColor_);
    update();
  }
  if (tools_.TextToolChecked()) {
    if (textSnapshotPending_) {
      TakeSnapshot();
      textSnapshotPending_ = false;
    }
    ClearToSnapshot();
    DrawText(tools_.ToolText(), point);
    update();
  }
}

void AnnotationCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) panning_ = false;
  if (event->button() != Qt::LeftButton) return;
  panning_ = false;
  if (drawingBox_) {
    drawingBox_ = false;
    tools_.FinishBox();
  }
}

void AnnotationCanvas::TakeSnapshot() {
  snapshot_ = surface_.Image();
  hasSnapshot_ = true;
}

void AnnotationCanvas::ClearToSnapshot() { surface_.Image() = snapshot_; }

void AnnotationCanvas::DrawText(const QString& text, QPoint topLeft) {
  QImage target = WrapPixels(surface_.Image());
  // The text has the size the user sees on a scaled desktop, as the frame's other content has.
  const qreal ratio = devicePixelRatioF();
  target.setDevicePixelRatio(ratio);
  QPainter painter(&target);
  QFont textFont = font();
  // Solid glyphs in exactly the chosen colour, as the frame's palette reduction keeps them.
  textFont.setStyleStrategy(QFont::NoAntialias);
  painter.setFont(textFont);
  painter.setPen(ToQColor(markColor_));
  const QPointF origin = QPointF(topLeft) / ratio;
  painter.drawText(origin + QPointF(0, QFontMetrics(textFont, &target).ascent()), text);
}

void AnnotationCanvas::wheelEvent(QWheelEvent* event) {
  QPoint notches = event->angleDelta();
  // Shift turns the common up-down wheel into a sideways one.
  if (event->modifiers() & Qt::ShiftModifier) notches = {notches.y(), notches.x()};
  ShowFrameFrom(panOffset_ - notches * kWheelStep / kWheelNotch);
  event->accept();
}

void AnnotationCanvas::PanTo(QPoint pointerOnCanvas) { ShowFrameFrom(panGrab_ - pointerOnCanvas); }

void AnnotationCanvas::ShowFrameFrom(QPoint offset) {
  const qreal ratio = devicePixelRatioF();
  const ScreenPoint shown = DevicePixelAt(QPointF(width(), height()), ratio);
  const int rightmost = std::max(surface_.Width() - shown.x, 0);
  const int bottommost = std::max(surface_.Height() - shown.y, 0);
  panOffset_ = {std::clamp(offset.x(), 0, rightmost), std::clamp(offset.y(), 0, bottommost)};
  update();
}
