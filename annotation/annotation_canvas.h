// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QPoint>
#include <QString>
#include <QWidget>

#include "imaging/bytes.h"
#include "imaging/drawing_surface.h"
#include "imaging/rgb_image.h"

// The editor's tool controls as the canvas reads and resets them on each pointer event.
class AnnotationTools {
 public:
  virtual ~AnnotationTools() = default;
  virtual bool BoxToolChecked() const = 0;
  virtual bool TextToolChecked() const = 0;
  // The text the text tool writes.
  virtual QString ToolText() const = 0;
  // Unchecks the box tool once a box is finished.
  virtual void FinishBox() = 0;
  // Unchecks the text tool and empties and hides its edit once a text is placed.
  virtual void FinishText() = 0;
};

// The drawing surface of the annotation editor: the frame with boxes and texts drawn over it,
// kept in memory, plus a background snapshot that the canvas is cleared back to while a box or
// a text follows the pointer. The frame is shown at one device pixel per frame pixel whatever
// the desktop's scale, and pointer positions are taken in device pixels, so a mark lands on
// the frame pixel under the pointer. The canvas shows the part of the frame that fits its
// parent; with no tool checked, a left drag moves (pans) the frame inside it, and in any tool
// the wheel (Shift or a sideways wheel: across) and a middle-button drag do.
class AnnotationCanvas : public QWidget {
 public:
  // A canvas for a width x height frame (device pixels) at home inside parent, showing as much
  // of the frame as fits the parent right of and below home.
  AnnotationCanvas(AnnotationTools& tools, QWidget* parent, QPoint home, int width, int height);

  // Draws the frame picture at (0, 0) over a white canvas, covering every mark; the snapshot
  // is kept (the first call also makes the plain frame the snapshot).
  void DrawFrame(const Bytes& framePicture);
  // Colour of later boxes and texts; marks already drawn keep theirs.
  void SetMarkColor(WinColor color);
  // The next pointer move in text mode takes the snapshot.
  void ArmTextSnapshot();
  // The canvas as 24-bit BMP bytes of exactly its width and height.
  Bytes TakePicture() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // The frame pixel under the event's position.
  QPoint FramePoint(const QMouseEvent* event) const;
  void TakeSnapshot();
  void ClearToSnapshot();
  void DrawText(const QString& text, QPoint topLeft);
  // Moves the frame so that the grabbed frame pixel follows the pointer, never leaving empty
  // canvas right of or below the frame where the frame is larger than the canvas.
  void PanTo(QPoint pointerOnCanvas);
  // Shows the frame from `offset` on, as far as the frame reaches.
  void ShowFrameFrom(QPoint offset);

  AnnotationTools& tools_;
  DrawingSurface surface_;
  RgbImage snapshot_;
  bool hasSnapshot_ = false;
  WinColor markColor_ = 0x0000FF;
  bool panning_ = false;  // a left drag with no tool, or a middle drag in any tool
  QPoint panGrab_;        // the frame pixel grabbed when the pan started
  QPoint panOffset_;      // frame pixel shown at the canvas's top-left corner
  bool drawingBox_ = false;
  QPoint boxStart_;
  bool textSnapshotPending_ = false;
};
