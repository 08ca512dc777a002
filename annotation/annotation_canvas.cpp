#include "annotation/annotation_canvas.h"

#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "imaging/picture.h"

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

}  // namespace

AnnotationCanvas::AnnotationCanvas(AnnotationTools& tools, QWidget* parent, QPoint home, int width,
                                   int height)
    : QWidget(parent),
      tools_(tools),
      home_(home),
      surface_(std::max(width, 0), std::max(height, 0)) {
  setObjectName("AnnotationCanvas");
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Moves without a button must arrive too: a text follows the pointer before it is placed.
  setMouseTracking(true);
  setGeometry(home_.x(), home_.y(), surface_.Width(), surface_.Height());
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
  painter.drawImage(0, 0, ViewPixels(surface_.Image()));
}

void AnnotationCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint point = event->position().toPoint();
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
  const QPoint point = event->position().toPoint();
  if (panning_) {
    PanTo(mapToParent(point));
    return;  // the canvas moved under the pointer: this point means nothing to the tools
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
  QPainter painter(&target);
  QFont textFont = font();
  // Solid glyphs in exactly the chosen colour, as the frame's palette reduction keeps them.
  textFont.setStyleStrategy(QFont::NoAntialias);
  painter.setFont(textFont);
  painter.setPen(ToQColor(markColor_));
  painter.drawText(topLeft.x(), topLeft.y() + QFontMetrics(textFont).ascent(), text);
}

void AnnotationCanvas::PanTo(QPoint pointerInParent) {
  const QWidget* frame = parentWidget();
  const int leftmost = std::min(home_.x(), frame->width() - width());
  const int topmost = std::min(home_.y(), frame->height() - height());
  const QPoint wanted = pointerInParent - panGrab_;
  move(std::clamp(wanted.x(), leftmost, home_.x()), std::clamp(wanted.y(), topmost, home_.y()));
}
