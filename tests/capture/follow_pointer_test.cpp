// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/follow_pointer.h"

#include <gtest/gtest.h>

namespace {

struct AxisCase {
  const char* name;
  int pointer;
  int origin;
  int size;
  int screenSize;
  int expectedOrigin;
};

// Expected origins worked out by hand from the follow rule: quarter = size / 4 as a real,
// a jump left puts the pointer on the quarter line (or the origin at -2), a jump right puts it
// 2 pixels inside the three-quarter line (or the origin at screenSize - size + 2).
const AxisCase kAxisCases[] = {
    // size 104: quarter 26, three quarters 78.
    {"inside the band", 550, 500, 104, 1280, 500},
    {"exactly on the quarter line stays", 526, 500, 104, 1280, 500},
    {"exactly on the three-quarter line stays", 578, 500, 104, 1280, 500},
    {"one pixel left of the band", 525, 500, 104, 1280, 499},
    {"one pixel right of the band", 579, 500, 104, 1280, 503},
    {"far left settles at -2", 0, 500, 104, 1280, -2},
    {"jump to origin 0 becomes -2", 26, 500, 104, 1280, -2},
    {"jump to origin 1 is kept", 27, 500, 104, 1280, 1},
    {"far right settles at S - w + 2", 1279, 500, 104, 1280, 1178},
    {"landing exactly on S - w gives n + 2", 1254, 500, 104, 1280, 1178},
    {"just short of S - w", 1253, 500, 104, 1280, 1177},
    {"beyond S - w is clamped", 1255, 500, 104, 1280, 1178},
    // size 103: quarter 25.75, three quarters 77.25; results are truncated.
    {"real quarter, left jump truncates", 525, 500, 103, 1280, 499},
    {"real quarter, right jump truncates", 578, 500, 103, 1280, 502},
    {"real quarter, inside by a fraction", 577, 500, 103, 1280, 500},
    // n = 76 - 77.25 = -1.25 truncates towards zero to -1, so the origin is 1 (not 0).
    {"negative n truncates towards zero", 76, -2, 103, 1280, 1},
    {"far right from the left edge", 1279, -2, 103, 1280, 1179},
};

class FollowAxisTest : public testing::TestWithParam<AxisCase> {};

TEST_P(FollowAxisTest, GivesTheExpectedOrigin) {
  const AxisCase& c = GetParam();
  EXPECT_EQ(FollowAxis(c.pointer, c.origin, c.size, c.screenSize), c.expectedOrigin);
}

INSTANTIATE_TEST_SUITE_P(Table, FollowAxisTest, testing::ValuesIn(kAxisCases),
                         [](const testing::TestParamInfo<AxisCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(FrameGeometryTest, RingLiesTwoPixelsOutsideTheRegion) {
  const RegionRect region{10, 20, 110, 70};
  const FrameGeometry frame = FrameAroundRegion(region);
  EXPECT_EQ(frame, (FrameGeometry{8, 18, 104, 54}));
  EXPECT_EQ(RegionInsideFrame(frame), region);
}

// Different sizes and pointer coordinates on the two axes catch swapped axes.
TEST(FollowFrameTest, MovesEachAxisByItsOwnSizeAndScreen) {
  const FrameGeometry frame{500, 300, 104, 84};  // vertical quarter 21, three quarters 63
  EXPECT_EQ(FollowFrame(frame, {0, 799}, 1280, 800), (FrameGeometry{-2, 718, 104, 84}));
  EXPECT_EQ(FollowFrame(frame, {1279, 0}, 1280, 800), (FrameGeometry{1178, -2, 104, 84}));
  EXPECT_EQ(FollowFrame(frame, {550, 340}, 1280, 800), frame);
}

TEST(FollowRegionWithoutWindowTest, ReachesTheScreenEdgesAndKeepsTheSize) {
  struct Case {
    ScreenPoint pointer;
    RegionRect expected;
  };
  const Case cases[] = {
      {{0, 799}, {0, 720, 100, 800}},
      {{1279, 0}, {1180, 0, 1280, 80}},
      {{550, 340}, {502, 302, 602, 382}},  // inside the band: unchanged
  };
  for (const Case& c : cases) {
    RegionRect region{502, 302, 602, 382};
    FollowRegionWithoutWindow(region, c.pointer, 1280, 800);
    EXPECT_EQ(region, c.expected) << c.pointer.x << "," << c.pointer.y;
    EXPECT_EQ(region.Width(), 100);
    EXPECT_EQ(region.Height(), 80);
  }
}

}  // namespace
