// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QMouseEvent>
#include <QPointF>
#include <QWidget>
#include <cmath>

#include "screen/region_rect.h"

// The toolkit places windows in logical pixels, `ratio` device pixels each (the desktop's
// scale: QT_SCALE_FACTOR, Xft.dpi); the screen, the pointer and every recorded rectangle are
// in device pixels, which are root-window pixels on X11.

// The smallest logical length that covers `devicePixels` once the toolkit scales it (it rounds
// to the nearest device pixel).
inline int LogicalLengthCovering(int devicePixels, double ratio) {
  int logical = static_cast<int>(std::floor(devicePixels / ratio));
  while (std::lround(logical * ratio) < devicePixels) ++logical;
  return logical;
}

// The device pixel under a logical position.
inline ScreenPoint DevicePixelAt(QPointF logical, double ratio) {
  return {static_cast<std::int32_t>(std::lround(logical.x() * ratio)),
          static_cast<std::int32_t>(std::lround(logical.y() * ratio))};
}

// The device pixel under a mouse event, from `widget`'s top-left corner. The event's position
// in its window carries the exact fraction, while the toolkit rounds the widget-local and the
// global position to whole logical pixels, which loses the device pixels between them. A move
// that the toolkit sends on entering a widget has no position in the window (it reads -1, -1);
// its rounded local position is all there is.
inline ScreenPoint EventDevicePixel(const QMouseEvent* event, const QWidget* widget) {
  const QPointF exact = event->scenePosition() - widget->mapTo(widget->window(), QPointF(0, 0));
  const QPointF rounded = event->position();
  const bool agree = std::abs(exact.x() - rounded.x()) < 1 && std::abs(exact.y() - rounded.y()) < 1;
  return DevicePixelAt(agree ? exact : rounded, widget->devicePixelRatioF());
}
