// SPDX-License-Identifier: GPL-3.0-or-later
// Logical window lengths that cover a number of device pixels at the scales desktops use.
#include "platform/device_pixels.h"

#include <gtest/gtest.h>

#include <QtGlobal>

TEST(LogicalLengthCovering, IsTheShortestLengthTheToolkitScalesToAtLeastTheDevicePixels) {
  for (double ratio : {1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0}) {
    for (int device = 1; device <= 4000; ++device) {
      const int logical = LogicalLengthCovering(device, ratio);
      // The toolkit turns a logical size into device pixels with qRound.
      ASSERT_GE(qRound(logical * ratio), device) << ratio << " " << device;
      ASSERT_LT(qRound((logical - 1) * ratio), device) << ratio << " " << device;
    }
  }
}
