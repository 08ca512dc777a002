// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "screen/region_rect.h"

// Width in pixels of the ring drawn just outside the recorded rectangle.
inline constexpr int kRingWidth = 2;

// The region frame's outer rectangle in root-window pixels: the recorded rectangle grown by
// 2 pixels on every side, so that the 2-pixel ring lies outside the captured pixels.
struct FrameGeometry {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const FrameGeometry&) const = default;
};

// The frame window around `region`.
FrameGeometry FrameAroundRegion(const RegionRect& region);
// The recorded rectangle inside a frame window (the window shrunk by 2 on every side).
RegionRect RegionInsideFrame(const FrameGeometry& frame);

// One axis of the follow step: the new window origin for a pointer at `pointer`, a window at
// `origin` of `size` pixels, on a screen of `screenSize` pixels. While the pointer stays
// between a quarter and three quarters of the window the origin is kept; left of that band the
// window jumps so the pointer lies on its quarter line (or to -2 at the screen's start); right
// of it the pointer ends 2 pixels inside the three-quarter line (at most screenSize - size + 2).
int FollowAxis(int pointer, int origin, int size, int screenSize);

// The follow step on both axes; the size never changes.
FrameGeometry FollowFrame(const FrameGeometry& frame, ScreenPoint pointer, int screenWidth,
                          int screenHeight);

// Dynamic mode without a frame window (AVI): the same arithmetic on the rectangle itself,
// so the rectangle keeps its size and stays on the screen.
void FollowRegionWithoutWindow(RegionRect& region, ScreenPoint pointer, int screenWidth,
                               int screenHeight);
