// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/follow_pointer.h"

namespace {

// Real values closer than this count as equal.
constexpr double kTolerance = 1e-7;

bool IsLess(double a, double b) { return a - b < -kTolerance; }
bool IsGreater(double a, double b) { return a - b > kTolerance; }

}  // namespace

FrameGeometry FrameAroundRegion(const RegionRect& region) {
  return {region.left - kRingWidth, region.top - kRingWidth, region.Width() + 2 * kRingWidth,
          region.Height() + 2 * kRingWidth};
}

RegionRect RegionInsideFrame(const FrameGeometry& frame) {
  return {frame.left + kRingWidth, frame.top + kRingWidth, frame.left + frame.width - kRingWidth,
          frame.top + frame.height - kRingWidth};
}

int FollowAxis(int pointer, int origin, int size, int screenSize) {
  const double quarter = size / 4.0;
  const double threeQuarters = 3 * quarter;
  if (IsLess(pointer - origin, quarter)) {
    // Truncation towards zero, as the conversion of a real result to an integer always is.
    const int n = static_cast<int>(pointer - quarter);
    origin = n > 0 ? n : -kRingWidth;
  }
  // The origin is read again: a jump to the left may have put the pointer past the band.
  if (IsGreater(pointer - origin, threeQuarters)) {
    const int n = static_cast<int>(pointer - threeQuarters);
    origin = n > screenSize - size ? screenSize - size + kRingWidth : n + kRingWidth;
  }
  return origin;
}

FrameGeometry FollowFrame(const FrameGeometry& frame, ScreenPoint pointer, int screenWidth,
                          int screenHeight) {
  FrameGeometry moved = frame;
  moved.left = FollowAxis(pointer.x, frame.left, frame.width, screenWidth);
  moved.top = FollowAxis(pointer.y, frame.top, frame.height, screenHeight);
  return moved;
}

void FollowRegionWithoutWindow(RegionRect& region, ScreenPoint pointer, int screenWidth,
                               int screenHeight) {
  region =
      RegionInsideFrame(FollowFrame(FrameAroundRegion(region), pointer, screenWidth, screenHeight));
}
