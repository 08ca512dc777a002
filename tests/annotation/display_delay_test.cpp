// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QString>

#include "annotation/annotation_editor.h"

namespace {

// A text typed as seconds and the delay it must give, in hundredths of a second.
struct DelayCase {
  const char* secondsText;
  std::int32_t delay_cs;
};

class DisplayDelayTest : public testing::TestWithParam<DelayCase> {};

TEST_P(DisplayDelayTest, LeadingIntegerTimesHundredClamped) {
  EXPECT_EQ(ParseDisplayDelay(QString::fromUtf8(GetParam().secondsText)), GetParam().delay_cs);
}

// The cases show leading blanks and a "+" accepted, with reading stopping at the first non-digit
// ("2.5" gives 200, "7 8" gives 700). Negative and full-width digits give 0. The result is capped
// at 32767, so "327" gives 32700 but "328" gives 32767, as does an overflowing digit string.
INSTANTIATE_TEST_SUITE_P(SecondsTexts, DisplayDelayTest,
                         testing::Values(DelayCase{"5", 500}, DelayCase{"2.5", 200},
                                         DelayCase{"", 0}, DelayCase{"abc", 0},
                                         DelayCase{" 7", 700}, DelayCase{"\t 12s", 1200},
                                         DelayCase{"+3", 300}, DelayCase{"-3", 0},
                                         DelayCase{"-0", 0}, DelayCase{"- 3", 0}, DelayCase{"0", 0},
                                         DelayCase{"327", 32700}, DelayCase{"328", 32767},
                                         DelayCase{"700", 32767},
                                         DelayCase{"99999999999999999999999", 32767},
                                         DelayCase{"３", 0}, DelayCase{"7 8", 700}));

}  // namespace
