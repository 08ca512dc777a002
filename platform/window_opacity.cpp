// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/window_opacity.h"

#include <QWidget>

bool SetWindowOpacity(QWidget* window, int alpha) {
  if (!window) return false;
  // An out-of-range alpha means fully opaque: 300 becomes 255, that is, opacity 1.0.
  if (alpha < 0 || alpha > 255) alpha = 255;
  window->setWindowOpacity(alpha / 255.0);
  return true;
}
