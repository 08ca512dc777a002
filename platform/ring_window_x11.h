// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <memory>
#include <string>

#include "screen/ring_window.h"

// Xlib's Display, declared under Xlib's own name so that this header needs no X11 headers.
struct _XDisplay;  // NOLINT(bugprone-reserved-identifier)

// A ring window on `display`, an override-redirect X window shaped to its edge band of
// `bandWidth` pixels and named `name`, created hidden. The display must outlive it; nullptr
// when the window cannot be created.
std::unique_ptr<RingWindow> OpenX11RingWindow(_XDisplay* display, const std::string& name,
                                              int bandWidth);
