// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

// Makes `window` translucent: alpha 0 (invisible) to 255 (opaque); a value outside 0..255 counts
// as 255. True when the opacity was applied (false for no window).
bool SetWindowOpacity(QWidget* window, int alpha = 255);
