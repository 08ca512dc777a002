// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QImage>
#include <QWidget>
#include <optional>

#include "screen/region_rect.h"
#include "screen/screen_source.h"

class QKeyEvent;
class QMouseEvent;
class QPaintEvent;
class QPainter;
class QShowEvent;

// What the selection remembers for the whole program run: a later opening in which the user
// only right-clicks confirms the previous drag again.
struct SelectionPoints {
  int dragging = 0;  // 1 from a left press until the next left release
  ScreenPoint pressPoint;
  ScreenPoint releasePoint;
};

// How a region selection ended.
enum class SelectionOutcome {
  kConfirmed,  // the region holds the new rectangle
  kTooSmall,   // the confirmed rectangle was under 2 x 2 pixels: the region is unchanged
  kClosed,     // closed without a confirmation (Esc): the region is unchanged
};

// The smallest rectangle a confirmation accepts, in pixels each way.
inline constexpr int kSmallestRegionSide = 2;

// The rectangle with corners `a` and `b`, normalised (left <= right, top <= bottom).
RegionRect NormalisedRect(ScreenPoint a, ScreenPoint b);

// The borderless full-screen overlay showing the frozen screen at 1:1, on which the user drags
// a rectangle with the left button and confirms it by releasing the right button; Esc leaves
// it with the region and the remembered drag as they were. While a rectangle is shown, the
// screen outside it is dimmed, its outline is black with a white edge outside, and its size
// ("W × H") stands beside the pointer; a hint line at the top of the screen says what to do.
// The overlay is never captured: frames are taken after it has closed. Positions are X
// root-window pixels whatever Qt's scaling is. Deletes itself when closed.
class RegionSelector : public QWidget {
 public:
  RegionSelector(ScreenSource& screen, SelectionPoints& points, RegionRect& region,
                 SelectionOutcome& outcome);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The event's position in root-window pixels.
  ScreenPoint RootPosition(const QMouseEvent* event) const;
  void ShowOutline(ScreenPoint corner);
  // The dimmed outside, the two-colour outline and the size beside the pointer.
  void DrawSelection(QPainter& painter, const RegionRect& outline) const;
  void DrawHint(QPainter& painter) const;
  // Where the hint stands (logical pixels): at the top of the primary screen, or at its bottom
  // while the pointer is under the top place.
  QRect HintPlate() const;
  // Writes the normalised rectangle of the last drag into the region, unless it is too small
  // to record, and closes the overlay.
  void ConfirmSelection();

  SelectionPoints& points_;
  const SelectionPoints pointsAtOpening_;  // what Esc gives back
  RegionRect& region_;
  SelectionOutcome& outcome_;
  QImage screenshot_;                  // device pixels, with the widget's pixel ratio
  std::optional<RegionRect> outline_;  // root pixels, corners included
  ScreenPoint pointer_{-1, -1};        // root pixels, where the pointer was last seen
};

// Opens the region selection; keeps the drag points for the whole run.
class RegionSelection {
 public:
  explicit RegionSelection(ScreenSource& screen);
  // Hides mainWindow, waits half a second with events running, opens the overlay modally and
  // returns when it has closed; `region` is written on right-button release only, and only
  // with a rectangle of at least 2 x 2. mainWindow is shown again however the overlay closes.
  SelectionOutcome SelectRegion(QWidget* mainWindow, RegionRect& region);

 private:
  ScreenSource& screen_;
  SelectionPoints points_;
};
